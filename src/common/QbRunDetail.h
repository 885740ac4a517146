#pragma once

// Implementation detail of the thread manager and the notifiers; included by their
// sources only.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/QbMethod.h"

class TQbThread;

// Bookkeeping shared by the thread manager and the notifiers so that a thread waiting for
// a running call can never deadlock with that call waiting for the main thread.
namespace QbRunDetail
{
// A call that a waiter may have to wait for: the thread it runs on and the token of the
// TQbRunScope it runs in.
struct TRunningCall
{
    std::thread::id Thread;
    std::uint64_t Token = 0;
};

std::uint64_t NewToken();

// Marks the calling thread as running the call with this token while it lives.
class TQbRunScope final
{
public:
    explicit TQbRunScope(std::uint64_t token);
    ~TQbRunScope();
    TQbRunScope(const TQbRunScope&) = delete;
    TQbRunScope& operator=(const TQbRunScope&) = delete;
};

// Waits until running() lists no call, releasing lock meanwhile (changed must be notified
// under lock whenever a call ends). Calls on the calling thread, and on the thread whose
// Sync_MainThread call the caller is serving, are not waited for: they cannot end while we
// wait. Pending and later Sync_MainThread calls made inside the listed calls are cancelled
// so that they cannot wait for a main thread that waits here. what names the waiter in
// log lines.
void WaitForCalls(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                  const std::function<std::vector<TRunningCall>()>& running, const char* what);

// Calls a handler, logging (and swallowing) what it throws.
void CallHandler(const TQbMethod& method, TQbThread* sender, const void* data, std::size_t len);
} // namespace QbRunDetail
