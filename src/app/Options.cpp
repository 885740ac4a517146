/*
 * Loads, keeps and writes the program's XML settings file, and holds the shortcut and key-name
 * rules. TOptions::Load reads the file once, moves an unreadable one aside as ".bad" and hands
 * each section element to its option type; a missing element or value leaves that field at its
 * default, so partial files still load. ToXml rebuilds the whole document from the fields, and
 * Save writes it atomically, also from the destructor. Folder options are created on demand, with
 * environment callbacks giving the fallbacks. The speed helpers map limits to the dialog's list
 * items, and the key helpers translate between virtual keys, key symbols and shortcut text.
 */
#include "app/Options.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>

#include <pugixml.hpp>

#include "common/FileOps.h"
#include "common/Folders.h"
#include "common/GlobalFunc.h"
#include "common/Mounts.h"
#include "common/QbLog.h"

namespace fs = std::filesystem;

namespace
{
constexpr const char* kGameFolderName = "ZenlaGames";

// Trimmed and case-folded, so the "True"/"False" that WriteBool writes read back; any other text
// gives nullopt and the field keeps its value.
std::optional<bool> ParseBool(const std::string& text)
{
    const std::string value = LowerAscii(TrimBlanks(text));
    if (value == "true" || value == "1")
        return true;
    if (value == "false" || value == "0")
        return false;
    return std::nullopt;
}

std::optional<long long> ParseInt(const std::string& text)
{
    const std::string value = TrimBlanks(text);
    if (value.empty())
        return std::nullopt;
    char* end = nullptr;
    // strtoll reports overflow only through errno, so it is cleared first.
    errno = 0;
    const long long number = std::strtoll(value.c_str(), &end, 10);
    // The whole trimmed text must be a number within the 32-bit range: "42" gives 42, while "42px"
    // and "3000000000" give nullopt.
    if (errno != 0 || *end != '\0' || number < INT32_MIN || number > INT32_MAX)
        return std::nullopt;
    return number;
}

// A missing element reads as an empty text, which parses to nullopt and leaves field untouched.
void ReadBool(const pugi::xml_node& parent, const char* name, bool& field)
{
    if (const auto value = ParseBool(parent.child(name).text().as_string()))
        field = *value;
}

void ReadInt(const pugi::xml_node& parent, const char* name, int& field)
{
    if (const auto value = ParseInt(parent.child(name).text().as_string()))
        field = static_cast<int>(*value);
}

void WriteBool(pugi::xml_node& parent, const char* name, bool value)
{
    parent.append_child(name).text().set(value ? "True" : "False");
}

void WriteInt(pugi::xml_node& parent, const char* name, int value)
{
    parent.append_child(name).text().set(std::to_string(value).c_str());
}

// The folder exists afterwards (created with its parents when needed).
bool EnsureFolder(const std::string& folder)
{
    if (folder.empty())
        return false;
    std::error_code ec;
    // Errors from creating are ignored: the folder counts as made exactly when it is a folder
    // afterwards, which also accepts one that already existed.
    fs::create_directories(fs::path(folder), ec);
    return fs::is_directory(fs::path(folder), ec);
}

std::string DefaultGamePath(const TOptionsEnvironment& environment)
{
    const std::string path = IncludeTrailingSlash((environment.GameDrive() / kGameFolderName).string());
    // The path is returned even when the folder could not be made.
    EnsureFolder(path);
    return path;
}

// The picture folder when none is stored or the stored one cannot be made.
std::string DefaultPicturePath(const TOptionsEnvironment& environment)
{
    const std::string path = IncludeTrailingSlash(environment.PicturesFolder().string());
    EnsureFolder(path);
    return path;
}
} // namespace

