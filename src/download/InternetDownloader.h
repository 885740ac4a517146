#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "common/FileSystemFacts.h"

class TInternetDownloader;
struct TDownNotification;
struct THttpHead;

// Where a threaded request without target file hands its body, on the transfer thread,
// instead of writing a file: the head of the final answer, then the body with the byte
// offset of each piece in the whole file (the range start counted). Either returning
// false ends the request as failed (OnFail). Calls stop once CancelTask or RemoveOwner of
// the request has returned, as with OnProgress.
struct TDownSink
{
    std::function<bool(const THttpHead& head)> OnHead;
    std::function<bool(std::int64_t offset, const char* data, std::size_t length)> OnData;
};

// A callback of a request: (Sender, Notification).
using TDownEvent = std::function<void(TInternetDownloader& sender, const TDownNotification& notification)>;

// Mode of a request.
inline constexpr std::uint8_t kDownQueued = 0;   // one at a time, first in first out
inline constexpr std::uint8_t kDownThreaded = 1; // a thread of its own, resumable, capped, cancellable

// One request, copied on every hand-over.
struct TDownRec
{
    // A memory target larger than this fails: documents are small, and a server must not
    // be able to fill the memory.
    static constexpr std::uint64_t kDefaultMaxStreamBytes = 64ull * 1024 * 1024;

    void* Tag = nullptr; // the caller's values, handed back in every notification
    std::int32_t Tag2 = 0;
    std::uint8_t Mode = kDownQueued;
    std::string Url;                // absolute http or https URL
    std::filesystem::path Dir;      // target folder (created when missing); empty: into Stream
    std::filesystem::path FileName; // inside Dir; empty: the name the URL ends with
    // Target when Dir is empty; created by the downloader when the caller gives none.
    std::shared_ptr<std::string> Stream;
    // The object on whose behalf the request runs; without one no callback is made.
    const void* Owner = nullptr;
    TDownEvent OnDone;
    TDownEvent OnFail;
    TDownEvent OnProgress;   // threaded mode; called on the transfer thread
    std::string Id;          // 32 hexadecimal digits naming a threaded request
    std::uint8_t Resume = 0; // 1: continue the existing target file (threaded mode)
    TDownEvent OnError;      // threaded mode: the target could not be written
    std::uint64_t MaxStreamBytes = kDefaultMaxStreamBytes;
    // Threaded mode: with a sink the body goes there and no file is written. RangeStart and
    // RangeEnd (both included; -1: to the end) give the bytes asked for.
    std::shared_ptr<TDownSink> Sink;
    std::int64_t RangeStart = 0;
    std::int64_t RangeEnd = -1;
    // Threaded mode: the rate cap in KiB/s from the first byte on (SetTaskSpeedLimit changes
    // it later); 0: none.
    std::int64_t SpeedLimitKiB = 0;
};

// What a callback receives.
struct TDownNotification
{
    void* Tag = nullptr;
    std::int32_t Tag2 = 0;
    std::string Url;
    std::string Id;
    std::filesystem::path FileName; // the name used (taken from the URL when the request had none)
    std::filesystem::path Dir;
    std::shared_ptr<std::string> Stream;
    // OnProgress: bytes of the file present so far, counting a resumed part. 64-bit, so
    // that files over 4 GiB report correctly.
    std::int64_t Position = 0;
    // OnProgress and OnError: resume offset plus the announced length; -1 when the server
    // announced none.
    std::int64_t Size = -1;
    // For logs: the status of the server's final answer (0 when none arrived) and why the
    // request failed ("" on success).
    long Status = 0;
    std::string Error;
};

// What the downloader asks of the machine; tests answer for a made-up one.
struct TDownloaderSeams
{
    // Where free space is learnt; it must outlive the downloader.
    const IFileSystemFacts* FileSystem = &SystemFileSystemFacts();
    // Starts the thread of a threaded request; empty: std::thread. It throws
    // std::system_error when no thread can be started.
    std::function<std::thread(std::function<void()> body)> StartThread;
};

// The one HTTP downloader of the program. Queued requests run one after another on a
// worker of their own, a file target being written to Dir/FileName.qb! and renamed over
// the target only when the whole body has arrived. Threaded requests get a thread each and
// write the target in place, resuming it with a byte range when asked. Success always
// means a complete body. OnDone, OnFail and OnError run on the main thread (through
// PostToMainThread); OnProgress runs on the transfer thread and must neither block nor
// wait for the main thread.
//
// Create and destroy the downloader on the main thread. Every owner calls RemoveOwner
// before it goes away; from then on none of its callbacks runs, and one that was running
// (on the main thread or a transfer thread) has returned. No callback runs after the
// downloader is destroyed. Since RemoveOwner and CancelTask wait for a running callback,
// a callback must never wait for a thread that may be calling them.
class TInternetDownloader final
{
public:
    // SetTaskSpeedLimit: from this many KiB/s on, there is no limit.
    static constexpr std::int64_t kUnlimitedKiBps = 0x200000;

    explicit TInternetDownloader(TDownloaderSeams seams = {});
    ~TInternetDownloader();
    TInternetDownloader(const TInternetDownloader&) = delete;
    TInternetDownloader& operator=(const TInternetDownloader&) = delete;

    // Starts a request (any thread). A request without Url is dropped without callback.
    void AddTask(TDownRec request);
    // Hands a request from another thread to the main thread, which adds it.
    void PostTask(TDownRec request);

    void DownloadToFile(std::string url, std::filesystem::path dir, std::filesystem::path fileName, const void* owner,
                        TDownEvent onDone, TDownEvent onFail, TDownEvent onProgress = {},
                        std::uint8_t mode = kDownQueued, std::string id = {}, bool resume = false,
                        TDownEvent onError = {}, std::int32_t tag2 = 0, void* tag = nullptr);
    // stream may be null: the downloader then makes one, found in the notification.
    void DownloadToStream(std::string url, const void* owner, TDownEvent onDone, TDownEvent onFail,
                          std::shared_ptr<std::string> stream = {}, TDownEvent onProgress = {},
                          std::uint8_t mode = kDownQueued, std::string id = {}, std::int32_t tag2 = 0,
                          void* tag = nullptr);

    // Detaches every request of the owner from it: the transfers go on, silently.
    void RemoveOwner(const void* owner);
    // Aborts the first threaded request with this Id, silently; with deleteFile its target
    // file is deleted once the transfer has stopped. Any thread may call it: once it
    // returns, no callback of that request runs any more. Returns the request's index in
    // the thread list; -1 when there is none, id is no hash, or the request has already
    // reported its end (its file is then left alone).
    int CancelTask(const std::string& id, bool deleteFile);
    // Caps the threaded request with this Id at kiloBytesPerSecond KiB/s, at once, while it
    // runs; kUnlimitedKiBps and more, 0 or less: no limit. Returns the index or -1.
    int SetTaskSpeedLimit(const std::string& id, std::int64_t kiloBytesPerSecond);

    std::size_t QueuedCount() const; // waiting queued requests
    std::size_t ThreadCount() const; // threaded requests not yet finished on the main thread

    struct TShared;

private:
    std::shared_ptr<TShared> m_shared;
};
