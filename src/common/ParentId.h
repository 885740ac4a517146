#pragma once

#include <filesystem>

// The installation's channel id ("config.ini" in configFolder, section [Parent], key ID),
// written by the installer. Pages read it through GetParentID, and portal requests carry
// it as "ChannelID". Absent, unreadable, not a number or 0: kDefaultParentId.
constexpr int kDefaultParentId = 1006;
int ReadParentId(const std::filesystem::path& configFolder);
