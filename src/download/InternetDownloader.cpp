#include "download/InternetDownloader.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/ClientVersion.h"
#include "common/FileOps.h"
#include "common/MainThread.h"
#include "common/Mounts.h"
#include "common/QbCriticalSection.h"
#include "common/QbExceptionLog.h"
#include "common/QbLog.h"
#include "common/ThreadName.h"
#include "download/HttpTransfer.h"
#include "download/QbMD5.h"

namespace fs = std::filesystem;

namespace
{
const std::string kUserAgent = "Zenlabox/" + std::to_string(kClientVersion);
constexpr const char* kTempSuffix = ".qb!";

// One request while the downloader holds it. Owner and the callbacks change under Lock
// (RemoveOwner, CancelTask); every other field of Rec is fixed once the request is added.
// Lock is held while a progress callback runs, so that RemoveOwner returns only after it.
struct TRequestState
{
    explicit TRequestState(TDownRec rec) : Rec(std::move(rec)) {}

    TDownRec Rec;
    std::recursive_mutex Lock;
    TTransferControl Control;
};
using TStatePtr = std::shared_ptr<TRequestState>;

// How a transfer ended, handed from its worker to the main thread.
struct TOutcome
{
    bool Success = false;
    bool ErrorFlag = false; // threaded: the target could not be opened, checked or written
    bool Cancelled = false; // no callback at all
    fs::path FileName;      // the name used
    std::int64_t Size = -1; // for OnError
    long Status = 0;
    int ErrorCode = -1; // of the transfer (THttpResult::ErrorCode); -1: none ran
    std::string Error;
};

// A threaded request: the thread and what it found.
struct THttpDownThread
{
    explicit THttpDownThread(TStatePtr state) : State(std::move(state)) {}

    TStatePtr State;
    std::thread Thread;
    TOutcome Outcome; // written by the thread before it posts its end
    std::atomic<bool> Aborting{false};
    // Under State->Lock. A cancel and the report of the end exclude each other: the first
    // to take the lock decides whether the request ends silently or with its callback.
    bool DeleteFile = false;
    bool Cancelled = false;
    bool Reported = false;
    fs::path Target; // the file, once known
    std::atomic<bool> Reaped{false};
};
using TThreadPtr = std::shared_ptr<THttpDownThread>;

bool SameId(const std::string& a, const TFileHash& b)
{
    const TFileHash hash = TextToHash(a);
    return !IsZeroHash(hash) && hash == b;
}

// The file name a request writes to: its FileName, else the one its URL ends with.
bool ChooseFileName(const TDownRec& rec, fs::path& name, std::string& error)
{
    if (!rec.FileName.empty())
    {
        const fs::path last = rec.FileName.filename();
        if (last.empty() || last == "." || last == "..")
        {
            error = "the file name names no file: " + rec.FileName.string();
            return false;
        }
        name = rec.FileName;
        return true;
    }
    const std::string fromUrl = UrlFileName(rec.Url);
    if (!IsSafeFileName(fromUrl))
    {
        error = "the URL names no usable file: " + UrlForLog(rec.Url);
        return false;
    }
    name = fromUrl;
    return true;
}

bool WriteAt(int fd, const char* data, std::size_t length, std::int64_t position, std::string& error)
{
    while (length > 0)
    {
        const ssize_t written = ::pwrite(fd, data, length, static_cast<off_t>(position));
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            error = std::string("cannot write the file: ") + std::strerror(errno);
            return false;
        }
        data += written;
        length -= static_cast<std::size_t>(written);
        position += written;
    }
    return true;
}

TDownNotification MakeNotification(const TDownRec& rec, const TOutcome* outcome)
{
    TDownNotification n;
    n.Tag = rec.Tag;
    n.Tag2 = rec.Tag2;
    n.Url = rec.Url;
    n.Id = rec.Id;
    n.FileName = rec.FileName;
    n.Dir = rec.Dir;
    n.Stream = rec.Stream;
    if (outcome != nullptr)
    {
        if (!outcome->FileName.empty())
            n.FileName = outcome->FileName;
        n.Size = outcome->Size;
        n.Status = outcome->Status;
        n.Error = outcome->Error;
    }
    return n;
}

