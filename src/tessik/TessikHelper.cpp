/*
 * Implements the cleanup object's reference counting, request methods and threads. DNS,
 * temporary-file and history requests set bits in m_requests, which one worker thread takes in a
 * fixed order. The two browser-cache requests each run on a slot thread of their own. Each step
 * copies the settings it needs under m_lock and reports started, working, then finished or failed
 * through the sink. Browser-data steps hand a TPendingAnswer to the program and wait on m_changed
 * for OnBrowserAnswer or quitting. Stop sets m_quit, wakes both condition variables, joins the
 * threads and clears the flags so that later requests can start threads again.
 */
#include "tessik/TessikHelper.h"

#include <chrono>

#include <unistd.h>

#include "tessik/CleanupText.h"
#include "tessik/DnsFlush.h"
#include "tessik/TempCleaner.h"

namespace
{
// These are bits in m_requests. WorkerMain checks them in this order, so a pending DNS flush runs
// before temporary files and history.
constexpr unsigned kRequestDns = 1;
constexpr unsigned kRequestTemp = 2;
constexpr unsigned kRequestHistory = 4;

// These modes pass through StartSlot to SlotMain and choose which browser data the slot thread
// clears.
constexpr int kModeCacheOnly = 0;
constexpr int kModeCacheAndCookies = 1;
constexpr int kModeReserved = 2;

// The program answers every request within its own limit (5 s per game host); this one
// only guards against a program that never answers.
constexpr std::chrono::seconds kBrowserDataLimit{15};
// How long the idle worker sleeps between looks at its flags; a request or Stop wakes it
// at once.
constexpr std::chrono::seconds kIdleWait{1};
} // namespace

// With no sink set every report does nothing. The record is a local built for each call and passed
// by address, so it is gone once Fn returns.
void CIEHelper::TSink::Send(std::uint32_t kind, std::int32_t state, std::string_view text) const noexcept
{
    if (!Fn)
        return;
    const TCleanupProgress record = MakeCleanupProgress(state, text);
    Fn(Context, kind, &record);
}

CIEHelper::~CIEHelper()
{
    // Stop joins the threads before the members they use are destroyed.
    Stop();
}

std::int32_t CIEHelper::QueryInterface(const TInterfaceId& iid, void** out) noexcept
{
    if (!out)
        return kTessikEPointer;
    // Both ids return the same pointer and add a reference, which the caller must Release.
    if (iid == kIID_IUnknown || iid == kIID_IIEHelper)
    {
        AddRef();
        *out = static_cast<IIEHelper*>(this);
        return kTessikOk;
    }
    *out = nullptr;
    return kTessikENoInterface;
}

std::uint32_t CIEHelper::AddRef() noexcept
{
    return m_refs.fetch_add(1) + 1;
}

std::uint32_t CIEHelper::Release() noexcept
{
    // fetch_sub returns the count before the decrement, so left is the count after it. Only the
    // call that brings it to 0 deletes the object.
    const std::uint32_t left = m_refs.fetch_sub(1) - 1;
    if (left == 0)
        delete this; // the destructor stops and joins every thread
    return left;
}

bool CIEHelper::FlushDnsCache() noexcept
{
    return RequestWorkerStep(kRequestDns);
}

bool CIEHelper::CleanTempFiles() noexcept
{
    return RequestWorkerStep(kRequestTemp);
}

bool CIEHelper::CleanHistory() noexcept
{
    return RequestWorkerStep(kRequestHistory);
}

bool CIEHelper::CleanInternetCache(std::int32_t skip) noexcept
{
    return StartSlot(m_internetCache, skip, kModeCacheOnly);
}

bool CIEHelper::CleanCacheAndCookies(std::int32_t skip) noexcept
{
    return StartSlot(m_cacheAndCookies, skip, kModeCacheAndCookies);
}

bool CIEHelper::CleanReserved(std::int32_t skip) noexcept
{
    // This shares the cache-and-cookies slot: while either of the two runs, the other returns
    // false.
    return StartSlot(m_cacheAndCookies, skip, kModeReserved);
}

