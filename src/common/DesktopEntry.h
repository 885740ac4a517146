#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Desktop shortcuts and the login autostart entry, written as desktop entry files.

// Writes a desktop entry at linkPath (normally "<desktop>/<name>.desktop") that starts
// target with the arguments, each of which reaches the program unchanged (blanks, quotes,
// '%' and line breaks included). Name is the file name without ".desktop"; empty
// description, working folder and icon are left out. The file is written atomically and
// made executable, as desktops require before they start it. Returns the file written,
// empty on failure.
std::filesystem::path CreateShellLink(const std::filesystem::path& linkPath, const std::string& description,
                                      const std::filesystem::path& target, const std::vector<std::string>& arguments,
                                      const std::filesystem::path& workingFolder = {},
                                      const std::filesystem::path& iconPath = {});

// The Exec value for a program and its arguments: each one quoted where needed and
// escaped for the desktop entry format.
std::string DesktopExecLine(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// A file name for a shortcut of the given caption: characters that cannot stand in a file
// name ('/', NUL) and line breaks replaced by '_', never "." or "..".
std::string ShortcutFileName(const std::string& caption);

// Writes (on) or removes (off) the entry that starts the program with "mini:1" at login.
// Failures are ignored; the result tells whether the entry is now as asked.
bool SetAutoStart(bool on);
std::filesystem::path AutoStartEntryPath();

struct TIconRect
{
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
};
// Where the desktop shows the shortcut's icon. Desktops here do not tell other programs
// where their icons are, so the answer is always "not found".
std::optional<TIconRect> FindDesktopIcon(const std::filesystem::path& shortcutPath);
