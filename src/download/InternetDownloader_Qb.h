#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/Clock.h"

class TInternetDownloader_Qb;

// A request of the small fetcher.
struct TDownRec_Qb
{
    std::string Url;
    // Where the body is saved; empty: it is discarded. A path ending in '/' gets the
    // name the URL ends with.
    std::filesystem::path SavePath;
    // 1: the request keeps its Url; 0: a redirect replaces Url by where it led, so that
    // retries go there directly.
    std::uint8_t KeepUrl = 1;
    std::function<void(TInternetDownloader_Qb& sender, const std::filesystem::path& savePath)> OnDone;
    std::function<void(TInternetDownloader_Qb& sender, const TDownRec_Qb& request)> OnFail;
    std::int64_t NextTry = 0; // the clock's NowMs() before which it is not started
    std::uint8_t RetriesLeft = 0;
    std::uint8_t MaxRetries = 0;
};

// A small fetcher for fire-and-forget requests of small documents (the log-out call): one
// worker thread runs the requests one after another. A failed request (no answer in time,
// a status other than 200, a body that cannot be saved) is retried RetriesLeft times, the
// k-th retry 2^k minutes after the failed try started; then OnFail is called. Callbacks run
// on the main thread, and none after the fetcher is destroyed. Create and destroy it on the
// main thread.
class TInternetDownloader_Qb final
{
public:
    static constexpr const char* kAgent = "Norvi*JFI*";
    static constexpr std::int64_t kRetryUnitMs = 60'000;
    // Longest wait for the connection, and for each further piece of the answer.
    static constexpr int kStepTimeoutSeconds = 10;
    // The body is kept in memory; a document above this size fails.
    static constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;

    // clock times the retries; it must outlive the fetcher.
    explicit TInternetDownloader_Qb(const IClock& clock = SystemClock());
    ~TInternetDownloader_Qb();
    TInternetDownloader_Qb(const TInternetDownloader_Qb&) = delete;
    TInternetDownloader_Qb& operator=(const TInternetDownloader_Qb&) = delete;

    // A request tried once, its body discarded.
    void AddTask(const std::string& url);
    // Any request (any thread). RetriesLeft is how many retries it gets.
    void AddTask(TDownRec_Qb request);

    std::size_t QueuedCount() const; // waiting, not counting one that runs

    struct TShared;

private:
    std::shared_ptr<TShared> m_shared;
};
