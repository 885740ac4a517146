#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/Clock.h"
#include "common/QbObject.h"

class TQbThread;
class TQbTaskPool;

// A handler: a function taking (Sender, Data, Len), named by an identity made of an object
// and a key. Two handlers are the same when object and key match; subscriptions and
// RemoveTasks compare handlers that way. An empty TQbMethod means "no handler".
class TQbMethod final
{
public:
    using Function = std::function<void(TQbThread* sender, const void* data, std::size_t len)>;

    TQbMethod() = default;
    // name is for log lines and must live as long as the program (a literal).
    TQbMethod(const void* object, const void* key, Function function, const char* name = "");

    explicit operator bool() const { return static_cast<bool>(m_function); }
    bool SameAs(const TQbMethod& other) const { return m_object == other.m_object && m_key == other.m_key; }
    const void* Object() const { return m_object; }
    const void* Key() const { return m_key; }
    const char* Name() const { return m_name; }
    // "Name@object" for log lines.
    std::string Text() const;

    void operator()(TQbThread* sender, const void* data, std::size_t len) const { m_function(sender, data, len); }

private:
    const void* m_object = nullptr;
    const void* m_key = nullptr;
    const char* m_name = "";
    Function m_function;
};

namespace QbMethodDetail
{
// One object per handler member function; its address is the handler's key, because
// pointers to member functions can be neither compared across classes nor turned into
// addresses. Not const, so that the linker never folds two of them into one.
template <auto Member>
inline char kKey = 0;

// "TFoo::OnBar" out of the compiler's signature text of Name<&TFoo::OnBar>.
std::string HandlerName(const char* signature);

template <auto Member>
const char* Name()
{
    static const std::string name = HandlerName(__PRETTY_FUNCTION__);
    return name.c_str();
}
} // namespace QbMethodDetail

// The handler object->*Member, e.g. QbMethod<&TFoo::OnBar>(foo).
template <auto Member, class T>
TQbMethod QbMethod(T* object)
{
    return TQbMethod(
        object, &QbMethodDetail::kKey<Member>,
        [object](TQbThread* sender, const void* data, std::size_t len) { (object->*Member)(sender, data, len); },
        QbMethodDetail::Name<Member>());
}

// One call: the handler, the data block handed to it, the object on whose behalf it runs
// and, optionally, a window that must still exist when it runs.
struct TQbExecuteRecord
{
    TQbObject* Owner = nullptr;       // may be null
    std::weak_ptr<const void> Window; // liveness token of a window; empty = none
    TQbMethod Method;
    const void* Data = nullptr;
    std::size_t Len = 0;
};

// A thread of the thread manager: a pool worker, a dedicated thread or a private worker.
// Handlers get it as Sender and poll Terminated() during long work, because threads are
// asked to stop and joined, never killed.
class TQbThread
{
public:
    virtual ~TQbThread() = default;
    TQbThread(const TQbThread&) = delete;
    TQbThread& operator=(const TQbThread&) = delete;

    bool Terminated() const { return m_terminated.load(std::memory_order_acquire); }

protected:
    TQbThread() = default;
    void SetTerminated() { m_terminated.store(true, std::memory_order_release); }

private:
    std::atomic<bool> m_terminated{false};
};

// The TQbThread running the calling code; nullptr on the main thread and on threads the
// thread manager did not start.
TQbThread* CurrentQbThread();

// A worker of the pool (or the one worker of a TQbAsyncWorkingThread).
class TQbThreadMgrWorkingThread final : public TQbThread
{
public:
    int Index() const { return m_index; }

private:
    friend class TQbTaskPool;
    explicit TQbThreadMgrWorkingThread(int index) : m_index(index) {}
    void Terminate() { SetTerminated(); }

    const int m_index;
    std::thread m_thread;
};

class TQbThreadMgr;

// Runs one execute record once on a thread of its own. The thread manager keeps it in its
// list until the thread has ended and joins it; a handle kept by the caller may be used
// while the manager exists.
class TQbNewThread final : public TQbThread
{
public:
    ~TQbNewThread() override;

    // Starts a thread created suspended (does nothing otherwise).
    void Resume();
    // Asks the handler to stop (Terminated() turns true) and wakes a suspended thread,
    // which then ends without calling the handler.
    void Terminate();
    bool Finished() const;
    TQbObject* Owner() const { return m_record.Owner; }

private:
    friend class TQbThreadMgr;
    TQbNewThread(TQbThreadMgr& manager, const TQbExecuteRecord& record, bool copyData, bool suspended);

    TQbThreadMgr& m_manager;
    TQbExecuteRecord m_record;
    std::vector<unsigned char> m_copy;
    const std::uint64_t m_token;
    std::thread m_thread;
    // Guarded by the manager's thread-list lock.
    bool m_suspended = false;
    bool m_removed = false;
    bool m_finished = false;
};

// The process's work runner: a queue of tasks served by a small pool of worker threads,
// one-off dedicated threads, and calls on the main thread (through the hook of
// common/MainThread.h).
//
// Nothing runs for an owner once it is being destroyed: its queued tasks are dropped and
// its destruction waits for the ones running. A wait for a running task never pumps
// events; if that task is itself waiting in Sync_MainThread for the main thread, its
// pending call is cancelled so that the two cannot deadlock.
class TQbThreadMgr final : private TQbFreeListener
{
public:
    static constexpr int kMaxWorkers = 6;
    static constexpr int kStartWorkers = 2;
    static constexpr int kTasksPerWorker = 5; // the pool grows when more are queued per worker
    static constexpr int kWorkerWaitMs = 50;  // longest sleep of a worker while a delayed task waits

