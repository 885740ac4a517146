#pragma once

#include <exception>
#include <filesystem>
#include <source_location>
#include <stdexcept>
#include <string>
#include <vector>

// What was known about the last exception thrown on a thread, captured at the throw so
// that the stack of the throwing code is still there.
struct TExceptionContext
{
    static constexpr int kMaxFrames = 50;

    bool Valid = false;
    int LastError = 0; // errno at the throw
    int ThreadId = 0;  // OS thread id
    std::string ClassName;
    void* Address = nullptr; // the throwing code
    std::vector<void*> Frames;
};

// A copy of the calling thread's last captured exception context.
TExceptionContext CaptureLastException();

// The crash report text of an exception that was caught (as std::current_exception()),
// using the context captured when it was thrown on this thread.
std::string BuildCrashReport(const std::exception_ptr& error);

// Builds the report, writes it to "<program>-crash-<time>.txt" in the data folder and logs
// it. Returns the text so that a UI can show it. Errors while reporting are swallowed.
std::string ReportException(const std::exception_ptr& error);

// Fatal signals (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL) write a backtrace report to
// reportFile from an alternate stack, then take their default action. Call once, early.
void InstallFatalSignalHandler(const std::filesystem::path& reportFile);

// Hands an error to the optional "CrashReporter" program in the program folder: its
// arguments are the class name and the message ('|' replaced by blanks, the whole hand-off
// cut to kMaxReporterText bytes). Waits up to 5000 ms for the reporter to signal that it
// took the report (a byte written to, or the closing of, the descriptor named by
// ZENLA_CRASH_EVENT_FD). Without the program nothing happens; returns whether it ran.
constexpr std::size_t kMaxReporterText = 505;
bool RunCrashReporter(const std::string& className, const std::string& message,
                      const std::filesystem::path& programFolder = {});

// Raised by QbAssert.
class EAssertionFailed final : public std::logic_error
{
public:
    using std::logic_error::logic_error;
};

// An internal consistency check: when condition is false, hands the message to the crash
// reporter first, then throws EAssertionFailed naming the source file and line.
void QbAssert(bool condition, const std::string& message,
              const std::source_location& where = std::source_location::current());

// The type name of the exception held by error ("" when none), demangled.
std::string ExceptionClassName(const std::exception_ptr& error);
// what() of the exception held by error, or a fixed text for non-standard exceptions.
std::string ExceptionMessage(const std::exception_ptr& error);
