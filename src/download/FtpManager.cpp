/*
 * Keeps the list of download tasks and runs them from one worker thread. The list is loaded from
 * the database on first use. Each worker pass runs the running tasks, drops completed ones, holds
 * game tasks to the file-count limit and starts the tasks that are due. Once per elapsed second
 * the pass also measures speed, shares the bandwidth through TFtpBandwidth, saves rows now and
 * then, and retries a persisted list of files that could not be deleted. Events go out as
 * little-endian blocks through notifiers; events raised while the list lock is held are queued and
 * sent once the lock is fully released.
 */
#include "download/FtpManager.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <system_error>
#include <utility>

#include "common/Clock.h"
#include "common/FileSystemFacts.h"
#include "common/MainThread.h"
#include "common/QbLog.h"
#include "common/ThreadName.h"
#include "data/QbDatabase.h"
#include "download/DownBlockMap.h"
#include "download/DownRows.h"
#include "download/DownTask.h"

namespace fs = std::filesystem;

namespace
{
// The header fields are TaskID, GameID, TaskType, GameType, FileCount and PostponeReason, taking 4
// + 8 + 1 + 1 + 4 + 4 = 22 bytes. DecodeEventBlock reads them at offsets 0, 4, 12, 13, 14 and 18.
constexpr std::size_t kHeaderBytes = 4 + 8 + 1 + 1 + 4 + 4;
// Bounds what a block may carry: a seed lists at most a few thousand files.
constexpr std::size_t kMaxBlockFiles = 65536;

// Writes the lowest byte first, shifting the unsigned form so that negative values do not
// sign-extend. For example, int32 -2 is written as FE FF FF FF.
template <class T>
void PutLe(std::string& out, T value)
{
    auto bits = static_cast<std::make_unsigned_t<T>>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i)
        out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}

// Reads sizeof(T) bytes with the lowest byte first; the caller must supply that many. For example,
// bytes 01 02 00 00 read as int32 give 0x0201, which is 513.
template <class T>
T GetLe(const unsigned char* in)
{
    std::make_unsigned_t<T> bits = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bits |= static_cast<std::make_unsigned_t<T>>(in[i]) << (8 * i);
    return static_cast<T>(bits);
}

// Only tasks of these types count against m_maxDownFiles in the scheduling pass.
bool IsGameTask(std::uint8_t taskType)
{
    return taskType == kTaskGame || taskType == kTaskSeed;
}

// The scheduling pass also starts tasks of these types, outside the game limit. A task that is
// neither a game task nor a background task is never started by the pass.
bool IsBackgroundTask(std::uint8_t taskType)
{
    return taskType == 2 || taskType == kTaskUpgrade;
}

std::vector<std::int32_t> FileIds(const TDownTask& task)
{
    std::vector<std::int32_t> ids;
    for (const auto& item : task.Items())
        ids.push_back(item.ID);
    return ids;
}
} // namespace

// The header is followed by the task name and then each destination path, each ended by a NUL.
// FileCount is written as stored and is not recomputed from DestFileNames.
std::string EncodeEventBlock(const TDownEventBlock& block)
{
    std::string out;
    PutLe<std::int32_t>(out, block.TaskID);
    PutLe<std::int64_t>(out, block.GameID);
    out.push_back(static_cast<char>(block.TaskType));
    out.push_back(static_cast<char>(block.GameType));
    PutLe<std::int32_t>(out, block.FileCount);
    PutLe<std::int32_t>(out, block.PostponeReason);
    out += block.TaskName;
    out.push_back('\0');
    for (const auto& file : block.DestFileNames)
    {
        out += file.string();
        out.push_back('\0');
    }
    return out;
}

// Needs the full header plus at least one byte, and every text after the header must end with a
// NUL, or nothing is returned. The first text is the task name and the rest are paths. For
// example, the header followed by "a\0b\0" gives the name "a" and one path "b".
std::optional<TDownEventBlock> DecodeEventBlock(const void* data, std::size_t len)
{
    if (data == nullptr || len < kHeaderBytes + 1)
        return std::nullopt;
    const auto* bytes = static_cast<const unsigned char*>(data);
    TDownEventBlock block;
    block.TaskID = GetLe<std::int32_t>(bytes);
    block.GameID = GetLe<std::int64_t>(bytes + 4);
    block.TaskType = bytes[12];
    block.GameType = bytes[13];
    block.FileCount = GetLe<std::int32_t>(bytes + 14);
    block.PostponeReason = GetLe<std::int32_t>(bytes + 18);
    std::vector<std::string> texts;
    const char* text = reinterpret_cast<const char*>(bytes + kHeaderBytes);
    std::size_t left = len - kHeaderBytes;
    while (left > 0)
    {
        const void* end = std::memchr(text, '\0', left);
        // A text with no closing NUL, or one more text once kMaxBlockFiles have been read, rejects
        // the whole block.
        if (end == nullptr || texts.size() > kMaxBlockFiles)
            return std::nullopt;
        const std::size_t size = static_cast<std::size_t>(static_cast<const char*>(end) - text);
        texts.emplace_back(text, size);
        text += size + 1;
        left -= size + 1;
    }
    if (texts.empty())
        return std::nullopt;
    block.TaskName = texts[0];
    for (std::size_t i = 1; i < texts.size(); ++i)
        block.DestFileNames.emplace_back(texts[i]);
    return block;
}

