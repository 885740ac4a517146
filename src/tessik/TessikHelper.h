#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "common/IEHelper.h"

// The cleanup object. Three threads at most: the worker (DNS, temporary files, history,
// one after the other, DNS first), the internet-cache thread and the cache-and-cookies
// thread, each started on demand. Stop and the last Release end them cooperatively: the
// quit flag stops a step between files, ends a running resolver flush and gives up a
// pending browser-data answer, and the threads are then joined.
class CIEHelper final : public IIEHelper
{
public:
    CIEHelper() = default;
    ~CIEHelper();
    CIEHelper(const CIEHelper&) = delete;
    CIEHelper& operator=(const CIEHelper&) = delete;

    std::int32_t QueryInterface(const TInterfaceId& iid, void** out) noexcept override;
    std::uint32_t AddRef() noexcept override;
    std::uint32_t Release() noexcept override;
    bool FlushDnsCache() noexcept override;
    bool CleanTempFiles() noexcept override;
    bool CleanInternetCache(std::int32_t skip) noexcept override;
    bool CleanCacheAndCookies(std::int32_t skip) noexcept override;
    bool CleanReserved(std::int32_t skip) noexcept override;
    bool CleanHistory() noexcept override;
    bool SetNotifySink(TCleanupSink sink, void* context) noexcept override;
    void Stop() noexcept override;
    void SetBrowserData(IBrowserData* data) noexcept override;
    void SetCleanupPlaces(const TCleanupPlaces* places) noexcept override;

private:
    struct TSink
    {
        TCleanupSink Fn = nullptr;
        void* Context = nullptr;
        void Send(std::uint32_t kind, std::int32_t state, std::string_view text = {}) const noexcept;
    };

    // One thread of the object and whether it still runs.
    struct TSlot
    {
        std::thread Thread;
        std::atomic<bool> Running{false};
    };

    struct TPlaces
    {
        bool Set = false;
        std::string TempFolder, ConfigFolder, DataFolder, GamesFolder, DnsProgram;
        std::int64_t StartTime = 0;
    };

    // One request to the browser data, waited for by a step.
    struct TPendingAnswer
    {
        CIEHelper* Owner = nullptr;
        bool Answered = false;
        bool Done = false;
        std::string Reason;
    };

    bool RequestWorkerStep(unsigned flag) noexcept;
    bool StartSlot(TSlot& slot, std::int32_t skip, int mode) noexcept;
    void WorkerMain(TSink sink) noexcept;
    void SlotMain(TSlot& slot, TSink sink, std::int32_t skip, int mode) noexcept;

    void RunDns(const TSink& sink) noexcept;
    void RunTemp(const TSink& sink) noexcept;
    void RunBrowserStep(const TSink& sink, std::uint32_t kind, std::uint32_t what) noexcept;
    bool ClearBrowserData(std::uint32_t what, std::string& reason) noexcept;
    static void OnBrowserAnswer(void* context, bool done, const char* reason) noexcept;

    // Waits up to ms; true when the object is stopping.
    bool WaitQuit(int ms) noexcept;
    bool Quitting() noexcept;
    static void JoinSlot(TSlot& slot) noexcept;

    std::atomic<std::uint32_t> m_refs{0};

    // Serialises starting threads against Stop, so that Stop joins every thread it may.
    std::mutex m_threadLock;
    TSlot m_worker;
    TSlot m_internetCache;
    TSlot m_cacheAndCookies;

    // Guards everything below.
    std::mutex m_lock;
    std::condition_variable m_wake;    // a request for the worker, or quitting
    std::condition_variable m_changed; // an answer came, or quitting
    bool m_wakeSignalled = false;
    unsigned m_requests = 0;
    bool m_quit = false;
    TSink m_sink;
    IBrowserData* m_browserData = nullptr;
    TPlaces m_places;
};
