// Kept apart from the other units: it defines the runtime's throw entry point, which must
// not meet the runtime's own declaration of it.
#include "common/ThrowCapture.h"

#include <algorithm>
#include <cerrno>

#include <dlfcn.h>
#include <execinfo.h>

#include "common/MainThread.h"

namespace
{
thread_local TRawThrow t_lastThrow;

void CaptureThrow(const std::type_info* type, void* address)
{
    const int lastError = errno;
    TRawThrow& record = t_lastThrow;
    record.Valid = true;
    record.LastError = lastError;
    record.ThreadId = CurrentOsThreadId();
    record.Type = type;
    record.Address = address;
    // Two more frames than kept: this function and the hook itself are skipped.
    void* frames[TRawThrow::kMaxFrames + 2];
    const int count = ::backtrace(frames, TRawThrow::kMaxFrames + 2);
    const int skip = std::min(count, 2);
    record.FrameCount = count - skip;
    std::copy(frames + skip, frames + count, record.Frames);
    errno = lastError;
}
} // namespace

const TRawThrow& LastThrowOfThisThread()
{
    return t_lastThrow;
}

// Every C++ throw passes through here, so the throwing thread's stack can be captured
// before it unwinds; then the runtime's own routine takes over.
extern "C" [[noreturn]] void __cxa_throw(void* object, std::type_info* type, void (*destructor)(void*))
{
    using TThrow = void (*)(void*, std::type_info*, void (*)(void*));
    static const auto realThrow = reinterpret_cast<TThrow>(::dlsym(RTLD_NEXT, "__cxa_throw"));
    CaptureThrow(type, __builtin_return_address(0));
    realThrow(object, type, destructor);
    __builtin_unreachable();
}