// Holds "DownObject"; the events found meanwhile are raised once the thread has let go of
// it entirely.
class TFtpManager::TListLock final
{
public:
    // The lock can be entered again by the thread that holds it. The destructor sends queued
    // events only after the outermost release, once this thread no longer owns the lock, so
    // notifier handlers never run inside the list lock.
    explicit TListLock(TFtpManager& manager) : m_manager(manager) { m_manager.m_downLock.Enter(); }
    ~TListLock()
    {
        m_manager.m_downLock.Leave();
        if (!m_manager.HoldsListLock())
            m_manager.RaisePending();
    }
    TListLock(const TListLock&) = delete;
    TListLock& operator=(const TListLock&) = delete;

private:
    TFtpManager& m_manager;
};

// Gathers the blocks of tasks that completed while the list was locked, so that TaskCompleted is
// raised after the lock is released.
struct TFtpManager::TPass
{
    std::vector<TDownEventBlock> Completed;
};

// The clock and file-system facts fall back to the system ones when the configuration gives none.
// Each element of m_notifiers gets its own notifier.
TFtpManager::TFtpManager(TQbDatabase& database, TInternetDownloader& downloader, TQbThreadMgr& threads,
                         TQbMultiNotifierManager& notifiers, TFtpManagerConfig config)
    : m_database(database),
      m_downloader(downloader),
      m_clock(config.Clock ? *config.Clock : SystemClock()),
      m_fileSystem(config.FileSystem ? *config.FileSystem : SystemFileSystemFacts()),
      m_configFolder(std::move(config.ConfigFolder)),
      m_apiServerBase(std::move(config.ApiServerBase))
{
    for (auto& notifier : m_notifiers)
        notifier = std::make_unique<TQbMultiNotifier>(threads, notifiers);
}

// Deactivation stops the worker and saves the tasks. The tasks are then swapped out under the lock
// and destroyed after it is released.
TFtpManager::~TFtpManager()
{
    try
    {
        SetActive(false);
    }
    catch (const std::exception& e)
    {
        QbLogFmt("TFtpManager: deactivation failed: %s", e.what());
    }
    std::vector<std::shared_ptr<TDownTask>> tasks;
    {
        TListLock lock(*this);
        tasks.swap(m_tasks);
    }
    tasks.clear(); // sources stopped and checks joined outside the list's lock
}

void TFtpManager::SetOnGetDownPath(TGetDownPath callback)
{
    std::lock_guard guard(m_callbackLock);
    m_onGetDownPath = std::move(callback);
}

void TFtpManager::SetOnLocateFile(TLocateFile callback)
{
    std::lock_guard guard(m_callbackLock);
    m_onLocateFile = std::move(callback);
}

void TFtpManager::SetOnSendByProxy(TSendByProxy callback)
{
    std::lock_guard guard(m_callbackLock);
    m_onSendByProxy = std::move(callback);
}

// The callback is copied under m_callbackLock and called without that lock. A setter running at
// the same time does not change a call already in progress. With no callback set, the result is an
// empty path.
fs::path TFtpManager::DownPath()
{
    TGetDownPath callback;
    {
        std::lock_guard guard(m_callbackLock);
        callback = m_onGetDownPath;
    }
    return callback ? callback() : fs::path();
}

std::optional<fs::path> TFtpManager::LocateFile(const TFileHash& hash)
{
    TLocateFile callback;
    {
        std::lock_guard guard(m_callbackLock);
        callback = m_onLocateFile;
    }
    // With no callback, or an all-zero hash, nothing is looked up.
    if (!callback || IsZeroHash(hash))
        return std::nullopt;
    const auto located = callback(hash);
    if (!located)
        return std::nullopt;
    // Taken only when the file is still there with the size the library knows (whole,
    // not cut to 32 bits).
    std::error_code ec;
    const auto size = fs::file_size(located->Path, ec);
    // A missing file, a non-regular file or a size mismatch all reject the result, and any
    // filesystem error counts as a rejection.
    if (ec || !fs::is_regular_file(located->Path, ec) || static_cast<std::int64_t>(size) != located->Size)
        return std::nullopt;
    return located->Path;
}

bool TFtpManager::HoldsListLock() const
{
    return m_downLock.OwnerThread() == CurrentOsThreadId();
}

