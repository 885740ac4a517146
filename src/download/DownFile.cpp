/*
 * TDownFile carries one file of a download task from an empty data file to its destination.
 * OpenData reserves a data file in a Temp folder beside the destination and restores a saved block
 * map; a source then hands blocks to OnBlocks, which writes runs of missing blocks and marks them
 * in the map, while Execute passes save the map now and then. Once every block is present,
 * CompletionCheck computes the MD5 on its own thread, and FinishCheck moves a matching file into
 * place or drops a failing one. Methods decide under m_lock and fill a TAfter, which Perform then
 * carries out with the lock released. m_saveLock is taken before m_lock, and the Temp folder lock
 * after it.
 */
#include "download/DownFile.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "common/Clock.h"
#include "common/FileOps.h"
#include "common/FileSystemFacts.h"
#include "common/GlobalFunc.h"
#include "common/Mounts.h"
#include "common/QbLog.h"
#include "common/ThreadName.h"
#include "data/QbDatabase.h"
#include "download/DownTask.h"
#include "download/HttpDownSource.h"
#include "download/InternetDownloader.h"

namespace fs = std::filesystem;

namespace
{
// The files of a folder share its "Temp" folder, which the last one to leave removes: a
// file creating its data file there and another removing the emptied folder must not
// interleave. Taken under a file's lock and never holding another lock.
std::mutex& TempFolderLock()
{
    // A function-local static, so one mutex is shared by every TDownFile in the process, whatever
    // folder it uses.
    static std::mutex lock;
    return lock;
}

// The check reads at full speed but yields the processor and the disk to everything else:
// the lowest CPU priority and the idle end of the best-effort I/O class.
void LowerThreadPriority()
{
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 19);
    // The I/O priority packs the class above bit 13 and the level below it: (2 << 13) | 7 = 16391,
    // the best-effort class at its lowest level 7. Who 1 with id 0 names the calling thread.
    constexpr int kIoprioClassShift = 13;
    constexpr int kIoprioClassBestEffort = 2;
    constexpr int kIoprioWhoProcess = 1;
    ::syscall(SYS_ioprio_set, kIoprioWhoProcess, 0, (kIoprioClassBestEffort << kIoprioClassShift) | 7);
}

// Writes the whole buffer at an absolute offset, leaving the descriptor's position alone. It
// returns false with errno set, so a caller can log strerror(errno).
bool WriteAll(int fd, const char* data, std::size_t length, std::int64_t offset)
{
    while (length > 0)
    {
        const ssize_t written = ::pwrite(fd, data, length, static_cast<off_t>(offset));
        if (written < 0)
        {
            // An interrupted call wrote nothing and is simply retried.
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0)
        {
            // A write that makes no progress would loop forever, so it is treated as a full disk.
            errno = ENOSPC;
            return false;
        }
        // A partial write continues from where it stopped: writing 3000 bytes at offset 0, a first
        // return of 2048 leaves 952 bytes to write at offset 2048.
        data += written;
        length -= static_cast<std::size_t>(written);
        offset += written;
    }
    return true;
}

// Errors are ignored. A missing file is no error, and a directory that still has entries is not
// removed, which lets the Temp folder outlive all but its last file.
void RemoveFile(const fs::path& file)
{
    std::error_code ec;
    fs::remove(file, ec);
}
} // namespace

// What a pass decided to do once the file's lock is released.
struct TDownFile::TAfter
{
    // Raised to the task in this order, after every other step.
    std::vector<TDownEventKind> Events;
    bool SetError = false;
    // Reported to the task as the place that ran out of room.
    std::optional<fs::path> DiskProblem;
    // Stopped and let go here, never under the lock (a source's end waits for its calls).
    std::vector<std::shared_ptr<IDownSource>> StopSources;
    std::shared_ptr<IDownSource> StartSource;
    // Flush has an effect only together with SaveRow.
    bool SaveRow = false;
    bool Flush = false;
    bool SaveMap = false;
    std::optional<std::int64_t> SpeedLimit;
    fs::path Destination; // for file events
    // Files that could not be removed, passed to the owner's delete list.
    std::vector<fs::path> DeleteLater;
};

