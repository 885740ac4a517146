#pragma once

#include <cstdint>
#include <string>

// What the main program tells a new game host on its command line.
enum class THostKind
{
    Flash = 0,
    Web = 1,
};

struct THostStart
{
    THostKind Kind = THostKind::Web;
    std::uint64_t ParentWindow = 0; // X window id of the window that holds the game
    std::int64_t HostId = 0;
    std::string Url;  // UTF-8
    int Callback = 0; // descriptor of the channel's host end, as the host sees it
    bool Mute = false;
    int DesignWidth = 0;   // Flash only
    int DesignHeight = 0;  // Flash only
    bool EnableNet = true; // Flash only; a web host always gets "1"
};

// The host's single argument: a double quote, the entries "key:value|" in the order
// parent, id, url, callback, mute, type, cx, cy (Flash only), IsEnableNet, and a closing
// double quote. Integers are decimal, booleans "1"/"0"; an entry with an empty value is
// left out. A '|' (and CR/LF) in the URL is percent-encoded: it would otherwise end the
// entry and let the rest of the URL be read as further entries.
std::string BuildHostCommandLine(const THostStart& start);
