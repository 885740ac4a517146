/*
 * Hashes queued files on one worker thread and reports each result to the main thread. The
 * service, the worker and every posted report hold one TShared by shared pointer. AddRequest
 * inserts under Lock and signals NewWork; the worker pops the front and hashes it unlocked. Post
 * wraps each report so that it runs only while Owner is still set.
 */
#include "download/HashCalcMgr.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>

#include "common/MainThread.h"
#include "common/QbExceptionLog.h"
#include "common/QbLog.h"
#include "common/ThreadName.h"

using TRequestPtr = std::shared_ptr<TCalcHashRec>;

// What the worker and the posted reports share with the service. The worker and the
// reports hold it, so it outlives the service; Owner is cleared when the service goes,
// which the reports (running on the main thread) check before calling back.
struct THashCalcMgr::TShared
{
    std::mutex Lock;
    std::condition_variable NewWork;
    std::deque<TRequestPtr> Queue; // sorted by Priority, highest first
    std::atomic<bool> Terminated{false};
    std::atomic<THashCalcMgr*> Owner{nullptr};
};

namespace
{
using TShared = THashCalcMgr::TShared;

// Owner is checked when the task runs on the main thread, not when it is posted. A report queued
// before the service's destruction but run after it therefore does nothing.
void Post(const std::shared_ptr<TShared>& shared, std::function<void(THashCalcMgr&)> report)
{
    const bool posted = PostToMainThread(
        [shared, report = std::move(report)]
        {
            if (auto* manager = shared->Owner.load())
                report(*manager);
        });
    if (!posted)
        QbLog().Log("THashCalcMgr: no main thread to report to");
}

// Result stays FileMissing when the path is no regular file or its size cannot be read. Terminated
// doubles as MD5File's abort flag, so a stop mid-file shows as Cancelled rather than as the
// ReadError of an all-zero digest.
void Hash(const std::shared_ptr<TShared>& shared, const TRequestPtr& request)
{
    TCalcHashRec& r = *request;
    r.Result = THashResult::FileMissing;
    std::error_code error;
    if (!std::filesystem::is_regular_file(r.FileName, error))
        return;
    const std::uintmax_t size = std::filesystem::file_size(r.FileName, error);
    if (error)
        return;
    if (size == 0 || size >= THashCalcMgr::kMaxFileSize)
    {
        r.Result = THashResult::BadSize;
        return;
    }

    r.Hash = kZeroHash;
    TMD5Options options;
    options.Abort = &shared->Terminated;
    options.Yield = r.Yield;
    if (r.OnProgress)
        options.OnProgress = [shared, request](int percent) {
            Post(shared,
                 [request, percent](THashCalcMgr& manager) { request->OnProgress(manager, *request, percent); });
        };
    r.Hash = MD5File(r.FileName, options);
    if (shared->Terminated)
        r.Result = THashResult::Cancelled;
    else if (IsZeroHash(r.Hash))
        r.Result = THashResult::ReadError;
    else
        r.Result = THashResult::Done;
}

void WorkerLoop(const std::shared_ptr<TShared>& shared)
{
    SetThreadName("CalcHashThread");
    for (;;)
    {
        TRequestPtr request;
        {
            std::unique_lock lock(shared->Lock);
            shared->NewWork.wait(lock, [&] { return shared->Terminated || !shared->Queue.empty(); });
            // Termination is checked before the queue, so leftover requests are never started.
            if (shared->Terminated)
                return;
            request = std::move(shared->Queue.front());
            shared->Queue.pop_front();
        }
        // An exception still ends as a ReadError with a zero hash, and the request is still
        // reported.
        try
        {
            Hash(shared, request);
        }
        catch (...)
        {
            QbLogFmt("THashCalcMgr: hashing %s failed: %s", request->FileName.c_str(),
                     ExceptionMessage(std::current_exception()).c_str());
            request->Hash = kZeroHash;
            request->Result = THashResult::ReadError;
        }
        if (shared->Terminated)
            return; // the service is going: nobody is left to report to
        Post(shared,
             [request](THashCalcMgr& manager)
             {
                 if (request->OnDone)
                     request->OnDone(manager, *request);
             });
    }
}
} // namespace

THashCalcMgr::THashCalcMgr() : m_shared(std::make_shared<TShared>())
{
    m_shared->Owner = this;
    m_worker = std::thread(WorkerLoop, m_shared);
}

// Owner is cleared first so that pending reports are dropped. Setting Terminated under Lock wakes
// the waiting worker without a lost signal and aborts a hash in progress; join returns once the
// worker has.
THashCalcMgr::~THashCalcMgr()
{
    m_shared->Owner = nullptr;
    {
        std::lock_guard guard(m_shared->Lock);
        m_shared->Terminated = true;
        m_shared->Queue.clear();
    }
    m_shared->NewWork.notify_all();
    m_worker.join();
}

void THashCalcMgr::AddRequest(TCalcHashRec request)
{
    auto copy = std::make_shared<TCalcHashRec>(std::move(request));
    {
        std::lock_guard guard(m_shared->Lock);
        auto& queue = m_shared->Queue;
        // Behind every request of the same or a higher priority.
        const auto at = std::upper_bound(queue.begin(), queue.end(), copy->Priority,
                                         [](std::uint8_t priority, const TRequestPtr& queued)
                                         { return priority > queued->Priority; });
        // With priorities 5, 5, 3 queued, a new 5 or 4 goes before the 3 and a new 6 goes to the
        // front. The worker's pop_front therefore always takes the oldest request of the highest
        // priority.
        queue.insert(at, std::move(copy));
    }
    m_shared->NewWork.notify_one();
}

std::size_t THashCalcMgr::QueuedCount() const
{
    std::lock_guard guard(m_shared->Lock);
    return m_shared->Queue.size();
}