// On a thread that holds the list lock, the event is queued for TListLock's release. Otherwise it
// is sent at once. The size is passed along with the data, so the NULs inside a block are kept.
void TFtpManager::Raise(TFtpEvent event, std::string data)
{
    if (HoldsListLock())
    {
        std::lock_guard guard(m_eventLock);
        m_pendingEvents.push_back({event, std::move(data)});
        return;
    }
    Notifier(event).DoNotifier(0, data.data(), true, data.size());
}

void TFtpManager::RaisePending()
{
    std::vector<TPendingEvent> events;
    {
        std::lock_guard guard(m_eventLock);
        events.swap(m_pendingEvents);
    }
    for (auto& pending : events)
        Notifier(pending.Event).DoNotifier(0, pending.Data.data(), true, pending.Data.size());
}

// Any kind not listed keeps TaskError. DiskProblem carries the path text instead of an event
// block. Wake lets the worker react without waiting out its timer.
void TFtpManager::OnTaskEvent(const TDownTaskEvent& event)
{
    TFtpEvent kind = TFtpEvent::TaskError;
    switch (event.Kind)
    {
    case TDownEventKind::TaskError: kind = TFtpEvent::TaskError; break;
    case TDownEventKind::VerifyBegin: kind = TFtpEvent::VerifyBegin; break;
    case TDownEventKind::VerifyOk: kind = TFtpEvent::VerifyOk; break;
    case TDownEventKind::VerifyFailed: kind = TFtpEvent::VerifyFailed; break;
    case TDownEventKind::FileCompleted: kind = TFtpEvent::FileCompleted; break;
    case TDownEventKind::DiskProblem: kind = TFtpEvent::DiskProblem; break;
    }
    Raise(kind, kind == TFtpEvent::DiskProblem ? event.Path.string() : EncodeEventBlock(event.Block));
    Wake();
}

// Byte counts of zero or less are ignored. Relaxed order is enough because the counter is only
// summed here and taken whole by exchange in SpeedPassLocked.
void TFtpManager::AddReceivedBytes(std::int64_t bytes)
{
    if (bytes > 0)
        m_secondBytes.fetch_add(bytes, std::memory_order_relaxed);
}

void TFtpManager::ResetDownStatistics()
{
    // Taken by the next speed pass: a task's error may be found under its file's lock,
    // where the manager's own lock must not be taken.
    m_statisticsReset = true;
}

// The flag keeps a wake that arrives during a pass: the worker clears it before each pass and
// checks it before sleeping, so it runs again at once instead of waiting.
void TFtpManager::Wake()
{
    std::lock_guard guard(m_wakeLock);
    m_wakeRequested = true;
    m_wakeChanged.notify_all();
}

// The caller holds the list lock. m_loaded is set before reading, so a failed read is logged once
// and leaves the list without the stored tasks; the read is not tried again.
void TFtpManager::EnsureLoadedLocked()
{
    if (m_loaded)
        return;
    m_loaded = true;
    std::vector<TDownTaskParams> stored;
    try
    {
        stored = DownRows::LoadTasks(m_database);
    }
    catch (const std::exception& e)
    {
        QbLogFmt("TFtpManager: the stored tasks cannot be read: %s", e.what());
    }
    for (auto& params : stored)
    {
        const std::uint8_t taskType = params.TaskType;
        auto task = std::make_shared<TDownTask>(*this, std::move(params));
        // Client upgrades resume by themselves; the user starts everything else again.
        if (taskType != kTaskUpgrade)
            task->Stop();
        m_tasks.push_back(std::move(task));
    }
}

std::shared_ptr<TDownTask> TFtpManager::FindLocked(std::int32_t id) const
{
    for (const auto& task : m_tasks)
        if (task->ID() == id)
            return task;
    return nullptr;
}

// Returns the first task that contains the hash. If gameId is positive and that task belongs to
// another game, the result is null; no later task is tried. A gameId of zero or less matches any
// game.
std::shared_ptr<TDownTask> TFtpManager::FindByHashLocked(const TFileHash& hash, std::int64_t gameId) const
{
    for (const auto& task : m_tasks)
        if (task->FindFile(hash) >= 0)
            return gameId > 0 && task->GameID() != gameId ? nullptr : task;
    return nullptr;
}