// How a head that answers a request for the whole body is judged: 200, or a 206 that
// covers the whole resource.
bool WholeBodyHead(const THttpHead& head)
{
    if (head.Status == 200)
        return true;
    return head.Status == 206 && head.HasContentRange && head.RangeFirst == 0 &&
           (head.RangeTotal < 0 || head.RangeLast + 1 == head.RangeTotal);
}

std::string StatusError(long status)
{
    return FormatText("the server answered %ld", status);
}
} // namespace

struct TInternetDownloader::TShared
{
    explicit TShared(TDownloaderSeams seams) : Seams(std::move(seams)) {}

    const TDownloaderSeams Seams;
    std::atomic<TInternetDownloader*> Owner{nullptr};

    // Queued requests.
    TQbCriticalSection NormalLock{"InternetDownloader_Normal"};
    std::condition_variable_any NormalChanged;
    std::deque<TStatePtr> Normal;
    TStatePtr Current; // running, or finished and waiting for its callback
    bool Busy = false;
    bool Stopping = false;
    std::thread QueueWorker;

    // Threaded requests.
    TQbCriticalSection ThreadLock{"InternetDownloader"};
    std::vector<TThreadPtr> Threads;

    bool DiskCheck(const fs::path& file, std::uint64_t bytes) const
    {
        std::error_code ec;
        const fs::path absolute = fs::absolute(file, ec);
        if (ec)
            return false;
        const auto free = Seams.FileSystem->FreeBytes(absolute.parent_path());
        return free && HasSpaceFor(*free, bytes) && IsFolderWritable(absolute);
    }
};

