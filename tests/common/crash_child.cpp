// Crashes on request, for the crash-report tests:
//   crash_child segv|abort <report file>   dies by the signal after writing the report
//   crash_child throw                      reports an uncaught exception and prints it
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <sys/mman.h>

#include "common/QbExceptionLog.h"

namespace
{
[[gnu::noinline]] void ThrowFromDeepInside(int depth)
{
    if (depth == 0)
        throw std::runtime_error("disk went away");
    ThrowFromDeepInside(depth - 1);
}

// A real access fault: a store into a page that allows no access.
[[gnu::noinline]] void WriteToForbiddenPage()
{
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 42;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "segv") == 0)
    {
        InstallFatalSignalHandler(argv[2]);
        WriteToForbiddenPage();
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
