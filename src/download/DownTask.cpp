/*
 * Runs one download task over its ordered list of files. Each entry pairs the stored item with a
 * TDownFile that Execute creates when needed, with at most kFilesAtOnce running per pass. Methods
 * copy what they need under the task's lock, then call the files, the owner and the database
 * outside it, so a file's lock is never taken while the task's is held. Execute folds each file's
 * item back into its entry, marks and releases finished files, flushes the database and decides
 * completion; a seed task whose single file has arrived is expanded into the files it lists.
 * Start, Stop, Postpone, Resume and Remove set the task's state under its lock and then reset,
 * stop or remove the files.
 */
#include "download/DownTask.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "common/ClientVersion.h"
#include "common/Clock.h"
#include "common/FileOps.h"
#include "common/GlobalFunc.h"
#include "common/QbLog.h"
#include "data/QbDatabase.h"
#include "download/DownBlockMap.h"
#include "download/DownFile.h"
#include "download/SeedFileParser.h"

namespace fs = std::filesystem;

namespace
{
// When this file exists in the owner's config folder, every file of the task goes by HTTP,
// including files a seed adds later.
constexpr const char* kHttpOnlyFile = "_HttpOnly.txt";

std::int32_t NewId(TQbDatabase& db, const char* table)
{
    // The new ID is narrowed to 32 bits to fit the ID fields of tasks and items.
    return static_cast<std::int32_t>(db.GetTableNewId(table));
}

// Up to the block's limit of characters (UTF-8 sequences kept whole).
std::string ClipName(const std::string& name)
{
    std::size_t chars = 0;
    for (std::size_t i = 0; i < name.size(); ++i)
    {
        // A byte whose top bits are 10 continues a character; every other byte starts one. The cut
        // falls at the start of the first character past the limit, so no sequence is split: with
        // a limit of 2, "aéb" is cut before 'b', keeping 3 bytes.
        if ((static_cast<unsigned char>(name[i]) & 0xC0) != 0x80 && ++chars > TDownEventBlock::kMaxTaskNameChars)
            return name.substr(0, i);
    }
    return name;
}
} // namespace

TDownTask::TDownTask(IDownTaskOwner& owner, TDownTaskParams params)
    : m_owner(owner),
      m_id(params.ID),
      m_gameId(params.GameID),
      m_taskType(params.TaskType),
      m_taskName(params.TaskName),
      m_gameType(params.GameType),
      m_httpOnly(
          [&]
          {
              // With an error_code, exists reports false instead of throwing, so an unreadable
              // folder counts as the switch being off.
              std::error_code ec;
              return fs::exists(owner.ConfigFolder() / kHttpOnlyFile, ec);
          }())
{
    TQbDatabase& db = m_owner.Database();
    bool store = false;
    // A task without a stored ID gets a fresh one. The params copy is updated first, so the queued
    // row carries that ID.
    if (m_id < 1)
    {
        m_id = NewId(db, "DownTasks");
        params.ID = m_id;
        DownRows::InsertTask(db, params);
        store = true;
    }
    for (auto& item : params.Items)
    {
        // Every item is tied to this task's ID, whatever TaskID it came with.
        item.TaskID = m_id;
        // Decided before the file exists: HTTP only by the operator's switch, or for a file
        // without hash that has an address.
        if (m_httpOnly || (IsZeroHash(item.FileHash) && !item.Url.empty()))
            item.Method = kMethodHttp;
        // Items loaded from the database already have IDs and are not inserted again.
        if (item.ID < 1)
        {
            item.ID = NewId(db, "DownFiles");
            DownRows::InsertFile(db, item);
            store = true;
        }
        m_entries.push_back({item, nullptr});
    }
    m_tickMs = m_owner.Clock().NowMs();
    if (store)
        db.Flush(); // a crash from here on never forgets the task
}

TDownTask::~TDownTask()
{
    // The files are moved out under the lock and destroyed after it, so stopping their sources and
    // joining their checks happen without the task's lock.
    std::vector<std::shared_ptr<TDownFile>> files;
    {
        std::lock_guard guard(m_lock);
        for (auto& entry : m_entries)
            if (entry.File)
                files.push_back(std::move(entry.File));
    }
    files.clear(); // each stops its source and joins its check
}

