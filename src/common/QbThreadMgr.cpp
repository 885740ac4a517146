/*
 * Implements the thread manager, its single-worker variant, dedicated threads and the process-wide
 * bookkeeping that keeps waits from deadlocking. Both managers feed a TQbTaskPool: Post queues a
 * TQbTask, and workers take due tasks in queue order. A worker runs each task itself or hands it
 * to the main thread, and lists it in m_running with a fresh token while it runs. Remove and
 * Shutdown mark tasks removed and wait for running ones through WaitForCalls. Every run happens
 * inside a TQbRunScope, so TSyncRegistry can cancel the Sync_MainThread calls a waited-for task
 * makes instead of letting the main thread and that task wait on each other. Dedicated threads
 * stay in m_threads until a pool chore or JoinAllThreads joins them.
 */
#include "common/QbThreadMgr.h"

#include "common/QbAsyncWorkingThread.h"
#include "common/QbRunDetail.h"
#include "common/QbThreadMgrWorkingThread.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <list>
#include <unordered_map>

#include "common/MainThread.h"
#include "common/QbCriticalSection.h"
#include "common/QbExceptionLog.h"
#include "common/QbLog.h"

using SteadyClock = std::chrono::steady_clock;
using QbRunDetail::TRunningCall;

namespace
{
// This is how long WaitForCalls waits with a deadline before it logs once that a call is slow;
// after that it waits without a deadline.
constexpr auto kSlowWait = std::chrono::seconds(1);

// Worker loops and dedicated thread bodies set this for the length of their run; CurrentQbThread
// returns it.
thread_local TQbThread* t_currentThread = nullptr;
// Tokens of the TQbRunScopes open on this thread, outermost first.
thread_local std::vector<std::uint64_t> t_tokens;
// While the main thread runs a Sync_MainThread call: the thread that waits for it.
thread_local std::thread::id t_servedSyncCaller;

// Tokens start at 1, so no issued token equals a default-constructed Token of 0.
std::atomic<std::uint64_t> g_nextToken{1};

bool HasWindow(const std::weak_ptr<const void>& window)
{
    // An expired token still differs from an empty one in its control block.
    const std::weak_ptr<const void> none;
    // Two weak pointers are equivalent in owner order only when they share a control block or are
    // both empty, so either ordering being true means a window was set.
    return window.owner_before(none) || none.owner_before(window);
}

bool WindowGone(const std::weak_ptr<const void>& window)
{
    // Only a window that was set and has since expired counts as gone; a record without a window
    // is never refused for it.
    return HasWindow(window) && window.expired();
}

// A queued task. It is shared with the main thread's queue once handed there, so that
// RemoveTasks can still mark it removed.
struct TQbTask
{
    TQbObject* Owner = nullptr;
    std::weak_ptr<const void> Window;
    TQbMethod Method;
    std::vector<unsigned char> Data; // private copy of the caller's block
    bool MainThread = false;
    // Removed is atomic because RunTask reads it outside the pool lock while Remove and Shutdown
    // set it under the lock.
    std::atomic<bool> Removed{false};
    IClock::TimePoint Due{}; // the clock's epoch: due at once
    // A WorkerIndex of -1 lets any worker take the task; otherwise only the worker with that index
    // takes it.
    int WorkerIndex = -1;

    bool Matches(const TQbObject* owner, const TQbMethod& method) const
    {
        // An empty method matches every task of the owner.
        return Owner == owner && (!method || Method.SameAs(method));
    }
    // Handlers get nullptr rather than a pointer into an empty vector when no data was copied.
    const void* Block() const { return Data.empty() ? nullptr : Data.data(); }
};

std::shared_ptr<TQbTask> MakeTask(const TQbExecuteRecord& record, int delayMs, bool mainThread, int workerIndex,
                                  const IClock& clock)
{
    auto task = std::make_shared<TQbTask>();
    task->Owner = record.Owner;
    task->Window = record.Window;
    task->Method = record.Method;
    // The block is always copied, because the task runs after the post has returned; a null block
    // or a zero length leaves Data empty.
    if (record.Data && record.Len > 0)
    {
        const auto* bytes = static_cast<const unsigned char*>(record.Data);
        task->Data.assign(bytes, bytes + record.Len);
    }
    task->MainThread = mainThread;
    // A delay of 0 or less leaves Due at the epoch, which is never later than Now, so the task is
    // due at once. With delayMs 500 it becomes due half a second after posting, by the pool's
    // clock.
    if (delayMs > 0)
        task->Due = clock.Now() + std::chrono::milliseconds(delayMs);
    task->WorkerIndex = workerIndex;
    return task;
}

// The main-thread part of a Sync_MainThread call: the record may have become stale while
// the call waited in the main thread's queue.
bool RunMainCall(const TQbExecuteRecord& record)
{
    // The checks run in this order: owner being destroyed, then window gone. The handler gets no
    // sender because it runs on the main thread.
    if (RefuseForDestroyingOwner(record.Owner, record.Method))
        return false;
    if (WindowGone(record.Window))
    {
        QbLogFmt("窗口无效, 不能执行: %p", const_cast<void*>(record.Method.Object()));
        return false;
    }
    QbRunDetail::CallHandler(record.Method, nullptr, record.Data, record.Len);
    return true;
}

// ---- Sync_MainThread ----

struct TSyncCall
{
    enum class EState
    {
        // A call is Pending until the main thread takes it or a waiter cancels it. It is Running
        // while its handler runs; Cancel no longer reaches it then, because Cancel looks only at
        // m_pending.
        Pending,
        Running,
        Done,
        Cancelled
    };

