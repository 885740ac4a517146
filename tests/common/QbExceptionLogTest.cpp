/*
 * Tests crash reporting. BuildCrashReport turns a caught exception into a text report with its
 * class, its message, system details, the throw site and a call stack. CaptureLastException
 * returns what was last thrown on the calling thread. Uncaught exceptions and fatal signals are
 * exercised in a child process started through RunChild, whose output and written files are then
 * inspected. RunCrashReporter and QbAssert launch an executable named CrashReporter from a folder;
 * WriteReporter writes a shell script that records the arguments it got, so tests can check the
 * splitting, escaping and length limits.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "common/Folders.h"
#include "common/QbExceptionLog.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"

namespace
{
// The type lives in an anonymous namespace, so its readable name is longer than the 19 characters
// the report keeps for the class, and the cut shows in the report.
class ENetworkGone final : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// noinline keeps LoadCatalogue as a frame of its own with its own symbol, so its name can appear
// both in the report's Address line and in the call stack.
[[gnu::noinline]] void LoadCatalogue(bool fail)
{
    // The 150-character message is longer than the 99 characters the report keeps, so the message
    // line shows the cut.
    if (fail)
        throw ENetworkGone(std::string(150, 'x'));
}

// Returns the text from the first occurrence of prefix up to, but not including, the next newline,
// or an empty string when prefix does not occur.
std::string LineStarting(const std::string& text, const std::string& prefix)
{
    const auto at = text.find(prefix);
    if (at == std::string::npos)
        return {};
    // When no newline follows, find gives npos, and npos - at makes substr take the rest of the
    // text.
    return text.substr(at, text.find('\n', at) - at);
}

// A stand-in crash reporter: records its arguments, then signals that it took the report.
std::filesystem::path WriteReporter(const TTempFolder& folder, const std::string& out)
{
    // The script writes $#, $1 and $2 one per line into the out file, so a count of 2 shows how
    // the arguments were split. It then writes a line to the descriptor whose number is in
    // ZENLA_CRASH_EVENT_FD. The out path is single-quoted so a path with spaces stays one word.
    const auto script = folder.Write("CrashReporter", "#!/bin/sh\n"
                                                      "printf '%s\\n' \"$#\" \"$1\" \"$2\" > '" +
                                                          out +
                                                          "'\n"
                                                          "echo taken >&${ZENLA_CRASH_EVENT_FD}\n");
    // owner_all gives the owner read, write and execute rights, so the script can be run as a
    // program.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
}
} // namespace

TEST(QbExceptionLog, ReportOfAThrownExceptionNamesItsClassMessageAndStack)
{
    std::string report;
    try
    {
        LoadCatalogue(true);
    }
    catch (...)
    {
        // current_exception is taken inside the catch block, where the in-flight exception is
        // still available.
        report = BuildCrashReport(std::current_exception());
    }
    // The class name keeps at most 19 characters, the message at most 99.
    EXPECT_EQ(LineStarting(report, "Exception Class:"), "Exception Class: (anonymous namespac");
    EXPECT_EQ(LineStarting(report, "Exception Message:"), "Exception Message: " + std::string(99, 'x'));
    // Only the presence of these lines is checked, not the values they carry.
    EXPECT_NE(report.find("LastErroCode: "), std::string::npos);
    EXPECT_NE(report.find("System Version: Linux"), std::string::npos);
    // The throw site is described with its routine.
    EXPECT_NE(LineStarting(report, "Address:").find("LoadCatalogue"), std::string::npos) << report;
    // Later checks look only at the part from CallStack: onward, so a match in the Address line
    // cannot satisfy them.
    const auto stack = report.substr(report.find("CallStack:\n"));
    EXPECT_NE(stack.find("LoadCatalogue"), std::string::npos) << report;
    EXPECT_NE(stack.find("QbExceptionLogTest.cpp"), std::string::npos) << report;
}

// The main thread throws first and a worker throws afterwards. The capture on the main thread must
// still report its own exception, not the worker's later one.
TEST(QbExceptionLog, CapturedContextBelongsToTheThrowingThread)
{
    try
    {
        throw std::out_of_range("main");
    }
    catch (...)
    {
    }
    std::thread(
        []
        {
            try
            {
                throw std::logic_error("worker");
            }
            catch (...)
            {
            }
        })
        .join();
    EXPECT_EQ(CaptureLastException().ClassName, "std::out_of_range");
}

TEST(QbExceptionLog, UncaughtExceptionReportIsWrittenToTheDataFolder)
{
    TTempFolder home;
    // ZENLA_HOME points the child at an empty temporary folder, so its data subfolder holds only
    // what this run wrote.
    const auto result = RunChild({ZENLA_CRASH_CHILD, "throw"}, {"ZENLA_HOME=" + home.Path().string()});
    // ASSERT stops the test here, because without the expected exit the output and the file checks
    // below mean nothing.
    ASSERT_EQ(result.ExitCode, 3);
    EXPECT_NE(result.Output.find("Exception Class: std::runtime_error"), std::string::npos) << result.Output;
    EXPECT_NE(result.Output.find("Exception Message: disk went away"), std::string::npos);
    EXPECT_NE(result.Output.find("ThrowFromDeepInside"), std::string::npos) << result.Output;

    int reports = 0;
    for (const auto& entry : std::filesystem::directory_iterator(home / "data"))
    {
        // rfind(prefix, 0) == 0 is a starts-with test on the file name.
        EXPECT_EQ(entry.path().filename().string().rfind("crash_child-crash-", 0), 0u);
        // The file written to the data folder must hold exactly the report the child printed.
        EXPECT_EQ(ReadFileText(entry.path()), result.Output);
        ++reports;
    }
    EXPECT_EQ(reports, 1);
}

TEST(QbExceptionLog, FatalSignalWritesABacktraceThenTakesTheDefaultAction)
{
    const struct
    {
        const char* mode;
        int signal;
        const char* name;
    } cases[] = {{"segv", SIGSEGV, "Signal: SIGSEGV (11)"}, {"abort", SIGABRT, "Signal: SIGABRT (6)"}};
    for (const auto& c : cases)
    {
        TTempFolder folder;
        const auto report = folder / "Zenlabox.dmp";
        const auto result = RunChild({ZENLA_CRASH_CHILD, c.mode, report.string()});
        // Signal is the signal that ended the child, so it shows the default action ran after the
        // report was written.
        EXPECT_EQ(result.Signal, c.signal) << c.mode;
        const std::string text = ReadFileText(report);
        EXPECT_EQ(text.rfind(c.name, 0), 0u) << text;
        const auto stack = text.find("CallStack:\n");
        ASSERT_NE(stack, std::string::npos) << text;
        // The search starts at the CallStack: offset, so only the stack part is checked for the
        // child's own frames.
        EXPECT_NE(text.find("crash_child", stack), std::string::npos) << text;
    }
}

TEST(QbExceptionLog, CrashReporterGetsClassAndMessageAsSeparateArguments)
{
    TTempFolder folder;
    const auto out = folder / "args.txt";
    WriteReporter(folder, out.string());
    // The class contains a '|' and the message carries quotes, a pipe, a command substitution and
    // a semicolon.
    ASSERT_TRUE(RunCrashReporter("EDownload|Error", "it's \"quoted\" | $(touch pwned) ; done", folder.Path()));
    // '|' becomes a space in both arguments, and everything else reaches the script unchanged as
    // exactly two arguments. No file named pwned means no shell evaluated the message.
    EXPECT_EQ(ReadFileText(out), "2\nEDownload Error\nit's \"quoted\"   $(touch pwned) ; done\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "pwned"));
}

TEST(QbExceptionLog, LongReportIsCutNotAsserted)
{
    TTempFolder folder;
    const auto out = folder / "args.txt";
    WriteReporter(folder, out.string());
    // If the cut were an assertion, it would throw EAssertionFailed and end the test instead of
    // returning true.
    ASSERT_TRUE(RunCrashReporter("EBig", std::string(2000, 'm'), folder.Path()));
    const std::string args = ReadFileText(out);
    // The 2000-character message arrives cut to kMaxReporterText - 4 characters, while the short
    // class passes whole.
    EXPECT_EQ(args, "2\nEBig\n" + std::string(kMaxReporterText - 4, 'm') + "\n");
}

TEST(QbExceptionLog, WithoutReporterNothingRuns)
{
    TTempFolder folder;
    // The folder has no CrashReporter, so nothing is launched and the call returns false.
    EXPECT_FALSE(RunCrashReporter("E", "m", folder.Path()));
}

TEST(QbExceptionLog, AssertionRunsTheReporterBeforeRaising)
{
    // QbAssert looks for the reporter beside the running executable: put one there that
    // records its arguments in a file named by the environment.
    TTempFolder folder;
    const auto out = folder / "assert.txt";
    const auto installed = GetAppFolder() / "CrashReporter";
    // overwrite_existing replaces a reporter left in the app folder by an earlier run.
    std::filesystem::copy_file(WriteReporter(folder, out.string()), installed,
                               std::filesystem::copy_options::overwrite_existing);
    bool raised = false;
    try
    {
        // The condition is false, so QbAssert runs the reporter and then throws EAssertionFailed.
        QbAssert(1 + 1 == 3, "arithmetic is broken");
    }
    catch (const EAssertionFailed& e)
    {
        raised = true;
        // By the time the exception arrives, the reporter has already run.
        EXPECT_NE(ReadFileText(out).find("QbAssert\narithmetic is broken (QbExceptionLogTest.cpp, line"),
                  std::string::npos)
            << ReadFileText(out);
        EXPECT_NE(std::string(e.what()).find("Assertion failure: arithmetic is broken"), std::string::npos);
    }
    // Removing the installed copy keeps later tests from finding a reporter beside the executable.
    std::filesystem::remove(installed);
    EXPECT_TRUE(raised);
    // A true condition neither runs the reporter nor throws.
    EXPECT_NO_THROW(QbAssert(true, "fine"));
}
