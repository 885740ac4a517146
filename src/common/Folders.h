#pragma once

#include <filesystem>

// Where the program's files live. The program folder (beside the executable) is read-only
// once installed; files the program writes go to the per-user config and data folders.
// ZENLA_HOME=<dir> puts both under one folder (tests, portable use).

std::filesystem::path GetExePath();   // full path of the running executable
std::filesystem::path GetAppFolder(); // folder of the executable

// $ZENLA_HOME/config, else $XDG_CONFIG_HOME/Zenla (~/.config/Zenla). Created when missing;
// empty when it cannot be created.
std::filesystem::path GetConfigFolder();
// $ZENLA_HOME/data, else $XDG_DATA_HOME/Zenla (~/.local/share/Zenla). Created when
// missing; empty when it cannot be created.
std::filesystem::path GetDataFolder();
