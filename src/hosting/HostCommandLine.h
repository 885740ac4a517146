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
// left out. The URL is written through EscapeHostValue.
std::string BuildHostCommandLine(const THostStart& start);

// A '|' (and CR/LF) in a value would end its entry and let the rest be read as further
// entries: they are percent-encoded, and so is '%' itself, so that the host gets back
// exactly the text the main program meant (a local file's name may hold any of them).
std::string EscapeHostValue(const std::string& value);
// Undoes EscapeHostValue; every other '%' is left as it is.
std::string UnescapeHostValue(const std::string& value);
