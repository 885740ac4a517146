/*
 * A single worker thread fetches small HTTP documents one at a time from a shared queue: each due
 * request runs as a GET and then either reports success, goes back into the queue with a doubled
 * delay, or reports failure. All state lives in a TShared held by shared pointer, so the worker
 * and any report still waiting for the main thread keep it alive after the fetcher is gone. Queue,
 * Terminated and Wake are guarded by Lock, and NewWork wakes the worker. Reports run on the main
 * thread and are dropped once Owner has been cleared.
 */
#include "download/InternetDownloader_Qb.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "common/FileOps.h"
#include "common/MainThread.h"
#include "common/QbExceptionLog.h"
#include "common/QbLog.h"
#include "common/ThreadName.h"
#include "download/HttpTransfer.h"

namespace fs = std::filesystem;

namespace
{
// 2^30 minutes is two thousand years; a larger shift would overflow.
constexpr int kMaxRetryShift = 30;

} // namespace

struct TInternetDownloader_Qb::TShared
{
    explicit TShared(const IClock& clock) : Clock(clock) {}

    const IClock& Clock;
    // Read by reports when they run on the main thread; the destructor sets it to null first, so
    // any report still queued does nothing.
    std::atomic<TInternetDownloader_Qb*> Owner{nullptr};
    mutable std::mutex Lock;
    std::condition_variable NewWork;
    std::deque<TDownRec_Qb> Queue;
    bool Terminated = false;
    // Makes a sleeping worker scan the queue again, even when the new request is due later than
    // the one it is waiting for.
    bool Wake = false;        // new work
    // Used outside Lock: the destructor aborts through it a transfer the worker runs unlocked.
    TTransferControl Control; // of the running request
    std::thread Worker;
};