// Returns true when a matching task already existed and false for a new task or a zero hash.
// Adding activates the manager if needed. A task is matched by hash first, then by game ID; for
// the game ID the last task in the list that has it wins. An existing task has its error cleared
// and is started if it is new, waiting or stopped. A new task gets one item: HTTP when seed is
// nonzero, peer otherwise. TaskAdded is raised only for a new task, after the lock is released.
bool TFtpManager::AddTask(const std::string& taskName, const std::string& fileName, std::uint8_t gameType,
                          std::uint8_t seed, const fs::path& destDir, const std::string& url, std::int64_t inetSize,
                          const TFileHash& hash, std::int64_t gameId)
{
    if (IsZeroHash(hash))
        return false;
    if (!Active())
        SetActive(true);
    std::optional<TDownEventBlock> added;
    bool existed = false;
    {
        TListLock lock(*this);
        EnsureLoadedLocked();
        std::shared_ptr<TDownTask> task = FindByHashLocked(hash);
        if (!task && gameId > 0)
            for (const auto& candidate : m_tasks)
                if (candidate->GameID() == gameId)
                    task = candidate;
        if (task)
        {
            existed = true;
            task->SetError(false);
            if (task->TaskType() == kTaskUpgrade && url.empty() && seed != 0)
                task->SetGameID(1);
            const std::uint8_t state = task->State();
            if (state == kTaskNew || state == kTaskWaiting || state == kTaskStopped)
                task->Start();
            QbLog().Log("下载已经存在!");
            SpareWrittenPathsLocked(*task);
        }
        else
        {
            TDownItemEx item;
            item.FileOrder = 0;
            item.FileName = fileName;
            item.InetSize = inetSize;
            item.FileHash = hash;
            item.DestFileName = destDir / fileName;
            item.Method = seed != 0 ? kMethodHttp : kMethodPeer;
            item.Url = url;
            TDownTaskParams params;
            params.GameID = gameId;
            params.TaskType = seed;
            params.TaskName = taskName;
            params.GameType = gameType;
            params.Items.push_back(std::move(item));
            task = std::make_shared<TDownTask>(*this, std::move(params));
            // The new download owns its paths: an old entry of the deletion list for the
            // same path must not delete what it writes.
            SpareWrittenPathsLocked(*task);
            m_tasks.push_back(task);
            added = task->EventBlock();
        }
    }
    if (added)
        Raise(TFtpEvent::TaskAdded, EncodeEventBlock(*added));
    Wake();
    return existed;
}

// The event block is taken before Remove, while the task still describes itself. A null task, such
// as an ID that was not found, is ignored.
void TFtpManager::RemoveTaskObject(const std::shared_ptr<TDownTask>& task)
{
    if (!task)
        return;
    const TDownEventBlock block = task->EventBlock();
    task->Remove();
    Raise(TFtpEvent::TaskRemoved, EncodeEventBlock(block));
    Wake();
}

void TFtpManager::RemoveTask(std::int32_t id)
{
    std::shared_ptr<TDownTask> task;
    {
        TListLock lock(*this);
        EnsureLoadedLocked();
        task = FindLocked(id);
        std::erase(m_tasks, task);
    }
    // Out of the list, the worker no longer reaches it: its files go without the list's
    // lock held (their checks are joined).
    RemoveTaskObject(task);
}

bool TFtpManager::RemoveTaskByHash(const TFileHash& hash, std::int64_t gameId)
{
    std::shared_ptr<TDownTask> task;
    {
        TListLock lock(*this);
        EnsureLoadedLocked();
        task = FindByHashLocked(hash, gameId);
        if (task)
            std::erase(m_tasks, task);
    }
    RemoveTaskObject(task);
    return task != nullptr;
}

// Removes every upgrade task except those containing the hash. The removed tasks are torn down
// after the lock is released.
void TFtpManager::RemoveOtherUpgrades(const TFileHash& hash)
{
    std::vector<std::shared_ptr<TDownTask>> removed;
    {
        TListLock lock(*this);
        EnsureLoadedLocked();
        std::erase_if(m_tasks,
                      [&](const std::shared_ptr<TDownTask>& task)
                      {
                          if (task->TaskType() != kTaskUpgrade || task->FindFile(hash) >= 0)
                              return false;
                          removed.push_back(task);
                          return true;
                      });
    }
    for (const auto& task : removed)
        RemoveTaskObject(task);
}

// Only a stopped task is started. m_sharesDue makes the next pass give it a share before the
// current second ends.
void TFtpManager::StartTask(std::int32_t id)
{
    {
        TListLock lock(*this);
        EnsureLoadedLocked();
        if (auto task = FindLocked(id); task && task->State() == kTaskStopped)
        {
            task->Start();
            m_sharesDue = true;
        }
    }
    Wake();
}

void TFtpManager::StopTask(std::int32_t id)
{
    {
        TListLock lock(*this);
        EnsureLoadedLocked();
        if (auto task = FindLocked(id))
            task->Stop();
    }
    Wake();
}

bool TFtpManager::StopTaskByHash(const TFileHash& hash, std::int64_t gameId)
{
    bool found = false;
    {
        TListLock lock(*this);
        EnsureLoadedLocked();
        if (auto task = FindByHashLocked(hash, gameId))
        {
            task->Stop();
            found = true;
        }
    }
    Wake();
    return found;
}

// Bit n of typeBits selects TaskType n, so 0b101 stops types 0 and 2; types of 32 and above cannot
// be selected. The stored tasks are not loaded here, so nothing stops before the first load.
void TFtpManager::StopTasksOfTypes(unsigned typeBits)
{
    {
        TListLock lock(*this);
        for (const auto& task : m_tasks)
            if (task->TaskType() < 32 && (typeBits & (1u << task->TaskType())) != 0)
                task->Stop();
    }
    Wake();
}

