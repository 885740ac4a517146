#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/ParentId.h" // the channel id offered to pages

class CCmdLineArgs;

// What a game host runs, read from its command line.
struct HostConfig
{
    static constexpr int kFlash = 0;
    static constexpr int kWeb = 1;

    int Kind = kWeb;             // 0 Flash game, 1 web game ("type"; any non-zero value is 1)
    std::uint64_t ParentWnd = 0; // X window id that holds the game ("parent")
    std::int64_t HostId = 0;     // "id"; -1 when absent
    int Callback = 0;            // descriptor of the record channel ("callback")
    bool SoundOn = true;         // not "mute"
    bool NetOn = true;           // web: always on; Flash: "IsEnableNet", off when absent
    std::string Url;             // "url", for Flash also "pathfile"; never cut
    int DesignWidth = 0;         // "cx"
    int DesignHeight = 0;        // "cy"
};

// Fills config from the command line. false when the start must end: a web game without
// "url", a Flash game without "url" and "pathfile".
bool ReadHostConfig(const CCmdLineArgs& args, HostConfig& config);