bool CIEHelper::SetNotifySink(TCleanupSink sink, void* context) noexcept
{
    // A null sink is refused and the old one stays. Running threads keep the sink they copied when
    // started; a new sink reaches only threads started later.
    if (!sink)
        return false;
    std::lock_guard lock(m_lock);
    m_sink = {sink, context};
    return true;
}

void CIEHelper::SetBrowserData(IBrowserData* data) noexcept
{
    std::lock_guard lock(m_lock);
    // Only the pointer is stored, with no reference taken. ClearBrowserData reads it under m_lock
    // at each step.
    m_browserData = data;
}

void CIEHelper::SetCleanupPlaces(const TCleanupPlaces* places) noexcept
{
    try
    {
        // Null strings become empty ones, and the copy is built before the lock is taken, so an
        // allocation failure leaves m_places as it was. A null places resets to the unset state,
        // which makes RunTemp report failure.
        const auto text = [](const char* value) { return value ? std::string(value) : std::string(); };
        TPlaces copy;
        if (places)
        {
            copy.Set = true;
            copy.TempFolder = text(places->TempFolder);
            copy.ConfigFolder = text(places->ConfigFolder);
            copy.DataFolder = text(places->DataFolder);
            copy.GamesFolder = text(places->GamesFolder);
            copy.DnsProgram = text(places->DnsProgram);
            copy.StartTime = places->StartTime;
        }
        std::lock_guard lock(m_lock);
        m_places = std::move(copy);
    }
    catch (...)
    {
        // Out of memory: the places stay as they were.
    }
}

// The flag is always recorded and the worker woken first, so a request made while the worker runs
// is not lost. The result is true only when a new worker had to be started.
bool CIEHelper::RequestWorkerStep(unsigned flag) noexcept
{
    std::lock_guard threads(m_threadLock);
    TSink sink;
    {
        std::lock_guard lock(m_lock);
        m_requests |= flag;
        m_wakeSignalled = true;
        sink = m_sink;
    }
    m_wake.notify_one();
    if (m_worker.Running)
        return false; // the running worker carries the request out
    // A finished worker's thread is joined before the std::thread is reused, because assigning
    // over a joinable std::thread calls std::terminate.
    JoinSlot(m_worker);
    m_worker.Running = true;
    try
    {
        // The thread captures the sink by value, so later SetNotifySink calls do not reach it.
        m_worker.Thread = std::thread([this, sink] { WorkerMain(sink); });
    }
    catch (...)
    {
        m_worker.Running = false;
        return false;
    }
    return true;
}

bool CIEHelper::StartSlot(TSlot& slot, std::int32_t skip, int mode) noexcept
{
    std::lock_guard threads(m_threadLock);
    // A slot already at work refuses a second start with false, and the request is not queued.
    if (slot.Running)
        return false;
    JoinSlot(slot);
    TSink sink;
    {
        std::lock_guard lock(m_lock);
        sink = m_sink;
    }
    slot.Running = true;
    try
    {
        slot.Thread = std::thread([this, &slot, sink, skip, mode] { SlotMain(slot, sink, skip, mode); });
    }
    catch (...)
    {
        slot.Running = false;
        return false;
    }
    return true;
}

void CIEHelper::Stop() noexcept
{
    // m_threadLock is held for the whole of Stop, so no request can start a thread between the
    // joins and the reset of m_quit.
    std::lock_guard threads(m_threadLock);
    {
        std::lock_guard lock(m_lock);
        m_quit = true;
        m_wakeSignalled = true;
    }
    m_wake.notify_all();
    m_changed.notify_all();
    JoinSlot(m_worker);
    JoinSlot(m_internetCache);
    JoinSlot(m_cacheAndCookies);
    // Every thread has ended: the object may start new ones for later requests.
    std::lock_guard lock(m_lock);
    // These are reset only after the joins; reset earlier, a thread still running could miss the
    // quit flag. Requests pending at the Stop are dropped.
    m_quit = false;
    m_wakeSignalled = false;
    m_requests = 0;
}