namespace
{
using TShared = TInternetDownloader::TShared;

// Calls one callback of the request on the main thread, if the downloader and the
// request's owner are still there. The request's lock is held while it runs, so that
// RemoveOwner and CancelTask from another thread return only after it.
void Deliver(TShared& shared, TRequestState& state, TDownEvent TDownRec::*event, const TOutcome& outcome)
{
    TInternetDownloader* downloader = shared.Owner.load();
    if (downloader == nullptr)
        return;
    std::lock_guard guard(state.Lock);
    if (state.Rec.Owner == nullptr || !(state.Rec.*event))
        return;
    // A copy: the callback may detach its own request.
    const TDownEvent callback = state.Rec.*event;
    const TDownNotification notification = MakeNotification(state.Rec, &outcome);
    try
    {
        callback(*downloader, notification);
    }
    catch (...)
    {
        QbLogFmt("TInternetDownloader: a callback for %s failed: %s", UrlForLog(notification.Url).c_str(),
                 ExceptionMessage(std::current_exception()).c_str());
    }
}

// OnProgress, on the transfer thread.
void ReportProgress(TShared& shared, TRequestState& state, const fs::path& fileName, std::int64_t position,
                    std::int64_t size)
{
    std::lock_guard guard(state.Lock);
    TInternetDownloader* downloader = shared.Owner.load();
    if (downloader == nullptr || state.Rec.Owner == nullptr || !state.Rec.OnProgress)
        return;
    TDownNotification notification = MakeNotification(state.Rec, nullptr);
    if (!fileName.empty())
        notification.FileName = fileName;
    notification.Position = position;
    notification.Size = size;
    try
    {
        state.Rec.OnProgress(*downloader, notification);
    }
    catch (...)
    {
        QbLogFmt("TInternetDownloader: a progress callback for %s failed: %s", UrlForLog(notification.Url).c_str(),
                 ExceptionMessage(std::current_exception()).c_str());
    }
}

// The end of a transfer that reached the server, on the main thread: OnDone or OnFail.
void RequestDone(TShared& shared, TRequestState& state, const TOutcome& outcome)
{
    QbLogFmt(outcome.Success ? "DownloadRequestDone:Finish ErrorCode = %d" : "DownloadRequestDone:Faild ErrorCode = %d",
             outcome.ErrorCode);
    Deliver(shared, state, outcome.Success ? &TDownRec::OnDone : &TDownRec::OnFail, outcome);
}

// Fetches a body into the request's Stream (both modes). Documents: content decoding on,
// the size capped.
TOutcome FetchToStream(TShared& shared, TRequestState& state, bool reportProgress)
{
    const TDownRec& rec = state.Rec;
    TOutcome outcome;
    std::string& stream = *rec.Stream;
    stream.clear();
    bool accepted = false;
    std::int64_t size = -1;

    THttpRequest request;
    request.Url = rec.Url;
    request.DecodeContent = true;
    request.UserAgent = kUserAgent;
    request.Control = &state.Control;
    request.OnHead = [&](const THttpHead& head)
    {
        outcome.Status = head.Status;
        if (!WholeBodyHead(head))
        {
            outcome.Error = StatusError(head.Status);
            return false;
        }
        if (head.ContentLength > 0 && static_cast<std::uint64_t>(head.ContentLength) > rec.MaxStreamBytes)
        {
            outcome.Error = FormatText("the body (%lld bytes) is larger than %llu bytes",
                                       static_cast<long long>(head.ContentLength),
                                       static_cast<unsigned long long>(rec.MaxStreamBytes));
            return false;
        }
        accepted = true;
        size = head.ContentLength;
        return true;
    };
    request.OnData = [&](const char* data, std::size_t length)
    {
        if (stream.size() + length > rec.MaxStreamBytes)
        {
            outcome.Error =
                FormatText("the body is larger than %llu bytes", static_cast<unsigned long long>(rec.MaxStreamBytes));
            return false;
        }
        stream.append(data, length);
        if (reportProgress)
            ReportProgress(shared, state, {}, static_cast<std::int64_t>(stream.size()), size);
        return true;
    };
    const THttpResult result = HttpGet(request);
    outcome.Cancelled = result.Aborted;
    outcome.ErrorCode = result.ErrorCode();
    outcome.Success = accepted && result.Complete();
    if (!outcome.Success && outcome.Error.empty())
        outcome.Error = result.Error;
    return outcome;
}

// A queued file target: written to <name>.qb!, moved over the target only when complete.
TOutcome FetchQueuedFile(TRequestState& state)
{
    const TDownRec& rec = state.Rec;
    TOutcome outcome;
    fs::path name;
    if (!ChooseFileName(rec, name, outcome.Error))
        return outcome;
    outcome.FileName = name;
    std::error_code ec;
    fs::create_directories(rec.Dir, ec);
    const fs::path target = rec.Dir / name;
    const fs::path temp = fs::path(target) += kTempSuffix;
    const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        outcome.Error = "cannot create " + temp.string() + ": " + std::strerror(errno);
        return outcome;
    }
    bool accepted = false;
    std::int64_t position = 0;

    // A file is stored as the server holds it: no content coding is asked for (one that the
    // server applies anyway is kept, and followed only to find the body's end).
    THttpRequest request;
    request.Url = rec.Url;
    request.UserAgent = kUserAgent;
    request.Control = &state.Control;
    request.OnHead = [&](const THttpHead& head)
    {
        outcome.Status = head.Status;
        if (!WholeBodyHead(head))
        {
            outcome.Error = StatusError(head.Status);
            return false;
        }
        accepted = true;
        return true;
    };
    request.OnData = [&](const char* data, std::size_t length)
    {
        if (!WriteAt(fd, data, length, position, outcome.Error))
            return false;
        position += static_cast<std::int64_t>(length);
        return true;
    };
    const THttpResult result = HttpGet(request);
    outcome.Cancelled = result.Aborted;
    outcome.ErrorCode = result.ErrorCode();
    bool success = accepted && result.Complete() && outcome.Error.empty();
    if (!success && outcome.Error.empty())
        outcome.Error = result.Error;
    // On disk before it replaces the previous copy: a crash must leave one whole file.
    if (success && ::fsync(fd) != 0)
    {
        outcome.Error = std::string("cannot write the file: ") + std::strerror(errno);
        success = false;
    }
    ::close(fd);
    if (success)
    {
        fs::rename(temp, target, ec);
        if (ec)
        {
            // The target may be something a rename cannot replace; copy over it instead.
            ec.clear();
            fs::copy_file(temp, target, fs::copy_options::overwrite_existing, ec);
            if (ec)
            {
                outcome.Error = "cannot replace " + target.string() + ": " + ec.message();
                success = false;
            }
        }
    }
    fs::remove(temp, ec);
    outcome.Success = success;
    return outcome;
}

