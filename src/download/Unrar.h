#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/Clock.h"
#include "common/FileSystemFacts.h"

class TUnrar;
class TUnrarThread;

// What OnDone, OnFail and OnProgress receive.
struct TUnrarNotification
{
    std::int64_t ID = 0;
    std::filesystem::path DestFolder;
    std::uint8_t Percent = 0; // 100 for OnDone, 0 for OnFail, 0..100 for OnProgress
    std::uint8_t Kind = 0;
};

// One extraction job.
struct TUnrarRec
{
    using TEvent = std::function<void(TUnrar& sender, const TUnrarNotification& notification)>;

    std::int64_t ID = 0;                        // the caller's id (the game id)
    std::vector<std::filesystem::path> Volumes; // the archive's volume files in order
    std::filesystem::path DestFolder;           // folder to unpack into
    const void* Owner = nullptr;                // null: the job sends no notifications
    TEvent OnDone;
    TEvent OnFail;
    TEvent OnProgress;
    std::uint8_t Percent = 0;
};

struct TUnrarSettings
{
    // The password the game archives are packed with ([Archive] Password of deploy.ini).
    std::string Password;
    // dlopen name or path of the UnRAR library.
    std::string LibraryName = "libunrar.so.5";
    // Time of the progress pacing, read on the extraction threads, and the file systems the
    // archives are unpacked to; both must outlive the service.
    const IClock* Clock = &SystemClock();
    const IFileSystemFacts* FileSystem = &SystemFileSystemFacts();
};

// The extraction service: unpacks RAR archives, each on a thread of its own, and reports
// completion, failure and progress (at most once a second) on the main thread through
// PostToMainThread. Create, use and destroy it on the main thread.
//
// Destroying the service aborts every running extraction and waits for its thread, so no
// thread writes anything after the service is gone; those jobs send no notification, and
// notifications still queued for the main thread are dropped.
class TUnrar final
{
public:
    static constexpr int kProgressIntervalMs = 1000;

    explicit TUnrar(TUnrarSettings settings);
    ~TUnrar();
    TUnrar(const TUnrar&) = delete;
    TUnrar& operator=(const TUnrar&) = delete;

    // Starts a thread for the job unless a job with the same ID is running, in which case
    // the call does nothing. A job without volumes or destination fails at once (OnFail).
    void Extract(const TUnrarRec& job);

    bool IsExtracting(std::int64_t id) const;
    std::size_t RunningCount() const;

private:
    friend class TUnrarThread;

    // Called by a thread under m_lock.
    void Post(const TUnrarRec& job, const TUnrarRec::TEvent& event, std::uint8_t percent);
    void ThreadEnded(const std::shared_ptr<TUnrarThread>& thread);
    void JoinFinished(std::unique_lock<std::mutex>& lock);

    const TUnrarSettings m_settings;
    // Liveness of the service for the calls queued on the main thread.
    std::shared_ptr<TUnrar*> m_self;
    mutable std::mutex m_lock;
    std::vector<std::shared_ptr<TUnrarThread>> m_running;
    std::vector<std::thread> m_finished; // ended threads not joined yet
};