std::uint8_t TDownTask::State() const
{
    std::lock_guard guard(m_lock);
    return m_state;
}

bool TDownTask::RestartDue() const
{
    std::lock_guard guard(m_lock);
    // True only for a task in error whose restart time, set by SetError to kErrorRestartMs ahead,
    // has been reached.
    return m_error && m_owner.Clock().NowMs() >= m_tickMs;
}

std::vector<TDownItemEx> TDownTask::Items() const
{
    std::vector<std::pair<std::size_t, std::shared_ptr<TDownFile>>> files;
    std::vector<TDownItemEx> items;
    {
        std::lock_guard guard(m_lock);
        for (std::size_t i = 0; i < m_entries.size(); ++i)
        {
            items.push_back(m_entries[i].Item);
            if (m_entries[i].File)
                files.emplace_back(i, m_entries[i].File);
        }
    }
    for (const auto& [index, file] : files)
    {
        // A live file's item is newer than the entry's copy, but Finish is kept from the entry,
        // because Execute is what decides Finish on entries.
        TDownItemEx live = file->Item();
        live.Finish = items[index].Finish;
        items[index] = std::move(live);
    }
    return items;
}

std::vector<std::string> TDownTask::FileEventLog(std::size_t index) const
{
    std::shared_ptr<TDownFile> file;
    {
        std::lock_guard guard(m_lock);
        if (index < m_entries.size())
            file = m_entries[index].File;
    }
    return file ? file->EventLog() : std::vector<std::string>();
}

std::uint8_t TDownTask::FileReason(std::size_t index) const
{
    std::shared_ptr<TDownFile> file;
    {
        std::lock_guard guard(m_lock);
        if (index < m_entries.size())
            file = m_entries[index].File;
    }
    return file ? file->Reason() : 0;
}

TDownEventBlock TDownTask::EventBlock() const
{
    // Items takes the task's lock itself and calls the files, so it runs before this guard is
    // taken.
    const std::vector<TDownItemEx> items = Items();
    TDownEventBlock block;
    std::lock_guard guard(m_lock);
    block.TaskID = m_id;
    block.GameID = m_gameId.load();
    block.TaskType = m_taskType;
    block.GameType = m_gameType;
    block.FileCount = static_cast<std::int32_t>(items.size());
    block.PostponeReason = m_postponeReason;
    block.TaskName = ClipName(m_taskName);
    for (const auto& item : items)
        block.DestFileNames.push_back(item.DestFileName);
    return block;
}

void TDownTask::RaiseFileEvent(TDownEventKind kind, const fs::path& destFileName)
{
    TDownTaskEvent event;
    event.Kind = kind;
    // A completed file's event carries only the IDs, the type and that one destination. Every
    // other kind carries the full block built by EventBlock.
    if (kind == TDownEventKind::FileCompleted)
    {
        std::lock_guard guard(m_lock);
        event.Block.TaskID = m_id;
        event.Block.GameID = m_gameId.load();
        event.Block.TaskType = m_taskType;
        event.Block.DestFileNames.push_back(destFileName);
    }
    else
    {
        event.Block = EventBlock();
    }
    // The event is raised after the lock is released.
    m_owner.OnTaskEvent(event);
}