namespace
{
using TShared = TInternetDownloader_Qb::TShared;

// Runs one try: true when the status was 200 and the body (if any) was saved.
bool RunRequest(TShared& shared, TDownRec_Qb& request)
{
    std::string body;
    bool accepted = false;
    THttpRequest http;
    http.Url = request.Url;
    http.UserAgent = TInternetDownloader_Qb::kAgent;
    http.DecodeContent = true;
    http.ConnectTimeout = std::chrono::seconds(TInternetDownloader_Qb::kStepTimeoutSeconds);
    http.StallTimeout = std::chrono::seconds(TInternetDownloader_Qb::kStepTimeoutSeconds);
    http.Control = &shared.Control;
    http.OnHead = [&](const THttpHead& head)
    {
        // Only status 200 counts; the same flag goes back to HttpGet and is checked again after it
        // returns.
        accepted = head.Status == 200;
        return accepted;
    };
    http.OnData = [&](const char* data, std::size_t length)
    {
        // Refuses a piece that would take the body past the limit, for example 20 bytes arriving
        // when 16 MiB minus 10 are held; the transfer then ends incomplete and the try fails.
        if (body.size() + length > TInternetDownloader_Qb::kMaxBodyBytes)
            return false;
        body.append(data, length);
        return true;
    };
    const THttpResult result = HttpGet(http);
    // The redirect target replaces Url before success is known, so the failure log and later
    // retries use it.
    if (request.KeepUrl == 0 && !result.EffectiveUrl.empty())
        request.Url = result.EffectiveUrl;
    if (!accepted || !result.Complete())
    {
        QbLogFmt("TInternetDownloader_Qb: %s failed (status %ld): %s", UrlForLog(request.Url).c_str(),
                 result.Head.Status, result.Error.empty() ? "refused" : result.Error.c_str());
        return false;
    }
    // An empty body or an empty save path counts as success with nothing written.
    if (body.empty() || request.SavePath.empty())
        return true;
    // A folder path gets the URL's file name; the name stays in the request, so retries reuse it.
    if (!request.SavePath.has_filename())
    {
        const std::string name = UrlFileName(request.Url);
        if (!IsSafeFileName(name))
            return false;
        request.SavePath /= name;
    }
    std::error_code ec;
    // Any error is ignored here; WriteFileAtomic then fails if the folder is missing.
    fs::create_directories(request.SavePath.parent_path(), ec);
    // Saving errors count as a failure of the request, without a log entry of their own.
    return WriteFileAtomic(request.SavePath, body);
}

// The lambda captures shared, which keeps the shared state alive until the report has run.
// Exceptions from the report are logged and go no further.
void Post(const std::shared_ptr<TShared>& shared, std::function<void(TInternetDownloader_Qb&)> report)
{
    const bool posted = PostToMainThread(
        [shared, report = std::move(report)]
        {
            TInternetDownloader_Qb* fetcher = shared->Owner.load();
            if (fetcher == nullptr)
                return;
            try
            {
                report(*fetcher);
            }
            catch (...)
            {
                QbLogFmt("TInternetDownloader_Qb: a callback failed: %s",
                         ExceptionMessage(std::current_exception()).c_str());
            }
        });
    // Without a main thread, the report is lost.
    if (!posted)
        QbLog().Log("TInternetDownloader_Qb: no main thread to report to");
}

void WorkerLoop(const std::shared_ptr<TShared>& shared)
{
    SetThreadName("QbFetcher");
    // The lock is held throughout, except while a request runs.
    std::unique_lock lock(shared->Lock);
    while (!shared->Terminated)
    {
        const std::int64_t now = shared->Clock.NowMs();
        std::optional<std::int64_t> earliest;
        auto due = shared->Queue.end();
        // Takes the first due request in queue order; the earliest time is only needed when none
        // is due.
        for (auto it = shared->Queue.begin(); it != shared->Queue.end(); ++it)
        {
            if (it->NextTry <= now)
            {
                due = it;
                break;
            }
            earliest = earliest ? std::min(*earliest, it->NextTry) : it->NextTry;
        }
        if (due == shared->Queue.end())
        {
            // Nothing due: sleep until the earliest try, new work or the end.
            auto woken = [&] { return shared->Terminated || shared->Wake; };
            if (earliest)
            {
                const IClock::TimePoint due = shared->Clock.Now() + std::chrono::milliseconds(*earliest - now);
                // Loops because WaitUntil may return before the time, new work or the end.
                while (!woken() && shared->Clock.Now() < due)
                    shared->Clock.WaitUntil(shared->NewWork, lock, due);
            }
            else
            {
                shared->NewWork.wait(lock, woken);
            }
            shared->Wake = false;
            continue;
        }

        // Removed before unlocking, so the destructor's clear and QueuedCount leave out the
        // running request.
        TDownRec_Qb request = std::move(*due);
        shared->Queue.erase(due);
        lock.unlock();
        bool done = false;
        try
        {
            // An exception counts as a failed try and takes the retry path.
            done = RunRequest(*shared, request);
        }
        catch (...)
        {
            QbLogFmt("TInternetDownloader_Qb: %s failed: %s", UrlForLog(request.Url).c_str(),
                     ExceptionMessage(std::current_exception()).c_str());
        }
        lock.lock();
        // After destruction has begun, the result is dropped: no callback and no retry.
        if (shared->Terminated)
            break;
        if (done)
        {
            auto onDone = std::move(request.OnDone);
            // Copied because the request is destroyed at the end of this pass.
            const fs::path savePath = request.SavePath;
            if (onDone)
                Post(shared, [onDone, savePath](TInternetDownloader_Qb& sender) { onDone(sender, savePath); });
        }
        else if (request.RetriesLeft > 0)
        {
            --request.RetriesLeft;
            // With MaxRetries 3 and RetriesLeft 3, the failures wait 2, 4 and 8 minutes, counted
            // from now, when the try started. If MaxRetries is smaller, the shift clamps to 0,
            // giving 1 minute.
            const int shift = std::min(kMaxRetryShift, request.MaxRetries - request.RetriesLeft);
            request.NextTry = now + (std::int64_t{1} << std::max(0, shift)) * TInternetDownloader_Qb::kRetryUnitMs;
            shared->Queue.push_back(std::move(request));
        }
        else if (request.OnFail)
        {
            // Shared so that the copyable callback can hand OnFail the final record, including a
            // Url changed by a redirect.
            auto failed = std::make_shared<TDownRec_Qb>(std::move(request));
            Post(shared, [failed](TInternetDownloader_Qb& sender) { failed->OnFail(sender, *failed); });
        }
    }
}
} // namespace

TInternetDownloader_Qb::TInternetDownloader_Qb(const IClock& clock) : m_shared(std::make_shared<TShared>(clock))
{
    // Set before the thread starts, so the first report already finds it.
    m_shared->Owner = this;
    m_shared->Worker = std::thread(WorkerLoop, m_shared);
}

TInternetDownloader_Qb::~TInternetDownloader_Qb()
{
    m_shared->Owner = nullptr;
    {
        std::lock_guard guard(m_shared->Lock);
        m_shared->Terminated = true;
        // Dropped requests get no OnFail.
        m_shared->Queue.clear();
    }
    // Ends a running transfer so that join does not wait for its timeouts.
    m_shared->Control.Abort();
    m_shared->NewWork.notify_all();
    m_shared->Worker.join();
}

void TInternetDownloader_Qb::AddTask(const std::string& url)
{
    TDownRec_Qb request;
    request.Url = url;
    AddTask(std::move(request));
}

void TInternetDownloader_Qb::AddTask(TDownRec_Qb request)
{
    QbLogFmt("TInternetDownloader.AddTask(%s)", UrlForLog(request.Url).c_str());
    {
        std::lock_guard guard(m_shared->Lock);
        m_shared->Queue.push_back(std::move(request));
        m_shared->Wake = true;
    }
    m_shared->NewWork.notify_all();
}

std::size_t TInternetDownloader_Qb::QueuedCount() const
{
    std::lock_guard guard(m_shared->Lock);
    return m_shared->Queue.size();
}