// Each field keeps its current value when its element is missing or is not a valid boolean or
// integer.
void TGeneralOption::Load(const pugi::xml_node& e)
{
    ReadBool(e, "AutoStart", AutoStart);
    ReadBool(e, "CloseToTray", CloseToTray);
    ReadBool(e, "CloseTabTip", CloseTabTip);
    ReadBool(e, "NotifyExit", NotifyExit);
    ReadBool(e, "DownNotify", DownNotify);
    ReadBool(e, "DesktopIcoNotify", DesktopIcoNotify);
    AutoCreateLink = true; // the stored value is not honoured
    ReadBool(e, "DoToolTip", DoToolTip);
    ReadInt(e, "ToolTipTime", ToolTipTime);
    ReadBool(e, "DisableFlashNet", DisableFlashNet);
    ReadBool(e, "PayPrompt", PayPrompt);
    ReadBool(e, "NewShutTip", NewShutTip);
    ReadBool(e, "FirstUseGroup", FirstUseGroup);
    ReadBool(e, "FirstLogined", FirstLogined);
    ReadInt(e, "FirstShowTag", FirstShowTag);
}

void TGeneralOption::Save(pugi::xml_node& e) const
{
    WriteBool(e, "AutoStart", AutoStart);
    WriteBool(e, "CloseToTray", CloseToTray);
    WriteBool(e, "CloseTabTip", CloseTabTip);
    WriteBool(e, "NotifyExit", NotifyExit);
    WriteBool(e, "DownNotify", DownNotify);
    WriteBool(e, "DesktopIcoNotify", DesktopIcoNotify);
    WriteBool(e, "AutoCreateLink", AutoCreateLink);
    WriteBool(e, "DoToolTip", DoToolTip);
    WriteInt(e, "ToolTipTime", ToolTipTime);
    WriteBool(e, "DisableFlashNet", DisableFlashNet);
    WriteBool(e, "PayPrompt", PayPrompt);
    WriteBool(e, "NewShutTip", NewShutTip);
    WriteBool(e, "FirstUseGroup", FirstUseGroup);
    WriteBool(e, "FirstLogined", FirstLogined);
    WriteInt(e, "FirstShowTag", FirstShowTag);
}

void THotkeyOption::Load(const pugi::xml_node& e)
{
    const pugi::xml_node key = e.child("BOSSKey");
    if (!key)
        return; // both stay at their defaults
    // Any nonzero integer turns the boss key on; text that is no integer leaves the default.
    if (const auto enable = ParseInt(key.attribute("enable").as_string()))
        BossKeyEnabled = *enable != 0;
    // A negative shortcut is ignored, so the cast to unsigned only sees 0 and above.
    if (const auto shortCut = ParseInt(key.attribute("shortcut").as_string()); shortCut && *shortCut >= 0)
        BossKeyShortCut = static_cast<unsigned>(*shortCut);
}

void THotkeyOption::Save(pugi::xml_node& e) const
{
    pugi::xml_node key = e.append_child("BOSSKey");
    key.append_attribute("enable").set_value(BossKeyEnabled ? 1 : 0);
    key.append_attribute("shortcut").set_value(BossKeyShortCut);
}

void TPathOption::Load(const pugi::xml_node& e)
{
    const TOptionsEnvironment& environment = Owner().Environment();
    m_screenSavePath = e.child("ScreenSavePath").text().as_string();
    // A stored folder is kept as written, without adding a trailing slash. Only an empty one, or
    // one that cannot be made, falls back to the default, which is also created.
    if (m_screenSavePath.empty() || !EnsureFolder(m_screenSavePath))
        m_screenSavePath = DefaultPicturePath(environment);
    m_gamePath = e.child("GamePath").text().as_string();
    if (m_gamePath.empty() || !EnsureFolder(m_gamePath))
        m_gamePath = DefaultGamePath(environment);
    GameRunner = e.child("GameRunner").text().as_string();
}

void TPathOption::Save(pugi::xml_node& e) const
{
    e.append_child("ScreenSavePath").text().set(m_screenSavePath.c_str());
    e.append_child("GamePath").text().set(m_gamePath.c_str());
    // Written only when set: files of programs without it stay as they were.
    if (!GameRunner.empty())
        e.append_child("GameRunner").text().set(GameRunner.c_str());
}