    TQbExecuteRecord Record;
    std::vector<unsigned char> Copy;
    std::thread::id Caller;
    std::vector<std::uint64_t> Tokens; // run scopes of the caller
    EState State = EState::Pending;
    // Ran is false for a call refused on the main thread (owner being destroyed or window gone),
    // even though State reaches Done.
    bool Ran = false;
};

// The calls waiting for the main thread, process-wide: whoever waits for a running task
// (the thread manager, a private worker, a notifier) must be able to cancel the main-thread
// call that task waits for, whichever manager the task belongs to.
class TSyncRegistry final
{
public:
    bool Call(const TQbExecuteRecord& record, bool copyData)
    {
        std::unique_lock lock(m_lock);
        // If any of the caller's open run scopes is cancelled, the call is refused at once. This
        // keeps a task that someone is waiting for from blocking on a main thread that may be that
        // waiter.
        for (std::uint64_t token : t_tokens)
        {
            if (m_cancelled.contains(token))
            {
                QbLogFmt("事件已经删除, 不能执行 %s", record.Method.Text().c_str());
                return false;
            }
        }
        auto call = std::make_shared<TSyncCall>();
        call->Record = record;
        // Without copyData the main thread reads the caller's block directly. That works because
        // the caller stays blocked below until the call is Done or Cancelled.
        if (copyData && record.Data && record.Len > 0)
        {
            const auto* bytes = static_cast<const unsigned char*>(record.Data);
            call->Copy.assign(bytes, bytes + record.Len);
            call->Record.Data = call->Copy.data();
        }
        call->Caller = std::this_thread::get_id();
        call->Tokens = t_tokens;
        // The call is listed, under the lock, before it is posted, so a Cancel made once this
        // thread waits finds it while it is still pending.
        m_pending.push_back(call);
        // The lambda holds the call by shared pointer. The main thread can therefore still find
        // it, and skip it as cancelled, after this thread has returned.
        if (!PostToMainThread([this, call] { RunOnMainThread(call); }))
        {
            m_pending.pop_back();
            QbLogFmt("TQbThreadMgr.Sync_MainThread: no main thread loop, %s not run", record.Method.Text().c_str());
            return false;
        }
        // The wait releases the lock. Only RunOnMainThread setting Done or Cancel setting
        // Cancelled lets it return.
        m_changed.wait(
            lock,
            [&] { return call->State == TSyncCall::EState::Done || call->State == TSyncCall::EState::Cancelled; });
        if (call->State == TSyncCall::EState::Cancelled)
            QbLogFmt("事件已经删除, 不能执行 %s", record.Method.Text().c_str());
        return call->Ran;
    }

    // Cancels the pending calls made inside the run scope token, and refuses new ones
    // until Allow.
    void Cancel(std::uint64_t token)
    {
        std::lock_guard guard(m_lock);
        // This is a counter, not a flag: two waiters may cancel the same token, and the token
        // stays refused until both have called Allow.
        ++m_cancelled[token];
        std::erase_if(m_pending,
                      [&](const std::shared_ptr<TSyncCall>& call)
                      {
                          // A call is cancelled when the token is any of its caller's open scopes,
                          // so a call made inside a nested scope is also covered by the outer
                          // token.
                          if (std::find(call->Tokens.begin(), call->Tokens.end(), token) == call->Tokens.end())
                              return false;
                          call->State = TSyncCall::EState::Cancelled;
                          return true;
                      });
        m_changed.notify_all();
    }

    void Allow(std::uint64_t token)
    {
        std::lock_guard guard(m_lock);
        const auto it = m_cancelled.find(token);
        // The entry is dropped once its count reaches zero; Allow for a token that was never
        // cancelled does nothing.
        if (it != m_cancelled.end() && --it->second == 0)
            m_cancelled.erase(it);
    }

private:
    void RunOnMainThread(const std::shared_ptr<TSyncCall>& call)
    {
        {
            std::lock_guard guard(m_lock);
            // A call already cancelled is skipped. Otherwise it leaves m_pending here, so Cancel
            // can no longer reach it once it is Running.
            if (call->State != TSyncCall::EState::Pending)
                return;
            call->State = TSyncCall::EState::Running;
            std::erase(m_pending, call);
        }
        // This records which thread waits for this call, keeping the previous value for nested
        // calls. A WaitForCalls made inside the handler then skips that thread, which is blocked
        // on this call and cannot end first.
        const std::thread::id served = t_servedSyncCaller;
        t_servedSyncCaller = call->Caller;
        const bool ran = RunMainCall(call->Record);
        t_servedSyncCaller = served;
        std::lock_guard guard(m_lock);
        call->Ran = ran;
        call->State = TSyncCall::EState::Done;
        m_changed.notify_all();
    }

    // Guards the pending list and the cancelled tokens; never held while a handler runs.
    TQbCriticalSection m_lock{"TQbThreadMgr.FSyncLock"};
    // condition_variable_any is needed because m_lock is a TQbCriticalSection, not a std::mutex.
    std::condition_variable_any m_changed;
    std::vector<std::shared_ptr<TSyncCall>> m_pending;
    std::unordered_map<std::uint64_t, int> m_cancelled; // token -> number of waiters
};

TSyncRegistry& SyncRegistry()
{
    // A function-local static is built on first use, and this one registry serves every manager,
    // private worker and notifier.
    static TSyncRegistry registry;
    return registry;
}
} // namespace

