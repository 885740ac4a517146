#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "download/DownSource.h"

class IClock;
class TDownFile;
class TInternetDownloader;
struct THttpHead;
struct TDownNotification;

// The HTTP source of one file: it fetches the runs of blocks the file's map lacks, one
// ranged GET after the other ("bytes=a-b", the last run open-ended), through the HTTP
// downloader's threaded mode with its rate limiter, cancelled by its Id. The first answer
// of a file whose size is not known gives the size (an answer without one is fetched
// whole and mapped at its end). A block is handed to the file once all its bytes are in.
// An answer that runs past its range or disagrees with the file's size fails the source.
// Under a speed limit a request asks for about one second's worth of the run (at least
// kMinLimitedRunBlocks blocks): a server writes ahead into the sockets' buffers as far as
// they take, and whatever it wrote beyond what the file took is fetched again when the
// transfer is broken off (a stop, a crash).
class THttpDownSource final : public IDownSource
{
public:
    static constexpr std::int64_t kMinLimitedRunBlocks = 8;

    THttpDownSource(TDownFile& file, TInternetDownloader& downloader, std::string url, std::string id,
                    const IClock& clock);
    ~THttpDownSource() override;
    THttpDownSource(const THttpDownSource&) = delete;
    THttpDownSource& operator=(const THttpDownSource&) = delete;

    void Start() override;
    void Stop() override;
    void SetSpeedLimit(std::int64_t bytesPerSecond) override;
    TDownSourceKind Kind() const override { return TDownSourceKind::Http; }
    std::int64_t ReceivedBytes() const override { return m_received.load(); }
    std::int64_t Speed() const override;

private:
    // Starts the request for the first missing run; false when nothing is missing.
    bool StartNextRun();
    bool OnHead(const THttpHead& head);
    bool OnData(std::int64_t offset, const char* data, std::size_t length);
    void OnEnd(bool ok);
    void Fail(bool disk, std::string why);

    TDownFile& m_file;
    TInternetDownloader& m_downloader;
    const std::string m_url;
    const std::string m_id;
    const IClock& m_clock;

    std::mutex m_lock; // Start, Stop and the start of a run exclude each other
    bool m_stopped = false;
    std::atomic<std::int64_t> m_limit{0};

    // The running request; touched only by its transfer thread, and by the main thread
    // between two requests.
    std::int64_t m_askFirst = 0; // bytes asked for, both ends included; m_askLast -1: to the end
    std::int64_t m_askLast = -1;
    std::int64_t m_fileSize = 0;
    bool m_unsized = false;
    std::string m_block; // the bytes of the block being assembled
    std::int64_t m_blockIndex = 0;
    std::int64_t m_runReceived = 0;
    bool m_failed = false;
    bool m_diskFailure = false;
    std::string m_failure;

    std::atomic<std::int64_t> m_received{0};
    mutable std::mutex m_speedLock;
    mutable std::int64_t m_speedTickMs = 0;
    mutable std::int64_t m_speedBytes = 0;
    mutable std::int64_t m_speed = 0;
};
