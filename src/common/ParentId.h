#pragma once

#include <filesystem>

// The installation's channel id ("config.ini" in configFolder, section [Parent], key ID),
// written by the installer. Pages read it through GetParentID, and portal requests carry
// it as "ChannelID". Absent, unreadable, not a number or 0: the caller's default, which
// differs by program: the game host answers 1006, the main program 1003, so a page in a
// game and a page in the main window can see different ids without the key.
constexpr int kDefaultParentId = 1006;
constexpr int kMainProgramParentId = 1003;
int ReadParentId(const std::filesystem::path& configFolder, int defaultId = kDefaultParentId);