void RunQueued(const std::shared_ptr<TShared>& shared)
{
    SetThreadName("HttpQueue");
    for (;;)
    {
        TStatePtr job;
        {
            std::unique_lock lock(shared->NormalLock);
            shared->NormalChanged.wait(lock,
                                       [&] { return shared->Stopping || (!shared->Busy && !shared->Normal.empty()); });
            if (shared->Stopping)
                return;
            job = std::move(shared->Normal.front());
            shared->Normal.pop_front();
            shared->Busy = true;
            shared->Current = job;
        }
        TOutcome outcome;
        try
        {
            outcome = job->Rec.Dir.empty() ? FetchToStream(*shared, *job, false) : FetchQueuedFile(*job);
        }
        catch (...)
        {
            outcome = TOutcome();
            outcome.Error = ExceptionMessage(std::current_exception());
        }
        if (!outcome.Success && !outcome.Cancelled)
            QbLogFmt("TInternetDownloader: %s failed: %s", UrlForLog(job->Rec.Url).c_str(), outcome.Error.c_str());

        auto finish = [shared, job, outcome]
        {
            if (!outcome.Cancelled)
                RequestDone(*shared, *job, outcome);
            {
                std::lock_guard guard(shared->NormalLock);
                shared->Busy = false;
                shared->Current.reset();
            }
            shared->NormalChanged.notify_all();
        };
        // The next request starts only after this one's callback has run, as a caller
        // that reads the file in OnDone expects.
        if (!PostToMainThread(finish))
        {
            std::lock_guard guard(shared->NormalLock);
            shared->Busy = false;
            shared->Current.reset();
        }
    }
}

// Threaded request into a sink: the receiver judges the head and places the bytes. The
// request's lock is held around each call, so that a cancel returns only after it.
TOutcome FetchToSink(TShared& shared, TRequestState& state)
{
    const TDownRec& rec = state.Rec;
    TDownSink& sink = *rec.Sink;
    TOutcome outcome;
    bool accepted = false;
    std::int64_t position = rec.RangeStart;
    auto live = [&] { return shared.Owner.load() != nullptr && state.Rec.Owner != nullptr; };

    THttpRequest request;
    request.Url = rec.Url;
    request.RangeStart = rec.RangeStart;
    request.RangeEnd = rec.RangeEnd;
    request.UserAgent = kUserAgent;
    request.Control = &state.Control;
    request.OnHead = [&](const THttpHead& head)
    {
        outcome.Status = head.Status;
        if (head.Status != 200 && head.Status != 206)
        {
            outcome.Error = StatusError(head.Status);
            return false;
        }
        // A whole answer to a ranged request starts at the file's first byte.
        position = head.Status == 206 && head.HasContentRange ? head.RangeFirst : 0;
        std::lock_guard guard(state.Lock);
        if (!live() || !sink.OnHead || !sink.OnHead(head))
        {
            outcome.Error = "the receiver refused the answer";
            return false;
        }
        accepted = true;
        return true;
    };
    request.OnData = [&](const char* data, std::size_t length)
    {
        std::lock_guard guard(state.Lock);
        if (!live() || !sink.OnData || !sink.OnData(position, data, length))
        {
            outcome.Error = "the receiver refused the data";
            return false;
        }
        position += static_cast<std::int64_t>(length);
        return true;
    };
    const THttpResult result = HttpGet(request);
    outcome.Cancelled = result.Aborted;
    outcome.ErrorCode = result.ErrorCode();
    outcome.Success = accepted && result.Complete() && outcome.Error.empty();
    if (!outcome.Success && outcome.Error.empty())
        outcome.Error = result.Error;
    return outcome;
}