void CIEHelper::JoinSlot(TSlot& slot) noexcept
{
    // A thread cannot join itself: Stop from inside a progress callback leaves its own
    // thread to end by itself.
    if (slot.Thread.joinable() && slot.Thread.get_id() != std::this_thread::get_id())
        slot.Thread.join();
    else if (slot.Thread.joinable())
        slot.Thread.detach();
}

bool CIEHelper::Quitting() noexcept
{
    std::lock_guard lock(m_lock);
    return m_quit;
}

bool CIEHelper::WaitQuit(int ms) noexcept
{
    std::unique_lock lock(m_lock);
    // Browser answers also notify m_changed; the predicate sends those wakeups back to waiting.
    // The result is the predicate: true means quitting, false means the time ran out.
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_quit; });
}

void CIEHelper::WorkerMain(TSink sink) noexcept
{
    for (;;)
    {
        unsigned step = 0;
        {
            std::unique_lock lock(m_lock);
            if (m_quit)
                break;
            // One step is taken per pass and m_quit is checked again before the next, so a Stop
            // ends the worker after its current step.
            for (const unsigned flag : {kRequestDns, kRequestTemp, kRequestHistory})
                if (m_requests & flag)
                {
                    step = flag;
                    m_requests &= ~flag;
                    break;
                }
            if (step == 0)
            {
                // A flag set before this wait is not missed, because RequestWorkerStep sets
                // m_wakeSignalled under the same lock. The wait ends at once if it is already
                // true. Otherwise the timeout only bounds the sleep, and m_requests is checked
                // again in either case.
                m_wake.wait_for(lock, kIdleWait, [this] { return m_wakeSignalled; });
                m_wakeSignalled = false;
                continue;
            }
        }
        if (step == kRequestDns)
            RunDns(sink);
        else if (step == kRequestTemp)
            RunTemp(sink);
        else
            RunBrowserStep(sink, kCleanHistory, kBrowserHistory);
    }
    // This lets the next RequestWorkerStep join this thread and start a new one.
    m_worker.Running = false;
}

void CIEHelper::SlotMain(TSlot& slot, TSink sink, std::int32_t skip, int mode) noexcept
{
    // A non-zero skip ends the thread without cleaning anything or sending any report.
    if (skip == 0)
    {
        if (mode == kModeCacheOnly)
            RunBrowserStep(sink, kCleanInternetCache, kBrowserHttpCache);
        else if (mode == kModeCacheAndCookies)
            RunBrowserStep(sink, kCleanCacheAndCookies, kBrowserHttpCache | kBrowserCookies);
    }
    // This marks the slot free; StartSlot joins the finished thread before it starts another.
    slot.Running = false;
}

void CIEHelper::RunDns(const TSink& sink) noexcept
{
    sink.Send(kCleanDns, kCleanStarted);
    // An empty program makes FlushResolverCache use the system's tool at its fixed places.
    std::string program;
    try
    {
        {
            std::lock_guard lock(m_lock);
            program = m_places.DnsProgram;
        }
        sink.Send(kCleanDns, kCleanWorking);
        const TDnsFlushResult result =
            FlushResolverCache(program, kDnsFlushLimit, [this](int ms) { return WaitQuit(ms); });
        if (result.Flushed)
            sink.Send(kCleanDns, kCleanFinished);
        else
            sink.Send(kCleanDns, kCleanFailed, result.Reason);
    }
    catch (...)
    {
        sink.Send(kCleanDns, kCleanFailed, "out of memory");
    }
}