namespace
{
// An item's size is its FileSize when positive, otherwise its InetSize. A finished item counts at
// least its FileSize as received. For example, InetSize 100, FileSize 0 and RecvSize 40 give total
// 100 and received 40. A seed task with a single item that is not waiting, stopped or completed is
// reported as fetching its seed.
TDownTaskInformation Information(const TDownTask& task)
{
    TDownTaskInformation info;
    info.ID = task.ID();
    info.GameID = task.GameID();
    info.TaskName = task.TaskName();
    info.TaskType = task.TaskType();
    info.State = task.State();
    info.Error = task.Error();
    // Sizes from the items themselves: right also before the task's first pass.
    const std::vector<TDownItemEx> items = task.Items();
    for (const auto& item : items)
    {
        info.TotalSize += item.FileSize > 0 ? item.FileSize : item.InetSize;
        info.RecvSize += item.Finish ? std::max(item.RecvSize, item.FileSize) : item.RecvSize;
    }
    info.Speed = task.Stats().Speed;
    info.SpeedLimit = task.SpeedLimit();
    if (info.TaskType == kTaskSeed && items.size() == 1 && info.State != kTaskWaiting && info.State != kTaskStopped &&
        info.State != kTaskCompleted)
        info.State = TDownTaskInformation::kStateFetchingSeed;
    return info;
}
} // namespace

int TFtpManager::TaskCount()
{
    TListLock lock(*this);
    EnsureLoadedLocked();
    return static_cast<int>(m_tasks.size());
}

// The index follows the list order at the time of the call. An index out of range gives no result.
std::optional<TDownTaskInformation> TFtpManager::TaskInfo(int index)
{
    TListLock lock(*this);
    EnsureLoadedLocked();
    if (index < 0 || static_cast<std::size_t>(index) >= m_tasks.size())
        return std::nullopt;
    return Information(*m_tasks[static_cast<std::size_t>(index)]);
}

std::optional<TDownTaskInformation> TFtpManager::TaskInfoByGame(std::int64_t gameId)
{
    TListLock lock(*this);
    EnsureLoadedLocked();
    for (const auto& task : m_tasks)
        if (task->GameID() == gameId)
            return Information(*task);
    return std::nullopt;
}

// Calls are serialised by m_activeLock, and a call that does not change the state does nothing.
// Activation resets the bandwidth and speed statistics under the list and upload locks, loads the
// tasks and asks for an immediate pass before the worker starts. Deactivation joins the worker
// first, so no pass starts a task while the tasks are being stopped. It then stops only tasks of
// type kTaskUpgrade or lower, and saves every task.
void TFtpManager::SetActive(bool active)
{
    std::lock_guard serial(m_activeLock);
    if (active == m_active.load())
        return;
    if (active)
    {
        {
            TListLock lock(*this);
            std::lock_guard up(m_upLock);
            m_bandwidth.Reset();
            m_secondBytes = 0;
            m_downSpeed = 0;
            m_averageKiB = 0;
            m_maxDownSpeed = 0;
            m_averageBytes = 0;
            // Both timestamps start now, so the first second and the first average are measured
            // from activation.
            m_averageStartMs = m_lastSecondMs = m_clock.NowMs();
            m_seconds = 0;
            EnsureLoadedLocked();
        }
        {
            std::lock_guard guard(m_wakeLock);
            m_stop = false;
            m_wakeRequested = true;
        }
        m_active = true;
        m_worker = std::thread([this] { WorkerLoop(); });
        return;
    }
    m_active = false;
    StopWorker();
    std::vector<std::shared_ptr<TDownTask>> tasks;
    {
        TListLock lock(*this);
        tasks = m_tasks;
    }
    // Stopping writes each file's map; the rows follow, then the queue goes to disk, so
    // the next start resumes every task where it is now.
    for (const auto& task : tasks)
        if (task->TaskType() <= kTaskUpgrade)
            task->Stop();
    for (const auto& task : tasks)
        task->SaveFiles();
    m_database.Flush();
}

// m_stop is set under the wake lock and then notified, so a worker waiting on the condition sees
// it. The join happens only when the thread is joinable, so a second call is harmless.
void TFtpManager::StopWorker()
{
    {
        std::lock_guard guard(m_wakeLock);
        m_stop = true;
        m_wakeChanged.notify_all();
    }
    if (m_worker.joinable())
        m_worker.join();
}

// The value is normalised against the upload limit in force now. A later upload change does not
// normalise the download limit again. FlagCapChange restarts the allowance at the new cap.
void TFtpManager::SetMaxDownBandwide(std::int64_t kiloBytesPerSecond)
{
    {
        std::lock_guard up(m_upLock);
        m_maxDown = NormaliseMaxDownBandwide(kiloBytesPerSecond, m_maxUp.load());
    }
    {
        TListLock lock(*this);
        m_bandwidth.FlagCapChange();
        m_sharesDue = true;
    }
    Wake();
}

