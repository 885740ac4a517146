/*
 * Drives the options store end to end against a real file in a temporary folder. A TOptions reads
 * what it can when it is built and writes the whole file when it is destroyed, so each test checks
 * the file both inside a scope and after it closes. The fixture points the environment's picture
 * and game-drive callbacks into the temporary folder, and the golden texts get those folders
 * substituted in before any comparison. Later tests cover corrupt files set aside, saves that
 * survive a killed process, and the speed and hot-key lookup tables.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include <pugixml.hpp>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/Options.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace
{
// The file as written for the default settings; @PICTURES@ and @GAMES@ stand for the
// folders of the test's machine.
const char* kDefaultFile = R"(<?xml version="1.0" encoding="utf-8"?>
<Options Ver="4000">
  <General>
    <AutoStart>False</AutoStart>
    <CloseToTray>True</CloseToTray>
    <CloseTabTip>True</CloseTabTip>
    <NotifyExit>True</NotifyExit>
    <DownNotify>True</DownNotify>
    <DesktopIcoNotify>True</DesktopIcoNotify>
    <AutoCreateLink>True</AutoCreateLink>
    <DoToolTip>True</DoToolTip>
    <ToolTipTime>0</ToolTipTime>
    <DisableFlashNet>True</DisableFlashNet>
    <PayPrompt>True</PayPrompt>
    <NewShutTip>True</NewShutTip>
    <FirstUseGroup>True</FirstUseGroup>
    <FirstLogined>False</FirstLogined>
    <FirstShowTag>1</FirstShowTag>
  </General>
  <Hotkey>
    <BOSSKey enable="1" shortcut="32834" />
  </Hotkey>
  <PathOption>
    <ScreenSavePath>@PICTURES@</ScreenSavePath>
    <GamePath>@GAMES@</GamePath>
  </PathOption>
  <NetOption>
    <DoSpeedLimit>False</DoSpeedLimit>
    <DownMaxSpeed>-1</DownMaxSpeed>
    <UpMaxSpeed>-1</UpMaxSpeed>
  </NetOption>
</Options>
)";

// Every value away from its default.
const char* kChangedFile = R"(<?xml version="1.0" encoding="utf-8"?>
<Options Ver="4000">
  <General>
    <AutoStart>True</AutoStart>
    <CloseToTray>False</CloseToTray>
    <CloseTabTip>False</CloseTabTip>
    <NotifyExit>False</NotifyExit>
    <DownNotify>False</DownNotify>
    <DesktopIcoNotify>False</DesktopIcoNotify>
    <AutoCreateLink>True</AutoCreateLink>
    <DoToolTip>False</DoToolTip>
    <ToolTipTime>7</ToolTipTime>
    <DisableFlashNet>False</DisableFlashNet>
    <PayPrompt>False</PayPrompt>
    <NewShutTip>False</NewShutTip>
    <FirstUseGroup>False</FirstUseGroup>
    <FirstLogined>True</FirstLogined>
    <FirstShowTag>3</FirstShowTag>
  </General>
  <Hotkey>
    <BOSSKey enable="0" shortcut="24641" />
  </Hotkey>
  <PathOption>
    <ScreenSavePath>@ROOT@/图片 &amp; "shots"/</ScreenSavePath>
    <GamePath>@ROOT@/my games/</GamePath>
    <GameRunner>/opt/wine/bin/wine64 --bottle "games"</GameRunner>
  </PathOption>
  <NetOption>
    <DoSpeedLimit>True</DoSpeedLimit>
    <DownMaxSpeed>150</DownMaxSpeed>
    <UpMaxSpeed>30</UpMaxSpeed>
  </NetOption>
</Options>
)";

// This is what stays on disk while an instance that started without a usable file is alive: a
// declaration and an empty root, replaced by the full text only at destruction.
const char* kEmptyRootFile = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Options />\n";

// Each pass searches from the start of the text; used to put this machine's folders into the
// golden texts.
std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at; (at = text.find(from)) != std::string::npos;)
        text.replace(at, from.size(), to);
    return text;
}

class OptionsTest : public ::testing::Test
{
protected:
    // Both folders exist before any TOptions is built; appending an empty element makes each
    // returned path end in a separator, which the expected paths keep.
    OptionsTest()
    {
        fs::create_directories(m_root / "pics");
        fs::create_directories(m_root / "drive");
        m_environment.PicturesFolder = [this] { return m_root / "pics" / ""; };
        m_environment.GameDrive = [this] { return m_root / "drive" / ""; };
    }

    fs::path File() const { return m_root / "Zenla.xml"; }
    std::string Pictures() const { return (m_root / "pics").string() + "/"; }
    // The default game path is the game drive plus "ZenlaGames", which the store creates (checked
    // in the first test).
    std::string Games() const { return (m_root / "drive" / "ZenlaGames").string() + "/"; }
    std::string DefaultText() const
    {
        return Replace(Replace(kDefaultFile, "@PICTURES@", Pictures()), "@GAMES@", Games());
    }

    TTempFolder m_root;
    TOptionsEnvironment m_environment;
};
} // namespace

// With no file, FileVersion reads 0 and every field takes its default; the boss key's default
// 0x8042 is the shortcut the hot-key table below shows as Alt+B.
TEST_F(OptionsTest, MissingFileGivesDefaultsAndWritesTheExactFile)
{
    {
        TOptions options(File(), m_environment);
        EXPECT_EQ(options.FileVersion(), 0);
        // During the first run the file holds only the empty root.
        EXPECT_EQ(ReadFileText(File()), kEmptyRootFile);
        EXPECT_TRUE(options.General.CloseToTray);
        EXPECT_EQ(options.General.FirstShowTag, 1);
        EXPECT_TRUE(options.Hotkey.BossKeyEnabled);
        EXPECT_EQ(options.Hotkey.BossKeyShortCut, 0x8042u);
        EXPECT_FALSE(options.Down.DoSpeedLimit); // no "NetOption" element
        EXPECT_EQ(options.Paths.ScreenSavePath(), Pictures());
        EXPECT_EQ(options.Paths.GamePath(), Games());
        EXPECT_TRUE(fs::is_directory(Games()));
    }
    // Leaving the scope destroys the options, which writes the full default text with this
    // machine's folders.
    EXPECT_EQ(ReadFileText(File()), DefaultText());
}

TEST_F(OptionsTest, GoldenFileRoundTripsByteForByte)
{
    // Only the game folder is made beforehand; the picture folder, with its non-ASCII name, is
    // left for the store to create.
    fs::create_directories(m_root / "my games");
    // The golden text escapes & as &amp; but writes the quotes literally, so the byte-for-byte
    // match shows the writer keeps the same layout, indentation and escaping.
    const std::string text = Replace(kChangedFile, "@ROOT@", m_root.Path().string());
    m_root.Write("Zenla.xml", text);
    {
        TOptions options(File(), m_environment);
        EXPECT_EQ(ReadFileText(File()), text); // a readable file is not rewritten at start
        EXPECT_EQ(options.FileVersion(), 4000);
        EXPECT_FALSE(options.Hotkey.BossKeyEnabled);
        EXPECT_EQ(options.Hotkey.BossKeyShortCut, 0x6041u);
        EXPECT_EQ(options.Paths.ScreenSavePath(), m_root.Path().string() + "/图片 & \"shots\"/");
        EXPECT_TRUE(fs::is_directory(options.Paths.ScreenSavePath())); // created
        EXPECT_EQ(options.Down.DownMaxSpeed, 150);
        EXPECT_EQ(options.General.FirstShowTag, 3);
        EXPECT_EQ(options.Paths.GameRunner, "/opt/wine/bin/wine64 --bottle \"games\"");
    }
    // The save at destruction reproduces the file exactly, including the GameRunner element that
    // the default file lacks.
    EXPECT_EQ(ReadFileText(File()), text);
}

TEST_F(OptionsTest, PartialFileKeepsWhatItHas)
{
    // Ver 3000, a non-numeric ToolTipTime, an empty Hotkey and a NetOption holding only
    // DownMaxSpeed each take a separate fallback.
    m_root.Write("Zenla.xml", "<Options Ver=\"3000\"><General><CloseToTray>False</CloseToTray>"
                              "<AutoCreateLink>False</AutoCreateLink><ToolTipTime>x</ToolTipTime></General>"
                              "<Hotkey/><NetOption><DownMaxSpeed>120</DownMaxSpeed></NetOption></Options>");
    {
        TOptions options(File(), m_environment);
        EXPECT_EQ(options.FileVersion(), 3000);
        EXPECT_FALSE(options.General.CloseToTray);
        EXPECT_TRUE(options.General.AutoCreateLink); // never taken from the file
        EXPECT_EQ(options.General.ToolTipTime, 0);   // not a number: the default
        EXPECT_EQ(options.General.FirstShowTag, 1);  // missing: the default
        EXPECT_TRUE(options.Hotkey.BossKeyEnabled);
        EXPECT_EQ(options.Hotkey.BossKeyShortCut, 0x8042u);
        EXPECT_TRUE(options.Down.DoSpeedLimit); // the element exists
        EXPECT_EQ(options.Down.DownMaxSpeed, 120);
        EXPECT_EQ(options.Down.UpMaxSpeed, -1);
        EXPECT_EQ(DownSpeedToItem(options.Down.DownMaxSpeed), 4); // the dialog shows "150"
    }
    // The save has the full default layout with Ver 4000 and only the three values read from the
    // file changed; AutoCreateLink is written as True although the file said False.
    std::string expected = DefaultText();
    expected = Replace(expected, "<CloseToTray>True", "<CloseToTray>False");
    expected = Replace(expected, "<DoSpeedLimit>False", "<DoSpeedLimit>True");
    expected = Replace(expected, "<DownMaxSpeed>-1", "<DownMaxSpeed>120");
    EXPECT_EQ(ReadFileText(File()), expected);
}

TEST_F(OptionsTest, FoldersThatCannotBeMadeFallBack)
{
    // /proc accepts no new folders, so neither stored path can be made and both fall back to the
    // environment's folders.
    m_root.Write("Zenla.xml", "<Options><PathOption><ScreenSavePath>/proc/no/such</ScreenSavePath>"
                              "<GamePath>/proc/games/</GamePath></PathOption></Options>");
    TOptions options(File(), m_environment);
    EXPECT_EQ(options.Paths.ScreenSavePath(), Pictures());
    EXPECT_EQ(options.Paths.GamePath(), Games());

    const std::string before = options.Paths.GamePath();
    // A failed set returns false and leaves the current path as it was.
    EXPECT_FALSE(options.Paths.SetGamePath("/proc/games"));
    EXPECT_EQ(options.Paths.GamePath(), before);
    // Missing nested folders are created, and the stored path gains a trailing separator.
    const std::string wanted = (m_root / "a" / "b" / "games").string();
    EXPECT_TRUE(options.Paths.SetGamePath(wanted));
    EXPECT_EQ(options.Paths.GamePath(), wanted + "/");
    EXPECT_TRUE(fs::is_directory(wanted));
    EXPECT_TRUE(options.Paths.SetScreenSavePath(Pictures()));
    EXPECT_EQ(options.Paths.ScreenSavePath(), Pictures());
}

// The picture folder of an empty option is the user's pictures folder (created), under
// ZENLA_HOME its "pictures"; a folder already stored (an older default) stays as it is.
TEST_F(OptionsTest, PictureFolderDefaultsToTheUsersPictures)
{
    // ZENLA_HOME is set only for this scope; the system environment picks it up, and its game
    // drive is replaced so the game folder stays inside the temporary folder.
    TScopedEnv home("ZENLA_HOME", m_root.Path().string());
    TOptionsEnvironment system = SystemOptionsEnvironment();
    system.GameDrive = m_environment.GameDrive;
    // An empty ScreenSavePath counts as unset, so the "pictures" folder under ZENLA_HOME is used
    // and made.
    m_root.Write("Zenla.xml", "<Options><PathOption><ScreenSavePath></ScreenSavePath></PathOption></Options>");
    {
        TOptions options(File(), system);
        EXPECT_EQ(options.Paths.ScreenSavePath(), (m_root / "pictures").string() + "/");
        EXPECT_TRUE(fs::is_directory(m_root / "pictures"));
    }
    const std::string stored = (m_root / "desktop").string() + "/";
    fs::create_directories(stored);
    m_root.Write("Zenla.xml",
                 "<Options><PathOption><ScreenSavePath>" + stored + "</ScreenSavePath></PathOption></Options>");
    TOptions options(File(), system);
    EXPECT_EQ(options.Paths.ScreenSavePath(), stored);
}

TEST_F(OptionsTest, CorruptFileIsKeptAside)
{
    // Cut-off XML, an empty file, plain text, binary bytes and a bare declaration with no root all
    // count as unreadable.
    const std::string cases[] = {
        "<Options Ver=\"4000\"><General><AutoStart>True</AutoStart>", // cut off
        "",
        "not xml at all",
        std::string("\x00\x01\x02\xFF", 4),
        "<?xml version=\"1.0\"?>",
    };
    for (const auto& bytes : cases)
    {
        // Cleared each round so the check below reads only this round's copy.
        fs::remove(m_root / "Zenla.xml.bad");
        m_root.Write("Zenla.xml", bytes);
        {
            // Construction sets the original bytes aside in Zenla.xml.bad, leaves the empty root
            // in place and falls back to defaults; destruction then writes the full default file.
            TOptions options(File(), m_environment);
            EXPECT_FALSE(options.General.AutoStart);
            EXPECT_EQ(ReadFileText(File()), kEmptyRootFile);
            EXPECT_EQ(ReadFileText(m_root / "Zenla.xml.bad"), bytes);
        }
        EXPECT_EQ(ReadFileText(File()), DefaultText());
    }
}

TEST_F(OptionsTest, KillingTheProcessDuringASaveNeverLeavesABrokenFile)
{
    // A fixed seed repeats the same sleeps in every run; where each kill lands still depends on
    // scheduling.
    std::mt19937 random(12345);
    int killedMidSave = 0;
    for (int round = 0; round < 60; ++round)
    {
        // The child builds and destroys TOptions in a loop, each destruction saving ToolTipTime
        // one higher, and ends only when killed.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            // Load, change, save (at destruction), forever.
            for (;;)
            {
                TOptions options(File(), m_environment);
                options.General.ToolTipTime += 1;
            }
        }
        // Between 0.5 and about 15.5 ms, so the kills land at varied points, some inside a save.
        std::this_thread::sleep_for(std::chrono::microseconds(500 + random() % 15000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));

        // A leftover temporary file starting with ".Zenla.xml.tmp-" shows the kill landed
        // mid-save, yet the real file must still parse.
        for (const auto& entry : fs::directory_iterator(m_root.Path()))
            if (entry.path().filename().string().rfind(".Zenla.xml.tmp-", 0) == 0)
                ++killedMidSave;
        if (!fs::exists(File()))
            continue; // killed before the very first write
        pugi::xml_document document;
        const std::string text = ReadFileText(File());
        ASSERT_TRUE(document.load_string(text.c_str())) << "round " << round << ":\n" << text;
        const pugi::xml_node root = document.child("Options");
        ASSERT_TRUE(root) << text;
        // Before the first full save the file may hold only the empty root; once it has children,
        // the version on disk must be a complete save.
        if (root.first_child()) // after the first full save every save is whole
        {
            EXPECT_EQ(root.attribute("Ver").as_int(), 4000);
            EXPECT_TRUE(root.child("General") && root.child("Hotkey") && root.child("PathOption") &&
                        root.child("NetOption"))
                << text;
        }
        // No kill may leave a file that the next start sees as corrupt and sets aside.
        EXPECT_FALSE(fs::exists(m_root / "Zenla.xml.bad")) << "round " << round;
    }
    // This last start loads the children's saves and removes any temporary files they left.
    TOptions options(File(), m_environment);
    EXPECT_GT(options.General.ToolTipTime, 0); // the children did save
    // Some kills landed inside a save (its temporary file was left behind), and the next
    // start cleaned those up.
    EXPECT_GT(killedMidSave, 0);
    for (const auto& entry : fs::directory_iterator(m_root.Path()))
        EXPECT_NE(entry.path().filename().string().rfind(".Zenla.xml.tmp-", 0), 0u);
}

// Down speeds map to items by upper bounds 15, 30, 50, 100, 150 and 200, with anything above 200
// or negative (-1 is no limit) as item 6; up speeds use 15, 30 and 50, with the rest as item 3.
// Each item maps back to its bound, -1 for the last, and from there to the same item.
TEST(OptionsLists, SpeedItems)
{
    struct TCase
    {
        int speed, item;
    };
    const TCase down[] = {{-1, 6},  {0, 0},   {15, 0},  {16, 1},  {30, 1},  {31, 2},  {50, 2},  {51, 3},
                          {100, 3}, {101, 4}, {120, 4}, {150, 4}, {151, 5}, {200, 5}, {201, 6}, {-5, 6}};
    for (const auto& c : down)
        EXPECT_EQ(DownSpeedToItem(c.speed), c.item) << c.speed;
    const TCase up[] = {{0, 0}, {15, 0}, {16, 1}, {30, 1}, {31, 2}, {50, 2}, {51, 3}, {-1, 3}, {1000, 3}};
    for (const auto& c : up)
        EXPECT_EQ(UpSpeedToItem(c.speed), c.item) << c.speed;
    const int downSpeeds[] = {15, 30, 50, 100, 150, 200, -1};
    for (int item = 0; item < 7; ++item)
    {
        EXPECT_EQ(DownItemToSpeed(item), downSpeeds[item]);
        EXPECT_EQ(DownSpeedToItem(DownItemToSpeed(item)), item);
    }
    const int upSpeeds[] = {15, 30, 50, -1};
    for (int item = 0; item < 4; ++item)
    {
        EXPECT_EQ(UpItemToSpeed(item), upSpeeds[item]);
        EXPECT_EQ(UpSpeedToItem(UpItemToSpeed(item)), item);
    }
}

// The low byte of a shortcut is the virtual key mapped to a key symbol; the display text names the
// modifiers its upper bits carry, and 0 reads as no key and empty text.
TEST(OptionsLists, HotKeys)
{
    struct TCase
    {
        unsigned shortCut;
        unsigned keySym;
        const char* text;
    };
    const TCase cases[] = {
        {0x8042, 0x62, "Alt+B"},           {0x8041, 0x61, "Alt+A"},
        {0x6070, 0xFFBE, "Shift+Ctrl+F1"}, {0x4087, 0xFFD5, "Ctrl+F24"},
        {0x8030, 0x30, "Alt+0"},           {0xC065, 0xFFB5, "Ctrl+Alt+Num 5"},
        {0x8020, 0x20, "Alt+Space"},       {0x802E, 0xFFFF, "Alt+Del"},
        {0x80C0, 0x60, "Alt+`"},           {0x0000, 0, ""},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(ShortCutToText(c.shortCut), c.text) << c.shortCut;
        EXPECT_EQ(VirtualKeyToKeySym(c.shortCut & 0xFF), c.keySym) << c.shortCut;
        // A key symbol of 0 has no virtual key to map back to, so the reverse check is skipped.
        if (c.keySym)
        {
            EXPECT_EQ(KeySymToVirtualKey(c.keySym), c.shortCut & 0xFF) << c.shortCut;
        }
    }
    EXPECT_EQ(KeySymToVirtualKey('B'), 0x42u); // upper-case symbols too
    EXPECT_EQ(KeySymToVirtualKey(0x1234), 0u);
}