void CIEHelper::RunTemp(const TSink& sink) noexcept
{
    sink.Send(kCleanTempFiles, kCleanStarted);
    try
    {
        TTempCleanPlan plan;
        bool set = false;
        {
            std::lock_guard lock(m_lock);
            set = m_places.Set;
            plan.TempFolder = m_places.TempFolder;
            plan.ConfigFolder = m_places.ConfigFolder;
            plan.DataFolder = m_places.DataFolder;
            plan.GamesFolder = m_places.GamesFolder;
            plan.StartTime = m_places.StartTime;
        }
        // Only entries owned by this process's effective user are touched.
        plan.Owner = ::geteuid();
        sink.Send(kCleanTempFiles, kCleanWorking);
        // Without places from SetCleanupPlaces nothing is cleaned, though started and working have
        // already been reported.
        if (!set)
        {
            sink.Send(kCleanTempFiles, kCleanFailed, "the program named no folders to clean");
            return;
        }
        TTempCleanHooks hooks;
        // Each removed path is sent as a working report with the path as text. Capturing sink by
        // reference holds because CleanProgramTemp returns before RunTemp does.
        hooks.OnRemove = [&sink](const std::string& path) { sink.Send(kCleanTempFiles, kCleanWorking, path); };
        hooks.ShouldStop = [this] { return Quitting(); };
        std::string reason;
        if (CleanProgramTemp(plan, hooks, reason))
            sink.Send(kCleanTempFiles, kCleanFinished);
        else
            sink.Send(kCleanTempFiles, kCleanFailed, reason);
    }
    catch (...)
    {
        sink.Send(kCleanTempFiles, kCleanFailed, "out of memory");
    }
}

void CIEHelper::RunBrowserStep(const TSink& sink, std::uint32_t kind, std::uint32_t what) noexcept
{
    sink.Send(kind, kCleanStarted);
    sink.Send(kind, kCleanWorking);
    std::string reason;
    if (ClearBrowserData(what, reason))
        sink.Send(kind, kCleanFinished);
    else
        sink.Send(kind, kCleanFailed, reason);
}

// Asks the program to clear the data marked by what and waits up to kBrowserDataLimit for its
// answer. The result is true only when the program answered done.
bool CIEHelper::ClearBrowserData(std::uint32_t what, std::string& reason) noexcept
{
    try
    {
        IBrowserData* data = nullptr;
        {
            std::lock_guard lock(m_lock);
            data = m_browserData;
            if (m_quit)
            {
                reason = "stopped";
                return false;
            }
        }
        if (!data)
        {
            reason = "the program gave no browser data to clean";
            return false;
        }
        // pending lives on this stack frame. OnBrowserAnswer reaches it through the context
        // pointer and writes into it under m_lock.
        TPendingAnswer pending;
        pending.Owner = this;
        data->BeginClear(what, &CIEHelper::OnBrowserAnswer, &pending);
        bool answered = false;
        {
            std::unique_lock lock(m_lock);
            // wait_for also returns true when quitting, so the && Answered tells a real answer
            // from a stop. Example: a Stop after 3 s makes wait_for true, but answered stays false
            // and the reason is stopped.
            answered = m_changed.wait_for(lock, kBrowserDataLimit, [&] { return pending.Answered || m_quit; }) &&
                       pending.Answered;
            if (!answered)
                reason = m_quit ? "stopped" : "the program did not answer";
        }
        if (!answered)
        {
            // Not under m_lock: the program may be delivering this very answer under its own
            // lock, and its delivery takes m_lock.
            data->Abandon(&pending);
            std::lock_guard lock(m_lock);
            // An answer that came between the timed-out wait and Abandon still counts and is read
            // below.
            if (!pending.Answered)
                return false;
        }
        std::lock_guard lock(m_lock);
        // A failure answer without text gets the reason failed.
        if (!pending.Done)
            reason = pending.Reason.empty() ? "failed" : pending.Reason;
        return pending.Done;
    }
    catch (...)
    {
        reason = "out of memory";
        return false;
    }
}

// This is the static callback passed to BeginClear; context is the waiting step's TPendingAnswer.
// Only the first answer is kept. A reason that cannot be copied stays empty. The notify comes
// after the lock is released, so the woken step can take m_lock.
void CIEHelper::OnBrowserAnswer(void* context, bool done, const char* reason) noexcept
{
    auto* pending = static_cast<TPendingAnswer*>(context);
    CIEHelper* owner = pending->Owner;
    {
        std::lock_guard lock(owner->m_lock);
        if (pending->Answered)
            return;
        pending->Answered = true;
        pending->Done = done;
        try
        {
            pending->Reason = reason ? reason : "";
        }
        catch (...)
        {
        }
    }
    owner->m_changed.notify_all();
}