// ---- TQbMethod ----

TQbMethod::TQbMethod(const void* object, const void* key, Function function, const char* name)
    : m_object(object), m_key(key), m_name(name ? name : ""), m_function(std::move(function))
{
}

std::string TQbMethod::Text() const
{
    // An empty name falls back to "handler"; the object pointer follows the name in log lines.
    return FormatText("%s@%p", *m_name ? m_name : "handler", const_cast<void*>(m_object));
}

// Takes the text after "Member = ", skips one leading '&' and stops before the next ';' or ']'.
// For "f() [Member = &TFoo::Bar; X = 1]" it yields "TFoo::Bar". Without the marker the whole text
// is returned.
std::string QbMethodDetail::HandlerName(const char* signature)
{
    const std::string text = signature;
    const std::string marker = "Member = ";
    std::size_t start = text.find(marker);
    if (start == std::string::npos)
        return text;
    start += marker.size();
    if (start < text.size() && text[start] == '&')
        ++start;
    const std::size_t end = text.find_first_of(";]", start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TQbThread* CurrentQbThread()
{
    return t_currentThread;
}

// ---- run scopes, waiting, calling ----

std::uint64_t QbRunDetail::NewToken()
{
    // Relaxed ordering is enough because only uniqueness of tokens matters.
    return g_nextToken.fetch_add(1, std::memory_order_relaxed);
}

QbRunDetail::TQbRunScope::TQbRunScope(std::uint64_t token)
{
    t_tokens.push_back(token);
}

QbRunDetail::TQbRunScope::~TQbRunScope()
{
    // Scopes nest strictly, so this pops the token its own constructor pushed.
    t_tokens.pop_back();
}

// Each round calls running() afresh under the lock. It skips calls on this thread or on the served
// Sync_MainThread caller, and cancels each other call's token once so that its main-thread calls
// are refused. For the first second it waits against a deadline; after that it logs once and waits
// without one. Every token it cancelled is allowed again when it returns.
void QbRunDetail::WaitForCalls(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                               const std::function<std::vector<TRunningCall>()>& running, const char* what)
{
    const std::thread::id self = std::this_thread::get_id();
    // The served caller is read once: it cannot change while this thread is inside the handler
    // that serves it.
    const std::thread::id served = t_servedSyncCaller;
    const auto start = SteadyClock::now();
    std::vector<std::uint64_t> cancelled;
    bool loggedSelf = false;
    bool loggedSlow = false;
    for (;;)
    {
        bool waiting = false;
        for (const TRunningCall& call : running())
        {
            if (call.Thread == self || (served != std::thread::id() && call.Thread == served))
            {
                if (!loggedSelf)
                    QbLogFmt("%s: called from inside a running call of the object, not waiting for it", what);
                loggedSelf = true;
                continue;
            }
            waiting = true;
            // The cancelled list makes Cancel run once per token, although running() reports the
            // same call every round. This keeps the registry's counter in step with the Allow
            // calls at the end.
            if (std::find(cancelled.begin(), cancelled.end(), call.Token) == cancelled.end())
            {
                SyncRegistry().Cancel(call.Token);
                cancelled.push_back(call.Token);
            }
        }
        // The loop ends when only skipped calls are left, or none.
        if (!waiting)
            break;
        if (loggedSlow)
        {
            changed.wait(lock);
        }
        else if (SteadyClock::now() - start >= kSlowWait)
        {
            QbLogFmt("%s: a running call has not ended after a second, still waiting", what);
            loggedSlow = true;
        }
        else
        {
            // The deadline is the fixed start + 1 s, not a fresh second each round. So the slow
            // log comes one second after the wait began, however many wake-ups occur.
            changed.wait_until(lock, start + kSlowWait);
        }
    }
    // Tokens are allowed again only after the wait, so the waited-for calls stay refused for its
    // whole length.
    for (std::uint64_t token : cancelled)
        SyncRegistry().Allow(token);
}

void QbRunDetail::CallHandler(const TQbMethod& method, TQbThread* sender, const void* data, std::size_t len)
{
    try
    {
        method(sender, data, len);
    }
    catch (...)
    {
        // A handler's error must not end the worker nor skip the handlers after it.
        const std::exception_ptr error = std::current_exception();
        QbLogFmt("%s raised %s at %p: %s", method.Text().c_str(), ExceptionClassName(error).c_str(),
                 CaptureLastException().Address, ExceptionMessage(error).c_str());
    }
}

// ---- the task pool ----

// A queue of tasks served by worker threads (the thread manager's pool, or the single
// worker of a TQbAsyncWorkingThread). Shared with the calls it hands to the main thread,
// which may run after its owner is gone.
class TQbTaskPool final : public std::enable_shared_from_this<TQbTaskPool>
{
public:
    TQbTaskPool(const char* name, int startWorkers, int maxWorkers, const IClock& clock)
        : m_name(name), m_startWorkers(startWorkers), m_maxWorkers(maxWorkers), m_clock(clock)
    {
    }

    const IClock& Clock() const { return m_clock; }

    ~TQbTaskPool() { Shutdown(); }

    // Start launches the minimum number of workers; Post starts more on demand.
    void Start()
    {
        std::lock_guard guard(m_lock);
        while (static_cast<int>(m_workers.size()) < m_startWorkers)
            StartWorker();
    }

    bool Post(std::shared_ptr<TQbTask> task)
    {
        std::lock_guard guard(m_lock);
        if (m_stopping)
        {
            QbLogFmt("%s: stopping, task dropped: %s", m_name, task->Method.Text().c_str());
            return false;
        }
        // Checked under the queue lock: an owner's destruction marks it before it removes
        // its tasks under this lock, so a task either sees the mark or gets removed.
        if (RefuseForDestroyingOwner(task->Owner, task->Method))
            return false;
        // A task for worker index k makes the pool start workers up to index k, beyond the growth
        // rule below. PostTask has already checked k against kMaxWorkers.
        const int index = task->WorkerIndex;
        m_tasks.push_back(std::move(task));
        while (static_cast<int>(m_workers.size()) <= index)
            StartWorker();
        // Adds one worker when the queue holds more than kTasksPerWorker tasks per worker and
        // maxWorkers allows it. With two workers, a third starts once more than 2 ×
        // kTasksPerWorker tasks are queued.
        if (m_tasks.size() > TQbThreadMgr::kTasksPerWorker * m_workers.size() &&
            static_cast<int>(m_workers.size()) < m_maxWorkers)
            StartWorker();
        // notify_all is used because a task bound to one worker index must reach that worker, not
        // whichever one a single notify would wake.
        m_wake.notify_all();
        return true;
    }

    // Marks matching tasks removed in three places. Queued ones are also erased; those handed to
    // the main thread are skipped there; running ones are marked so Count stops listing them. With
    // a method the call returns at once; with none it waits for the owner's running tasks.
    void Remove(const TQbObject* owner, const TQbMethod& method)
    {
        std::unique_lock lock(m_lock);
        const auto sweep = [&]
        {
            std::erase_if(m_tasks,
                          [&](const std::shared_ptr<TQbTask>& task)
                          {
                              if (!task->Matches(owner, method))
                                  return false;
                              task->Removed = true;
                              return true;
                          });
            for (const auto& task : m_posted)
                if (task->Matches(owner, method))
                    task->Removed = true;
            for (const TRunning& running : m_running)
                if (running.Task->Matches(owner, method))
                    running.Task->Removed = true;
        };
        sweep();
        // Only removing all of an owner's tasks waits; that is the form ObjectFreed uses when the
        // owner is destroyed.
        if (method)
            return;
        QbRunDetail::WaitForCalls(
            lock, m_changed,
            [&]
            {
                sweep(); // a running task may have queued more work for its owner
                std::vector<TRunningCall> calls;
                for (const TRunning& running : m_running)
                    if (running.Task->Owner == owner)
                        calls.push_back({running.Thread, running.Token});
                return calls;
            },
            m_name);
    }

    int Count(const TQbObject* owner, const TQbMethod& method) const
    {
        std::lock_guard guard(m_lock);
        // A null owner counts every queued and handed-off task, removed or not, and no running
        // ones. Tasks are erased from m_tasks whenever they are marked removed, so queued ones
        // need no Removed check.
        if (!owner)
            return static_cast<int>(m_tasks.size() + m_posted.size());
        int count = 0;
        for (const auto& task : m_tasks)
            count += task->Matches(owner, method) ? 1 : 0;
        for (const auto& task : m_posted)
            count += task->Matches(owner, method) && !task->Removed ? 1 : 0;
        for (const TRunning& running : m_running)
            count += running.Task->Matches(owner, method) && !running.Task->Removed ? 1 : 0;
        return count;
    }

    // Housekeeping run by a worker outside the queue lock (joining ended threads).
    void AddChore(std::function<void()> chore)
    {
        std::lock_guard guard(m_lock);
        // After a stop a new chore is dropped and never run.
        if (m_stopping)
            return;
        m_chores.push_back(std::move(chore));
        m_wake.notify_one();
    }

    void Stop()
    {
        std::lock_guard guard(m_lock);
        // Workers leave their loop at the next check of Terminated, leaving queued tasks unrun; a
        // worker started after this is terminated at birth by StartWorker.
        m_stopping = true;
        for (const auto& worker : m_workers)
            worker->Terminate();
        m_wake.notify_all();
    }

    // Stops, drops the queue, waits for the running tasks and joins the workers.
    void Shutdown()
    {
        Stop();
        std::unique_lock lock(m_lock);
        for (const auto& task : m_tasks)
            task->Removed = true;
        m_tasks.clear();
        // Tasks already posted to the main thread stay listed but are marked, so RunOnMainThread
        // drops them without a log line while stopping.
        for (const auto& task : m_posted)
            task->Removed = true;
        m_chores.clear();
        QbRunDetail::WaitForCalls(
            lock, m_changed,
            [&]
            {
                std::vector<TRunningCall> calls;
                for (const TRunning& running : m_running)
                    calls.push_back({running.Thread, running.Token});
                return calls;
            },
            m_name);
        std::vector<std::unique_ptr<TQbThreadMgrWorkingThread>> workers;
        workers.swap(m_workers);
        // The workers are joined with the lock released, because each must take m_lock to notice
        // its stop and leave its loop.
        lock.unlock();
        for (const auto& worker : workers)
            if (worker->m_thread.joinable())
                worker->m_thread.join();
    }

    int WorkerCount() const
    {
        std::lock_guard guard(m_lock);
        return static_cast<int>(m_workers.size());
    }

    long long DirectRuns() const { return m_directRuns.load(); }
    long long MainRuns() const { return m_mainRuns.load(); }

private:
    struct TRunning
    {
        // Each entry is one task being run, with the thread and the run-scope token WaitForCalls
        // needs.
        std::shared_ptr<TQbTask> Task;
        std::thread::id Thread;
        std::uint64_t Token = 0;
    };

    // Under m_lock.
    void StartWorker()
    {
        // A worker's index is the current worker count, so indices run 0, 1, 2 in start order,
        // matching WorkerIndex. The thread captures a reference to the heap object, which does not
        // move when m_workers grows.
        auto worker = std::unique_ptr<TQbThreadMgrWorkingThread>(
            new TQbThreadMgrWorkingThread(static_cast<int>(m_workers.size())));
        TQbThreadMgrWorkingThread& ref = *worker;
        if (m_stopping)
            ref.Terminate();
        ref.m_thread = std::thread([this, &ref] { WorkerLoop(ref); });
        m_workers.push_back(std::move(worker));
    }

    void WorkerLoop(TQbThreadMgrWorkingThread& worker)
    {
        // Chores come first; then the loop takes the first due task this worker may run, in queue
        // order. With none due it sleeps until the earliest due time among its tasks, capped at
        // kWorkerWaitMs, or until it is woken.
        t_currentThread = &worker;
        std::unique_lock lock(m_lock);
        while (!worker.Terminated())
        {
            if (!m_chores.empty())
            {
                std::vector<std::function<void()>> chores;
                chores.swap(m_chores);
                lock.unlock();
                for (const auto& chore : chores)
                    chore();
                lock.lock();
                continue;
            }
            const auto now = m_clock.Now();
            auto next = IClock::TimePoint::max();
            auto found = m_tasks.end();
            // A task due later does not hold back a due task behind it, and tasks bound to other
            // workers are skipped entirely.
            for (auto it = m_tasks.begin(); it != m_tasks.end(); ++it)
            {
                const TQbTask& task = **it;
                if (task.WorkerIndex != -1 && task.WorkerIndex != worker.Index())
                    continue;
                if (task.Due <= now)
                {
                    found = it;
                    break;
                }
                next = std::min(next, task.Due);
            }
            if (found == m_tasks.end())
            {
                // With no timed task, the worker sleeps until a post, a chore or a stop notifies
                // m_wake.
                if (next == IClock::TimePoint::max())
                    m_wake.wait(lock);
                else
                    m_clock.WaitUntil(m_wake, lock,
                                      std::min(next, now + std::chrono::milliseconds(TQbThreadMgr::kWorkerWaitMs)));
                continue;
            }
            std::shared_ptr<TQbTask> task = std::move(*found);
            m_tasks.erase(found);
            // Main-thread tasks are only forwarded: the worker does not wait for them and goes on
            // with the next task.
            if (task->MainThread)
            {
                HandToMainThread(task);
                continue;
            }
            const std::uint64_t token = QbRunDetail::NewToken();
            // The task is listed as running before the lock is released, so a Remove sweeping in
            // between sees it and waits for it.
            const auto running = m_running.insert(m_running.end(), TRunning{task, std::this_thread::get_id(), token});
            lock.unlock();
            RunTask(*task, &worker, token);
            lock.lock();
            m_running.erase(running);
            // This wakes a WaitForCalls in Remove or Shutdown, which then reads m_running again.
            m_changed.notify_all();
        }
        t_currentThread = nullptr;
    }

    // The window check comes first, then Removed (set if Remove ran after the task was taken),
    // then the owner's destruction mark; the handler runs only when all three pass. sender is null
    // on the main thread, which picks the run counter.
    void RunTask(const TQbTask& task, TQbThread* sender, std::uint64_t token)
    {
        // The scope is opened before the handler, so a Sync_MainThread call it makes carries this
        // token and a waiter can cancel it.
        QbRunDetail::TQbRunScope scope(token);
        if (WindowGone(task.Window))
        {
            QbLogFmt("窗口无效, 不能执行 %s", task.Method.Text().c_str());
        }
        else if (task.Removed)
        {
            QbLogFmt("事件已经删除, 不能执行 %s", task.Method.Text().c_str());
        }
        else if (RefuseForDestroyingOwner(task.Owner, task.Method))
        {
            // The owner is alive here: its destruction waits for this running task.
        }
        else
        {
            QbRunDetail::CallHandler(task.Method, sender, task.Block(), task.Data.size());
            if (sender)
                ++m_directRuns;
            else
                ++m_mainRuns;
        }
    }

    // Under m_lock, so that main-thread tasks reach the main thread in the order they are
    // taken from the queue. The worker does not wait for them.
    void HandToMainThread(const std::shared_ptr<TQbTask>& task)
    {
        // The task is listed in m_posted before posting, so Remove and Shutdown can mark it before
        // the main thread runs it. The lambda holds the pool through shared_from_this, so the pool
        // lives until that call has run.
        m_posted.push_back(task);
        if (!PostToMainThread([self = shared_from_this(), task] { self->RunOnMainThread(task); }))
        {
            m_posted.pop_back();
            QbLogFmt("%s: no main thread loop, task dropped: %s", m_name, task->Method.Text().c_str());
        }
    }

    void RunOnMainThread(const std::shared_ptr<TQbTask>& task)
    {
        std::unique_lock lock(m_lock);
        std::erase(m_posted, task);
        if (task->Removed)
        {
            // During a stop the drop is expected and goes unlogged.
            if (!m_stopping)
                QbLogFmt("事件已经删除, 不能执行 %s", task->Method.Text().c_str());
            return;
        }
        const std::uint64_t token = QbRunDetail::NewToken();
        // A main-thread task is listed in m_running like a worker task, so waiters wait for it;
        // WaitForCalls skips it when the waiter is the main thread itself.
        const auto running = m_running.insert(m_running.end(), TRunning{task, std::this_thread::get_id(), token});
        lock.unlock();
        RunTask(*task, nullptr, token);
        lock.lock();
        m_running.erase(running);
        m_changed.notify_all();
    }

    const char* const m_name;
    const int m_startWorkers;
    const int m_maxWorkers;
    const IClock& m_clock;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;    // workers: a task, a chore or the stop
    std::condition_variable m_changed; // waiters: a running task ended
    std::deque<std::shared_ptr<TQbTask>> m_tasks;
    std::vector<std::shared_ptr<TQbTask>> m_posted; // handed to the main thread, not started
    std::list<TRunning> m_running;                  // on workers and on the main thread
    std::vector<std::function<void()>> m_chores;
    std::vector<std::unique_ptr<TQbThreadMgrWorkingThread>> m_workers;
    // m_stopping is guarded by m_lock. Once it is set, Post and AddChore refuse, and new workers
    // start terminated.
    bool m_stopping = false;
    std::atomic<long long> m_directRuns{0};
    std::atomic<long long> m_mainRuns{0};
};

// ---- TQbNewThread ----

TQbNewThread::TQbNewThread(TQbThreadMgr& manager, const TQbExecuteRecord& record, bool copyData, bool suspended)
    : m_manager(manager), m_record(record), m_token(QbRunDetail::NewToken()), m_suspended(suspended)
{
    // With copyData the record points at the thread's own copy, which it keeps for its lifetime;
    // otherwise the record still points at the caller's block.
    if (copyData && record.Data && record.Len > 0)
    {
        const auto* bytes = static_cast<const unsigned char*>(record.Data);
        m_copy.assign(bytes, bytes + record.Len);
        m_record.Data = m_copy.data();
    }
}

TQbNewThread::~TQbNewThread()
{
    // The manager joins every thread it started before it lets go of it.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void TQbNewThread::Resume()
{
    // Resume takes the manager's thread-list lock because ThreadBody waits on m_threadsChanged
    // under it; a change made without the lock could miss the wake-up.
    std::lock_guard guard(m_manager.m_threadsLock);
    m_suspended = false;
    m_manager.m_threadsChanged.notify_all();
}

void TQbNewThread::Terminate()
{
    std::lock_guard guard(m_manager.m_threadsLock);
    SetTerminated();
    m_manager.m_threadsChanged.notify_all();
}

bool TQbNewThread::Finished() const
{
    std::lock_guard guard(m_manager.m_threadsLock);
    return m_finished;
}

// ---- TQbThreadMgr ----

TQbThreadMgr::TQbThreadMgr(const IClock& clock)
    : m_pool(std::make_shared<TQbTaskPool>("TQbThreadMgr", kStartWorkers, kMaxWorkers, clock))
{
    m_pool->Start();
}

TQbThreadMgr::~TQbThreadMgr()
{
    // Owner reports stop first, so no ObjectFreed call can reach members being torn down;
    // m_stopping then refuses new dedicated threads.
    StopWatching();
    m_stopping = true;
    // Dedicated threads are ended before the pool, because a finishing thread queues its reaping
    // chore on the pool.
    JoinAllThreads();
    m_pool->Shutdown();
    JoinAllThreads(); // any whose reaping chore was dropped by the shutdown
}

// PostTask refuses a missing method, a worker index outside -1 to kMaxWorkers - 1, and an owner
// already being destroyed. Watching the owner makes its destruction call ObjectFreed, which
// removes the task again.
bool TQbThreadMgr::PostTask(const TQbExecuteRecord& record, int delayMs, int workerIndex)
{
    if (!record.Method)
    {
        QbLog().Log("TQbThreadMgr.PostTask: not Assigned(AExecuteRecord.Method)");
        return false;
    }
    if (workerIndex < -1 || workerIndex >= kMaxWorkers)
    {
        QbLogFmt("TQbThreadMgr.PostTask: no worker %d, task dropped: %s", workerIndex, record.Method.Text().c_str());
        return false;
    }
    // Watch returns false once the owner's ReleaseTasks has begun, so nothing is kept for an owner
    // whose listeners were already collected.
    if (record.Owner && !Watch(record.Owner))
    {
        LogRefusedForDestroyingOwner(record.Method.Text());
        return false;
    }
    return m_pool->Post(MakeTask(record, delayMs, false, workerIndex, m_pool->Clock()));
}

bool TQbThreadMgr::PostMainThreadTask(const TQbExecuteRecord& record, int delayMs)
{
    if (!record.Method)
    {
        QbLog().Log("TQbThreadMgr.PostMainThreadTask: not Assigned(AExecuteRecord.Method)");
        return false;
    }
    if (record.Owner && !Watch(record.Owner))
    {
        LogRefusedForDestroyingOwner(record.Method.Text());
        return false;
    }
    return m_pool->Post(MakeTask(record, delayMs, true, -1, m_pool->Clock()));
}

bool TQbThreadMgr::Sync_MainThread(const TQbExecuteRecord& record, bool copyData)
{
    if (!record.Method)
    {
        QbLog().Log("TQbThreadMgr.Sync_MainThread: not Assigned(AExecuteRecord.Method)");
        return false;
    }
    // On the main thread the handler runs directly, since waiting for the main thread there would
    // never end. Elsewhere the caller blocks until the main thread has run the call or a waiter
    // has cancelled it.
    if (IsMainThread())
        return RunMainCall(record);
    return SyncRegistry().Call(record, copyData);
}

std::shared_ptr<TQbNewThread> TQbThreadMgr::RunInNewThread(const TQbExecuteRecord& record, bool copyData,
                                                           bool startSuspended)
{
    if (!record.Method)
    {
        QbLog().Log("TQbThreadMgr.RunInNewThread: not Assigned(AExecuteRecord.Method)");
        return nullptr;
    }
    if (record.Owner && !Watch(record.Owner))
    {
        LogRefusedForDestroyingOwner(record.Method.Text());
        return nullptr;
    }
    std::shared_ptr<TQbNewThread> thread(new TQbNewThread(*this, record, copyData, startSuspended));
    // The thread starts only under the lock, after the stopping and destroying checks.
    // JoinAllThreads and RemoveTasks, which take this lock, therefore either see it in m_threads
    // or it never starts.
    std::lock_guard guard(m_threadsLock);
    if (m_stopping)
    {
        QbLogFmt("TQbThreadMgr: stopping, thread not started: %s", record.Method.Text().c_str());
        return nullptr;
    }
    if (RefuseForDestroyingOwner(record.Owner, record.Method))
        return nullptr;
    TQbNewThread& ref = *thread;
    // The body gets a reference to the object; m_threads keeps it alive until ReapThread or
    // JoinAllThreads has joined the thread.
    ref.m_thread = std::thread([this, &ref] { ThreadBody(ref); });
    m_threads.push_back(thread);
    return thread;
}

// Waits while the thread is suspended, unless it is removed or terminated. A removed thread only
// logs, a terminated one ends quietly, and otherwise the handler runs in the thread's own run
// scope. m_finished is set under the lock before the reaping chore is queued, so waiters and
// ReapThread both see it.
void TQbThreadMgr::ThreadBody(TQbNewThread& thread)
{
    t_currentThread = &thread;
    bool removed = false;
    bool run = false;
    {
        std::unique_lock lock(m_threadsLock);
        // The flags are read under m_threadsLock, matching Resume, Terminate, RemoveTasks and
        // JoinAllThreads, which all change them and notify under it.
        m_threadsChanged.wait(lock, [&] { return !thread.m_suspended || thread.m_removed || thread.Terminated(); });
        removed = thread.m_removed;
        run = !removed && !thread.Terminated();
    }
    const TQbExecuteRecord& record = thread.m_record;
    if (removed)
    {
        // During shutdown every thread is marked removed, so the log line is kept for removals by
        // owners.
        if (!m_stopping)
            QbLogFmt("事件已经删除, 不能执行 %s", record.Method.Text().c_str());
    }
    else if (run)
    {
        QbRunDetail::TQbRunScope scope(thread.m_token);
        if (RefuseForDestroyingOwner(record.Owner, record.Method))
        {
            // Refused and logged: the owner is going.
        }
        else if (WindowGone(record.Window))
            QbLogFmt("窗口无效, 不能执行 %s", record.Method.Text().c_str());
        else
            QbRunDetail::CallHandler(record.Method, &thread, record.Data, record.Len);
    }
    {
        std::lock_guard guard(m_threadsLock);
        thread.m_finished = true;
        m_threadsChanged.notify_all();
    }
    // A thread cannot join itself: a pool worker does it once this function has returned.
    m_pool->AddChore([this, raw = &thread] { ReapThread(raw); });
    t_currentThread = nullptr;
}

// Looks the thread up by address and does nothing when it is already gone (JoinAllThreads took it)
// or not finished. Otherwise it takes the list's reference and joins outside the lock.
void TQbThreadMgr::ReapThread(TQbNewThread* thread)
{
    std::shared_ptr<TQbNewThread> ended;
    {
        std::lock_guard guard(m_threadsLock);
        const auto it = std::find_if(m_threads.begin(), m_threads.end(),
                                     [&](const std::shared_ptr<TQbNewThread>& t) { return t.get() == thread; });
        if (it == m_threads.end() || !(*it)->m_finished)
            return;
        ended = std::move(*it);
        m_threads.erase(it);
    }
    // The join waits only for ThreadBody's last steps, since m_finished was already set.
    ended->m_thread.join();
}

// Marks every listed thread removed and terminated, so suspended ones end without running and
// running handlers can poll Terminated. It then waits through WaitForCalls for the unfinished ones
// and joins the whole list outside the lock. The thread running this code is never joined.
void TQbThreadMgr::JoinAllThreads()
{
    std::unique_lock lock(m_threadsLock);
    for (const auto& thread : m_threads)
    {
        thread->m_removed = true;
        thread->SetTerminated();
    }
    m_threadsChanged.notify_all();
    QbRunDetail::WaitForCalls(
        lock, m_threadsChanged,
        [&]
        {
            std::vector<TRunningCall> calls;
            for (const auto& thread : m_threads)
                if (!thread->m_finished)
                    calls.push_back({thread->m_thread.get_id(), thread->m_token});
            return calls;
        },
        "TQbThreadMgr");
    std::vector<std::shared_ptr<TQbNewThread>> threads;
    threads.swap(m_threads);
    lock.unlock();
    for (const auto& thread : threads)
        if (thread->m_thread.joinable() && thread->m_thread.get_id() != std::this_thread::get_id())
            thread->m_thread.join();
}

// Removes the owner's pool tasks first, then marks its unfinished dedicated threads removed;
// terminateThreads also sets Terminated for a running handler to poll. Only the all-methods form
// waits for the owner's running threads.
void TQbThreadMgr::RemoveTasks(TQbObject* owner, const TQbMethod& method, bool terminateThreads)
{
    // A null owner is ignored, so tasks posted without an owner are never dropped here.
    if (!owner)
        return;
    m_pool->Remove(owner, method);

    const auto matches = [&](const TQbNewThread& thread)
    { return thread.m_record.Owner == owner && (!method || thread.m_record.Method.SameAs(method)); };
    std::unique_lock lock(m_threadsLock);
    for (const auto& thread : m_threads)
    {
        // Finished threads are left as they are; ReapThread or JoinAllThreads takes them out of
        // the list.
        if (!matches(*thread) || thread->m_finished)
            continue;
        thread->m_removed = true; // a thread that has not started yet ends without calling
        if (terminateThreads)
            thread->SetTerminated();
    }
    m_threadsChanged.notify_all();
    if (method)
        return;
    QbRunDetail::WaitForCalls(
        lock, m_threadsChanged,
        [&]
        {
            std::vector<TRunningCall> calls;
            for (const auto& thread : m_threads)
                if (matches(*thread) && !thread->m_finished)
                    calls.push_back({thread->m_thread.get_id(), thread->m_token});
            return calls;
        },
        "TQbThreadMgr.RemoveTasks");
}

// Counts pool tasks through TQbTaskPool::Count. With includeThreads it adds dedicated threads that
// are neither finished nor removed, and a null owner counts all of them.
int TQbThreadMgr::TaskCount(const TQbObject* owner, const TQbMethod& method, bool includeThreads) const
{
    int count = m_pool->Count(owner, method);
    if (includeThreads)
    {
        std::lock_guard guard(m_threadsLock);
        for (const auto& thread : m_threads)
        {
            const bool mine =
                !owner || (thread->m_record.Owner == owner && (!method || thread->m_record.Method.SameAs(method)));
            count += mine && !thread->m_finished && !thread->m_removed ? 1 : 0;
        }
    }
    return count;
}

void TQbThreadMgr::Stop()
{
    // Refuses new dedicated threads and stops the pool's workers, but joins nothing; the
    // destructor does that.
    m_stopping = true;
    m_pool->Stop();
}

int TQbThreadMgr::WorkerCount() const
{
    return m_pool->WorkerCount();
}

long long TQbThreadMgr::DirectRunCount() const
{
    return m_pool->DirectRuns();
}

long long TQbThreadMgr::MainThreadRunCount() const
{
    return m_pool->MainRuns();
}

void TQbThreadMgr::ObjectFreed(TQbObject* owner)
{
    // Runs on the destroying thread with terminateThreads set and no method. It returns only after
    // the owner's running tasks and threads have ended, except those on this thread or on the
    // served Sync_MainThread caller.
    RemoveTasks(owner, {}, true);
}

// ---- TQbAsyncWorkingThread ----

TQbAsyncWorkingThread::TQbAsyncWorkingThread(const IClock& clock)
    : m_pool(std::make_shared<TQbTaskPool>("TQbAsyncWorkingThread", 1, 1, clock))
{
    // The pool has one worker at most and posts carry no worker index, so tasks run one at a time,
    // in due order, on a single thread.
    m_pool->Start();
}

TQbAsyncWorkingThread::~TQbAsyncWorkingThread()
{
    // StopWatching comes first, so no ObjectFreed call reaches the pool while it shuts down.
    StopWatching();
    m_pool->Shutdown();
}

bool TQbAsyncWorkingThread::Post(const TQbExecuteRecord& record, int delayMs)
{
    if (!record.Method)
    {
        QbLog().Log("TQbAsyncWorkingThread.Post: not Assigned(AExecuteRecord.Method)");
        return false;
    }
    if (record.Owner && !Watch(record.Owner))
    {
        LogRefusedForDestroyingOwner(record.Method.Text());
        return false;
    }
    return m_pool->Post(MakeTask(record, delayMs, false, -1, m_pool->Clock()));
}

void TQbAsyncWorkingThread::RemoveTasks(TQbObject* owner, const TQbMethod& method)
{
    // There are no dedicated threads here; a null owner is ignored.
    if (owner)
        m_pool->Remove(owner, method);
}

int TQbAsyncWorkingThread::TaskCount(const TQbObject* owner, const TQbMethod& method) const
{
    return m_pool->Count(owner, method);
}

void TQbAsyncWorkingThread::Stop()
{
    m_pool->Stop();
}

void TQbAsyncWorkingThread::ObjectFreed(TQbObject* owner)
{
    // The default empty method makes the pool wait for the owner's running task before this
    // returns.
    RemoveTasks(owner);
}