bool TDownTask::Execute()
{
    // A task in error stops its files and does no transfer work in this pass.
    if (m_error)
    {
        Stop();
        return false;
    }
    std::vector<std::pair<std::size_t, std::shared_ptr<TDownFile>>> running;
    {
        std::lock_guard guard(m_lock);
        if (m_state != kTaskRunning)
            return false; // stopped or removed meanwhile
        // Entries are taken in order, and at most kFilesAtOnce of them, so later files wait until
        // earlier ones finish. A finished entry whose destination still exists is skipped and does
        // not count toward that limit.
        for (std::size_t i = 0; i < m_entries.size() && running.size() < kFilesAtOnce; ++i)
        {
            TEntry& entry = m_entries[i];
            std::error_code ec;
            if (entry.Item.Finish && fs::exists(entry.Item.DestFileName, ec))
                continue;
            // A finished entry whose destination has vanished is fetched again: Finish is cleared,
            // and it runs like any other file.
            entry.Item.Finish = 0;
            if (!entry.File)
            {
                entry.File = std::make_shared<TDownFile>(*this, m_owner, entry.Item);
                // A new file starts at the task's share; SetSpeedLimit shares it out again.
                if (m_speedLimitKiB > 0)
                {
                    // The share divides the limit by the unfinished entries, clamped to
                    // 1..kFilesAtOnce. This entry counts, since its Finish was just cleared. With
                    // 1000 KiB/s, 5 open entries and kFilesAtOnce at 3, the new file gets 1000/3 =
                    // 333 KiB/s.
                    const auto open = std::count_if(m_entries.begin(), m_entries.end(),
                                                    [](const TEntry& e) { return !e.Item.Finish; });
                    const std::int64_t sharing = std::clamp<std::int64_t>(open, 1, kFilesAtOnce);
                    entry.File->SetSpeedLimit(std::max<std::int64_t>(1, m_speedLimitKiB / sharing));
                }
            }
            // SetRunning is called on every taken file on every pass, not only on new ones.
            entry.File->SetRunning();
            running.emplace_back(i, entry.File);
        }
    }
    // The files run outside the task's lock: they call the owner and the downloader.
    std::vector<std::shared_ptr<TDownFile>> finished;
    bool inProgress = false;
    for (const auto& [index, file] : running)
    {
        if (file->Execute())
            finished.push_back(file);
        else
            inProgress = true;
    }
    bool completed = false;
    bool expand = false;
    bool seedUnusable = false;
    std::vector<std::shared_ptr<TDownFile>> released;
    {
        std::lock_guard guard(m_lock);
        for (auto& entry : m_entries)
        {
            if (!entry.File)
                continue;
            // The entry takes the file's current item, with sizes, received bytes and destination
            // as the file now has them.
            entry.Item = entry.File->Item();
            if (std::find(finished.begin(), finished.end(), entry.File) != finished.end())
            {
                entry.Item.Finish = 1;
                // A finished file loses its TDownFile here; released destroys it only after the
                // lock is released.
                released.push_back(std::move(entry.File));
            }
            else
            {
                // A file counts as finished once its Execute says so, after its check has
                // told its events; the task must not pass over it before.
                entry.Item.Finish = 0;
            }
        }
        // Completion is judged only when no file is still in progress and the task is not in
        // error.
        if (!inProgress && !m_error)
        {
            // A seed task with fewer than 2 entries holds only its seed file. Once that file is
            // finished and on disk, the first such pass expands it; any later pass finds
            // m_seedParsed set and marks the task unusable.
            if (m_taskType == kTaskSeed && m_entries.size() < 2)
            {
                std::error_code ec;
                const bool seedThere =
                    m_entries.size() == 1 && m_entries[0].Item.Finish && fs::exists(m_entries[0].Item.DestFileName, ec);
                expand = seedThere && !m_seedParsed;
                // A seed that gave no files stays in error; it is not read again.
                seedUnusable = seedThere && m_seedParsed;
            }
            else if (std::all_of(m_entries.begin(), m_entries.end(), [](const TEntry& e) { return e.Item.Finish; }))
            {
                // Only the first files run at once: those that ended in this pass may leave
                // others that have not started yet.
                m_state = kTaskCompleted;
                completed = true;
            }
        }
    }
    released.clear(); // joined outside the lock
    if (!finished.empty())
        m_owner.Database().Flush(); // a finished file is never forgotten
    // A file that ended makes room for the next one: it starts with the next pass, now
    // rather than at the next tick.
    if (!finished.empty() && !completed)
        m_owner.Wake();
    // ExpandSeed and SetError take the task's lock themselves, so both run after it is released.
    if (expand)
        ExpandSeed();
    if (seedUnusable)
        SetError(true);
    if (completed)
        QbLog().Log("***Task Completion");
    // UpdateStats recomputes at most once a second.
    UpdateStats();
    return completed;
}