// Threaded file target, written in place.
void FetchThreadedFile(TShared& shared, THttpDownThread& thread)
{
    TRequestState& state = *thread.State;
    const TDownRec& rec = state.Rec;
    TOutcome& outcome = thread.Outcome;
    fs::path name;
    if (!ChooseFileName(rec, name, outcome.Error))
    {
        outcome.ErrorFlag = true;
        return;
    }
    outcome.FileName = name;
    std::error_code ec;
    fs::create_directories(rec.Dir, ec);
    const fs::path target = rec.Dir / name;
    {
        std::lock_guard guard(state.Lock);
        thread.Target = target;
    }

    bool resume = rec.Resume != 0;
    bool restarted = false;
    bool accepted = false;
    THttpResult result;
    for (;;)
    {
        if (state.Control.Aborted())
        {
            outcome.Cancelled = true;
            return;
        }
        const int fd = ::open(target.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
        {
            outcome.ErrorFlag = true;
            outcome.Error = "cannot open " + target.string() + ": " + std::strerror(errno);
            return;
        }
        std::int64_t rangeStart = 0;
        if (resume)
        {
            struct stat info
            {
            };
            if (::fstat(fd, &info) == 0)
                rangeStart = info.st_size;
        }
        else if (::ftruncate(fd, 0) != 0)
        {
            outcome.ErrorFlag = true;
            outcome.Error = "cannot empty " + target.string() + ": " + std::strerror(errno);
            ::close(fd);
            return;
        }
        std::int64_t position = rangeStart;
        std::int64_t size = -1;
        bool restart416 = false;
        accepted = false;
        outcome.Error.clear();

        THttpRequest request;
        request.Url = rec.Url;
        request.RangeStart = rangeStart;
        request.UserAgent = kUserAgent;
        request.Control = &state.Control;
        request.OnHead = [&](const THttpHead& head)
        {
            outcome.Status = head.Status;
            if (head.Status == 416 && resume && !restarted)
            {
                restart416 = true;
                return false;
            }
            if (head.Status == 200)
            {
                if (rangeStart > 0)
                {
                    // The server ignored the range and sends the whole file: start it afresh
                    // rather than append a second copy.
                    QbLogFmt("TInternetDownloader: %s answered a range with the whole file",
                             UrlForLog(rec.Url).c_str());
                    if (::ftruncate(fd, 0) != 0)
                    {
                        outcome.ErrorFlag = true;
                        outcome.Error = std::string("cannot empty the file: ") + std::strerror(errno);
                        return false;
                    }
                    rangeStart = 0;
                    position = 0;
                }
            }
            else if (head.Status == 206)
            {
                // Only the bytes that were asked for, up to the end, may be appended.
                if (!head.HasContentRange || head.RangeFirst != rangeStart ||
                    (head.RangeTotal >= 0 && head.RangeLast + 1 != head.RangeTotal))
                {
                    outcome.Error = FormatText("the server sent another range than bytes %lld- was asked for",
                                               static_cast<long long>(rangeStart));
                    return false;
                }
            }
            else
            {
                outcome.Error = StatusError(head.Status);
                return false;
            }
            size = head.ContentLength >= 0 ? rangeStart + head.ContentLength : -1;
            outcome.Size = size;
            const std::uint64_t needed = head.ContentLength > 0 ? static_cast<std::uint64_t>(head.ContentLength) : 0;
            if (!shared.DiskCheck(target, needed))
            {
                QbLog().Log("Abort...");
                outcome.ErrorFlag = true;
                outcome.Error = "not enough free disk space for " + target.string();
                return false;
            }
            accepted = true;
            return true;
        };
        request.OnData = [&](const char* data, std::size_t length)
        {
            if (!WriteAt(fd, data, length, position, outcome.Error))
            {
                outcome.ErrorFlag = true;
                return false;
            }
            position += static_cast<std::int64_t>(length);
            ReportProgress(shared, state, name, position, size);
            return true;
        };
        result = HttpGet(request);
        outcome.ErrorCode = result.ErrorCode();
        ::close(fd);
        if (result.Aborted)
        {
            outcome.Cancelled = true;
            return;
        }
        if (restart416)
        {
            QbLog().Log("**** InternetDownloader 416 Error");
            resume = false;
            restarted = true;
            continue;
        }
        break;
    }
    if (outcome.ErrorFlag)
        return;
    if (!fs::exists(target, ec))
    {
        outcome.ErrorFlag = true;
        outcome.Error = target.string() + " is gone";
        return;
    }
    outcome.Success = accepted && result.Complete();
    if (!outcome.Success && outcome.Error.empty())
        outcome.Error = result.Error;
}

void Reap(const std::shared_ptr<TShared>& shared, const TThreadPtr& thread)
{
    if (thread->Reaped.exchange(true))
        return;
    {
        std::lock_guard guard(shared->ThreadLock);
        auto& list = shared->Threads;
        list.erase(std::remove(list.begin(), list.end(), thread), list.end());
    }
    if (thread->Thread.joinable())
        thread->Thread.join();
    QbLog().Log("****HttpDownThread Destroy");
    bool deleteFile = false;
    fs::path target;
    {
        std::lock_guard guard(thread->State->Lock);
        deleteFile = thread->DeleteFile;
        target = thread->Target;
    }
    std::error_code ec;
    if (deleteFile && !target.empty())
        fs::remove(target, ec);
}

// Hands the end of a threaded request (its Outcome is final) to the main thread, which
// reports it unless it was cancelled first, and then frees the thread.
void PostEnd(const std::shared_ptr<TShared>& shared, const TThreadPtr& thread)
{
    QbLog().Log("**** internetdownloader.Postmessage ");
    const bool posted = PostToMainThread(
        [shared, thread]
        {
            const TOutcome& result = thread->Outcome;
            {
                std::lock_guard guard(thread->State->Lock);
                thread->Reported = true;
                if (!thread->Cancelled && !result.Cancelled)
                {
                    if (result.ErrorFlag)
                        Deliver(*shared, *thread->State, &TDownRec::OnError, result);
                    else
                        RequestDone(*shared, *thread->State, result);
                }
            }
            Reap(shared, thread);
        });
    if (!posted)
        QbLog().Log("TInternetDownloader: no main thread to report to");
}

void RunThreaded(const std::shared_ptr<TShared>& shared, const TThreadPtr& thread)
{
    SetThreadName("HttpDownThread");
    QbLog().Log("**** internetdownloader.execute");
    try
    {
        if (thread->State->Rec.Sink)
            thread->Outcome = FetchToSink(*shared, *thread->State);
        else if (thread->State->Rec.Dir.empty())
            thread->Outcome = FetchToStream(*shared, *thread->State, true);
        else
            FetchThreadedFile(*shared, *thread);
    }
    catch (...)
    {
        thread->Outcome.ErrorFlag = true;
        thread->Outcome.Error = ExceptionMessage(std::current_exception());
    }
    const TOutcome& outcome = thread->Outcome;
    if (!outcome.Success && !outcome.Cancelled)
        QbLogFmt("TInternetDownloader: %s failed: %s", UrlForLog(thread->State->Rec.Url).c_str(),
                 outcome.Error.c_str());
    PostEnd(shared, thread);
}

std::vector<TThreadPtr> SnapshotThreads(TShared& shared)
{
    std::lock_guard guard(shared.ThreadLock);
    return shared.Threads;
}

// The first threaded request with the Id, and its index; null when none.
std::pair<TThreadPtr, int> FindThread(TShared& shared, const std::string& id)
{
    const TFileHash hash = TextToHash(id);
    if (IsZeroHash(hash))
        return {nullptr, -1};
    std::lock_guard guard(shared.ThreadLock);
    for (std::size_t i = 0; i < shared.Threads.size(); ++i)
        if (SameId(shared.Threads[i]->State->Rec.Id, hash))
            return {shared.Threads[i], static_cast<int>(i)};
    return {nullptr, -1};
}

void Detach(TRequestState& state)
{
    std::lock_guard guard(state.Lock);
    state.Rec.Owner = nullptr;
    state.Rec.OnDone = nullptr;
    state.Rec.OnFail = nullptr;
    state.Rec.OnProgress = nullptr;
}
} // namespace

