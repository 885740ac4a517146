#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace pugi
{
class xml_node;
}

class TOptions;

// One group of settings; loads from its element of the options file (which may be missing)
// and saves into it.
class TOption
{
public:
    explicit TOption(TOptions& owner) : m_owner(owner) {}
    virtual ~TOption() = default;
    TOption(const TOption&) = delete;
    TOption& operator=(const TOption&) = delete;

    // element is empty (a null node) when the file has none.
    virtual void Load(const pugi::xml_node& element) = 0;
    virtual void Save(pugi::xml_node& element) const = 0;

protected:
    TOptions& Owner() const { return m_owner; }

private:
    TOptions& m_owner;
};

// "General": one child element per setting whose text is the value.
class TGeneralOption final : public TOption
{
public:
    using TOption::TOption;
    void Load(const pugi::xml_node& element) override;
    void Save(pugi::xml_node& element) const override;

    bool AutoStart = false;
    bool CloseToTray = true; // the close box hides the window instead of quitting
    bool CloseTabTip = true;
    bool NotifyExit = true;       // ask before quitting
    bool DownNotify = true;       // tell when a download completes
    bool DesktopIcoNotify = true; // the one-time desktop tip at exit
    bool AutoCreateLink = true;   // always true after loading, whatever the file says
    bool DoToolTip = true;
    int ToolTipTime = 0;
    bool DisableFlashNet = true;
    bool PayPrompt = true;
    bool NewShutTip = true;
    bool FirstUseGroup = true;
    bool FirstLogined = false;
    int FirstShowTag = 1; // the fixed tab selected at start
};

// "Hotkey" / "BOSSKey": the boss key that hides the program.
class THotkeyOption final : public TOption
{
public:
    static constexpr unsigned kDefaultShortCut = 0x8042; // Alt+B

    using TOption::TOption;
    void Load(const pugi::xml_node& element) override;
    void Save(pugi::xml_node& element) const override;

    bool BossKeyEnabled = true;
    unsigned BossKeyShortCut = kDefaultShortCut; // key code in the low byte, 0x2000 Shift, 0x4000 Ctrl, 0x8000 Alt
};

// "PathOption": the picture folder and the game folder, each ending with '/'.
class TPathOption final : public TOption
{
public:
    using TOption::TOption;
    void Load(const pugi::xml_node& element) override;
    void Save(pugi::xml_node& element) const override;

    const std::string& ScreenSavePath() const { return m_screenSavePath; }
    const std::string& GamePath() const { return m_gamePath; }
    // Succeed only when the folder exists or can be created with its missing parents;
    // otherwise the old value stays. A trailing '/' is added.
    bool SetScreenSavePath(const std::string& folder);
    bool SetGamePath(const std::string& folder);

    // The command that runs a client game made for Windows (e.g. "wine"); empty: wine when
    // it is installed.
    std::string GameRunner;

private:
    std::string m_screenSavePath;
    std::string m_gamePath;
};

// "NetOption": transfer limits in KB/s, -1 for none.
class TDownOption final : public TOption
{
public:
    using TOption::TOption;
    void Load(const pugi::xml_node& element) override;
    void Save(pugi::xml_node& element) const override;

    bool DoSpeedLimit = false; // true by default when the file has the element; stored only
    int DownMaxSpeed = -1;
    int UpMaxSpeed = -1;
};

// What the settings need to know of the machine; tests give fixed folders.
struct TOptionsEnvironment
{
    std::function<std::filesystem::path()> PicturesFolder; // the default picture folder
    std::function<std::filesystem::path()> GameDrive;      // where the default "ZenlaGames/" goes
};
TOptionsEnvironment SystemOptionsEnvironment();

// The user's settings, kept in "Zenla.xml": loaded at creation, written at destruction.
// The file is always replaced whole (a temporary file renamed over it), so a crash never
// leaves a damaged or half-written file; a file that cannot be read is kept beside as
// "Zenla.xml.bad" before the defaults are used.
class TOptions final
{
public:
    static constexpr const char* kFileName = "Zenla.xml";
    static constexpr int kVersion = 4000;
    static constexpr std::uintmax_t kMaxFileSize = 1024 * 1024;

    explicit TOptions(std::filesystem::path file, TOptionsEnvironment environment = SystemOptionsEnvironment());
    ~TOptions();
    TOptions(const TOptions&) = delete;
    TOptions& operator=(const TOptions&) = delete;

    // "Zenla.xml" in the config folder.
    static std::filesystem::path DefaultPath();

    const std::filesystem::path& FilePath() const { return m_file; }
    int FileVersion() const { return m_fileVersion; } // "Ver" of the file read, 0 when absent
    const TOptionsEnvironment& Environment() const { return m_environment; }

    // The whole document as it is written, and writing it now.
    std::string ToXml() const;
    bool Save(std::string* error = nullptr) const;

    TGeneralOption General{*this};
    THotkeyOption Hotkey{*this};
    TPathOption Paths{*this};
    TDownOption Down{*this};

private:
    void Load();

    std::filesystem::path m_file;
    TOptionsEnvironment m_environment;
    int m_fileVersion = 0;
};

// The settings dialog's transfer-limit lists. Download items 0-5 are 15, 30, 50, 100, 150,
// 200 KB/s and item 6 no limit; upload items 0-2 are 15, 30, 50 and item 3 no limit.
int DownSpeedToItem(int speed);
int DownItemToSpeed(int item);
int UpSpeedToItem(int speed);
int UpItemToSpeed(int item);

// The boss key's shortcut value and the keys of the X server: the key code in the low byte
// maps to an X key symbol and back (0 when the key has no counterpart).
unsigned VirtualKeyToKeySym(unsigned virtualKey);
unsigned KeySymToVirtualKey(unsigned keySym);
// "Shift+Ctrl+Alt+B" style text of a shortcut value, "" for none.
std::string ShortCutToText(unsigned shortCut);