// A missing file name is taken from the destination. Finish is cleared, so Execute re-establishes
// whether the file is done. The destination folder is created at once.
TDownFile::TDownFile(TDownTask& task, IDownTaskOwner& owner, const TDownItemEx& item)
    : m_task(task), m_owner(owner), m_taskType(task.TaskType()), m_gameId(task.GameID()), m_item(item)
{
    if (m_item.FileName.empty())
        m_item.FileName = m_item.DestFileName.filename().string();
    m_item.Finish = 0;
    m_dataPath = DownDataFilePath(m_item.DestFileName, m_item.FileName, m_item.FileHash);
    std::error_code ec;
    // m_checkDestination holds only for a hashed file with no data file and an existing
    // destination. The first pass then checks the destination before anything is fetched.
    fs::create_directories(m_item.DestFileName.parent_path(), ec);
    // Killed between the move to the destination and the row's write: the destination,
    // when whole, is the finished file.
    m_checkDestination =
        !IsZeroHash(m_item.FileHash) && !fs::exists(m_dataPath, ec) && fs::is_regular_file(m_item.DestFileName, ec);
}

TDownFile::~TDownFile()
{
    // The source is taken out under the lock but stopped outside it, since stopping waits for the
    // source's calls, and those take m_lock.
    std::shared_ptr<IDownSource> source;
    {
        std::lock_guard guard(m_lock);
        source = std::move(m_source);
    }
    if (source)
        source->Stop();
    // Set before the join so that a running check stops reading early rather than hashing the
    // whole file.
    m_checkAbort = true;
    if (!m_checkThread.joinable())
        return;
    // The check's own thread can hold the last reference (through the task's events); it
    // is leaving the object anyway and cannot wait for itself.
    if (m_checkThread.get_id() == std::this_thread::get_id())
        m_checkThread.detach();
    else
        m_checkThread.join();
}

void TDownFile::EventLine(const std::string& line)
{
    std::lock_guard guard(m_logLock);
    // Newest line first. Once the log passes kMaxLogLines, the oldest line is dropped.
    m_eventLog.push_front(line);
    if (m_eventLog.size() > kMaxLogLines)
        m_eventLog.pop_back();
}

std::vector<std::string> TDownFile::EventLog() const
{
    std::lock_guard guard(m_logLock);
    // A copy is made under the lock, so the caller never sees the deque change.
    return {m_eventLog.begin(), m_eventLog.end()};
}

TDownItemEx TDownFile::Item() const
{
    std::lock_guard guard(m_lock);
    return m_item;
}

std::uint8_t TDownFile::State() const
{
    std::lock_guard guard(m_lock);
    return m_state;
}

std::uint8_t TDownFile::Reason() const
{
    std::lock_guard guard(m_lock);
    return m_reason;
}

int TDownFile::VerifyFailures() const
{
    std::lock_guard guard(m_lock);
    return m_verifyFailures;
}

fs::path TDownFile::DataFile() const
{
    std::lock_guard guard(m_lock);
    return m_dataPath;
}

std::int64_t TDownFile::FileSize() const
{
    std::lock_guard guard(m_lock);
    return m_item.FileSize;
}

std::vector<TBlockRun> TDownFile::MissingRuns() const
{
    std::lock_guard guard(m_lock);
    if (!m_map)
        return {};
    return m_map->MissingRuns();
}

// Runs with m_lock released, because several steps take it again: SaveMap, Item() and the source
// lookup. Sources are stopped first, so a replaced source is gone before its successor starts.
void TDownFile::Perform(TAfter& after)
{
    for (auto& source : after.StopSources)
        if (source)
            source->Stop();
    after.StopSources.clear();
    if (after.SaveMap)
        SaveMap();
    if (after.SaveRow)
    {
        // Item() copies the item as it is now, which can include changes made after the pass that
        // asked for the save.
        DownRows::UpdateFile(m_owner.Database(), Item());
        if (after.Flush)
            m_owner.Database().Flush();
    }
    if (after.SpeedLimit)
    {
        // The source of now, which may have been replaced meanwhile.
        std::shared_ptr<IDownSource> source;
        {
            std::lock_guard guard(m_lock);
            source = m_source;
        }
        if (source)
            source->SetSpeedLimit(*after.SpeedLimit);
    }
    if (after.StartSource)
        after.StartSource->Start();
    for (const auto& file : after.DeleteLater)
        m_owner.AddToDeleteList(file);
    // Destination was captured during the pass, so every event names the same path even if the
    // destination changed since.
    for (const TDownEventKind kind : after.Events)
        m_task.RaiseFileEvent(kind, after.Destination);
    if (after.DiskProblem)
        m_task.ReportDiskProblem(*after.DiskProblem);
    if (after.SetError)
        m_task.SetError(true);
}

// Fails when the free space of the folder is unknown, as well as when it is too small or the
// folder cannot be written.
bool TDownFile::DiskCheck(const fs::path& file, std::int64_t bytes) const
{
    const auto free = m_owner.FileSystem().FreeBytes(file.parent_path());
    return free && HasSpaceFor(*free, static_cast<std::uint64_t>(bytes)) && IsFolderWritable(file);
}