TInternetDownloader::TInternetDownloader(TDownloaderSeams seams) : m_shared(std::make_shared<TShared>(std::move(seams)))
{
    m_shared->Owner = this;
    m_shared->QueueWorker = std::thread(RunQueued, m_shared);
}

TInternetDownloader::~TInternetDownloader()
{
    m_shared->Owner = nullptr;
    TStatePtr current;
    {
        std::lock_guard guard(m_shared->NormalLock);
        m_shared->Stopping = true;
        m_shared->Normal.clear();
        current = m_shared->Current;
    }
    if (current)
        current->Control.Abort();
    m_shared->NormalChanged.notify_all();
    m_shared->QueueWorker.join();

    // Threaded requests are stopped without deleting their files (one cancelled earlier
    // with DeleteFile still loses its file).
    const std::vector<TThreadPtr> threads = SnapshotThreads(*m_shared);
    for (const auto& thread : threads)
        thread->State->Control.Abort();
    for (const auto& thread : threads)
        Reap(m_shared, thread);
}

namespace
{
// Bytes per second of a cap in KiB/s; 0 or less, or kUnlimitedKiBps and more: none.
std::int64_t LimitOfKiB(std::int64_t kiloBytesPerSecond)
{
    return kiloBytesPerSecond <= 0 || kiloBytesPerSecond >= TInternetDownloader::kUnlimitedKiBps
               ? TRateLimiter::kUnlimited
               : kiloBytesPerSecond * 1024;
}
} // namespace

