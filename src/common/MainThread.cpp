#include "common/MainThread.h"

#include <mutex>

#include <sys/syscall.h>
#include <unistd.h>

namespace
{
struct TMainThreadState
{
    std::mutex lock;
    MainThreadPoster poster;
    std::thread::id id = std::this_thread::get_id();
};

TMainThreadState& State()
{
    static TMainThreadState state;
    return state;
}

// Touch the state during static initialisation so that its default id is the main thread's.
[[maybe_unused]] const bool g_touched = (State(), true);
} // namespace

void InstallMainThread(MainThreadPoster poster)
{
    auto& s = State();
    std::lock_guard guard(s.lock);
    s.poster = std::move(poster);
    s.id = std::this_thread::get_id();
}

void UninstallMainThread()
{
    auto& s = State();
    std::lock_guard guard(s.lock);
    s.poster = nullptr;
}

bool IsMainThread()
{
    return std::this_thread::get_id() == MainThreadId();
}

std::thread::id MainThreadId()
{
    auto& s = State();
    std::lock_guard guard(s.lock);
    return s.id;
}

bool PostToMainThread(std::function<void()> fn)
{
    auto& s = State();
    // The poster is called under the lock so that an uninstall cannot race a post; posters
    // only queue, they never run the call inline.
    std::lock_guard guard(s.lock);
    if (!s.poster)
        return false;
    s.poster(std::move(fn));
    return true;
}

int CurrentOsThreadId()
{
    return static_cast<int>(::syscall(SYS_gettid));
}