void TFtpManager::SetMaxUpBandwide(std::int64_t kiloBytesPerSecond)
{
    {
        std::lock_guard up(m_upLock);
        // A value of zero or less means unlimited. Clearing the overdraft means the new upload
        // budget starts from nothing owed.
        m_maxUp = kiloBytesPerSecond <= 0 ? TFtpBandwidth::kUnlimited : kiloBytesPerSecond;
    }
    {
        TListLock lock(*this);
        m_bandwidth.ClearOverdraft();
        m_bandwidth.FlagCapChange();
        m_sharesDue = true;
    }
    Wake();
}

void TFtpManager::SetMaxDownFileCount(int count)
{
    // A count below 1 becomes 1, so one game task can always run.
    m_maxDownFiles = std::max(1, count);
    Wake();
}

void TFtpManager::SetMaxUpFileCount(int count)
{
    m_maxUpFiles = std::max(0, count);
}

std::int64_t TFtpManager::DownAllowance()
{
    TListLock lock(*this);
    return m_bandwidth.Allowance();
}

// m_wakeRequested is cleared before each pass, so a Wake during the pass brings another pass at
// once. A failing pass is logged and retried after kSecondMs. The inner loop sleeps until the
// deadline, a stop or a wake, and ignores spurious wakeups. dueMs is an absolute millisecond value
// on the clock's own time base.
void TFtpManager::WorkerLoop()
{
    SetThreadName("FtpManager.Worker");
    std::unique_lock wake(m_wakeLock);
    while (!m_stop)
    {
        m_wakeRequested = false;
        wake.unlock();
        std::int64_t dueMs = 0;
        try
        {
            RunPass();
            TListLock lock(*this);
            dueMs = NextDueMsLocked(m_clock.NowMs());
        }
        catch (const std::exception& e)
        {
            QbLogFmt("FtpManager.Worker: %s", e.what());
            dueMs = m_clock.NowMs() + kSecondMs;
        }
        m_passes.fetch_add(1);
        wake.lock();
        const auto deadline = IClock::TimePoint(std::chrono::milliseconds(dueMs));
        while (!m_stop && !m_wakeRequested && m_clock.Now() < deadline)
            m_clock.WaitUntil(m_wakeChanged, wake, deadline);
    }
}

// A task that started in the last pass gets another pass immediately. With tasks running, the next
// pass comes kSecondMs after the last speed pass. Otherwise the worker waits kIdleWaitMs,
// shortened to that second mark while a task is new or waiting, stopped with an error, or a
// deletion is pending.
std::int64_t TFtpManager::NextDueMsLocked(std::int64_t nowMs)
{
    if (std::exchange(m_passAgain, false))
        return nowMs;
    const std::int64_t nextSecond = m_lastSecondMs + kSecondMs;
    if (m_runningAll.load() > 0)
        return nextSecond;
    std::int64_t due = nowMs + kIdleWaitMs;
    // Waiting tasks may start when their time comes; files that could not be deleted are
    // tried again every 20 seconds.
    for (const auto& task : m_tasks)
    {
        const std::uint8_t state = task->State();
        if (state == kTaskNew || state == kTaskWaiting || (state == kTaskStopped && task->Error()))
            due = std::min(due, nextSecond);
    }
    bool pendingDeletes = false;
    {
        std::lock_guard guard(m_deleteLock);
        pendingDeletes = !m_deleteList.empty();
    }
    if (pendingDeletes)
        due = std::min(due, nextSecond);
    return due;
}

// The scheduling pass runs every time. The speed pass, periodic row saves and deletion pass run
// only once kSecondMs has passed. Otherwise, shares are recomputed only when requested. m_seconds
// counts speed passes, so rows are saved every kSaveRowsEverySeconds of them.
void TFtpManager::RunPass()
{
    TPass pass;
    {
        TListLock lock(*this);
        SchedulingPassLocked(pass);
        const std::int64_t now = m_clock.NowMs();
        if (now - m_lastSecondMs >= kSecondMs)
        {
            ++m_seconds;
            SpeedPassLocked(now);
            m_lastSecondMs = now;
            if (m_seconds % kSaveRowsEverySeconds == 0)
            {
                for (const auto& task : m_tasks)
                    task->SaveFiles();
            }
            if (m_seconds % kDeleteListEverySeconds == 0)
                DeletionPassLocked();
        }
        else if (m_sharesDue)
        {
            ApplySharesLocked(false);
        }
        m_sharesDue = false;
    }
    // These events are raised after the lock is released, so they are sent directly rather than
    // queued.
    for (const auto& block : pass.Completed)
        Raise(TFtpEvent::TaskCompleted, EncodeEventBlock(block));
}