void TInternetDownloader::AddTask(TDownRec request)
{
    if (request.Url.empty())
    {
        QbLog().Log("TInternetDownloader: a request without URL is dropped");
        return;
    }
    if (request.Dir.empty() && !request.Stream && !request.Sink)
        request.Stream = std::make_shared<std::string>();
    auto state = std::make_shared<TRequestState>(std::move(request));
    if (state->Rec.Mode != kDownThreaded)
    {
        {
            std::lock_guard guard(m_shared->NormalLock);
            m_shared->Normal.push_back(std::move(state));
        }
        m_shared->NormalChanged.notify_all();
        return;
    }
    QbLog().Log("**** internetdownloader.addtask");
    if (state->Rec.SpeedLimitKiB > 0)
        state->Control.SetSpeedLimit(LimitOfKiB(state->Rec.SpeedLimitKiB));
    auto thread = std::make_shared<THttpDownThread>(std::move(state));
    // The thread is started under the lock, so that its end (reaped on the main thread,
    // under the lock) never comes before the std::thread is stored.
    std::lock_guard guard(m_shared->ThreadLock);
    m_shared->Threads.push_back(thread);
    try
    {
        if (m_shared->Seams.StartThread)
            thread->Thread = m_shared->Seams.StartThread([shared = m_shared, thread] { RunThreaded(shared, thread); });
        else
            thread->Thread = std::thread(RunThreaded, m_shared, thread);
    }
    catch (const std::system_error& error)
    {
        // Ends like a transfer that failed, so that the entry goes and the caller hears of it.
        thread->Outcome.ErrorCode = -1;
        thread->Outcome.Error = std::string("cannot start a transfer thread: ") + error.what();
        QbLogFmt("TInternetDownloader: %s failed: %s", UrlForLog(thread->State->Rec.Url).c_str(),
                 thread->Outcome.Error.c_str());
        PostEnd(m_shared, thread);
    }
}

