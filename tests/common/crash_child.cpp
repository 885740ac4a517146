// Crashes on request, for the crash-report tests:
//   crash_child segv|abort <report file>   dies by the signal after writing the report
//   crash_child throw                      reports an uncaught exception and prints it
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "common/QbExceptionLog.h"

namespace
{
[[gnu::noinline]] void ThrowFromDeepInside(int depth)
{
    if (depth == 0)
        throw std::runtime_error("disk went away");
    ThrowFromDeepInside(depth - 1);
}

[[gnu::noinline]] void WriteThroughNull(volatile int* target)
{
    *target = 42;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "segv") == 0)
    {
        InstallFatalSignalHandler(argv[2]);
        WriteThroughNull(nullptr);
    }
    else if (argc >= 3 && std::strcmp(argv[1], "abort") == 0)
    {
        InstallFatalSignalHandler(argv[2]);
        std::abort();
    }
    else if (argc >= 2 && std::strcmp(argv[1], "throw") == 0)
    {
        try
        {
            ThrowFromDeepInside(3);
        }
        catch (...)
        {
            std::fputs(ReportException(std::current_exception()).c_str(), stdout);
            return 3;
        }
    }
    return 2;
}