void TDownTask::ExpandSeed()
{
    fs::path seed;
    {
        std::lock_guard guard(m_lock);
        if (m_seedParsed)
            return;
        m_seedParsed = true; // read once: a seed without files never becomes one by reading again
        // The seed is the destination of the first entry.
        seed = m_entries[0].Item.DestFileName;
    }
    TSeedFileParser parser(seed);
    const std::size_t count = parser.FileCount();
    const std::string base = m_owner.ApiServerBase();
    std::vector<TDownItemEx> items;
    std::set<TFileHash> seen;
    std::string problem;
    for (std::size_t k = 0; k < count; ++k)
    {
        const TSeedFileItem& entry = *parser.Items(k);
        if (!seen.insert(entry.Hash).second)
            continue; // one file, fetched once
        const std::string hashText = HashToText(entry.Hash);
        TDownItemEx item;
        // FileOrder counts only the files kept, so skipped duplicates leave no gaps in 1..N.
        item.FileOrder = static_cast<std::int32_t>(items.size() + 1);
        item.TaskID = m_id;
        item.FileName = hashText + ".qb";
        item.InetSize = entry.FileSize;
        item.FileHash = entry.Hash;
        // An address is built only when the owner has an API base; a file with a zero hash then
        // needs that address.
        if (!base.empty())
            item.Url = base + FormatText("api/game/DownBigGame.aspx?id=%lld&hash=%s&isseed=%d&ClientVer=%d",
                                         static_cast<long long>(m_gameId.load()), hashText.c_str(), 0, kClientVersion);
        if (IsZeroHash(entry.Hash))
        {
            if (item.Url.empty())
            {
                problem = "a file without hash and without address";
                // One unusable file stops the whole expansion, so no file of the seed is added.
                break;
            }
            item.Method = kMethodHttp;
        }
        // A file the owner already holds under this hash is adopted as finished at the path found,
        // with its size read from disk. A zero hash is never looked up.
        if (const auto located = IsZeroHash(entry.Hash) ? std::nullopt : m_owner.LocateFile(entry.Hash))
        {
            item.DestFileName = *located;
            item.RecvSize = static_cast<std::int64_t>(GetFileSize(*located));
            item.FileSize = item.RecvSize;
            item.Finish = 1;
        }
        else
        {
            // Every other file goes beside the seed, under its hash-based name.
            item.DestFileName = seed.parent_path() / item.FileName;
        }
        items.push_back(std::move(item));
    }
    if (count == 0)
        problem = "it lists no files";
    // On any problem no row is queued and no entry is added. m_seedParsed is already set, so later
    // passes mark the task unusable instead of reading the seed again.
    if (!problem.empty())
    {
        QbLogFmt("TDownTask %d: the seed file %s cannot be used: %s", m_id, seed.c_str(), problem.c_str());
        SetError(true);
        return;
    }
    TQbDatabase& db = m_owner.Database();
    {
        std::lock_guard guard(m_lock);
        for (auto& item : items)
        {
            // IDs are assigned and rows queued in one go under the lock. The HTTP-only switch is
            // applied here because the constructor never saw these items.
            item.ID = NewId(db, "DownFiles");
            if (m_httpOnly)
                item.Method = kMethodHttp;
            DownRows::InsertFile(db, item);
            m_entries.push_back({item, nullptr});
        }
    }
    db.Flush();
    // The seed's parts start with the next pass, now rather than at the next tick.
    m_owner.Wake();
}

std::vector<std::shared_ptr<TDownFile>> TDownTask::FilesLocked(bool unfinishedOnly) const
{
    std::vector<std::shared_ptr<TDownFile>> files;
    // Called with the task's lock held; unfinishedOnly leaves out entries whose Finish is set.
    for (const auto& entry : m_entries)
        if (entry.File && !(unfinishedOnly && entry.Item.Finish))
            files.push_back(entry.File);
    return files;
}

void TDownTask::Start()
{
    std::vector<std::shared_ptr<TDownFile>> files;
    {
        std::lock_guard guard(m_lock);
        // Only a waiting, stopped or new task starts; starting also clears its error.
        if (m_state != kTaskWaiting && m_state != kTaskStopped && m_state != kTaskNew)
            return;
        m_state = kTaskRunning;
        m_error = false;
        m_tickMs = m_owner.Clock().NowMs();
        files = FilesLocked(false);
    }
    for (const auto& file : files)
        file->Reset();
}

