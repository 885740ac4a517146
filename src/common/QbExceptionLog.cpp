/*
 * Produces crash reports. For C++ exceptions it starts from the throw last recorded on this
 * thread, maps each code address to its module with dladdr and to a routine, unit and line with
 * one addr2line run per module, then logs the report and writes it to the data folder. Fatal
 * signals go to a handler on an alternate stack that writes a short report with only
 * async-signal-safe calls. It then lets the signal's default action run. RunCrashReporter starts
 * an external helper and waits a bounded time for its signal, and QbAssert logs, runs that helper
 * and throws. InstallFatalSignalHandler must run before a signal can use its report path.
 */
#include "common/QbExceptionLog.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <typeinfo>

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/Folders.h"
#include "common/MainThread.h"
#include "common/QbLog.h"
#include "common/ThrowCapture.h"

extern char** environ;

namespace
{
// Byte limits for the class name and message in a report, and the time in milliseconds to wait for
// the reporter.
constexpr std::size_t kMaxClassName = 19;
constexpr std::size_t kMaxMessage = 99;
constexpr int kReporterWaitMs = 5000;

std::string Demangle(const char* name)
{
    int status = 0;
    // The buffer from __cxa_demangle is allocated with malloc; when demangling fails the status is
    // nonzero and the raw name is kept, and free(nullptr) does nothing.
    char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string result = status == 0 && text ? text : name;
    std::free(text);
    return result;
}

// Cuts text to at most max bytes without splitting a UTF-8 sequence.
std::string CutUtf8(const std::string& text, std::size_t max)
{
    if (text.size() <= max)
        return text;
    std::size_t end = max;
    // Steps back over continuation bytes (10xxxxxx) so a sequence cut at max is dropped whole. For
    // "abc" followed by "é" (0xC3 0xA9) and max 4, text[4] is 0xA9, end becomes 3 and the result
    // is "abc".
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

// ---- symbolising ----

struct TModule
{
    std::string File;
    std::uintptr_t Base = 0;
};

std::optional<TModule> ModuleOf(void* address)
{
    Dl_info info{};
    if (!::dladdr(address, &info) || !info.dli_fname)
        return std::nullopt;
    // The load base lets addresses be turned into module-relative offsets, the form addr2line
    // expects.
    return TModule{info.dli_fname, reinterpret_cast<std::uintptr_t>(info.dli_fbase)};
}

struct TSymbol
{
    std::string Routine;
    std::string Unit;
    int Line = 0;
};

// Runs addr2line over the offsets of one module. Returns one symbol per offset, or none
// when the tool is missing or fails.
std::vector<TSymbol> Addr2Line(const std::string& module, const std::vector<std::uintptr_t>& offsets)
{
    // -f adds a function-name line before each "file:line" line and -C demangles it, so each
    // address gives exactly two lines.
    std::vector<std::string> args = {"addr2line", "-f", "-C", "-e", module};
    for (auto offset : offsets)
        args.push_back(FormatText("0x%zx", static_cast<std::size_t>(offset)));
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    int out[2];
    // Both pipe ends are close-on-exec; dup2 onto stdout gives the child a copy without that flag,
    // so the child keeps only its stdout.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawnp looks the tool up in PATH; stderr goes to /dev/null so its complaints stay out
    // of the program's output.
    const int spawned = ::posix_spawnp(&pid, "addr2line", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    if (spawned == 0)
    {
        char buffer[4096];
        // Reads until end-of-file, retrying on EINTR and stopping on any other error.
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;)
        {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        int status = 0;
        // Reaps the child, retrying when a signal interrupts the wait.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
        {
        }
    }
    ::close(out[0]);

    std::vector<std::string> lines;
    // Splits on '\n'; a trailing newline yields no empty final line.
    for (std::size_t start = 0; start < text.size();)
    {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    // Any other count, including empty text when the tool could not run, gives no symbols, and
    // Describe then falls back to dladdr names.
    if (lines.size() != offsets.size() * 2)
        return {};
    std::vector<TSymbol> symbols(offsets.size());
    for (std::size_t i = 0; i < offsets.size(); ++i)
    {
        const std::string& routine = lines[2 * i];
        const std::string& place = lines[2 * i + 1];
        if (routine != "??")
            symbols[i].Routine = routine;
        const auto colon = place.rfind(':');
        if (colon != std::string::npos && place.compare(0, 2, "??") != 0)
        {
            symbols[i].Unit = std::filesystem::path(place.substr(0, colon)).filename().string();
            symbols[i].Line = std::atoi(place.c_str() + colon + 1);
        }
    }
    return symbols;
}

// Turns code addresses into "OFFSET routine Unit: file Line: n(module)" lines.
class TAddressDescriber
{
public:
    // Groups the addresses by module so that each module needs one addr2line run.
    explicit TAddressDescriber(const std::vector<void*>& addresses)
    {
        const std::string self = GetExePath().string();
        std::map<std::string, std::vector<std::uintptr_t>> byModule;
        for (void* address : addresses)
        {
            const auto module = ModuleOf(address);
            if (!module)
                continue;
            const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(address) - module->Base;
            m_places[address] = {module->File, offset};
            // A return address points after its call; look up the call itself.
            byModule[module->File].push_back(offset ? offset - 1 : 0);
            if (module->File != self && std::find(m_modules.begin(), m_modules.end(), module->File) == m_modules.end())
                m_modules.push_back(module->File);
        }
        for (auto& [file, offsets] : byModule)
        {
            const auto symbols = Addr2Line(file, offsets);
            for (std::size_t i = 0; i < symbols.size(); ++i)
                m_symbols[{file, offsets[i] + 1}] = symbols[i];
        }
    }

    std::string Describe(void* address) const
    {
        const auto place = m_places.find(address);
        // An address in no known module is printed absolute, as at least eight hex digits.
        if (place == m_places.end())
            return FormatText("%.8zX", reinterpret_cast<std::size_t>(address));
        const auto& [file, offset] = place->second;
        std::string text = FormatText("%.8zX", static_cast<std::size_t>(offset));
        if (const auto symbol = m_symbols.find({file, offset}); symbol != m_symbols.end())
        {
            if (!symbol->second.Routine.empty())
                text += FormatText(" %s ", symbol->second.Routine.c_str());
            if (!symbol->second.Unit.empty())
                text += FormatText("Unit: %s ", symbol->second.Unit.c_str());
            if (symbol->second.Line > 0)
                text += FormatText("Line: %d", symbol->second.Line);
        }
        else if (Dl_info info{}; ::dladdr(address, &info) && info.dli_sname)
        {
            text += FormatText(" %s ", Demangle(info.dli_sname).c_str());
        }
        // The module path is appended only for shared libraries, not for the executable.
        if (std::find(m_modules.begin(), m_modules.end(), file) != m_modules.end())
            text += FormatText("(%s)", file.c_str());
        return text;
    }

private:
    std::map<void*, std::pair<std::string, std::uintptr_t>> m_places;
    std::map<std::pair<std::string, std::uintptr_t>, TSymbol> m_symbols;
    std::vector<std::string> m_modules; // modules other than the executable itself
};

std::string SystemVersion()
{
    utsname name{};
    if (::uname(&name) != 0)
        return {};
    // Kernel name, release and machine as uname reports them.
    return FormatText("%s %s(%s)", name.sysname, name.release, name.machine);
}

std::string TimeStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    // The time stamp goes into a file name, so it uses only digits and a dash.
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// ---- fatal signals ----

std::array<char, 4096> g_signalReportPath{};
// A separate stack lets the handler run even when a stack overflow caused the SIGSEGV.
alignas(16) std::array<char, 64 * 1024> g_alternateStack{};

// Loops over partial writes and gives up on an error or a zero-byte write.
void WriteAll(int fd, const char* text, std::size_t length)
{
    while (length > 0)
    {
        const ssize_t n = ::write(fd, text, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        length -= static_cast<std::size_t>(n);
    }
}

void WriteText(int fd, const char* text)
{
    WriteAll(fd, text, std::strlen(text));
}

// Async-signal-safe number formatting.
void WriteNumber(int fd, unsigned long long value, unsigned base)
{
    // Digits are produced least significant first and copied out reversed: 255 in base 16 gives
    // "FF" and is written as "0xFF". Base 10 has no prefix.
    char digits[32];
    int n = 0;
    do
    {
        digits[n++] = "0123456789ABCDEF"[value % base];
        value /= base;
    } while (value && n < 32);
    char text[34];
    int length = 0;
    if (base == 16)
    {
        text[length++] = '0';
        text[length++] = 'x';
    }
    while (n > 0)
        text[length++] = digits[--n];
    WriteAll(fd, text, static_cast<std::size_t>(length));
}

const char* SignalName(int signal)
{
    switch (signal)
    {
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    default: return "signal";
    }
}

void OnFatalSignal(int signal, siginfo_t* info, void*)
{
    // errno is saved first because open and write may change it; the saved value is reported.
    const int saved = errno;
    // Each fatal signal truncates and rewrites the same file; if it cannot be opened, only the
    // stderr note is written.
    const int fd = ::open(g_signalReportPath.data(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0)
    {
        WriteText(fd, "Signal: ");
        WriteText(fd, SignalName(signal));
        WriteText(fd, " (");
        WriteNumber(fd, static_cast<unsigned>(signal), 10);
        WriteText(fd, ")\nAddress: ");
        WriteNumber(fd, reinterpret_cast<std::uintptr_t>(info ? info->si_addr : nullptr), 16);
        WriteText(fd, "\nThread: ");
        WriteNumber(fd, static_cast<unsigned>(CurrentOsThreadId()), 10);
        WriteText(fd, "\nLastErroCode: ");
        WriteNumber(fd, static_cast<unsigned>(saved), 10);
        WriteText(fd, "\nCallStack:\n");
        // backtrace_symbols_fd writes straight to the descriptor without allocating, unlike
        // backtrace_symbols.
        void* frames[TExceptionContext::kMaxFrames];
        const int count = ::backtrace(frames, TExceptionContext::kMaxFrames);
        ::backtrace_symbols_fd(frames, count, fd);
        ::close(fd);
    }
    WriteText(STDERR_FILENO, "fatal ");
    WriteText(STDERR_FILENO, SignalName(signal));
    WriteText(STDERR_FILENO, ", report written to ");
    WriteText(STDERR_FILENO, g_signalReportPath.data());
    WriteText(STDERR_FILENO, "\n");

    // Take the default action (core dump / termination) with the original signal.
    struct sigaction action
    {
    };
    // SA_NODEFER is not set, so the raised signal stays blocked until the handler returns, and
    // then the default action runs.
    action.sa_handler = SIG_DFL;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    ::raise(signal);
}
} // namespace

TExceptionContext CaptureLastException()
{
    // Valid is false when this thread has no recorded throw; the frames and address are then empty
    // or zero.
    const TRawThrow& raw = LastThrowOfThisThread();
    TExceptionContext context;
    context.Valid = raw.Valid;
    context.LastError = raw.LastError;
    context.ThreadId = raw.ThreadId;
    context.ClassName = raw.Type ? Demangle(raw.Type->name()) : std::string();
    context.Address = raw.Address;
    context.Frames.assign(raw.Frames, raw.Frames + raw.FrameCount);
    return context;
}

// Rethrows to inspect the exception: a std::exception gives its dynamic type through typeid, any
// other thrown value the type reported by __cxa_current_exception_type inside catch (...).
std::string ExceptionClassName(const std::exception_ptr& error)
{
    if (!error)
        return {};
    try
    {
        std::rethrow_exception(error);
    }
    catch (const std::exception& e)
    {
        return Demangle(typeid(e).name());
    }
    catch (...)
    {
        const std::type_info* type = abi::__cxa_current_exception_type();
        return type ? Demangle(type->name()) : "unknown";
    }
}

std::string ExceptionMessage(const std::exception_ptr& error)
{
    if (!error)
        return {};
    try
    {
        std::rethrow_exception(error);
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    catch (...)
    {
        return "(not a standard exception)";
    }
}

std::string BuildCrashReport(const std::exception_ptr& error)
{
    const TExceptionContext context = CaptureLastException();
    // The throw address is put first so that it is symbolised with the frames, by one describer.
    std::vector<void*> addresses = context.Frames;
    if (context.Valid)
        addresses.insert(addresses.begin(), context.Address);
    const TAddressDescriber describer(addresses);

    std::string text;
    text += "Exception Class: " + CutUtf8(ExceptionClassName(error), kMaxClassName) + "\n";
    text += "Exception Message: " + CutUtf8(ExceptionMessage(error), kMaxMessage) + "\n";
    // Without a recorded throw the address is the placeholder "00000000".
    text += "Address: " + (context.Valid ? describer.Describe(context.Address) : std::string("00000000")) + "\n";
    if (context.Valid)
    {
        // Prints the strerror text and the code in hex, for example errno 2 as "No such file or
        // directory(00000002)".
        text += FormatText("LastErroCode: %s(%.8X)\n", std::strerror(context.LastError),
                           static_cast<unsigned>(context.LastError));
        text += "System Version: " + SystemVersion() + "\n";
        text += FormatText("Thread: %d\n", context.ThreadId);
    }
    text += "CallStack:\n";
    for (void* frame : context.Frames)
        text += describer.Describe(frame) + "\n";
    return text;
}

std::string ReportException(const std::exception_ptr& error)
{
    // Everything runs inside try, so a failure while reporting returns empty text instead of
    // throwing out of the reporting path.
    try
    {
        std::string text = BuildCrashReport(error);
        QbLog().Log("Unhandled exception:\n" + text, 0, TQbLog::kOutputThreshold);
        if (const auto folder = GetDataFolder(); !folder.empty())
        {
            // The report goes first to a ".tmp" file, which is then renamed, so the final name
            // only ever holds a whole report; rename errors are ignored.
            const auto file = folder / (GetExePath().filename().string() + "-crash-" + TimeStamp() + ".txt");
            const auto temp = std::filesystem::path(file.string() + ".tmp");
            {
                std::ofstream out(temp, std::ios::binary | std::ios::trunc);
                out << text;
            }
            std::error_code ec;
            std::filesystem::rename(temp, file, ec);
        }
        return text;
    }
    catch (...)
    {
        return {};
    }
}

void InstallFatalSignalHandler(const std::filesystem::path& reportFile)
{
    const std::string path = reportFile.string();
    // The path is cut to fit the buffer with its terminator, so a 5000-byte path keeps 4095 bytes.
    const std::size_t length = std::min(path.size(), g_signalReportPath.size() - 1);
    std::memcpy(g_signalReportPath.data(), path.data(), length);
    g_signalReportPath[length] = '\0';

    // The first backtrace() loads the unwinder, which is not safe inside a signal handler.
    void* warmUp[1];
    ::backtrace(warmUp, 1);

    stack_t stack{};
    stack.ss_sp = g_alternateStack.data();
    stack.ss_size = g_alternateStack.size();
    ::sigaltstack(&stack, nullptr);

    struct sigaction action
    {
    };
    action.sa_sigaction = OnFatalSignal;
    // SA_SIGINFO supplies the siginfo with the fault address; SA_ONSTACK runs the handler on the
    // alternate stack.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    ::sigemptyset(&action.sa_mask);
    for (int signal : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL})
        ::sigaction(signal, &action, nullptr);
}

bool RunCrashReporter(const std::string& className, const std::string& message,
                      const std::filesystem::path& programFolder)
{
    // An empty programFolder means the application's own folder.
    const auto folder = programFolder.empty() ? GetAppFolder() : programFolder;
    const auto reporter = folder / "CrashReporter";
    // A reporter that is missing or not executable gives false, without a log entry.
    if (::access(reporter.c_str(), X_OK) != 0)
        return false;

    std::string name = className;
    std::string text = message;
    // Every '|' in the name and the message becomes a space.
    std::replace(name.begin(), name.end(), '|', ' ');
    std::replace(text.begin(), text.end(), '|', ' ');
    // The name is cut first and the message gets the bytes left, so both together take at most
    // kMaxReporterText bytes.
    name = CutUtf8(name, kMaxReporterText);
    text = CutUtf8(text, kMaxReporterText - name.size());

    // The reporter signals on descriptor 3 when it has taken the report.
    int event[2];
    if (::pipe2(event, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child gets the pipe's write end as descriptor 3; the original ends are close-on-exec and
    // do not reach it.
    posix_spawn_file_actions_adddup2(&actions, event[1], 3);
    std::vector<std::string> env;
    // Any inherited ZENLA_CRASH_EVENT_FD is dropped, so the variable appears once, with the value
    // 3.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "ZENLA_CRASH_EVENT_FD=", 21) != 0)
            env.emplace_back(*e);
    env.emplace_back("ZENLA_CRASH_EVENT_FD=3");
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = reporter.string();
    char* argv[] = {path.data(), name.data(), text.data(), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(event[1]);
    if (spawned != 0)
    {
        ::close(event[0]);
        QbLogFmt("RunCrashReporter: cannot start %s: %s", path.c_str(), std::strerror(spawned));
        return false;
    }
    // Waits until the pipe is readable or hung up, or 5000 ms have passed. After EINTR the time
    // left is recomputed, and any other poll error ends the wait.
    pollfd wait{event[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReporterWaitMs);
    for (;;)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || ::poll(&wait, 1, static_cast<int>(left)) >= 0 || errno != EINTR)
            break;
    }
    ::close(event[0]);
    // Reap the reporter if it has already finished; a reporter that keeps running (showing
    // its own window) is left to run.
    int status = 0;
    ::waitpid(pid, &status, WNOHANG);
    // True once the reporter has started, whether or not it signalled in time.
    return true;
}

void QbAssert(bool condition, const std::string& message, const std::source_location& where)
{
    if (condition)
        return;
    const std::string unit = std::filesystem::path(where.file_name()).filename().string();
    const std::string text =
        FormatText("%s (%s, line %u)", message.c_str(), unit.c_str(), static_cast<unsigned>(where.line()));
    QbLog().Log("Assertion failure: " + text);
    // The reporter runs first: once the exception is raised, nothing guarantees a handler
    // that would still report it.
    RunCrashReporter("QbAssert", text);
    // Thrown only after the log entry and the reporter run, so the failure is recorded even if
    // nothing catches the exception.
    throw EAssertionFailed("Assertion failure: " + text);
}