// The walk runs from the end so that erasing index k does not shift entries not yet visited. A
// task that completes has its rows deleted and leaves the list. If more game tasks run than the
// limit allows, those nearest the end are postponed until the count fits. For example, with a
// limit of 2 and 3 running, the last one is postponed. Tasks due to start are then tried in list
// order.
void TFtpManager::SchedulingPassLocked(TPass& pass)
{
    int runningGame = 0;
    int runningAll = 0;
    for (std::size_t k = m_tasks.size(); k-- > 0;)
    {
        const std::shared_ptr<TDownTask> task = m_tasks[k];
        std::uint8_t state = task->State();
        if (state == kTaskRunning)
        {
            task->Execute();
            state = task->State();
            if (state == kTaskRunning)
            {
                ++runningAll;
                runningGame += IsGameTask(task->TaskType()) ? 1 : 0;
            }
        }
        if (state == kTaskCompleted)
        {
            // What the task wrote is the download's result: the deletion list keeps none
            // of it.
            SpareWrittenPathsLocked(*task);
            pass.Completed.push_back(task->EventBlock());
            DownRows::DeleteTask(m_database, task->ID(), FileIds(*task));
            m_tasks.erase(m_tasks.begin() + static_cast<std::ptrdiff_t>(k));
        }
    }
    if (!pass.Completed.empty())
        m_database.Flush();

    const int limit = m_maxDownFiles.load();
    bool started = false;
    if (runningGame > limit)
    {
        for (std::size_t k = m_tasks.size(); k-- > 0 && runningGame > limit;)
        {
            const auto& task = m_tasks[k];
            if (IsGameTask(task->TaskType()) && task->State() == kTaskRunning)
            {
                task->Postpone(kPostponeOverLimit, kPostponeMs);
                --runningGame;
                --runningAll;
            }
        }
    }
    for (const auto& task : m_tasks)
    {
        const bool game = IsGameTask(task->TaskType());
        // The count rises as tasks start, so game tasks stop starting at the limit. Background
        // tasks are not limited.
        if (game && runningGame >= limit)
            continue;
        if (!game && !IsBackgroundTask(task->TaskType()))
            continue;
        const std::uint8_t state = task->State();
        bool resumed = false;
        if (state == kTaskNew || state == kTaskWaiting)
        {
            resumed = task->Resume(false);
            if (resumed)
                task->SetError(false);
        }
        else if (state == kTaskStopped && task->RestartDue())
        {
            task->Start(); // the error's 15 minutes are over
            resumed = task->State() == kTaskRunning;
        }
        if (resumed)
        {
            started = true;
            ++runningAll;
            runningGame += game ? 1 : 0;
        }
    }
    m_runningGame = runningGame;
    m_runningAll = runningAll;
    if (started)
    {
        m_sharesDue = true;
        m_passAgain = true; // a task started here runs its first pass at once
    }
}

void TFtpManager::SpeedPassLocked(std::int64_t nowMs)
{
    // Elapsed time is at least 1 ms, so the division cannot be by zero. For example, 524288 bytes
    // over 1024 ms give 512000 bytes/s. The average of 10485760 bytes over 5000 ms is 10485760 ×
    // 1000 / 5000 / 1024 = 2048 KiB/s.
    const std::int64_t elapsed = std::max<std::int64_t>(1, nowMs - m_lastSecondMs);
    const std::int64_t bytes = m_secondBytes.exchange(0);
    // A reset asked for from any thread is taken here by exchange, under the list lock.
    if (m_statisticsReset.exchange(false))
    {
        m_averageBytes = 0;
        m_averageStartMs = nowMs;
        m_maxDownSpeed = 0;
    }
    m_downSpeed = bytes * 1000 / elapsed;
    m_averageBytes += bytes;
    const std::int64_t span = std::max<std::int64_t>(1, nowMs - m_averageStartMs);
    m_averageKiB = m_averageBytes * 1000 / span / 1024;
    m_maxDownSpeed = std::max(m_maxDownSpeed.load(), m_downSpeed.load());
    ApplySharesLocked(true);
}

// Counts the running tasks and those that are not seed tasks, and reads both caps together under
// m_upLock. If Divide restarted the allowance, the averages and the maximum restart too. Each
// running task then gets the seed share or the non-seed share by its type.
void TFtpManager::ApplySharesLocked(bool adjust)
{
    TFtpBandwidth::TInput input;
    std::vector<std::shared_ptr<TDownTask>> running;
    for (const auto& task : m_tasks)
        if (task->State() == kTaskRunning)
        {
            running.push_back(task);
            input.NonSeed += task->TaskType() != kTaskSeed ? 1 : 0;
        }
    input.Running = static_cast<int>(running.size());
    {
        std::lock_guard up(m_upLock);
        input.MaxUp = m_maxUp.load();
        input.MaxDown = m_maxDown.load();
    }
    input.AverageKiB = m_averageKiB.load();
    const TFtpBandwidth::TShares shares = m_bandwidth.Divide(input, adjust);
    if (m_bandwidth.TakeAveragesReset())
    {
        m_averageBytes = 0;
        m_averageStartMs = m_clock.NowMs();
        m_averageKiB = 0;
        m_maxDownSpeed = 0;
    }
    for (const auto& task : running)
        task->SetSpeedLimit(task->TaskType() == kTaskSeed ? shares.Seed : shares.NonSeed);
}

