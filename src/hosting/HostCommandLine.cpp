#include "hosting/HostCommandLine.h"

#include "common/CmdLineParser.h"

namespace
{
std::string EscapeValue(const std::string& value)
{
    std::string text;
    text.reserve(value.size());
    for (const char c : value)
    {
        switch (c)
        {
        case '|': text += "%7C"; break;
        case '\r': text += "%0D"; break;
        case '\n': text += "%0A"; break;
        default: text += c;
        }
    }
    return text;
}
} // namespace

std::string BuildHostCommandLine(const THostStart& start)
{
    const bool flash = start.Kind == THostKind::Flash;
    TCmdLineParser entries;
    entries.SetStr("parent", std::to_string(start.ParentWindow));
    entries.SetInt("id", start.HostId);
    entries.SetStr("url", EscapeValue(start.Url)); // an empty address leaves the entry out
    entries.SetInt("callback", start.Callback);
    entries.SetBool("mute", start.Mute);
    entries.SetStr("type", flash ? "0" : "1");
    if (flash)
    {
        entries.SetInt("cx", start.DesignWidth);
        entries.SetInt("cy", start.DesignHeight);
    }
    entries.SetBool("IsEnableNet", !flash || start.EnableNet);
    return '"' + entries.GetText() + '"';
}
