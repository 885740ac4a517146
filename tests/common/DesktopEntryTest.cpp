/*
 * Checks how freedesktop .desktop entries are built: Exec line quoting, game names turned into
 * safe file names, choosing a path that replaces no other file, and the autostart entry under
 * ZENLA_HOME. Entries are checked with the external desktop-file-validate and started with gio
 * launch, so both tools must be installed. The started program, ZENLA_ARGV_DUMP_PROGRAM, writes
 * its arguments, each ended by a NUL byte, to the file named in ZENLA_ARGV_DUMP. LaunchAndCollect
 * reads them back to prove every argument arrives exactly as given.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/DesktopEntry.h"
#include "common/Folders.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace
{
// Runs the freedesktop validator on an entry; its complaints, "" when it passes.
std::string Validate(const fs::path& entry)
{
    // The entry path goes in as $0 of sh -c, so the shell never parses its characters, and 2>&1
    // puts the validator's messages into Output.
    const TChildResult result = RunChild({"/bin/sh", "-c", "desktop-file-validate \"$0\" 2>&1", entry.string()});
    return result.ExitCode == 0 ? std::string() : "exit " + std::to_string(result.ExitCode) + ": " + result.Output;
}

// Starts an entry the way a desktop does (GLib's launcher) and returns the arguments the
// program received.
std::vector<std::string> LaunchAndCollect(const fs::path& entry, const TTempFolder& folder)
{
    const fs::path dump = folder / "argv.bin";
    const TChildResult launched =
        RunChild({"/usr/bin/gio", "launch", entry.string()}, {"ZENLA_ARGV_DUMP=" + dump.string()});
    EXPECT_EQ(launched.ExitCode, 0);
    // gio can return before the program has written the file, so this waits up to 500 times 10 ms,
    // about five seconds.
    for (int i = 0; i < 500 && !fs::exists(dump); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string bytes = ReadFileText(dump);
    fs::remove(dump);
    std::vector<std::string> args;
    // Each argument is ended by a NUL byte. Bytes after the last NUL are dropped, and an empty
    // file gives no arguments.
    for (std::size_t start = 0, end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
        args.push_back(bytes.substr(start, end - start));
    return args;
}
} // namespace

TEST(DesktopEntry, ExecLineQuoting)
{
    // An argument containing '|' is quoted, while a plain one such as mini:1 stays bare. A program
    // path containing a space is quoted too.
    EXPECT_EQ(DesktopExecLine("/opt/zenla/bin/Zenlabox", {"id:1|type:5|name:A|"}),
              "/opt/zenla/bin/Zenlabox \"id:1|type:5|name:A|\"");
    EXPECT_EQ(DesktopExecLine("/opt/My Games/Zenlabox", {"mini:1"}), "\"/opt/My Games/Zenlabox\" mini:1");
    // Inside quotes, the double quote, backtick, dollar and backslash each get a backslash. A
    // percent sign is doubled even when bare, and an empty argument becomes a pair of quotes.
    EXPECT_EQ(DesktopExecLine("/z", {"a\"b`c$d\\e", "100%", ""}), "/z \"a\\\"b\\`c\\$d\\\\e\" 100%% \"\"");
}

TEST(DesktopEntry, ShortcutStartsTheProgramWithItsArgumentIntact)
{
    TTempFolder folder;
    // These names carry quotes, shell characters, a percent sign and non-ASCII text. Each must
    // pass the validator and reach the program as one unchanged argument.
    const std::string names[] = {
        "Example",
        "My Game 2: \"Rise\" of the 'Quote'",
        "100% $HOME `id` \\back\\slash; a & b > c",
        "游戏盒 (测试) #1",
    };
    for (const auto& name : names)
    {
        const std::string argument = "id:123|type:5|name:" + name + "|";
        const fs::path link = folder / (ShortcutFileName(name) + ".desktop");
        // After the program come the argument list, the working folder, the icon, and the marker
        // string that FreeShortcutPath later compares.
        const fs::path written = CreateShellLink(link, "Zenla游戏 - " + name, ZENLA_ARGV_DUMP_PROGRAM, {argument},
                                                 folder.Path(), folder / "icon.png", "game:123");
        ASSERT_EQ(written, link) << name;
        EXPECT_EQ(Validate(link), "") << name;
        EXPECT_TRUE((fs::status(link).permissions() & fs::perms::owner_exec) != fs::perms::none);
        EXPECT_EQ(LaunchAndCollect(link, folder), std::vector<std::string>{argument}) << name;
    }
}

TEST(DesktopEntry, ValuesCannotAddLines)
{
    TTempFolder folder;
    const fs::path link = folder / "x.desktop";
    // A newline in the caption or an argument must not start a new line of the file.
    // CreateShellLink returns the written path, which is empty on failure.
    ASSERT_FALSE(CreateShellLink(link, "line\nExec=/bin/evil", "/bin/true", {"a\nb"}).empty());
    const std::string text = ReadFileText(link);
    EXPECT_EQ(text.find("\nExec=/bin/evil"), std::string::npos);
    // The caption lands in Comment, with its newline written as the two characters backslash and
    // n.
    EXPECT_NE(text.find("Comment=line\\nExec=/bin/evil\n"), std::string::npos);
    EXPECT_EQ(Validate(link), "");
}

TEST(DesktopEntry, ShortcutFileNamesFromHostileGameNames)
{
    const std::string chinese = "\xE6\xB8\xB8"; // one three-byte character
    std::string longName;
    // 100 three-byte characters make 300 bytes.
    for (int i = 0; i < 100; ++i)
        longName += chinese;
    struct TCase
    {
        std::string caption;
        std::string name;
    };
    // Slashes, NUL, control characters and DEL each become '_', and a result starting with '.'
    // gets a '_' in front. So '../../.config/autostart/evil' becomes
    // '.._.._.config_autostart_evil' and then '_.._.._.config_autostart_evil', and an empty name
    // becomes '_'. Long names are cut to at most kMaxShortcutNameBytes without splitting a
    // character: 67 characters would take 201 bytes, so the cut stays at 66.
    const TCase cases[] = {
        {"Game 1.5", "Game 1.5"},
        {"a/b", "a_b"},
        {"../../.config/autostart/evil", "_.._.._.config_autostart_evil"},
        {"/etc/passwd", "_etc_passwd"},
        {"..", "_.."},
        {".", "_."},
        {".hidden", "_.hidden"},
        {"", "_"},
        {std::string("a\0b", 3), "a_b"},
        {"line\nbreak\rtab\tesc\x1b", "line_break_tab_esc_"},
        {"del\x7f", "del_"},
        {std::string(300, 'x'), std::string(kMaxShortcutNameBytes, 'x')},
        // Cut between characters: 66 whole characters are 198 bytes.
        {longName, longName.substr(0, 198)},
        {"游戏 (2) & \"Co\"", "游戏 (2) & \"Co\""},
    };
    for (const TCase& c : cases)
    {
        const std::string name = ShortcutFileName(c.caption);
        EXPECT_EQ(name, c.name) << c.caption;
        EXPECT_EQ(fs::path(name + ".desktop").filename().string(), name + ".desktop") << c.caption;
    }
}

TEST(DesktopEntry, ShortcutsNeverReplaceSomebodyElsesFile)
{
    TTempFolder folder;
    const fs::path desktop = folder / "Desktop";
    fs::create_directories(desktop);
    EXPECT_EQ(FreeShortcutPath(desktop, "G", "game:1"), desktop / "G.desktop");

    // Ours (same marker): replaced in place. Another game's, the user's own file, a link
    // and a folder of that name: the next free number.
    ASSERT_FALSE(CreateShellLink(desktop / "G.desktop", "", "/bin/true", {}, {}, {}, "game:1").empty());
    EXPECT_EQ(FreeShortcutPath(desktop, "G", "game:1"), desktop / "G.desktop");
    // Markers must match whole, so 'game:12' here and the user's 'game:1x' below are not 'game:1',
    // and those names count as taken.
    EXPECT_EQ(FreeShortcutPath(desktop, "G", "game:12"), desktop / "G (2).desktop");
    folder.Write("Desktop/U.desktop", "[Desktop Entry]\nName=mine\nX-Zenla-Shortcut=game:1x\n");
    EXPECT_EQ(FreeShortcutPath(desktop, "U", "game:1"), desktop / "U (2).desktop");
    fs::create_symlink(desktop / "G.desktop", desktop / "L.desktop");
    EXPECT_EQ(FreeShortcutPath(desktop, "L", "game:1"), desktop / "L (2).desktop");
    fs::create_directories(desktop / "D.desktop");
    EXPECT_EQ(FreeShortcutPath(desktop, "D", "game:1"), desktop / "D (2).desktop");
    // All nine taken by others: nothing.
    folder.Write("Desktop/F.desktop", "x");
    // F plus F (2) to F (9) make the nine names tried. With all of them taken, an empty path comes
    // back and no file is touched.
    for (int i = 2; i <= 9; ++i)
        folder.Write("Desktop/F (" + std::to_string(i) + ").desktop", "x");
    EXPECT_EQ(FreeShortcutPath(desktop, "F", "game:1"), fs::path());
    EXPECT_EQ(ReadFileText(desktop / "F.desktop"), "x");
}

TEST(DesktopEntry, AutoStartEntry)
{
    TTempFolder home;
    TScopedEnv zenlaHome("ZENLA_HOME", home.Path().string());
    const fs::path entry = AutoStartEntryPath();
    EXPECT_EQ(entry, home / "autostart" / "zenla.desktop");
    ASSERT_TRUE(SetAutoStart(true));
    EXPECT_EQ(Validate(entry), "");
    const std::string text = ReadFileText(entry);
    // The Exec line must be exactly what DesktopExecLine builds for this test program with mini:1.
    EXPECT_NE(text.find("Exec=" + DesktopExecLine(GetExePath(), {"mini:1"}) + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" mini:1\n"), std::string::npos) << text;
    EXPECT_TRUE(SetAutoStart(true)); // again: replaced, not doubled
    ASSERT_TRUE(SetAutoStart(false));
    EXPECT_FALSE(fs::exists(entry));
    // Turning autostart off when no entry exists still reports success.
    EXPECT_TRUE(SetAutoStart(false));
}

TEST(DesktopEntry, DesktopIconPositionIsNotAvailable)
{
    EXPECT_FALSE(FindDesktopIcon("/home/u/Desktop/Game.desktop"));
}
