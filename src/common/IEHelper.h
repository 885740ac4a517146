#pragma once

#include <cstddef>
#include <cstdint>

// The interface between the main program and the browser cleanup library (libTessik.so),
// which the main program loads at run time. Both sides are built from this header; nothing
// but plain types crosses it, and no call throws.
//
// The library exports one C function:
//
//     extern "C" int32_t TessikCreateHelper(IIEHelper** out);
//
// kTessikOk with one reference in *out, kTessikEPointer when out is null, kTessikEFail when
// the object cannot be made.

constexpr const char* kTessikCreateSymbol = "TessikCreateHelper";

constexpr std::int32_t kTessikOk = 0;
constexpr std::int32_t kTessikENoInterface = static_cast<std::int32_t>(0x80004002u);
constexpr std::int32_t kTessikEPointer = static_cast<std::int32_t>(0x80004003u);
constexpr std::int32_t kTessikEFail = static_cast<std::int32_t>(0x80004005u);

// Step kinds: what a progress record is about.
constexpr std::uint32_t kCleanCacheAndCookies = 1;
constexpr std::uint32_t kCleanInternetCache = 3;
constexpr std::uint32_t kCleanTempFiles = 4;
constexpr std::uint32_t kCleanDns = 5;
constexpr std::uint32_t kCleanHistory = 6;
constexpr std::size_t kCleanKindCount = 7; // kinds 0 to 6

// Step states. Every step reports 1, then 2 one or more times, then exactly one of 3 or 4.
constexpr std::int32_t kCleanStarted = 1;
constexpr std::int32_t kCleanWorking = 2; // with a path: the file about to be removed
constexpr std::int32_t kCleanFinished = 3;
constexpr std::int32_t kCleanFailed = 4; // the text holds the reason

// The progress record, 528 bytes, native (little-endian) order:
//   0    4  state, signed 32-bit
//   4  520  text: 260 UTF-16 units, NUL-terminated, cut to 259 units; a path for state 2,
//           the reason for state 4, else empty
//   524  4  always -1
constexpr std::size_t kCleanTextUnits = 260;
constexpr std::size_t kCleanRecordSize = 528;

struct TCleanupProgress
{
    std::int32_t State = 0;
    char16_t Text[kCleanTextUnits] = {};
    std::int32_t Extra = -1;
};
static_assert(sizeof(TCleanupProgress) == kCleanRecordSize);
static_assert(offsetof(TCleanupProgress, Text) == 4);
static_assert(offsetof(TCleanupProgress, Extra) == 524);

// Receives the progress of every step, on the library's threads. The record lives only for
// the call: the receiver copies it and hands it on without waiting for anybody (the
// library's threads must never block on the main program's UI thread, which may be the one
// stopping them).
using TCleanupSink = void (*)(void* context, std::uint32_t kind, const TCleanupProgress* record) noexcept;

// What the browser engine keeps, cleared through the program that owns the profiles.
constexpr std::uint32_t kBrowserHttpCache = 1;
constexpr std::uint32_t kBrowserCookies = 2;
constexpr std::uint32_t kBrowserHistory = 4; // visited links and the pages' histories

// The answer to one IBrowserData request: done or failed with a reason (UTF-8, may be
// null). Called at most once per request, on any thread.
using TBrowserDataAnswer = void (*)(void* context, bool done, const char* reason) noexcept;

// Implemented by the main program: the browser's data lives in the processes that own the
// profiles (the main program's portal pages, every running game host), not in the library.
class IBrowserData
{
public:
    // Starts clearing `what` (kBrowser... bits) and returns at once; the answer follows
    // through answer(context, ...).
    virtual void BeginClear(std::uint32_t what, TBrowserDataAnswer answer, void* context) noexcept = 0;
    // The library gives up waiting for the request made with this context: once Abandon
    // returns, its answer is never called.
    virtual void Abandon(void* context) noexcept = 0;

protected:
    ~IBrowserData() = default;
};

// Where the temporary-files step may remove files, and from when. Only the program's own
// files are ever touched: the program's temporary folder is emptied, and the leftovers of
// interrupted writes ("*.tmp", ".<name>.tmp-…") in the config and data folders and of
// interrupted extractions (".zenla-unrar…") under the games folder are removed; always only
// entries owned by the user and last changed before StartTime, never following a link.
// Paths are UTF-8; a null or empty one is skipped.
struct TCleanupPlaces
{
    const char* TempFolder = nullptr;
    const char* ConfigFolder = nullptr;
    const char* DataFolder = nullptr;
    const char* GamesFolder = nullptr;
    std::int64_t StartTime = 0; // seconds since 1970 (the running main program's start)
    // The resolver's flush program; null for the system's own at its fixed places. Tests
    // point it at a stand-in.
    const char* DnsProgram = nullptr;
};

struct TInterfaceId
{
    std::uint32_t Data1 = 0;
    std::uint16_t Data2 = 0;
    std::uint16_t Data3 = 0;
    std::uint8_t Data4[8] = {};

    friend bool operator==(const TInterfaceId&, const TInterfaceId&) = default;
};

constexpr TInterfaceId kIID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr TInterfaceId kIID_IIEHelper{0xF1476862, 0xD908, 0x474F, {0xAD, 0x03, 0xD6, 0x8B, 0x71, 0xC7, 0xC3, 0xF6}};

// The cleanup object, reference counted. The operations keep their order; the last two
// are additions of this platform.
class IIEHelper
{
public:
    virtual std::int32_t QueryInterface(const TInterfaceId& iid, void** out) noexcept = 0;
    virtual std::uint32_t AddRef() noexcept = 0;
    // The last reference stops and joins every thread of the object before freeing it.
    virtual std::uint32_t Release() noexcept = 0;
    // Steps of the one worker thread, served one at a time in the order DNS, temporary
    // files, history. True when the call started the worker; false when a running worker
    // will carry the request out, or no thread could be started.
    virtual bool FlushDnsCache() noexcept = 0;
    virtual bool CleanTempFiles() noexcept = 0;
    // Steps with a thread each: false, doing nothing, while that thread still runs. A
    // non-zero skip makes the thread end without cleaning.
    virtual bool CleanInternetCache(std::int32_t skip) noexcept = 0;
    virtual bool CleanCacheAndCookies(std::int32_t skip) noexcept = 0;
    virtual bool CleanReserved(std::int32_t skip) noexcept = 0;
    virtual bool CleanHistory() noexcept = 0;
    // Where progress goes; false (and nothing changes) for a null sink.
    virtual bool SetNotifySink(TCleanupSink sink, void* context) noexcept = 0;
    // Ends every thread: no new file is touched, pending waits give up, then the threads are
    // joined. No thread is ever killed.
    virtual void Stop() noexcept = 0;
    // The browser data of the program (none: the cache and history steps fail).
    virtual void SetBrowserData(IBrowserData* data) noexcept = 0;
    // Copies the places of the temporary-files step (none: the step fails).
    virtual void SetCleanupPlaces(const TCleanupPlaces* places) noexcept = 0;

protected:
    ~IIEHelper() = default;
};

using TTessikCreateHelper = std::int32_t (*)(IIEHelper** out);
