/*
 * Implements the task-owner interface for tests. The database and internet downloader are real and
 * live under a given root or a temporary folder, while the clock, file-system facts, preallocation
 * switch and paths come from fields the test sets. Each callback a task makes is recorded: events,
 * deletions, received bytes, wakes and statistics resets. Tests then assert on those records; the
 * vectors are guarded by one mutex and the counters are atomic.
 */
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/Clock.h"
#include "data/QbDatabase.h"
#include "download/DownTaskOwner.h"
#include "download/InternetDownloader.h"
#include "support/FakeFileSystemFacts.h"
#include "support/TempFolder.h"

// The manager's side of a task, as tests need it: a real database and downloader in a
// temporary folder, the events and deletions recorded.
class TDownTestOwner final : public IDownTaskOwner
{
public:
    // root: where the database and the files live; empty: a temporary folder.
    explicit TDownTestOwner(const IClock& clock = SystemClock(), const std::filesystem::path& root = {})
        : m_clock(clock),
          m_root(root.empty() ? m_folder.Path() : root),
          m_db("down-test-key", m_root / "DbErr.txt"),
          m_downloader(TDownloaderSeams{&Facts, {}})
    {
        // m_root may use m_folder's path because m_folder is declared, and so constructed, before
        // m_root. The database file and its error log both sit at the root.
        m_db.OpenDatabase(m_root / "ZNGame.db");
    }

    const std::filesystem::path& Folder() const { return m_root; }

    TQbDatabase& Database() override { return m_db; }
    TInternetDownloader& Downloader() override { return m_downloader; }
    const IClock& Clock() const override { return m_clock; }
    const IFileSystemFacts& FileSystem() const override { return Facts; }
    std::filesystem::path DownPath() override { return BackupBase; }
    std::filesystem::path ConfigFolder() override { return m_root; }
    std::string ApiServerBase() override { return ApiBase; }
    // Answers from Shared, keyed by the hash's text, so a test can make a file appear present
    // elsewhere. Unknown hashes give nullopt.
    std::optional<std::filesystem::path> LocateFile(const TFileHash& hash) override
    {
        std::lock_guard guard(m_lock);
        const auto found = Shared.find(HashToText(hash));
        if (found == Shared.end())
            return std::nullopt;
        return found->second;
    }
    void AddToDeleteList(const std::filesystem::path& file) override
    {
        std::lock_guard guard(m_lock);
        DeleteList.push_back(file);
    }
    void AddReceivedBytes(std::int64_t bytes) override { Received += bytes; }
    void Wake() override { ++Wakes; }
    void ResetDownStatistics() override { ++StatisticsResets; }
    // OnEvent runs while m_lock is held. A handler that calls EventsOf, or any other member that
    // takes the same non-recursive mutex, would deadlock.
    void OnTaskEvent(const TDownTaskEvent& event) override
    {
        std::lock_guard guard(m_lock);
        Events.push_back(event);
        if (OnEvent)
            OnEvent(event);
    }
    bool PreallocateFiles() const override { return Preallocate; }

    // Returns a filtered copy taken under the lock, so the result stays usable while tasks keep
    // adding events.
    std::vector<TDownTaskEvent> EventsOf(TDownEventKind kind) const
    {
        std::lock_guard guard(m_lock);
        std::vector<TDownTaskEvent> out;
        for (const auto& event : Events)
            if (event.Kind == kind)
                out.push_back(event);
        return out;
    }

    // Facts is handed by address to the downloader in the constructor and also returned by
    // FileSystem. A change the test makes to it is therefore seen by both.
    TFakeFileSystemFacts Facts;
    std::filesystem::path BackupBase;
    std::string ApiBase;
    std::map<std::string, std::filesystem::path> Shared; // hash text -> file
    bool Preallocate = true;
    std::atomic<std::int64_t> Received{0};
    std::atomic<int> Wakes{0};
    std::atomic<int> StatisticsResets{0};
    std::vector<std::filesystem::path> DeleteList;
    std::vector<TDownTaskEvent> Events;
    std::function<void(const TDownTaskEvent&)> OnEvent; // set before the task runs

private:
    // Held by reference: the clock passed in must outlive this owner.
    const IClock& m_clock;
    TTempFolder m_folder;
    const std::filesystem::path m_root;
    TQbDatabase m_db;
    TInternetDownloader m_downloader;
    // Mutable so that the const EventsOf can lock it.
    mutable std::mutex m_lock;
};