// The list loads once; a failed read is logged and not retried. Empty names are skipped. The
// database connection lock is taken while m_deleteLock is held.
void TFtpManager::LoadDeleteList()
{
    std::lock_guard guard(m_deleteLock);
    if (m_deleteLoaded)
        return;
    m_deleteLoaded = true;
    try
    {
        std::lock_guard connection(m_database.ConnectionLock());
        auto query = m_database.CreateQuery({"Select * From DeleteFile", {}});
        for (; query && !query->Eof(); query->Next())
            if (std::string file = query->StringByName("FileName"); !file.empty())
                m_deleteList.insert(std::move(file));
    }
    catch (const std::exception& e)
    {
        QbLogFmt("TFtpManager: the deletion list cannot be read: %s", e.what());
    }
}

// Only queues the delete; the callers flush the database afterwards.
void TFtpManager::ForgetDeleteEntry(const std::string& file)
{
    m_database.AddSQL({"Delete From DeleteFile Where FileName = ?", {file}});
}

// For each item, the destination, its data file and that file's map are taken off the deletion
// list, so a path being written is never deleted later. Paths are compared as exact strings. The
// rows are forgotten after m_deleteLock is released.
void TFtpManager::SpareWrittenPathsLocked(const TDownTask& task)
{
    LoadDeleteList();
    std::vector<std::string> spared;
    {
        std::lock_guard guard(m_deleteLock);
        if (m_deleteList.empty())
            return;
        for (const auto& item : task.Items())
        {
            const fs::path data = DownDataFilePath(item.DestFileName, item.FileName, item.FileHash);
            for (const fs::path& written : {item.DestFileName, data, DownMapFilePath(data)})
                if (m_deleteList.erase(written.string()) > 0)
                    spared.push_back(written.string());
        }
    }
    for (const auto& file : spared)
    {
        QbLogFmt("TFtpManager: %s is written again; it leaves the deletion list", file.c_str());
        ForgetDeleteEntry(file);
    }
    if (!spared.empty())
        m_database.Flush();
}

// Empty paths and paths already listed are ignored. A new entry gets a new table ID. Wake lets the
// worker shorten its wait for the pending deletion.
void TFtpManager::AddToDeleteList(const fs::path& file)
{
    if (file.empty())
        return;
    LoadDeleteList();
    {
        std::lock_guard guard(m_deleteLock);
        if (!m_deleteList.insert(file.string()).second)
            return;
    }
    const auto id = m_database.GetTableNewId("DeleteFile");
    m_database.AddInsert("DeleteFile", id,
                         {"Insert Into DeleteFile(Id, FileName) Values (?, ?)", {std::int64_t{id}, file.string()}});
    Wake();
}

// symlink_status makes a link itself the thing removed, not its target. A missing path is simply
// ignored. A non-link first gets owner write permission, so a file without write permission can
// still be removed. If removal fails, the path goes on the list.
void TFtpManager::DeleteFileLater(const fs::path& file)
{
    std::error_code ec;
    const auto status = fs::symlink_status(file, ec);
    if (!fs::exists(status))
        return;
    if (!fs::is_symlink(status))
        fs::permissions(file, fs::perms::owner_write, fs::perm_options::add, ec);
    if (!fs::remove(file, ec))
        AddToDeleteList(file);
}

// Returns a copy taken under the lock.
std::vector<fs::path> TFtpManager::DeleteList()
{
    LoadDeleteList();
    std::lock_guard guard(m_deleteLock);
    return {m_deleteList.begin(), m_deleteList.end()};
}

// Runs every kDeleteListEverySeconds speed passes. Paths of the current tasks are spared first, so
// nothing a task writes gets deleted. The removals happen on a copy outside m_deleteLock. An entry
// is forgotten once its file is gone or has been removed; otherwise it stays for the next pass.
void TFtpManager::DeletionPassLocked()
{
    LoadDeleteList();
    for (const auto& task : m_tasks)
        SpareWrittenPathsLocked(*task);
    std::vector<std::string> files;
    {
        std::lock_guard guard(m_deleteLock);
        files.assign(m_deleteList.begin(), m_deleteList.end());
    }
    std::vector<std::string> gone;
    for (const auto& file : files)
    {
        std::error_code ec;
        const auto status = fs::symlink_status(file, ec);
        if (fs::exists(status) && !fs::is_symlink(status))
            fs::permissions(file, fs::perms::owner_write, fs::perm_options::add, ec);
        if (!fs::exists(status) || fs::remove(file, ec))
            gone.push_back(file);
    }
    if (gone.empty())
        return;
    {
        std::lock_guard guard(m_deleteLock);
        for (const auto& file : gone)
            m_deleteList.erase(file);
    }
    for (const auto& file : gone)
        ForgetDeleteEntry(file);
    m_database.Flush();
}