void TDownTask::Stop()
{
    std::vector<std::shared_ptr<TDownFile>> files;
    {
        std::lock_guard guard(m_lock);
        // A state numbered above kTaskRunning is left as it is.
        if (m_state > kTaskRunning)
            return;
        QbLog().Log("****task Stop");
        m_state = kTaskStopped;
        // Finished files are not stopped.
        files = FilesLocked(true);
    }
    for (const auto& file : files)
        file->Stop();
}

void TDownTask::Postpone(std::uint8_t reason, std::int64_t delayMs)
{
    std::vector<std::shared_ptr<TDownFile>> files;
    {
        std::lock_guard guard(m_lock);
        // The reason is recorded even when the task is not running, so later event blocks show it.
        m_postponeReason = reason;
        if (m_state != kTaskRunning)
            return;
        m_state = kTaskWaiting;
        m_tickMs = m_owner.Clock().NowMs() + delayMs;
        files = FilesLocked(true);
    }
    for (const auto& file : files)
        file->Stop();
}

bool TDownTask::Resume(bool force)
{
    std::vector<std::shared_ptr<TDownFile>> files;
    {
        std::lock_guard guard(m_lock);
        // A waiting task resumes when forced, when its reason is kPostponeKeepWaiting, or once the
        // delay set by Postpone has run out.
        if (m_state != kTaskWaiting ||
            !(force || m_postponeReason == kPostponeKeepWaiting || m_owner.Clock().NowMs() >= m_tickMs))
            return false;
        m_state = kTaskRunning;
        m_tickMs = m_owner.Clock().NowMs();
        files = FilesLocked(false);
    }
    for (const auto& file : files)
        file->Reset();
    return true;
}

void TDownTask::SetError(bool on)
{
    bool raised = false;
    {
        std::lock_guard guard(m_lock);
        // Only a change from no error to error counts: it sets the restart time and raises one
        // TaskError event. Repeated calls with true, and calls with false, raise nothing.
        raised = on && !m_error;
        m_error = on;
        if (raised)
            m_tickMs = m_owner.Clock().NowMs() + kErrorRestartMs;
    }
    if (!raised)
        return;
    m_owner.ResetDownStatistics();
    TDownTaskEvent event;
    event.Kind = TDownEventKind::TaskError;
    event.Block = EventBlock();
    m_owner.OnTaskEvent(event);
}

void TDownTask::ReportDiskProblem(const fs::path& path)
{
    TDownTaskEvent event;
    event.Kind = TDownEventKind::DiskProblem;
    event.Block = EventBlock();
    event.Path = path;
    m_owner.OnTaskEvent(event);
    // The DiskProblem event is raised before SetError, so it comes ahead of the TaskError event.
    SetError(true);
}

bool TDownTask::WroteDestination(const TDownItemEx& item) const
{
    // The first file (FileOrder 0), and any item of a task without entries, always counts as
    // written by the task.
    if (m_entries.empty() || item.FileOrder == 0)
        return true;
    // The task's own folder (that of its first file) or its backup folder; a file adopted
    // from elsewhere is not the task's to delete.
    const fs::path own = m_entries[0].Item.DestFileName.parent_path() / item.FileName;
    // The backup path is DownPath/Backup[/GameID for a seed]/FileName, and it is checked only when
    // DownPath is set.
    fs::path backup = m_owner.DownPath();
    if (!backup.empty())
    {
        backup /= "Backup";
        if (m_taskType == kTaskSeed)
            backup /= std::to_string(m_gameId.load());
        backup /= item.FileName;
    }
    return item.DestFileName == own || (!backup.empty() && item.DestFileName == backup);
}