bool TPathOption::SetScreenSavePath(const std::string& folder)
{
    if (!EnsureFolder(folder))
        return false;
    // Stored with a trailing slash, which FolderWithoutTrailingSlash removes again for showing and
    // comparing.
    m_screenSavePath = IncludeTrailingSlash(folder);
    return true;
}

bool TPathOption::SetGamePath(const std::string& folder)
{
    if (!EnsureFolder(folder))
        return false;
    m_gamePath = IncludeTrailingSlash(folder);
    return true;
}

void TDownOption::Load(const pugi::xml_node& e)
{
    // Limiting is on by default only when a NetOption element exists, and a stored DoSpeedLimit
    // then overrides that. A missing element gives false, and the reads find nothing.
    DoSpeedLimit = static_cast<bool>(e);
    ReadBool(e, "DoSpeedLimit", DoSpeedLimit);
    ReadInt(e, "DownMaxSpeed", DownMaxSpeed);
    ReadInt(e, "UpMaxSpeed", UpMaxSpeed);
}

void TDownOption::Save(pugi::xml_node& e) const
{
    WriteBool(e, "DoSpeedLimit", DoSpeedLimit);
    WriteInt(e, "DownMaxSpeed", DownMaxSpeed);
    WriteInt(e, "UpMaxSpeed", UpMaxSpeed);
}

TOptionsEnvironment SystemOptionsEnvironment()
{
    TOptionsEnvironment environment;
    environment.PicturesFolder = []
    {
        const std::filesystem::path pictures = GetPicturesFolder();
        return pictures.empty() ? GetHomeFolder() : pictures; // no pictures folder at all: the home folder
    };
    environment.GameDrive = [] { return ChooseGameDrive(); };
    return environment;
}

TOptions::TOptions(fs::path file, TOptionsEnvironment environment)
    : m_file(std::move(file)), m_environment(std::move(environment))
{
    Load();
}

// Saves once more on destruction; a failure can only be logged here.
TOptions::~TOptions()
{
    std::string error;
    if (!Save(&error))
        QbLog().Log("Options not saved: " + error);
}

fs::path TOptions::DefaultPath()
{
    return GetConfigFolder() / kFileName;
}

void TOptions::Load()
{
    RemoveStaleTempFiles(m_file);
    pugi::xml_document document;
    bool writeBack = false;
    std::error_code ec;
    // A failed existence check counts as no file: the defaults are used and written.
    if (fs::exists(m_file, ec))
    {
        std::string bytes, error;
        pugi::xml_parse_result parsed;
        if (ReadFileBytes(m_file, bytes, kMaxFileSize, &error))
        {
            parsed = document.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_auto);
            if (!parsed)
                error = parsed.description() + std::string(" at offset ") + std::to_string(parsed.offset);
            else if (!document.document_element())
                error = "no root element";
        }
        // error is set by a failed read, by a parse error (with its byte offset) or by a missing
        // root element; any of these discards the file's content.
        if (!error.empty())
        {
            // Kept for the user (or support) to look at; the settings start over.
            fs::path bad = m_file;
            bad += ".bad";
            // A failed rename is not checked; the file is then overwritten by the write-back
            // below.
            fs::rename(m_file, bad, ec);
            QbLog().Log("Options file " + m_file.string() + " unreadable (" + error + "), kept as " + bad.string());
            // Reset so that none of the partly parsed document's nodes are read, and the fields
            // keep their defaults.
            document.reset();
            writeBack = true;
        }
    }
    else
        writeBack = true;

    pugi::xml_node root = document.document_element();
    // Without a root, the section lookups below run on an empty Options element, so each child()
    // is empty and every Load keeps its defaults.
    if (!root)
        root = document.append_child("Options");
    m_fileVersion = root.attribute("Ver").as_int(0);
    General.Load(root.child("General"));
    Hotkey.Load(root.child("Hotkey"));
    Paths.Load(root.child("PathOption"));
    Down.Load(root.child("NetOption"));

    // The file exists from the first start on, even before the first orderly exit.
    if (writeBack)
    {
        // Only reached for a new or discarded file, which has no declaration yet. What gets
        // written is the document as read (an empty Options element), not ToXml().
        pugi::xml_node declaration = document.prepend_child(pugi::node_declaration);
        declaration.append_attribute("version").set_value("1.0");
        declaration.append_attribute("encoding").set_value("utf-8");
        std::ostringstream text;
        document.save(text, "  ", pugi::format_default, pugi::encoding_utf8);
        std::string error;
        if (!WriteFileAtomic(m_file, text.str(), &error))
            QbLog().Log("Options file not written: " + error);
    }
}

