/*
 * Tests the client start helpers. ClientFileKind judges a file by its first bytes and then by its
 * name. PlanClientStart takes the game root, the main file, a parameter string, a runner command
 * line and a function that finds wine, and it either returns a start plan or an error.
 * RunClientStart launches a plan and reports the system's reason on failure. Each file is written
 * into a temporary folder with only owner read and write permissions.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/ClientGameStart.h"
#include "common/FileOps.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace
{
fs::path Put(const TTempFolder& temp, const std::string& name, const std::string& bytes)
{
    const fs::path file = temp.Write(name, bytes);
    // As unpacked from a package made on Windows: no execute bit.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    return file;
}

// A wine finder that reports none, by answering an empty string.
const auto kNoWine = [] { return QString(); };
} // namespace

TEST(ClientGameStart, TheKindOfAFileComesFromItsFirstBytesThenItsName)
{
    TTempFolder temp;
    struct TCase
    {
        const char* Name;
        std::string Bytes;
        TClientFileKind Expected;
    };
    // When the bytes decide nothing, the name's extension does, in any letter case. Empty files
    // and a one-byte "M" file are Other.
    const TCase cases[] = {
        {"game",
         std::string("\x7f"
                     "ELF\x02\x01\x01",
                     7),
         TClientFileKind::Native},
        {"run.sh", "#!/bin/sh\necho hi\n", TClientFileKind::Script},
        {"game.bin", "MZ\x90\x00", TClientFileKind::Windows},
        {"Setup.EXE", "not really", TClientFileKind::Windows}, // the name decides, any case
        {"start.bat", "@echo off\r\n", TClientFileKind::Windows},
        {"install.msi", "", TClientFileKind::Windows},
        {"tool.cmd", "x", TClientFileKind::Windows},
        {"readme.txt", "hello", TClientFileKind::Other},
        {"empty", "", TClientFileKind::Other},
        {"M", "M", TClientFileKind::Other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClientFileKind(Put(temp, c.Name, c.Bytes)), c.Expected) << c.Name;
    // A missing file reads as Other rather than failing.
    EXPECT_EQ(ClientFileKind(temp.Path() / "missing"), TClientFileKind::Other);
}

TEST(ClientGameStart, PlansRunnerArgumentsAndRefusalsWithoutAShell)
{
    TTempFolder temp;
    const fs::path root = temp.Path() / "ZenlaGames";
    const fs::path script = Put(temp, "ZenlaGames/Games/7/bin/run.sh", "#!/bin/sh\n");
    const fs::path exe = Put(temp, "ZenlaGames/Games/8/game.exe", "MZ");
    const fs::path outside = Put(temp, "elsewhere/run.sh", "#!/bin/sh\n");
    // The quotes group words, and the semicolon, tilde and $(id) must come through as literal
    // argument text, as the split list shows.
    const QString params = QStringLiteral("-server \"a b\" \"x;rm -rf ~\" $(id)");
    const QStringList split{"-server", "a b", "x;rm -rf ~", "$(id)"};

    // A script runs itself, with its parameters as they are, in its own folder.
    auto plan = PlanClientStart(root, script, params, QString(), kNoWine);
    ASSERT_TRUE(plan.Start);
    EXPECT_EQ(plan.Start->Program.toStdString(), script.string());
    EXPECT_EQ(plan.Start->Arguments, split);
    EXPECT_EQ(plan.Start->WorkingFolder.toStdString(), script.parent_path().string());
    // Put removed the execute bit, so the plan asks for owner execute to be added before starting
    // the script.
    EXPECT_TRUE(plan.Start->AddOwnerExecute);

    // A Windows program: the configured runner (itself a command line) takes it.
    plan = PlanClientStart(root, exe, params, QStringLiteral("/opt/runner --quiet"), kNoWine);
    ASSERT_TRUE(plan.Start);
    EXPECT_EQ(plan.Start->Program, QStringLiteral("/opt/runner"));
    // The runner line is split into its program and its own arguments; then come the exe path and
    // the split parameters.
    EXPECT_EQ(plan.Start->Arguments, QStringList({"--quiet", QString::fromStdString(exe.string())}) + split);
    EXPECT_FALSE(plan.Start->AddOwnerExecute);
    // No runner: wine when it is there, else the box.
    plan = PlanClientStart(root, exe, QString(), QString(), [] { return QStringLiteral("/usr/bin/wine"); });
    ASSERT_TRUE(plan.Start);
    EXPECT_EQ(plan.Start->Program, QStringLiteral("/usr/bin/wine"));
    plan = PlanClientStart(root, exe, QString(), QString(), kNoWine);
    EXPECT_FALSE(plan.Start);
    EXPECT_EQ(plan.Error, kNoWindowsRunnerText);

    // A main file outside the game root, or missing, is never started.
    EXPECT_FALSE(PlanClientStart(root, outside, QString(), QString(), kNoWine).Start);
    EXPECT_FALSE(PlanClientStart(root, root / "Games/7/missing.sh", QString(), QString(), kNoWine).Start);
    // A path that climbs out of the root through ".." is refused just as an outside path is.
    EXPECT_FALSE(PlanClientStart(root, root / "Games/7/../../elsewhere/run.sh", QString(), QString(), kNoWine).Start);
}

TEST(ClientGameStart, AScriptWithoutExecuteBitStartsInItsFolderWithItsArguments)
{
    TTempFolder temp;
    const fs::path root = temp.Path() / "ZenlaGames";
    const fs::path marker = temp.Path() / "marker.txt";
    // The script writes to a .tmp file and then moves it, so the marker appears only when complete
    // and the poll below cannot read half a file.
    const fs::path script = Put(temp, "ZenlaGames/Games/7/run.sh",
                                "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"[$a]\"; done; } > '" + marker.string() +
                                    ".tmp' && mv '" + marker.string() + ".tmp' '" + marker.string() + "'\n");
    const auto plan = PlanClientStart(root, script, QStringLiteral("-p \"two words\" ;touch_x"), QString(), kNoWine);
    ASSERT_TRUE(plan.Start);
    QString error;
    ASSERT_TRUE(RunClientStart(*plan.Start, &error)) << error.toStdString();
    // Polls for up to 200 × 50 ms, that is 10 seconds, because the started process runs on its
    // own.
    for (int i = 0; i < 200 && !fs::exists(marker); ++i)
        std::this_thread::sleep_for(50ms);
    std::string text;
    ASSERT_TRUE(ReadFileBytes(marker, text, 4096));
    // The first line is pwd, the script's folder; then each argument is bracketed. ";touch_x"
    // arrives as a single argument, so no shell split the line.
    EXPECT_EQ(text, script.parent_path().string() + "\n[-p]\n[two words]\n[;touch_x]\n");

    // A program that cannot start gives the system's reason.
    TClientStart missing;
    // Only Program is set; the file does not exist, so the start must fail and fill error.
    missing.Program = QString::fromStdString((temp.Path() / "none").string());
    EXPECT_FALSE(RunClientStart(missing, &error));
    EXPECT_FALSE(error.isEmpty());
}