// Moves the file under DownPath/Backup, adding the game id for seed tasks. For example, base
// /data/down, game 42 and a.pak give /data/down/Backup/42/a.pak. It returns false when no base is
// set or the file already points there, so OpenData retries its disk check at most once.
bool TDownFile::ApplyBackupRule()
{
    const fs::path base = m_owner.DownPath();
    if (base.empty())
        return false;
    fs::path folder = base / "Backup";
    if (m_taskType == kTaskSeed)
        folder /= std::to_string(m_gameId);
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path dest = folder / m_item.FileName;
    if (dest == m_item.DestFileName)
        return false;
    m_item.DestFileName = dest;
    m_dataPath = DownDataFilePath(dest, m_item.FileName, m_item.FileHash);
    return true;
}

// Called with m_lock held and takes the Temp folder lock itself, so the two locks are always taken
// in that order.
bool TDownFile::OpenData(TAfter& after)
{
    const std::int64_t size = m_item.FileSize;
    std::unique_lock folders(TempFolderLock());
    // The backup folder is tried only when the first check fails, and then it must both move the
    // path and pass the check.
    if (!DiskCheck(m_dataPath, size) && (!ApplyBackupRule() || !DiskCheck(m_dataPath, size)))
    {
        m_reason = kReasonDiskFull;
        after.DiskProblem = m_item.DestFileName;
        return false;
    }
    after.SaveRow = true;
    std::error_code ec;
    fs::create_directories(m_dataPath.parent_path(), ec);
    // The saved map is judged against the data file as it was left, before pre-sizing.
    std::string why;
    // The map has to be read before open() creates the file and pre-sizing runs. Afterwards any
    // data file would have exactly size bytes, and a map left over from a lost data file would be
    // accepted.
    const std::vector<std::uint8_t> saved = LoadSavedBlockMap(DownMapFilePath(m_dataPath), m_dataPath, size, &why);
    // A first start has no map and is not worth a log line; every other refusal is logged.
    if (saved.empty() && why != "no saved map")
        QbLogFmt("TDownFile: %s starts from nothing: %s", m_dataPath.c_str(), why.c_str());
    TUniqueFd fd(::open(m_dataPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    // The folder lock is held until the data file exists, so the Temp folder cannot be removed
    // between create_directories and open.
    folders.unlock();
    if (fd.Get() < 0)
    {
        m_reason = kReasonDiskFull;
        after.DiskProblem = m_item.DestFileName;
        return false;
    }
    // Reserved now, so that a full disk shows when the file opens, not in mid-transfer.
    int error = m_owner.PreallocateFiles() ? ::posix_fallocate(fd.Get(), 0, static_cast<off_t>(size)) : EOPNOTSUPP;
    if (error == EOPNOTSUPP || error == EINVAL)
        error = ::ftruncate(fd.Get(), static_cast<off_t>(size)) == 0 ? 0 : errno;
    struct stat info
    {
    };
    // posix_fallocate never shrinks a file, so a longer leftover is cut down: 5000 bytes with a
    // size of 4000 is truncated to 4000.
    if (error == 0 && ::fstat(fd.Get(), &info) == 0 && info.st_size > size)
        error = ::ftruncate(fd.Get(), static_cast<off_t>(size)) == 0 ? 0 : errno;
    if (error != 0)
    {
        QbLogFmt("TDownFile: cannot reserve %lld bytes for %s: %s", static_cast<long long>(size), m_dataPath.c_str(),
                 std::strerror(error));
        m_reason = kReasonDiskFull;
        after.DiskProblem = m_dataPath;
        return false;
    }
    // RecvSize is taken from the map, so a resumed file reports the bytes it already holds.
    m_map.emplace(size);
    m_map->Apply(saved);
    m_item.RecvSize = m_map->PresentBytes();
    m_streamNext = 0;
    // A running digest is only possible when nothing is present yet, since it has to cover the
    // file from block 0 on.
    if (m_map->PresentCount() == 0)
        m_stream = std::make_unique<TMD5Stream>();
    else
        m_stream.reset(); // blocks from before: the check reads the file
    // Shared, so that SaveMap can fdatasync outside the lock while the descriptor stays open.
    m_data = std::make_shared<TUniqueFd>(std::move(fd));
    m_unsized = false;
    return true;
}

void TDownFile::CloseData()
{
    // Drops this object's reference. A SaveMap holding its own copy keeps the descriptor until it
    // returns.
    m_data.reset();
}

void TDownFile::RemoveDataFile()
{
    // Under the folder lock, so another file cannot create its data file in the folder while it is
    // removed.
    std::lock_guard folders(TempFolderLock());
    RemoveFile(m_dataPath);
    RemoveFile(m_dataPath.parent_path()); // the Temp folder, once nothing else is in it
}

std::shared_ptr<IDownSource> TDownFile::MakeSource()
{
    // Files without hash cannot be found by it; their address names them instead.
    const std::string id = IsZeroHash(m_item.FileHash) ? HashToText(MD5Buffer(m_item.Url.data(), m_item.Url.size()))
                                                       : HashToText(m_item.FileHash);
    // The source is given this object and calls back into it with blocks, the size and its end.
    return std::make_shared<THttpDownSource>(*this, m_owner.Downloader(), m_item.Url, id, m_owner.Clock());
}

// One pass of the owner. It returns true only once the file is finished, and false while it still
// has work, is held back or has failed.
bool TDownFile::Execute()
{
    // A check that has ended is joined here, outside the lock its end may still take.
    if (m_checkThread.joinable() && m_checkDone)
        m_checkThread.join();
    TAfter after;
    bool finish = false;
    {
        std::lock_guard guard(m_lock);
        after.Destination = m_item.DestFileName;
        // A check that is still finishing raises its events first: the file counts as
        // finished (and the task maybe as complete) only after them.
        if (m_checkThread.joinable())
            return false;
        if (m_item.Finish)
            return true;
        if (m_deleted)
            return false; // the file is gone
        if (m_state == kFileStopped || m_state == kFileVerifying || m_state == kFileDone || m_task.Error())
            return false;
        // The source that reported its end is released here, and a new one is made below unless
        // the file is complete.
        if (m_sourceEnded)
        {
            after.StopSources.push_back(std::move(m_source));
            m_sourceEnded = false;
        }
        if (m_checkDestination)
        {
            m_checkDestination = false;
            m_state = kFileVerifying;
            StartCheck(m_item.DestFileName, true, std::nullopt);
        }
        else
        {
            // A peer file with an address switches to HTTP once and keeps its blocks. A file with
            // no address cannot be fetched at all and fails the task.
            if (m_item.Method == kMethodPeer || m_item.Url.empty())
            {
                if (m_item.Url.empty())
                {
                    m_reason = kReasonNoSource;
                    after.SetError = true;
                }
                else if (!m_fallbackLogged)
                {
                    // No peer network yet: the file goes to its HTTP source at once, keeping its blocks.
                    m_fallbackLogged = true;
                    EventLine("p2p下载失败 使用http方式下载");
                    m_item.Method = kMethodHttp;
                    after.SaveRow = true;
                }
            }
            if (!after.SetError)
            {
                bool open = true;
                // FileSize 0 means the size is unknown. The data file is then opened by LearnSize
                // or WriteUnsized once the source reports something.
                if (m_item.FileSize > 0 && !m_data && !m_unsized)
                    open = OpenData(after);
                if (!open)
                {
                    m_state = kFileStopped;
                }
                else if (m_map && m_map->AllPresent())
                {
                    CompletionCheck(after);
                }
                else if (!m_source)
                {
                    // Only a waiting file becomes ready; a transferring one keeps its state.
                    if (m_state == kFileWaiting)
                        m_state = kFileReady;
                    QbLog().Log("**** Downfile Execute Add Http");
                    m_source = MakeSource();
                    // KiB to bytes: a limit of 512 becomes 524288.
                    if (m_speedLimitKiB > 0)
                        after.SpeedLimit = m_speedLimitKiB * 1024;
                    after.StartSource = m_source;
                }
                // A changed map is saved at most once per kMapSaveIntervalMs, which bounds the
                // fdatasync calls during a transfer.
                if (m_mapDirty && m_owner.Clock().NowMs() - m_lastMapSaveMs >= kMapSaveIntervalMs)
                    after.SaveMap = true;
            }
        }
        finish = m_item.Finish != 0;
    }
    Perform(after);
    return finish;
}

void TDownFile::Reset()
{
    std::lock_guard guard(m_lock);
    // Clears the hold set by a write failure, so SetRunning may restart the file.
    m_held = false;
    if (m_state == kFileWaiting || m_state == kFileStopped)
        m_state = kFileWaiting;
}

void TDownFile::SetRunning()
{
    std::lock_guard guard(m_lock);
    // A file held after a write failure stays stopped until Reset.
    if (m_held)
        return;
    if (m_state == kFileWaiting || m_state == kFileReady || m_state == kFileStopped)
        m_state = kFileTransferring;
}

void TDownFile::Stop()
{
    TAfter after;
    {
        std::lock_guard guard(m_lock);
        // Relies on the numeric order of the state constants: only states from kFileWaiting to
        // kFileTransferring are stopped.
        if (m_state < kFileWaiting || m_state > kFileTransferring)
            return;
        QbLog().Log("**** DownFile Stop");
        EventLine("停止下载");
        m_state = kFileStopped;
        after.StopSources.push_back(std::move(m_source));
        m_sourceEnded = false;
        after.SaveMap = true;
        // Only a file with a database row (ID 1 or more) is written back.
        after.SaveRow = m_item.ID >= 1;
    }
    Perform(after);
}

void TDownFile::Remove()
{
    std::shared_ptr<IDownSource> source;
    {
        std::lock_guard guard(m_lock);
        source = std::move(m_source);
    }
    if (source)
        source->Stop();
    // m_saveLock comes before m_lock, the same order as in SaveMap and FinishCheck, so a save in
    // progress ends before the map file is removed and none starts after.
    std::lock_guard saving(m_saveLock);
    std::lock_guard guard(m_lock);
    RemoveFile(DownMapFilePath(m_dataPath));
    // The check thread is still reading the data file. m_deleted makes RunCheck or FinishCheck
    // close and remove it when the check ends.
    if (m_state == kFileVerifying)
    {
        // The check reads the data file: it is deleted when the check ends.
        m_deleted = true;
        return;
    }
    m_deleted = true;
    m_state = kFileStopped;
    CloseData();
    RemoveDataFile();
}

void TDownFile::SetSpeedLimit(std::int64_t kiloBytesPerSecond)
{
    TAfter after;
    {
        std::lock_guard guard(m_lock);
        // Stored in KiB and applied to the next source Execute makes, or to the current one right
        // away.
        m_speedLimitKiB = kiloBytesPerSecond;
        if (m_source)
            after.SpeedLimit = kiloBytesPerSecond * 1024;
    }
    Perform(after);
}

void TDownFile::SaveMap()
{
    // Holding m_saveLock across the disk work keeps Remove and FinishCheck from deleting the map
    // between the snapshot and the write.
    std::lock_guard saving(m_saveLock);
    std::shared_ptr<TUniqueFd> data;
    std::vector<std::uint8_t> bytes;
    fs::path mapFile;
    {
        std::lock_guard guard(m_lock);
        if (!m_map || m_deleted || m_item.Finish)
            return;
        bytes = m_map->Bytes();
        data = m_data;
        mapFile = DownMapFilePath(m_dataPath);
        // Cleared at the snapshot, so blocks marked during the write set it again and are saved by
        // a later pass.
        m_mapDirty = false;
        m_lastMapSaveMs = m_owner.Clock().NowMs();
    }
    // The map may only claim what is on disk: the data first.
    if (data && ::fdatasync(data->Get()) != 0)
    {
        QbLogFmt("TDownFile: cannot flush %s: %s", mapFile.c_str(), std::strerror(errno));
        return;
    }
    std::string error;
    if (!WriteFileAtomic(mapFile, EncodeBlockMapFile(bytes), &error))
        QbLogFmt("TDownFile: cannot save the map %s: %s", mapFile.c_str(), error.c_str());
}

TBlockResult TDownFile::OnBlockData(IDownSource& source, std::int64_t index, std::string_view bytes)
{
    // A single block is a run of one.
    return OnBlocks(source, index, bytes);
}

TBlockResult TDownFile::OnBlocks(IDownSource& source, std::int64_t first, std::string_view bytes)
{
    (void)source;
    TAfter after;
    TBlockResult result = TBlockResult::Accepted;
    std::int64_t accepted = 0;
    {
        std::lock_guard guard(m_lock);
        // Blocks are taken only while the file is ready or transferring with an open, sized data
        // file; otherwise the source learns they were ignored.
        if (!m_map || !m_data || (m_state != kFileReady && m_state != kFileTransferring))
            return TBlockResult::Ignored;
        // A source names the blocks and brings their bytes: both are checked before anything
        // is written. Only the file's last block may be short.
        const auto size = static_cast<std::int64_t>(bytes.size());
        const bool inFile = first >= 0 && first < m_map->Count() && size > 0;
        const std::int64_t end = inFile ? first * kDownBlockSize + size : 0;
        // For FileSize 2500 (3 blocks, the last 452 bytes), 452 bytes at block 2 end at 2500 and
        // fit. 1024 bytes at block 2 end at 3072 and are refused, and 1000 bytes at block 0 are
        // refused because a short piece must end the file.
        if (!inFile || (size % kDownBlockSize != 0 ? end != m_item.FileSize : end > m_item.FileSize))
        {
            QbLogFmt("TDownFile: %lld bytes at block %lld do not fit %s", static_cast<long long>(size),
                     static_cast<long long>(first), m_item.FileName.c_str());
            return TBlockResult::Refused;
        }
        // Rounded up: 1476 bytes at block 1 cover blocks 1 and 2.
        const std::int64_t count = BlockCount(size);
        // The digest follows the blocks while they come in order from the first on; then
        // the check needs not read the file again.
        bool inOrder = m_stream && first == m_streamNext;
        bool failed = false;
        for (std::int64_t k = 0; k < count && !failed;)
        {
            if (m_map->IsPresent(first + k))
            {
                ++m_duplicates;
                // A block already present is not rewritten, and its presence ends the running
                // digest, so the check reads the file instead.
                inOrder = false;
                ++k;
                continue;
            }
            // A run of missing blocks goes to disk in one write.
            std::int64_t j = k + 1;
            while (j < count && !m_map->IsPresent(first + j))
                ++j;
            const std::int64_t offset = k * kDownBlockSize;
            // min() cuts the last run at the short final block.
            const std::int64_t length = std::min(j * kDownBlockSize, size) - offset;
            if (!WriteAll(m_data->Get(), bytes.data() + offset, static_cast<std::size_t>(length),
                          (first + k) * kDownBlockSize))
            {
                failed = true;
                break;
            }
            // Blocks are marked only after their write succeeded, so a failure leaves them
            // missing.
            for (std::int64_t i = k; i < j; ++i)
                m_map->MarkPresent(first + i);
            accepted += length;
            k = j;
        }
        if (inOrder && !failed)
        {
            // The whole buffer goes into the digest only when every block in it was new and
            // followed the last one digested.
            m_stream->Update(bytes.data(), bytes.size());
            m_streamNext += count;
        }
        else
        {
            // Once dropped, the digest does not come back for this data file, and the completion
            // check reads the file.
            m_stream.reset();
        }
        if (accepted > 0)
        {
            m_state = kFileTransferring;
            m_item.RecvSize = m_map->PresentBytes();
            m_mapDirty = true;
        }
        if (failed)
        {
            // The blocks stay missing; what is on disk is kept and the disk reported.
            QbLogFmt("TDownFile: cannot write %s: %s", m_dataPath.c_str(), std::strerror(errno));
            m_state = kFileStopped;
            // The hold keeps SetRunning from restarting the file until Reset.
            m_held = true;
            m_reason = kReasonDiskFull;
            after.DiskProblem = m_dataPath;
            after.SaveMap = true;
            after.SaveRow = m_item.ID >= 1;
            // The source stops on WriteFailed; the next Execute releases it, and OnSourceEnded
            // sees the stopped state and reports no HTTP failure.
            m_sourceEnded = true; // it ends itself on this answer; the next pass frees it
            result = TBlockResult::WriteFailed;
        }
        else if (accepted == 0)
        {
            result = TBlockResult::Duplicate;
        }
    }
    // Counted outside the lock, only for bytes that reached disk.
    if (accepted > 0)
        m_owner.AddReceivedBytes(accepted);
    // Normal blocks leave saving to Execute's interval; only a write failure saves the map and row
    // at once.
    if (result == TBlockResult::WriteFailed)
        Perform(after);
    return result;
}

// A known size that differs, or one whose map already exists, is only compared. A known, equal
// size without a map opens the data file now.
bool TDownFile::LearnSize(std::int64_t size)
{
    TAfter after;
    bool ok = false;
    {
        std::lock_guard guard(m_lock);
        if (m_deleted)
            return false;
        if (m_item.FileSize > 0 && (m_item.FileSize != size || m_map))
            return m_item.FileSize == size;
        const bool known = m_item.FileSize > 0;
        m_item.FileSize = size;
        ok = OpenData(after);
        if (!ok)
        {
            // On failure a size that was known is kept (here it equals size); an unknown one goes
            // back to 0.
            m_item.FileSize = known ? size : 0;
            m_state = kFileStopped;
        }
        after.SaveRow = after.Flush = m_item.ID >= 1;
    }
    Perform(after);
    return ok;
}

// Used while the size is unknown. The first write truncates any leftover data file, and RecvSize
// follows the end of the latest write.
bool TDownFile::WriteUnsized(std::int64_t offset, const char* data, std::size_t length)
{
    TAfter after;
    {
        std::lock_guard guard(m_lock);
        if (m_item.FileSize > 0 || m_deleted)
            return false;
        if (!m_data)
        {
            // m_lock, then the Temp folder lock, as in OpenData.
            std::lock_guard folders(TempFolderLock());
            std::error_code ec;
            fs::create_directories(m_dataPath.parent_path(), ec);
            TUniqueFd fd(::open(m_dataPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
            if (fd.Get() < 0)
                return false;
            m_data = std::make_shared<TUniqueFd>(std::move(fd));
            m_unsized = true;
        }
        if (WriteAll(m_data->Get(), data, length, offset))
        {
            m_item.RecvSize = offset + static_cast<std::int64_t>(length);
            after.Destination = m_item.DestFileName;
        }
        else
        {
            m_reason = kReasonDiskFull;
            m_state = kFileStopped;
            m_held = true;
            after.DiskProblem = m_dataPath;
        }
    }
    if (after.DiskProblem)
    {
        Perform(after);
        return false;
    }
    // The owner counts only bytes that were written.
    m_owner.AddReceivedBytes(static_cast<std::int64_t>(length));
    return true;
}

// Turns an unsized download into a sized one with every block present. With no digest, the next
// pass's completion check reads the file.
bool TDownFile::FinishUnsized(std::int64_t size)
{
    TAfter after;
    {
        std::lock_guard guard(m_lock);
        if (!m_unsized || !m_data || size <= 0)
            return false;
        m_item.FileSize = size;
        m_map.emplace(size);
        m_map->MarkAllPresent();
        m_item.RecvSize = size;
        m_unsized = false;
        m_stream.reset();
        after.SaveRow = after.Flush = m_item.ID >= 1;
        after.SaveMap = true;
    }
    Perform(after);
    return true;
}

void TDownFile::OnSourceEnded(IDownSource& source, bool failed, bool disk, const std::string& why)
{
    TAfter after;
    {
        std::lock_guard guard(m_lock);
        // Ignores a source that has already been replaced.
        if (m_source.get() != &source)
            return;
        m_sourceEnded = true;
        after.SaveMap = true;
        // A source stopped by the file ends with failed set, which must not count as an HTTP
        // failure.
        if (m_state == kFileStopped)
            failed = false; // the file stopped it (a write failure has been reported)
        if (failed)
        {
            QbLogFmt("****File httpDownFailed %s: %s", m_item.FileName.c_str(), why.c_str());
            EventLine("HTTP下载失败: " + why);
            if (disk)
            {
                m_reason = kReasonDiskFull;
                after.DiskProblem = m_dataPath;
            }
            else
            {
                m_reason = kReasonHttpFailed;
                after.SetError = true;
            }
        }
        else
        {
            QbLog().Log("****File httpDownfinish");
        }
    }
    Perform(after);
    // Woken after Perform, without the lock held.
    m_owner.Wake(); // the next pass checks the file or hands on the failure
}

void TDownFile::CompletionCheck(TAfter& after)
{
    // Keeps a second check from starting while one runs or after success.
    if (m_state == kFileVerifying || m_state == kFileDone)
        return;
    after.StopSources.push_back(std::move(m_source));
    m_sourceEnded = false;
    // Without a hash, nothing is verified and the data file is moved into place directly.
    if (IsZeroHash(m_item.FileHash))
    {
        // Nothing to check against: the file is taken as it came.
        m_state = kFileDone;
        if (SaveToDestination(after))
        {
            m_item.Finish = 1;
            after.Events.push_back(TDownEventKind::FileCompleted);
        }
        return;
    }
    m_state = kFileVerifying;
    after.SaveMap = true;
    if (m_taskType == kTaskGame)
        after.Events.push_back(TDownEventKind::VerifyBegin);
    EventLine("文件传输完成，正在进行文件校验...");
    std::optional<TFileHash> streamed;
    // The running digest counts only when it covered every block, meaning m_streamNext equals the
    // block count.
    if (m_stream && m_streamNext == m_map->Count())
        streamed = m_stream->Digest();
    m_stream.reset();
    StartCheck(m_dataPath, false, streamed);
}

void TDownFile::StartCheck(const fs::path& file, bool destination, std::optional<TFileHash> streamed)
{
    // Called with m_lock held. The thread takes m_lock only when it finishes, so it waits until
    // the caller releases it.
    m_checkAbort = false;
    m_checkDone = false;
    m_checkThread = std::thread([this, file, destination, streamed] { RunCheck(file, destination, streamed); });
}

void TDownFile::RunCheck(fs::path file, bool destination, std::optional<TFileHash> streamed)
{
    // The owner's next pass joins the check and takes the file on: it is woken once the
    // thread has nothing left to do, never before.
    struct TDone
    {
        std::atomic<bool>& Flag;
        IDownTaskOwner& Owner;
        ~TDone()
        {
            Flag = true;
            Owner.Wake();
        }
    } done{m_checkDone, m_owner};
    SetThreadName("DOWNObject.THashThread");
    LowerThreadPriority();
    TMD5Options options;
    options.Abort = &m_checkAbort;
    // MD5File gets the abort flag through options, so the destructor can cut a long read short.
    const TFileHash hash = streamed ? *streamed : MD5File(file, options);
    if (m_checkAbort)
    {
        // The file object is going away. A removed file loses its data; any other is
        // checked again by a later start.
        std::lock_guard guard(m_lock);
        // An aborted destination check leaves the destination alone; only the data file of a
        // removed file is deleted.
        if (m_deleted && !destination)
        {
            CloseData();
            EventLine("文件已经被删除了");
            RemoveDataFile();
        }
        return;
    }
    TAfter after;
    // False means the file was removed during the check and nothing is left to perform.
    if (!FinishCheck(file, destination, hash, after))
        return;
    QbLog().Log("CheckFileHash LeaveCriticalSection");
    Perform(after);
}

bool TDownFile::FinishCheck(const fs::path& file, bool destination, const TFileHash& hash, TAfter& after)
{
    {
        // m_saveLock before m_lock, as in Remove, so no map save interleaves with the removals
        // below.
        std::lock_guard saving(m_saveLock);
        std::lock_guard guard(m_lock);
        after.Destination = m_item.DestFileName;
        const bool match = hash == m_item.FileHash;
        if (destination)
        {
            if (match)
            {
                m_item.Finish = 1;
                // Sizes come from the destination as found on disk.
                m_item.RecvSize = m_item.FileSize = static_cast<std::int64_t>(GetFileSize(file));
                m_state = kFileDone;
                after.Events.push_back(TDownEventKind::FileCompleted);
                after.SaveRow = after.Flush = m_item.ID >= 1;
            }
            else
            {
                // A destination that does not match is fetched anew, and on completion the new
                // file replaces it.
                m_state = kFileWaiting; // fetched as if it were not there
            }
        }
        else
        {
            // The data file is closed before it is moved or removed.
            CloseData();
            if (m_deleted)
            {
                EventLine("文件已经被删除了");
                RemoveDataFile();
                return false;
            }
            if (match)
            {
                m_state = kFileDone;
                EventLine("****文件校验成功！");
                if (SaveToDestination(after))
                {
                    m_item.Finish = 1;
                    if (m_taskType == kTaskGame)
                        after.Events.push_back(TDownEventKind::VerifyOk);
                    after.Events.push_back(TDownEventKind::FileCompleted);
                }
                after.SaveRow = after.Flush = m_item.ID >= 1;
            }
            else
            {
                EventLine(
                    FormatText("文件校验失败 %s <> %s", HashToText(hash).c_str(), HashToText(m_item.FileHash).c_str()));
                ++m_verifyFailures;
                m_reason = kReasonHashFailed;
                if (m_taskType == kTaskGame)
                    after.Events.push_back(TDownEventKind::VerifyFailed);
                // Everything of it is fetched again, once.
                m_item.FileSize = 0;
                m_item.RecvSize = 0;
                m_map.reset();
                m_stream.reset();
                RemoveFile(DownMapFilePath(m_dataPath));
                RemoveDataFile();
                m_state = kFileReady;
                // m_verifyFailures counts over this object's life: the second failed check fails
                // the task.
                if (m_verifyFailures >= 2)
                    after.SetError = true;
                after.SaveRow = after.Flush = m_item.ID >= 1;
            }
        }
    }
    return true;
}

// Called with m_lock held.
bool TDownFile::SaveToDestination(TAfter& after)
{
    const fs::path& dest = m_item.DestFileName;
    std::error_code ec;
    fs::create_directories(dest.parent_path(), ec);
    // Renamed over the old copy: the destination is whole at every moment.
    fs::rename(m_dataPath, dest, ec);
    if (ec)
    {
        ec.clear();
        const fs::path temp = dest.parent_path() / TempNameFor(dest.filename().string());
        fs::copy_file(m_dataPath, temp, ec);
        if (!ec)
            fs::rename(temp, dest, ec);
        if (ec)
        {
            RemoveFile(temp);
            QbLogFmt("TDownFile: cannot save %s: %s", dest.c_str(), ec.message().c_str());
            m_reason = kReasonDiskFull;
            after.DiskProblem = dest;
            return false;
        }
        // A data file that cannot be removed now is left to the owner's delete list.
        if (!fs::remove(m_dataPath, ec))
            after.DeleteLater.push_back(m_dataPath);
    }
    // The map goes only once the file is at its destination.
    RemoveFile(DownMapFilePath(m_dataPath));
    {
        std::lock_guard folders(TempFolderLock());
        // Removed only once it is empty; other files' data files keep it.
        RemoveFile(m_dataPath.parent_path()); // the Temp folder, when empty
    }
    EventLine(FormatText("文件保存成功 %s", dest.c_str()));
    return true;
}
