#include "common/DesktopEntry.h"

#include <system_error>

#include "common/FileOps.h"
#include "common/Folders.h"

namespace fs = std::filesystem;

namespace
{
constexpr const char* kAutoStartFile = "zenla.desktop";
constexpr const char* kAutoStartName = "Zenla";

// Characters that make an Exec argument need quotes.
bool NeedsQuotes(const std::string& argument)
{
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
    if (!NeedsQuotes(argument))
        return body;
    return "\"" + body + "\"";
}

std::string EntryText(const std::string& name, const std::string& description, const std::string& exec,
                      const fs::path& workingFolder, const fs::path& iconPath, bool autostart)
{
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
    return text;
}

bool WriteEntry(const fs::path& file, const std::string& text)
{
    std::error_code ec;
    if (file.has_parent_path())
        fs::create_directories(file.parent_path(), ec);
    if (!WriteFileAtomic(file, text))
        return false;
    // Desktops start only entries that are marked executable.
    fs::permissions(file, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add,
                    ec);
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
        name += (c == '/' || c == '\0' || c == '\n' || c == '\r') ? '_' : c;
    if (name.empty() || name == "." || name == "..")
        name = "_" + name;
    return name;
}

fs::path CreateShellLink(const fs::path& linkPath, const std::string& description, const fs::path& target,
                         const std::vector<std::string>& arguments, const fs::path& workingFolder,
                         const fs::path& iconPath)
{
    const std::string name = linkPath.stem().string();
    const std::string text =
        EntryText(name, description, DesktopExecLine(target, arguments), workingFolder, iconPath, false);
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
        return !fs::exists(fs::symlink_status(file, ec));
    }
    const std::string exec = DesktopExecLine(GetExePath(), {"mini:1"});
    return WriteEntry(file, EntryText(kAutoStartName, {}, exec, {}, {}, true));
}

std::optional<TIconRect> FindDesktopIcon(const fs::path&)
{
    return std::nullopt;
}