    // clock times delayed tasks; it must outlive the manager.
    explicit TQbThreadMgr(const IClock& clock = SystemClock());
    ~TQbThreadMgr();

    // Queues a task for a pool worker (workerIndex -1 = any, else 0..kMaxWorkers-1), run no
    // earlier than delayMs from now. The data block is copied. False (and logged) when the
    // task is refused: no Method, an owner being destroyed, a stopping manager, a bad index.
    bool PostTask(const TQbExecuteRecord& record, int delayMs = 0, int workerIndex = -1);
    // Queues a task that a worker hands to the main thread when it is due. Such tasks run
    // on the main thread in the order posted (among those due); the poster never waits.
    bool PostMainThreadTask(const TQbExecuteRecord& record, int delayMs = 0);
    // Calls the handler on the main thread and waits for it: at once on the main thread,
    // else through the main-thread hook. True when the handler was called.
    bool Sync_MainThread(const TQbExecuteRecord& record, bool copyData = false);
    // Runs the record once on a new thread, optionally created suspended (start it with
    // Resume). The data block is copied when copyData is set, else it must outlive the
    // thread. Null when refused.
    std::shared_ptr<TQbNewThread> RunInNewThread(const TQbExecuteRecord& record, bool copyData = true,
                                                 bool startSuspended = false);
    // Forgets the owner's work (of that Method only, when one is given): queued tasks are
    // deleted, running ones marked removed, its dedicated threads marked removed and, when
    // terminateThreads, asked to terminate. Without a Method it also waits until no task
    // or dedicated thread of the owner runs any more, except one running on the calling
    // thread itself or one waiting for the main-thread call that makes this call.
    void RemoveTasks(TQbObject* owner, const TQbMethod& method = {}, bool terminateThreads = true);
    // Queued plus running tasks of the owner (of that Method, when given), plus its live
    // dedicated threads when includeThreads; without an owner, all queued tasks (those
    // waiting on the main thread included).
    int TaskCount(const TQbObject* owner = nullptr, const TQbMethod& method = {}, bool includeThreads = false) const;
    // Refuses new tasks and asks every worker to end after its current task.
    void Stop();

    int WorkerCount() const;
    long long DirectRunCount() const;     // tasks run on a worker
    long long MainThreadRunCount() const; // tasks run on the main thread

private:
    friend class TQbNewThread;

    void ObjectFreed(TQbObject* owner) override;
    void ThreadBody(TQbNewThread& thread);
    void ReapThread(TQbNewThread* thread);
    void JoinAllThreads();

    const std::shared_ptr<TQbTaskPool> m_pool;
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_threadsLock;
    std::condition_variable m_threadsChanged;
    std::vector<std::shared_ptr<TQbNewThread>> m_threads; // started and not joined yet
};

// One private worker with its own queue, for a component that needs a serial lane: tasks
// run one after another in the order posted (among those due), with the same guarantees
// as the thread manager's pool.
class TQbAsyncWorkingThread final : private TQbFreeListener
{
public:
    explicit TQbAsyncWorkingThread(const IClock& clock = SystemClock());
    ~TQbAsyncWorkingThread();

    bool Post(const TQbExecuteRecord& record, int delayMs = 0);
    // Without a Method, also waits for a running task of the owner (see TQbThreadMgr).
    void RemoveTasks(TQbObject* owner, const TQbMethod& method = {});
    int TaskCount(const TQbObject* owner = nullptr, const TQbMethod& method = {}) const;
    void Stop();

private:
    void ObjectFreed(TQbObject* owner) override;

    const std::shared_ptr<TQbTaskPool> m_pool;
};

// Bookkeeping shared by the thread manager and the notifiers so that a thread waiting for
// a running call can never deadlock with that call waiting for the main thread.
namespace QbRunDetail
{
// A call that a waiter may have to wait for: the thread it runs on and the token of the
// TQbRunScope it runs in.
struct TRunningCall
{
    std::thread::id Thread;
    std::uint64_t Token = 0;
};

std::uint64_t NewToken();

// Marks the calling thread as running the call with this token while it lives.
class TQbRunScope final
{
public:
    explicit TQbRunScope(std::uint64_t token);
    ~TQbRunScope();
    TQbRunScope(const TQbRunScope&) = delete;
    TQbRunScope& operator=(const TQbRunScope&) = delete;
};

// Waits until running() lists no call, releasing lock meanwhile (changed must be notified
// under lock whenever a call ends). Calls on the calling thread, and on the thread whose
// Sync_MainThread call the caller is serving, are not waited for: they cannot end while we
// wait. Pending and later Sync_MainThread calls made inside the listed calls are cancelled
// so that they cannot wait for a main thread that waits here. what names the waiter in
// log lines.
void WaitForCalls(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                  const std::function<std::vector<TRunningCall>()>& running, const char* what);

// Calls a handler, logging (and swallowing) what it throws.
void CallHandler(const TQbMethod& method, TQbThread* sender, const void* data, std::size_t len);
} // namespace QbRunDetail