void TDownTask::Remove()
{
    std::vector<std::shared_ptr<TDownFile>> files;
    std::vector<TDownItemEx> items;
    {
        std::lock_guard guard(m_lock);
        // The state becomes stopped unconditionally, even for a completed task.
        m_state = kTaskStopped;
        files = FilesLocked(false);
    }
    // The files remove their own data before the items are read back, so the list below uses their
    // final names and hashes.
    for (const auto& file : files)
        file->Remove();
    items = Items();
    std::vector<fs::path> doomed;
    std::vector<std::int32_t> fileIds;
    {
        std::lock_guard guard(m_lock);
        for (const auto& item : items)
        {
            fileIds.push_back(item.ID);
            // Every item, including those without a TDownFile, contributes its data file, its map
            // and, when the task wrote it, its destination.
            const fs::path data = DownDataFilePath(item.DestFileName, item.FileName, item.FileHash);
            doomed.push_back(DownMapFilePath(data));
            doomed.push_back(data);
            if (WroteDestination(item))
                doomed.push_back(item.DestFileName);
        }
    }
    TQbDatabase& db = m_owner.Database();
    // The rows are deleted and flushed before any file on disk is removed.
    DownRows::DeleteTask(db, m_id, fileIds);
    db.Flush();
    std::set<fs::path> folders;
    for (const auto& file : doomed)
    {
        std::error_code ec;
        // symlink_status makes a dangling link count as existing, so the link itself is removed.
        if (!fs::exists(fs::symlink_status(file, ec)))
            continue;
        folders.insert(file.parent_path());
        // A file that cannot be removed now is handed to the owner's delete list.
        if (!fs::remove(file, ec))
            m_owner.AddToDeleteList(file);
    }
    for (const auto& folder : folders)
        if (folder.filename() == "Temp")
        {
            std::error_code ec;
            fs::remove(folder, ec); // only when empty
        }
}

void TDownTask::SetSpeedLimit(std::int64_t kiloBytesPerSecond)
{
    std::vector<std::shared_ptr<TDownFile>> files;
    {
        std::lock_guard guard(m_lock);
        // The limit is stored so that files Execute creates later get their share of it.
        m_speedLimitKiB = kiloBytesPerSecond;
        files = FilesLocked(true);
    }
    std::size_t active = 0;
    for (const auto& file : files)
    {
        const auto state = file->State();
        // Only ready or transferring files count, but every unfinished file gets the share. For
        // example, 100 KiB/s over 3 active files gives each 33 KiB/s; with none active, each gets
        // the whole limit.
        active += state == kFileReady || state == kFileTransferring ? 1 : 0;
    }
    const std::int64_t share = kiloBytesPerSecond / static_cast<std::int64_t>(std::max<std::size_t>(1, active));
    for (const auto& file : files)
        file->SetSpeedLimit(std::max<std::int64_t>(1, share));
}

int TDownTask::FindFile(const TFileHash& hash) const
{
    // A zero hash never matches any entry.
    if (IsZeroHash(hash))
        return -1;
    std::lock_guard guard(m_lock);
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].Item.FileHash == hash)
            return static_cast<int>(i);
    return -1;
}

void TDownTask::SaveFiles()
{
    TQbDatabase& db = m_owner.Database();
    // The rewrites are queued, not flushed.
    for (const auto& item : Items())
        DownRows::UpdateFile(db, item);
}

void TDownTask::UpdateStats()
{
    const std::vector<TDownItemEx> items = Items();
    std::lock_guard guard(m_lock);
    const std::int64_t now = m_owner.Clock().NowMs();
    // Stats are recomputed at most once a second; the first call always computes.
    if (m_statsTickMs != 0 && now - m_statsTickMs < 1000)
        return;
    TDownTaskStats stats;
    for (const auto& item : items)
    {
        // InetSize stands in for the total while FileSize is not known.
        stats.TotalSize += item.FileSize > 0 ? item.FileSize : item.InetSize;
        // A finished file counts at least its full size.
        stats.RecvSize += item.Finish ? std::max(item.RecvSize, item.FileSize) : item.RecvSize;
    }
    if (m_statsTickMs != 0 && stats.RecvSize != m_statsBytes && now > m_statsTickMs)
        stats.Speed = std::max<std::int64_t>(0, (stats.RecvSize - m_statsBytes) * 1000 / (now - m_statsTickMs));
    if (stats.Speed > 0)
        stats.RemainingSeconds = (stats.TotalSize - stats.RecvSize) / stats.Speed;
    m_stats = stats;
    m_statsTickMs = now;
    m_statsBytes = stats.RecvSize;
}

std::int64_t TDownTask::SpeedLimit() const
{
    std::lock_guard guard(m_lock);
    return m_speedLimitKiB;
}

TDownTaskStats TDownTask::Stats() const
{
    std::lock_guard guard(m_lock);
    return m_stats;
}