// Sections are written in a fixed order under a root carrying kVersion; Load finds them by name,
// so the order does not matter when reading.
std::string TOptions::ToXml() const
{
    pugi::xml_document document;
    pugi::xml_node declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version").set_value("1.0");
    declaration.append_attribute("encoding").set_value("utf-8");
    pugi::xml_node root = document.append_child("Options");
    root.append_attribute("Ver").set_value(kVersion);
    pugi::xml_node general = root.append_child("General");
    General.Save(general);
    pugi::xml_node hotkey = root.append_child("Hotkey");
    Hotkey.Save(hotkey);
    pugi::xml_node paths = root.append_child("PathOption");
    Paths.Save(paths);
    pugi::xml_node down = root.append_child("NetOption");
    Down.Save(down);
    std::ostringstream text;
    document.save(text, "  ", pugi::format_default, pugi::encoding_utf8);
    return text.str();
}

bool TOptions::Save(std::string* error) const
{
    // Writes a fresh document from the current fields, so nothing else read from the file is
    // carried over.
    return WriteFileAtomic(m_file, ToXml(), error);
}

// Each item covers the speeds up to its bound: 0 gives item 0 and 120 gives item 4 (150). 201 or
// more, and any negative speed, give 6 (no limit).
int DownSpeedToItem(int speed)
{
    static constexpr int kUpper[] = {15, 30, 50, 100, 150, 200};
    if (speed < 0)
        return 6;
    for (int item = 0; item < 6; ++item)
        if (speed <= kUpper[item])
            return item;
    return 6;
}

// Item 6 and any out-of-range item give -1, no limit.
int DownItemToSpeed(int item)
{
    static constexpr int kSpeeds[] = {15, 30, 50, 100, 150, 200};
    return item >= 0 && item < 6 ? kSpeeds[item] : -1;
}

int UpSpeedToItem(int speed)
{
    // Compared as an unsigned number, so -1 (no limit) is not below 16.
    const auto value = static_cast<unsigned>(speed);
    // Below 16, including 0, gives item 0, and 40 gives item 2 (50). Above 50, and -1, give item 3
    // (no limit).
    if (value < 16)
        return 0;
    if (value <= 30)
        return 1;
    if (value <= 50)
        return 2;
    return 3;
}

int UpItemToSpeed(int item)
{
    static constexpr int kSpeeds[] = {15, 30, 50};
    // Item 3 and any out-of-range item give -1.
    return item >= 0 && item < 3 ? kSpeeds[item] : -1;
}

