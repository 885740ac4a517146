/*
 * Builds desktop entry files for shortcuts and the login autostart entry, and writes them through
 * WriteFileAtomic. An Exec value is built in two layers. QuoteArgument first quotes and escapes
 * each argument for the launcher, and then EntryText applies EscapeValue to the whole line for the
 * file format. ShortcutFileName and FreeShortcutPath choose a file name that never replaces
 * another owner's file, recognised by the marker line that EntryText appends. SetAutoStart writes
 * or removes one fixed file in the autostart folder.
 */
#include "common/DesktopEntry.h"

#include <system_error>

#include "common/FileOps.h"
#include "common/Folders.h"

namespace fs = std::filesystem;

namespace
{
// A fixed file name, so turning autostart on twice rewrites the same entry.
constexpr const char* kAutoStartFile = "zenla.desktop";
constexpr const char* kAutoStartName = "Zenla";

// Characters that make an Exec argument need quotes.
bool NeedsQuotes(const std::string& argument)
{
    // An empty argument is quoted so that it still counts as an argument.
    return argument.empty() || argument.find_first_of(" \t\n\r\"'\\><~|&;$*?#()`") != std::string::npos;
}

// Escapes for the format's string values: backslash and control characters.
std::string EscapeValue(const std::string& text)
{
    std::string out;
    for (char c : text)
    {
        switch (c)
        {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c; break;
        }
    }
    return out;
}

// One Exec argument before the value escaping: '%' doubled (it starts a field code), and
// inside double quotes the four characters that a launcher unescapes.
std::string QuoteArgument(const std::string& argument)
{
    std::string body;
    for (char c : argument)
    {
        // '%' is doubled whether or not the argument ends up quoted.
        if (c == '%')
            body += "%%";
        else if (c == '"' || c == '`' || c == '$' || c == '\\')
        {
            body += '\\';
            body += c;
        }
        else
            body += c;
    }
    // Quoting is decided from the original argument, so a '%' alone does not force quotes.
    if (!NeedsQuotes(argument))
        return body;
    // Worked through both layers: the argument a"b becomes "a\"b" here, and EscapeValue in
    // EntryText later doubles the backslash, giving "a\\"b" in the file.
    return "\"" + body + "\"";
}

constexpr const char* kMarkerKey = "X-Zenla-Shortcut=";

std::string EntryText(const std::string& name, const std::string& description, const std::string& exec,
                      const fs::path& workingFolder, const fs::path& iconPath, bool autostart,
                      const std::string& marker = {})
{
    // Type, Version, Name, Exec and Terminal are always written; the other keys are written only
    // when their value is non-empty or autostart is set.
    std::string text = "[Desktop Entry]\n"
                       "Type=Application\n"
                       "Version=1.0\n"
                       "Name=" +
                       EscapeValue(name) + "\n";
    if (!description.empty())
        text += "Comment=" + EscapeValue(description) + "\n";
    text += "Exec=" + EscapeValue(exec) + "\n";
    if (!workingFolder.empty())
        text += "Path=" + EscapeValue(workingFolder.string()) + "\n";
    if (!iconPath.empty())
        text += "Icon=" + EscapeValue(iconPath.string()) + "\n";
    text += "Terminal=false\n";
    if (autostart)
        text += "X-GNOME-Autostart-enabled=true\n";
    // The marker is the last line, so a line break always precedes it, which FreeShortcutPath's
    // search relies on.
    if (!marker.empty())
        text += kMarkerKey + EscapeValue(marker) + "\n";
    return text;
}

bool WriteEntry(const fs::path& file, const std::string& text)
{
    std::error_code ec;
    // A failure to create the folder is not checked here; creating the temporary file in
    // WriteFileAtomic then fails.
    if (file.has_parent_path())
        fs::create_directories(file.parent_path(), ec);
    if (!WriteFileAtomic(file, text))
        return false;
    // Desktops start only entries that are marked executable.
    fs::permissions(file, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add,
                    ec);
    // ec now holds only the result of the permission change, which decides the return value.
    return !ec;
}
} // namespace

