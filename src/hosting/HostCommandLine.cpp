/*
 * Builds the single command-line argument a game host is started with and reverses its escaping.
 * Each field of THostStart becomes one TCmdLineParser entry. The URL first goes through
 * EscapeHostValue, so its text cannot end its own entry or add new ones. UnescapeHostValue is the
 * matching decoder.
 */
#include "hosting/HostCommandLine.h"

#include <string_view>
#include <utility>

#include "common/CmdLineParser.h"

std::string EscapeHostValue(const std::string& value)
{
    std::string text;
    text.reserve(value.size());
    for (const char c : value)
    {
        switch (c)
        {
        case '%': text += "%25"; break;
        case '|': text += "%7C"; break;
        case '\r': text += "%0D"; break;
        case '\n': text += "%0A"; break;
        default: text += c;
        }
    }
    return text;
}

std::string UnescapeHostValue(const std::string& value)
{
    // Both hex cases are accepted. After a match the index skips the whole escape, so an escaped
    // "%7C" (that is, "%257C") decodes to the text "%7C" and not to '|': "%25" gives '%', and then
    // '7' and 'C' are copied.
    static constexpr std::pair<std::string_view, char> kEscapes[] = {
        {"%25", '%'}, {"%7C", '|'}, {"%7c", '|'}, {"%0D", '\r'}, {"%0d", '\r'}, {"%0A", '\n'}, {"%0a", '\n'}};
    std::string text;
    text.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i)
    {
        char c = value[i];
        for (const auto& [escape, plain] : kEscapes)
        {
            // compare clamps the count at the end of the string, so a trailing "%2" or "%" matches
            // no escape and is copied as it stands.
            if (value.compare(i, escape.size(), escape) == 0)
            {
                c = plain;
                i += escape.size() - 1;
                break;
            }
        }
        text += c;
    }
    return text;
}

std::string BuildHostCommandLine(const THostStart& start)
{
    const bool flash = start.Kind == THostKind::Flash;
    TCmdLineParser entries;
    entries.SetStr("parent", std::to_string(start.ParentWindow));
    entries.SetInt("id", start.HostId);
    entries.SetStr("url", EscapeHostValue(start.Url)); // an empty address leaves the entry out
    entries.SetInt("callback", start.Callback);
    entries.SetBool("mute", start.Mute);
    // The type value follows THostKind's numbering: "0" for Flash and "1" for any other kind.
    entries.SetStr("type", flash ? "0" : "1");
    if (flash)
    {
        entries.SetInt("cx", start.DesignWidth);
        entries.SetInt("cy", start.DesignHeight);
    }
    entries.SetBool("IsEnableNet", !flash || start.EnableNet);
    return '"' + entries.GetText() + '"';
}