namespace
{
struct TKeyName
{
    unsigned VirtualKey;
    unsigned KeySym;
    const char* Text;
};

// Keys other than letters, digits, function keys and the number pad's digits.
constexpr TKeyName kKeys[] = {
    {0x08, 0xFF08, "BkSp"},  {0x09, 0xFF09, "Tab"},   {0x0D, 0xFF0D, "Enter"},  {0x13, 0xFF13, "Pause"},
    {0x1B, 0xFF1B, "Esc"},   {0x20, 0x0020, "Space"}, {0x21, 0xFF55, "PgUp"},   {0x22, 0xFF56, "PgDn"},
    {0x23, 0xFF57, "End"},   {0x24, 0xFF50, "Home"},  {0x25, 0xFF51, "Left"},   {0x26, 0xFF52, "Up"},
    {0x27, 0xFF53, "Right"}, {0x28, 0xFF54, "Down"},  {0x2C, 0xFF61, "Print"},  {0x2D, 0xFF63, "Ins"},
    {0x2E, 0xFFFF, "Del"},   {0x6A, 0xFFAA, "Num *"}, {0x6B, 0xFFAB, "Num +"},  {0x6D, 0xFFAD, "Num -"},
    {0x6E, 0xFFAE, "Num ."}, {0x6F, 0xFFAF, "Num /"}, {0x91, 0xFF14, "Scroll"}, {0xBA, 0x003B, ";"},
    {0xBB, 0x003D, "="},     {0xBC, 0x002C, ","},     {0xBD, 0x002D, "-"},      {0xBE, 0x002E, "."},
    {0xBF, 0x002F, "/"},     {0xC0, 0x0060, "`"},     {0xDB, 0x005B, "["},      {0xDC, 0x005C, "\\"},
    {0xDD, 0x005D, "]"},     {0xDE, 0x0027, "'"},
};
// Bases of two runs that are computed rather than listed: 24 function keys from kKeySymF1 and ten
// number-pad digits from kKeySymKp0.
constexpr unsigned kKeySymF1 = 0xFFBE;
constexpr unsigned kKeySymKp0 = 0xFFB0;
} // namespace

unsigned VirtualKeyToKeySym(unsigned vk)
{
    // Digits keep their code, and upper-case letter codes gain 0x20, so 'A' (0x41) gives 'a'
    // (0x61).
    if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z'))
        return vk >= 'A' ? vk + 0x20 : vk; // letters as their lower-case symbols
    if (vk >= 0x60 && vk <= 0x69)
        return kKeySymKp0 + (vk - 0x60);
    // Virtual keys 0x70 to 0x87 follow the function-key run, so 0x72 gives kKeySymF1 + 2.
    if (vk >= 0x70 && vk <= 0x87)
        return kKeySymF1 + (vk - 0x70);
    // Anything else is looked up in kKeys, and a code found nowhere gives 0.
    for (const auto& key : kKeys)
        if (key.VirtualKey == vk)
            return key.KeySym;
    return 0;
}

unsigned KeySymToVirtualKey(unsigned keySym)
{
    if ((keySym >= '0' && keySym <= '9') || (keySym >= 'A' && keySym <= 'Z'))
        return keySym;
    // Lower-case letters lose 0x20, so 'a' and 'A' both give 0x41.
    if (keySym >= 'a' && keySym <= 'z')
        return keySym - 0x20;
    if (keySym >= kKeySymKp0 && keySym <= kKeySymKp0 + 9)
        return 0x60 + (keySym - kKeySymKp0);
    // The inverse of VirtualKeyToKeySym's function-key run: kKeySymF1 + 2 gives 0x72.
    if (keySym >= kKeySymF1 && keySym <= kKeySymF1 + 23)
        return 0x70 + (keySym - kKeySymF1);
    for (const auto& key : kKeys)
        if (key.KeySym == keySym)
            return key.VirtualKey;
    return 0;
}

std::string ShortCutToText(unsigned shortCut)
{
    const unsigned vk = shortCut & 0xFF;
    std::string name;
    if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z'))
        name = std::string(1, static_cast<char>(vk));
    else if (vk >= 0x60 && vk <= 0x69)
        name = "Num " + std::to_string(vk - 0x60);
    else if (vk >= 0x70 && vk <= 0x87)
        name = "F" + std::to_string(vk - 0x70 + 1);
    else
        for (const auto& key : kKeys)
            if (key.VirtualKey == vk)
                name = key.Text;
    // A key with no name gives an empty text even with modifiers set, which also makes 0 show as
    // empty.
    if (name.empty())
        return {};
    std::string text;
    // Modifiers come in a fixed order, Shift, Ctrl, Alt: Ctrl with Alt on virtual key 0x74 gives
    // "Ctrl+Alt+F5".
    if (shortCut & kShortCutShift)
        text += "Shift+";
    if (shortCut & kShortCutCtrl)
        text += "Ctrl+";
    if (shortCut & kShortCutAlt)
        text += "Alt+";
    return text + name;
}
