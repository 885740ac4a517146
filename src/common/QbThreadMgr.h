#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "common/Clock.h"
#include "common/QbExecuteRecord.h"
#include "common/QbMethod.h"
#include "common/QbNewThread.h"
#include "common/QbObject.h"
#include "common/QbThread.h"

class TQbTaskPool;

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
