#pragma once

#include <filesystem>
#include <string>

// Where the program's files live. The program folder (beside the executable) is read-only
// once installed; files the program writes go to the per-user config and data folders.
// ZENLA_HOME=<dir> makes the program self-contained (tests, portable use): config, data,
// the desktop, pictures and autostart folders all lie under it, and nothing is written
// outside it.

std::filesystem::path GetExePath();   // full path of the running executable
std::filesystem::path GetAppFolder(); // folder of the executable

// Read-only resources that ship with the program (skin, pictures, the default database):
// <prefix>/share/zenla when the executable lies in an installed <prefix>/bin, else the
// program folder.
std::filesystem::path GetResourceFolder();

// $ZENLA_HOME/config, else $XDG_CONFIG_HOME/Zenla (~/.config/Zenla). Created when missing;
// empty when it cannot be created.
std::filesystem::path GetConfigFolder();
// $ZENLA_HOME/data, else $XDG_DATA_HOME/Zenla (~/.local/share/Zenla). Created when
// missing; empty when it cannot be created.
std::filesystem::path GetDataFolder();

// The data folder's file of this name. When it is not there but the resource folder holds
// one, that one is copied there first (never replacing a file, never a partial copy). When
// the data folder is not available, the resource folder's file.
std::filesystem::path GetDataFilePath(const std::string& name);
// The same rule for given folders.
std::filesystem::path GetDataFilePath(const std::string& name, const std::filesystem::path& dataFolder,
                                      const std::filesystem::path& resourceFolder);

// The user's home folder ($HOME, else the password database's entry).
std::filesystem::path GetHomeFolder();

// The user's desktop folder with a trailing slash, as `xdg-user-dir DESKTOP` tells it
// ($ZENLA_HOME/desktop under ZENLA_HOME). Created when missing. An assertion failure when
// no desktop folder can be had at all.
std::filesystem::path GetDesktopFolder();
// The user's pictures folder with a trailing slash, as `xdg-user-dir PICTURES` tells it
// (~/Pictures when the tool cannot be run; $ZENLA_HOME/pictures under ZENLA_HOME). Created
// when missing; empty when it cannot be had.
std::filesystem::path GetPicturesFolder();

// The folder of login autostart entries: $XDG_CONFIG_HOME/autostart ($ZENLA_HOME/autostart
// under ZENLA_HOME).
std::filesystem::path GetAutostartFolder();

// The program's own temporary folder: $ZENLA_HOME/cache/tmp, else
// $XDG_CACHE_HOME/Zenla/tmp (~/.cache/Zenla/tmp), readable by the user only. Created when
// missing; empty when it cannot be created. The cleanup empties it of what is older than
// the running program, so nothing that must outlive a run belongs there.
std::filesystem::path GetTempFolder();

// A relative name is taken relative to the config folder (where the program's own files
// live) and made absolute; an absolute name is returned as it is.
std::filesystem::path ExpandAppPath(const std::filesystem::path& name);

// Adds a trailing '/' unless the text is empty or already ends with one / removes one.
std::string IncludeTrailingSlash(const std::string& path);
std::string ExcludeTrailingSlash(const std::string& path);

// The four numbers of a file's version, "1.0.0.1". Of the program itself when file is
// empty; "" for any other file, since executables here carry no version resource.
std::string GetFileVersionText(const std::filesystem::path& file = {});
