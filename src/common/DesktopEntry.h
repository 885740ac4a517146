#pragma once

#include <cstddef>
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
// A marker names the shortcut's owner ("X-Zenla-Shortcut=<marker>"), so that the file can
// later be told apart from one the user or another program put there.
std::filesystem::path CreateShellLink(const std::filesystem::path& linkPath, const std::string& description,
                                      const std::filesystem::path& target, const std::vector<std::string>& arguments,
                                      const std::filesystem::path& workingFolder = {},
                                      const std::filesystem::path& iconPath = {}, const std::string& marker = {});

// The Exec value for a program and its arguments: each one quoted where needed and
// escaped for the desktop entry format.
std::string DesktopExecLine(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// A file name for a shortcut of the given caption: '/', NUL and other control characters
// replaced by '_', no leading '.' (which would hide the file), never empty, and at most
// kMaxShortcutNameBytes bytes of UTF-8 (cut between characters), so that the name with
// ".desktop" fits any file system.
constexpr std::size_t kMaxShortcutNameBytes = 200;
std::string ShortcutFileName(const std::string& caption);

// Where the shortcut of a caption goes in folder: "<name>.desktop", unless a file of that
// name is there that is not a shortcut with this marker (the user's own file, another
// program's, a link or a folder); then "<name> (2).desktop" … "<name> (9).desktop". Empty
// when all of them are taken: nobody else's file is ever replaced.
std::filesystem::path FreeShortcutPath(const std::filesystem::path& folder, const std::string& caption,
                                       const std::string& marker);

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