std::string DesktopExecLine(const fs::path& program, const std::vector<std::string>& arguments)
{
    std::string exec = QuoteArgument(program.string());
    for (const auto& argument : arguments)
        exec += " " + QuoteArgument(argument);
    return exec;
}

std::string ShortcutFileName(const std::string& caption)
{
    std::string name;
    for (char c : caption)
    {
        const auto byte = static_cast<unsigned char>(c);
        // Compared as unsigned so that the bytes of UTF-8 characters, 0x80 and up, are kept.
        name += (c == '/' || byte < 0x20 || byte == 0x7f) ? '_' : c;
    }
    // The '_' prefix stops a leading '.' from hiding the file and gives an empty caption a name.
    if (name.empty() || name.front() == '.')
        name = "_" + name;
    if (name.size() > kMaxShortcutNameBytes)
    {
        // If the byte at the cut is a continuation byte, the cut moves back to its lead byte; for
        // example, a three-byte character starting at byte 199 is dropped whole.
        std::size_t end = kMaxShortcutNameBytes;
        // Back to the first byte of a UTF-8 character.
        while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
            --end;
        name.resize(end);
    }
    return name;
}

fs::path FreeShortcutPath(const fs::path& folder, const std::string& caption, const std::string& marker)
{
    const std::string name = ShortcutFileName(caption);
    const std::string ownLine = kMarkerKey + EscapeValue(marker) + "\n";
    // Nine candidates: the bare name, then (2) to (9).
    for (int number = 1; number <= 9; ++number)
    {
        const fs::path path =
            folder / (number == 1 ? name + ".desktop" : name + " (" + std::to_string(number) + ").desktop");
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(path, ec);
        // symlink_status sees a link itself, so a dangling link counts as taken, not free.
        if (status.type() == fs::file_type::not_found)
            return path;
        // Links, folders and anything whose status could not be read are skipped without being
        // opened.
        if (status.type() != fs::file_type::regular)
            continue;
        // A shortcut is a few hundred bytes; a big file is no shortcut of ours.
        std::string text;
        // The marker must start a line. With an empty marker, no existing file ever counts as
        // ours.
        if (!marker.empty() && ReadFileBytes(path, text, 64 * 1024) && text.find("\n" + ownLine) != std::string::npos)
            return path;
    }
    // Empty when all nine names are taken.
    return {};
}

fs::path CreateShellLink(const fs::path& linkPath, const std::string& description, const fs::path& target,
                         const std::vector<std::string>& arguments, const fs::path& workingFolder,
                         const fs::path& iconPath, const std::string& marker)
{
    // The entry's Name is the file's stem, so "Game (2).desktop" shows as Game (2).
    const std::string name = linkPath.stem().string();
    const std::string text =
        EntryText(name, description, DesktopExecLine(target, arguments), workingFolder, iconPath, false, marker);
    return WriteEntry(linkPath, text) ? linkPath : fs::path();
}

fs::path AutoStartEntryPath()
{
    return GetAutostartFolder() / kAutoStartFile;
}

bool SetAutoStart(bool on)
{
    const fs::path file = AutoStartEntryPath();
    std::error_code ec;
    if (!on)
    {
        fs::remove(file, ec);
        // Success means nothing is left at the path, a link included, whether or not this call
        // removed it.
        return !fs::exists(fs::symlink_status(file, ec));
    }
    // The autostart entry starts this program with the single argument mini:1 and is marked for
    // autostart.
    const std::string exec = DesktopExecLine(GetExePath(), {"mini:1"});
    return WriteEntry(file, EntryText(kAutoStartName, {}, exec, {}, {}, true));
}

std::optional<TIconRect> FindDesktopIcon(const fs::path&)
{
    // The path is not used.
    return std::nullopt;
}
