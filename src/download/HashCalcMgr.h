#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "download/QbMD5.h"

class THashCalcMgr;

// Outcome of a hashing request.
enum class THashResult : std::uint8_t
{
    Done = 0,
    FileMissing = 1, // no such regular file
    BadSize = 2,     // empty, or THashCalcMgr::kMaxFileSize bytes or larger
    Cancelled = 3,   // the service stopped while hashing
    ReadError = 4,   // the file could not be opened or read (the digest came out all-zero)
};

// One hashing request. The caller's tags and flags come back unchanged in the callbacks,
// which run on the main thread.
struct TCalcHashRec
{
    using TOnDone = std::function<void(THashCalcMgr& sender, const TCalcHashRec& request)>;
    using TOnProgress = std::function<void(THashCalcMgr& sender, const TCalcHashRec& request, int percent)>;

    std::int32_t Tag0 = 0;
    std::int32_t Tag1 = 0; // the share library's file id
    std::int32_t Tag2 = 0;
    std::filesystem::path FileName;
    std::uint8_t Flag0 = 0;
    std::uint8_t Flag1 = 0;
    bool Yield = false;        // hash gently: 1 ms pause after every 20,480 bytes
    std::uint8_t Priority = 0; // higher is served first; equal priorities in order of arrival
    std::int32_t Tag3 = 0;
    TOnDone OnDone;
    TOnProgress OnProgress; // may be empty
    std::int32_t Tag4 = 0;
    std::int32_t Tag5 = 0;

    // Results, set by the service.
    TFileHash Hash{};
    THashResult Result = THashResult::FileMissing;
};

// The background hashing service: one worker thread hashes queued files one at a time,
// highest priority first, and reports each result (and, when asked, progress) on the main
// thread through PostToMainThread. Requests still queued when the service is destroyed are
// dropped without callback; the file being hashed is abandoned at once. Create and destroy
// the service on the main thread: no callback runs after its destruction.
class THashCalcMgr final
{
public:
    // Files from this size up are not hashed by the service (Result BadSize).
    static constexpr std::uint64_t kMaxFileSize = 104'857'600; // 100 MiB

    THashCalcMgr();
    ~THashCalcMgr();
    THashCalcMgr(const THashCalcMgr&) = delete;
    THashCalcMgr& operator=(const THashCalcMgr&) = delete;

    // Queues a copy of the request behind every request of the same or higher priority.
    void AddRequest(TCalcHashRec request);
    // Requests waiting (not counting the one being hashed).
    std::size_t QueuedCount() const;

    struct TShared;

private:
    std::shared_ptr<TShared> m_shared;
    std::thread m_worker;
};
