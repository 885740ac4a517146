/*
 * Reads a host's settings from its command line into HostConfig, and fails only when no game
 * address can be found.
 */
#include "vantor/HostConfig.h"

#include "hosting/HostCommandLine.h"
#include "vantor/CmdLineArgs.h"

bool ReadHostConfig(const CCmdLineArgs& args, HostConfig& config)
{
    // Any non-zero type, a negative one included, picks the web kind.
    config.Kind = args.GetInt("type") != 0 ? HostConfig::kWeb : HostConfig::kFlash;
    const int parent = args.GetInt("parent");
    // A zero or negative parent becomes 0.
    config.ParentWnd = parent > 0 ? static_cast<std::uint64_t>(parent) : 0;
    config.HostId = args.GetInt64("id");
    config.Callback = args.GetInt("callback");
    config.DesignWidth = args.GetInt("cx");
    config.DesignHeight = args.GetInt("cy");

    bool mute = false;
    args.GetBool("mute", mute);
    config.SoundOn = !mute;

    auto url = args.GetText("url");
    if (config.Kind == HostConfig::kWeb)
    {
        // A web game is never cut off the network; its "IsEnableNet" is not read.
        config.NetOn = true;
    }
    else
    {
        bool net = false;
        args.GetBool("IsEnableNet", net);
        config.NetOn = net;
        if (!url)
            url = args.GetText("pathfile");
    }
    if (!url)
        return false;
    // The address is unescaped only once it is found, and the result is stored whole.
    config.Url = UnescapeHostValue(*url);
    return true;
}