void TInternetDownloader::PostTask(TDownRec request)
{
    const std::shared_ptr<TShared> shared = m_shared;
    const bool posted = PostToMainThread(
        [shared, request = std::move(request)]() mutable
        {
            if (TInternetDownloader* downloader = shared->Owner.load())
                downloader->AddTask(std::move(request));
        });
    if (!posted)
        QbLog().Log("TInternetDownloader: no main thread to hand a request to");
}

void TInternetDownloader::DownloadToFile(std::string url, fs::path dir, fs::path fileName, const void* owner,
                                         TDownEvent onDone, TDownEvent onFail, TDownEvent onProgress, std::uint8_t mode,
                                         std::string id, bool resume, TDownEvent onError, std::int32_t tag2, void* tag)
{
    if (url.empty())
        return;
    TDownRec r;
    r.Url = std::move(url);
    r.Dir = std::move(dir);
    r.FileName = std::move(fileName);
    r.Owner = owner;
    r.OnDone = std::move(onDone);
    r.OnFail = std::move(onFail);
    r.OnProgress = std::move(onProgress);
    r.Mode = mode;
    r.Id = std::move(id);
    r.Resume = resume ? 1 : 0;
    r.OnError = std::move(onError);
    r.Tag2 = tag2;
    r.Tag = tag;
    AddTask(std::move(r));
}

void TInternetDownloader::DownloadToStream(std::string url, const void* owner, TDownEvent onDone, TDownEvent onFail,
                                           std::shared_ptr<std::string> stream, TDownEvent onProgress,
                                           std::uint8_t mode, std::string id, std::int32_t tag2, void* tag)
{
    if (url.empty())
        return;
    TDownRec r;
    r.Url = std::move(url);
    r.Owner = owner;
    r.OnDone = std::move(onDone);
    r.OnFail = std::move(onFail);
    r.Stream = std::move(stream);
    r.OnProgress = std::move(onProgress);
    r.Mode = mode;
    r.Id = std::move(id);
    r.Tag2 = tag2;
    r.Tag = tag;
    AddTask(std::move(r));
}

void TInternetDownloader::RemoveOwner(const void* owner)
{
    if (owner == nullptr)
        return;
    // The states are collected under each list's lock and detached outside it: detaching
    // waits for a running progress callback, which may itself ask for a list.
    std::vector<TStatePtr> states;
    {
        std::lock_guard guard(m_shared->NormalLock);
        states.assign(m_shared->Normal.begin(), m_shared->Normal.end());
        if (m_shared->Current)
            states.push_back(m_shared->Current);
    }
    for (const auto& thread : SnapshotThreads(*m_shared))
        states.push_back(thread->State);
    for (const auto& state : states)
    {
        std::lock_guard guard(state->Lock);
        if (state->Rec.Owner == owner)
            Detach(*state);
    }
}

int TInternetDownloader::CancelTask(const std::string& id, bool deleteFile)
{
    const auto [thread, index] = FindThread(*m_shared, id);
    if (!thread)
        return -1;
    {
        // Waits for a callback of the request that is running on another thread.
        std::lock_guard guard(thread->State->Lock);
        if (thread->Reported)
            return -1; // it has ended and said so; there is nothing left to cancel
        // Both before the abort: the end that the abort brings finds them set.
        thread->DeleteFile = thread->DeleteFile || deleteFile;
        thread->Cancelled = true;
        Detach(*thread->State);
    }
    if (!thread->Aborting.exchange(true))
    {
        QbLog().Log("Abort...");
        thread->State->Control.Abort();
    }
    return index;
}

int TInternetDownloader::SetTaskSpeedLimit(const std::string& id, std::int64_t kiloBytesPerSecond)
{
    const auto [thread, index] = FindThread(*m_shared, id);
    if (!thread)
        return -1;
    thread->State->Control.SetSpeedLimit(LimitOfKiB(kiloBytesPerSecond));
    return index;
}

std::size_t TInternetDownloader::QueuedCount() const
{
    std::lock_guard guard(m_shared->NormalLock);
    return m_shared->Normal.size();
}

std::size_t TInternetDownloader::ThreadCount() const
{
    std::lock_guard guard(m_shared->ThreadLock);
    return m_shared->Threads.size();
}
