/*
 * Exercises the thread manager's lanes: a pool of workers, the main thread's queue, dedicated
 * threads and a private async worker. Each test builds TWorkOwner objects whose handlers write a
 * TCall into the fixture's TRecorder, then checks those records for thread, sender, data copy,
 * order and count. Time comes from a TManualClock given to the manager, so delayed tasks become
 * due only when a test advances it. Main-thread tasks run only while TTestMainLoop is pumped.
 * TGate holds blocking handlers until a test opens it, which keeps a task running while a test
 * removes tasks or destroys owners.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/MainThread.h"
#include "common/QbAsyncWorkingThread.h"
#include "common/QbLog.h"
#include "common/QbThreadMgr.h"
#include "common/QbThreadMgrWorkingThread.h"
#include "support/LogProbe.h"
#include "support/ManualClock.h"
#include "support/TestMainLoop.h"

using namespace std::chrono_literals;

namespace
{
// Bound used by TGate::Wait, so a test that never opens the gate fails after this long instead of
// hanging.
constexpr auto kLongWait = 10s; // reached only when something is broken

// A gate that handlers wait at until the test opens it.
class TGate final
{
public:
    // The flag is set under the lock before notifying, so a waiter cannot check the predicate,
    // miss the change and then sleep through the notification. The gate stays open once opened, so
    // later Wait calls return at once.
    void Open()
    {
        std::lock_guard guard(m_lock);
        m_open = true;
        m_changed.notify_all();
    }
    // Returns true once opened and false after kLongWait without an Open. The predicate form also
    // absorbs spurious wakeups. OnBlock ignores the result, so a timeout lets the handler finish
    // anyway.
    bool Wait()
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, kLongWait, [&] { return m_open; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
};

// One handler invocation as seen from inside the handler: owner name, handler name, the thread it
// ran on, the sender object, the data address and a copy of the bytes taken at call time.
struct TCall
{
    std::string Owner;
    std::string Handler;
    std::thread::id Thread;
    // Stays null when the lane passes no thread object; the main-thread tests expect null here.
    TQbThread* Sender = nullptr;
    // The address lets tests tell whether the manager copied the caller's block. Bytes holds the
    // content and is empty when Data is null.
    const void* Data = nullptr;
    std::string Bytes;
};

// What the handlers saw. A call for an owner that is already destroyed counts as late.
class TRecorder final
{
public:
    // A call whose owner name was already passed to MarkGone is counted as late but still stored,
    // so Count includes it as well.
    void Add(TCall call)
    {
        std::lock_guard guard(m_lock);
        if (m_gone.contains(call.Owner))
            ++m_late;
        m_calls.push_back(std::move(call));
    }
    // Owners are tracked by name, so two owners sharing a name also share their gone state.
    void MarkGone(const std::string& owner)
    {
        std::lock_guard guard(m_lock);
        m_gone.insert(owner);
    }
    // Returns a copy taken under the lock, so tests can iterate it while handlers keep adding
    // calls.
    std::vector<TCall> Calls() const
    {
        std::lock_guard guard(m_lock);
        return m_calls;
    }
    // An empty handler counts every call. For example, calls record, other, record give Count() ==
    // 3 and Count("record") == 2.
    std::size_t Count(const std::string& handler = {}) const
    {
        std::lock_guard guard(m_lock);
        std::size_t count = 0;
        for (const TCall& call : m_calls)
            count += handler.empty() || call.Handler == handler ? 1 : 0;
        return count;
    }
    // Uses >= rather than ==, so calls beyond count still satisfy the wait.
    bool WaitCount(std::size_t count, const std::string& handler = {})
    {
        return WaitFor([&] { return Count(handler) >= count; });
    }
    int Late() const
    {
        std::lock_guard guard(m_lock);
        return m_late;
    }

    // Shared by all handlers that record here, so one Open releases every OnBlock held at the
    // gate.
    TGate Gate;
    // These atomics sit outside m_lock, so tests can poll them without taking the recorder's
    // mutex. Blocked minus Unblocked is the number of handlers held right now.
    std::atomic<int> Blocked{0};   // handlers that reached the gate
    std::atomic<int> Unblocked{0}; // handlers that left it

private:
    mutable std::mutex m_lock;
    std::vector<TCall> m_calls;
    std::set<std::string> m_gone;
    // Tests that destroy owners expect this to stay at zero.
    int m_late = 0;
};

// A component with handlers that record where they ran. Its destructor releases its tasks
// first, as every component that posts work does, then marks it gone in the recorder.
class TWorkOwner final : public TQbObject
{
public:
    // Keeps a reference, so the recorder must outlive the owner. In the fixture the recorder is a
    // member and owners are test locals, so this holds.
    TWorkOwner(TRecorder& recorder, std::string name) : m_recorder(recorder), m_name(std::move(name)) {}
    // ReleaseTasks comes before MarkGone. If it waits for a running handler, as the destruction
    // tests expect, that handler's Record lands before the name is marked gone and is not counted
    // as late.
    ~TWorkOwner() override
    {
        ReleaseTasks();
        m_recorder.MarkGone(m_name);
    }

    void OnRecord(TQbThread* sender, const void* data, std::size_t len) { Record("record", sender, data, len); }
    void OnOther(TQbThread* sender, const void* data, std::size_t len) { Record("other", sender, data, len); }
    // Records before raising Blocked, so once Blocked reaches n the call is already in the
    // recorder.
    void OnBlock(TQbThread* sender, const void* data, std::size_t len)
    {
        Record("block", sender, data, len);
        ++m_recorder.Blocked;
        m_recorder.Gate.Wait();
        ++m_recorder.Unblocked;
    }
    // Dereferences sender, so it needs a lane that passes a thread object, such as RunInNewThread.
    // It checks Terminated about every millisecond and records spin-end only after the stop
    // request, which the tests use to prove the thread was told to stop.
    void OnSpin(TQbThread* sender, const void* data, std::size_t len)
    {
        Record("spin", sender, data, len);
        while (!sender->Terminated())
            std::this_thread::sleep_for(1ms);
        Record("spin-end", sender, data, len);
    }
    // Records nothing, so its only trace is the log line that the exception test counts.
    void OnThrow(TQbThread*, const void*, std::size_t) { throw std::runtime_error("boom in handler"); }

    // A handler made of fn, named name (the literal's address is its identity).
    TQbMethod Lambda(const char* name, std::function<void(TQbThread*)> fn)
    {
        // The handler records under name, so Count(name) finds these calls. fn runs after Record,
        // so by the time fn acts the call is already counted.
        return TQbMethod(
            this, name,
            [this, name, fn = std::move(fn)](TQbThread* sender, const void* data, std::size_t len)
            {
                Record(name, sender, data, len);
                fn(sender);
            },
            name);
    }

private:
    // Copies len bytes only when data is non-null. With null data, len is ignored and Bytes stays
    // empty.
    void Record(const char* handler, TQbThread* sender, const void* data, std::size_t len)
    {
        m_recorder.Add({m_name, handler, std::this_thread::get_id(), sender, data,
                        data ? std::string(static_cast<const char*>(data), len) : std::string()});
    }

    TRecorder& m_recorder;
    const std::string m_name;
};

// Builds an execute record with no Window set. The default null data and zero length mean no data
// block.
TQbExecuteRecord Rec(TQbObject* owner, TQbMethod method, const void* data = nullptr, std::size_t len = 0)
{
    TQbExecuteRecord record;
    record.Owner = owner;
    record.Method = std::move(method);
    record.Data = data;
    record.Len = len;
    return record;
}

// Member order matters. m_clock is declared before m_mgr, which takes it during construction.
// Members are destroyed in reverse, so the manager goes before the clock, recorder and loop it may
// still touch.
class ThreadMgrTest : public testing::Test
{
protected:
    void SetUp() override { FreshLog(); }
    // A failed expectation must not leave handlers waiting at the gate while the fixture
    // is torn down.
    void TearDown() override { m_recorder.Gate.Open(); }

    // Runs a marker behind the tasks already due on worker 0 and on the main thread: both
    // lanes take due tasks in posting order, so a due task of theirs has run once it returns.
    void Flush()
    {
        // A local owner, so its tasks are released when Flush returns. The name "marker" keeps its
        // calls apart from the test's handlers.
        TWorkOwner marker(m_recorder, "marker");
        // Counting relative to the current total lets a test call Flush more than once.
        const std::size_t before = m_recorder.Count("marker");
        ASSERT_TRUE(m_mgr.PostTask(Rec(&marker, marker.Lambda("marker", [](TQbThread*) {})), 0, 0));
        ASSERT_TRUE(m_mgr.PostMainThreadTask(Rec(&marker, marker.Lambda("marker", [](TQbThread*) {}))));
        // Pumps the main loop until both markers ran: one from worker 0 and one from the
        // main-thread queue.
        ASSERT_TRUE(m_loop.RunUntil([&] { return m_recorder.Count("marker") == before + 2; }));
    }

    TTestMainLoop m_loop;
    TRecorder m_recorder;
    TManualClock m_clock;
    // Delays given to the manager are measured on this clock, not wall time.
    TQbThreadMgr m_mgr{m_clock};
    // Captured while the fixture is built on the thread that runs the test body and pumps m_loop.
    const std::thread::id m_mainThread = std::this_thread::get_id();
};

// ---- where and when tasks run ----

TEST_F(ThreadMgrTest, PostTaskRunsOnAPoolWorkerWithItsOwnCopyOfTheData)
{
    TWorkOwner owner(m_recorder, "A");
    char data[] = "abc";
    ASSERT_TRUE(m_mgr.PostTask(Rec(&owner, QbMethod<&TWorkOwner::OnRecord>(&owner), data, 3)));
    data[0] = 'X'; // the caller's block may change as soon as PostTask returned

    ASSERT_TRUE(m_recorder.WaitCount(1));
    const TCall call = m_recorder.Calls()[0];
    EXPECT_EQ(call.Bytes, "abc");
    // A different address shows the handler received a copy rather than the caller's array.
    EXPECT_NE(call.Data, data);
    EXPECT_NE(call.Thread, m_mainThread);
    EXPECT_NE(dynamic_cast<TQbThreadMgrWorkingThread*>(call.Sender), nullptr);
    // Polled rather than read at once, in case the count is updated after the handler has
    // returned.
    EXPECT_TRUE(WaitFor([&] { return m_mgr.DirectRunCount() == 1; }));
    EXPECT_EQ(m_mgr.MainThreadRunCount(), 0);
}

TEST_F(ThreadMgrTest, WorkerIndexPinsATaskToThatWorker)
{
    TWorkOwner owner(m_recorder, "A");
    EXPECT_EQ(m_mgr.WorkerCount(), TQbThreadMgr::kStartWorkers);
    // Each task carries its own index as data, so the recorded call can be checked against the
    // worker that ran it.
    for (int index : {0, 1, 5})
        ASSERT_TRUE(
            m_mgr.PostTask(Rec(&owner, QbMethod<&TWorkOwner::OnRecord>(&owner), &index, sizeof index), 0, index));
    ASSERT_TRUE(m_recorder.WaitCount(3));
    for (const TCall& call : m_recorder.Calls())
    {
        int index = -1;
        std::memcpy(&index, call.Bytes.data(), sizeof index);
        const auto* worker = dynamic_cast<TQbThreadMgrWorkingThread*>(call.Sender);
        ASSERT_NE(worker, nullptr);
        EXPECT_EQ(worker->Index(), index);
    }
    EXPECT_EQ(m_mgr.WorkerCount(), TQbThreadMgr::kMaxWorkers); // worker 5 had to be started

    // Index kMaxWorkers is one past the last worker and -2 is negative; both are refused. The
    // logged "no worker 6" matches kMaxWorkers being six.
    EXPECT_FALSE(m_mgr.PostTask(Rec(&owner, QbMethod<&TWorkOwner::OnRecord>(&owner)), 0, TQbThreadMgr::kMaxWorkers));
    EXPECT_FALSE(m_mgr.PostTask(Rec(&owner, QbMethod<&TWorkOwner::OnRecord>(&owner)), 0, -2));
    EXPECT_TRUE(LogHas({"TQbThreadMgr.PostTask: no worker 6"}));
}

TEST_F(ThreadMgrTest, DelayedTasksRunNoEarlierThanTheirDelay)
{
    // Ten minutes: only the manager's clock can make them due within the test.
    constexpr int kDelayMs = 600'000;
    TWorkOwner owner(m_recorder, "A");
    ASSERT_TRUE(m_mgr.PostTask(Rec(&owner, QbMethod<&TWorkOwner::OnRecord>(&owner)), kDelayMs, 0));
    ASSERT_TRUE(m_mgr.PostMainThreadTask(Rec(&owner, QbMethod<&TWorkOwner::OnOther>(&owner)), kDelayMs));
    // One millisecond short of the delay. Flush proves due tasks on both lanes ran, so a missing
    // call means it was not yet due.
    m_clock.Advance(std::chrono::milliseconds(kDelayMs - 1));
    Flush();
    EXPECT_EQ(m_recorder.Count("record") + m_recorder.Count("other"), 0u);

    // A worker asleep until the task is due wakes when the time comes.
    m_clock.Advance(1ms);
    // RunUntil pumps the main loop for the main-thread task. The pool task must wake on its own
    // once the clock reaches the delay.
    ASSERT_TRUE(m_loop.RunUntil([&] { return m_recorder.Count("record") == 1 && m_recorder.Count("other") == 1; }));
}

TEST_F(ThreadMgrTest, MainThreadTasksRunOnTheMainThreadInPostingOrderWithoutTheirPosterWaiting)
{
    TWorkOwner owner(m_recorder, "A");
    constexpr int kTasks = 60;
    for (int i = 0; i < kTasks; ++i)
        ASSERT_TRUE(m_mgr.PostMainThreadTask(Rec(&owner, QbMethod<&TWorkOwner::OnRecord>(&owner), &i, sizeof i)));
    EXPECT_EQ(m_recorder.Count(), 0u); // nothing runs before the main loop does

    ASSERT_TRUE(m_loop.RunUntil([&] { return m_recorder.Count() == kTasks; }));
    const auto calls = m_recorder.Calls();
    for (int i = 0; i < kTasks; ++i)
    {
        int value = -1;
        std::memcpy(&value, calls[i].Bytes.data(), sizeof value);
        EXPECT_EQ(value, i);
        EXPECT_EQ(calls[i].Thread, m_mainThread);
        // Main-thread tasks get a null sender, unlike pool tasks.
        EXPECT_EQ(calls[i].Sender, nullptr);
    }
    EXPECT_EQ(m_mgr.MainThreadRunCount(), kTasks);
}

TEST_F(ThreadMgrTest, SyncMainThreadCallsAtOnceOnTheMainThreadAndMakesOtherThreadsWait)
{
    TWorkOwner owner(m_recorder, "A");
    const char data[] = "xy";
    // Called on the main thread, it runs the handler inline, so the count is already 1 without
    // pumping the loop.
    EXPECT_TRUE(m_mgr.Sync_MainThread(Rec(&owner, QbMethod<&TWorkOwner::OnRecord>(&owner), data, 2)));
    ASSERT_EQ(m_recorder.Count(), 1u);
    EXPECT_EQ(m_recorder.Calls()[0].Thread, m_mainThread);

    std::atomic<bool> done{false};
    // Plain variables are enough here because they are read only after join, which orders them
    // after the thread's writes.
    bool ran = false;
    std::size_t seenAfterReturn = 0;
    // From another thread the call has to wait for the main loop, which RunUntil below pumps.
    std::thread caller(
        [&]
        {
            ran = m_mgr.Sync_MainThread(Rec(&owner, QbMethod<&TWorkOwner::OnOther>(&owner), data, 2));
            seenAfterReturn = m_recorder.Count("other");
            done = true;
        });
    ASSERT_TRUE(m_loop.RunUntil([&] { return done.load(); }));
    caller.join();
    EXPECT_TRUE(ran);
    EXPECT_EQ(seenAfterReturn, 1u); // it returned only after the handler ran
    const TCall call = m_recorder.Calls()[1];
    EXPECT_EQ(call.Thread, m_mainThread);
    EXPECT_EQ(call.Sender, nullptr);
    EXPECT_EQ(call.Data, data); // without copyData the waiting caller's block is used
}

TEST_F(ThreadMgrTest, RefusedCallsAreLoggedAndRunNothing)
{
    TWorkOwner owner(m_recorder, "A");
    // An empty TQbMethod makes each entry point refuse: false for the posts and null for
    // RunInNewThread.
    EXPECT_FALSE(m_mgr.PostTask(Rec(&owner, {})));
    EXPECT_TRUE(LogHas({"TQbThreadMgr.PostTask: not Assigned(AExecuteRecord.Method)"}));
    EXPECT_FALSE(m_mgr.Sync_MainThread(Rec(&owner, {})));
    EXPECT_TRUE(LogHas({"TQbThreadMgr.Sync_MainThread: not Assigned(AExecuteRecord.Method)"}));
    EXPECT_EQ(m_mgr.RunInNewThread(Rec(&owner, {})), nullptr);

    // After Stop the posting calls are refused too. Pumping the loop afterwards shows nothing
    // queued slipped through.
    m_mgr.Stop();
    EXPECT_FALSE(m_mgr.PostTask(Rec(&owner, QbMethod<&TWorkOwner::OnRecord>(&owner))));
    EXPECT_FALSE(m_mgr.PostMainThreadTask(Rec(&owner, QbMethod<&TWorkOwner::OnRecord>(&owner))));
    EXPECT_TRUE(LogHas({"TQbThreadMgr: stopping, task dropped"}));
    m_loop.RunFor(20ms);
    EXPECT_EQ(m_recorder.Count(), 0u);
}

TEST_F(ThreadMgrTest, AHandlerExceptionIsLoggedAndTheThreadGoesOn)
{
    TWorkOwner owner(m_recorder, "A");
    ASSERT_TRUE(m_mgr.PostTask(Rec(&owner, QbMethod<&TWorkOwner::OnThrow>(&owner)), 0, 0));
    ASSERT_TRUE(m_mgr.PostTask(Rec(&owner, QbMethod<&TWorkOwner::OnRecord>(&owner)), 0, 0));
    ASSERT_TRUE(m_mgr.PostMainThreadTask(Rec(&owner, QbMethod<&TWorkOwner::OnThrow>(&owner))));
    ASSERT_TRUE(m_mgr.PostMainThreadTask(Rec(&owner, QbMethod<&TWorkOwner::OnRecord>(&owner))));
    ASSERT_NE(m_mgr.RunInNewThread(Rec(&owner, QbMethod<&TWorkOwner::OnThrow>(&owner))), nullptr);
    // OnThrow records nothing, so the two calls are the OnRecord tasks behind the throwing ones.
    // This shows worker 0 and the main thread kept running.
    ASSERT_TRUE(m_loop.RunUntil([&] { return m_recorder.Count() == 2; }));
    // One line each from the worker, the main thread and the dedicated thread.
    EXPECT_TRUE(WaitFor(
        [] {
            return LogCount({"TWorkOwner::OnThrow", "std::runtime_error", "boom in handler"}) == 3;
        }));
}

struct TWindowCase
{
    const char* Name;
    bool MainThread;
    bool NewThread;
};

class ThreadMgrWindowTest : public ThreadMgrTest, public testing::WithParamInterface<TWindowCase>
{
};

TEST_P(ThreadMgrWindowTest, ACallWhoseWindowIsGoneIsSkipped)
{
    TWorkOwner owner(m_recorder, "A");
    // The record's Window does not keep the int alive, so resetting gone leaves toGone with an
    // expired window while toLive's stays valid.
    auto live = std::make_shared<int>(1);
    auto gone = std::make_shared<int>(2);
    TQbExecuteRecord toLive = Rec(&owner, QbMethod<&TWorkOwner::OnRecord>(&owner));
    toLive.Window = live;
    TQbExecuteRecord toGone = Rec(&owner, QbMethod<&TWorkOwner::OnOther>(&owner));
    toGone.Window = gone;
    gone.reset();

    // toGone is posted first. On the ordered lanes, once the live call has run, the gone one has
    // already been dealt with. For new threads the log is polled instead.
    for (const TQbExecuteRecord* record : {&toGone, &toLive})
    {
        if (GetParam().MainThread)
            ASSERT_TRUE(m_mgr.PostMainThreadTask(*record));
        else if (GetParam().NewThread)
            ASSERT_NE(m_mgr.RunInNewThread(*record), nullptr);
        else
            ASSERT_TRUE(m_mgr.PostTask(*record, 0, 0));
    }
    ASSERT_TRUE(m_loop.RunUntil([&] { return m_recorder.Count("record") == 1; }));
    // The expected log text is matched together with the skipped method's name.
    EXPECT_TRUE(WaitFor([] { return LogHas({"窗口无效, 不能执行 ", "TWorkOwner::OnOther"}); }));
    EXPECT_EQ(m_recorder.Count("other"), 0u);
}

// The name generator uses each case's Name, giving tests such as
// Lanes/ThreadMgrWindowTest.ACallWhoseWindowIsGoneIsSkipped/Pool.
INSTANTIATE_TEST_SUITE_P(Lanes, ThreadMgrWindowTest,
                         testing::Values(TWindowCase{"Pool", false, false}, TWindowCase{"MainThread", true, false},
                                         TWindowCase{"NewThread", false, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- removal and destruction ----

TEST_F(ThreadMgrTest, RemoveTasksDropsQueuedTasksAndWaitsForTheRunningOne)
{
    TWorkOwner owner(m_recorder, "A");
    TWorkOwner other(m_recorder, "B");
    // Worker 0 is held in OnBlock, so everything posted to worker 0 after this stays queued.
    ASSERT_TRUE(m_mgr.PostTask(Rec(&owner, QbMethod<&TWorkOwner::OnBlock>(&owner)), 0, 0));
    ASSERT_TRUE(WaitFor([&] { return m_recorder.Blocked == 1; }));
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(m_mgr.PostTask(Rec(&owner, QbMethod<&TWorkOwner::OnRecord>(&owner)), 0, 0));
    ASSERT_TRUE(m_mgr.PostMainThreadTask(Rec(&owner, QbMethod<&TWorkOwner::OnRecord>(&owner))));
    ASSERT_TRUE(m_mgr.PostTask(Rec(&other, QbMethod<&TWorkOwner::OnOther>(&other)), 0, 0));
    // 7 = the running OnBlock + 5 pool OnRecord + 1 main-thread OnRecord. B's task is not counted,
    // and 6 of the 7 are OnRecord.
    EXPECT_TRUE(WaitFor([&] { return m_mgr.TaskCount(&owner) == 7; })) << m_mgr.TaskCount(&owner);
    EXPECT_EQ(m_mgr.TaskCount(&owner, QbMethod<&TWorkOwner::OnRecord>(&owner)), 6);

    std::atomic<bool> returned{false};
    int unblockedAtReturn = -1;
    std::thread remover(
        [&]
        {
            m_mgr.RemoveTasks(&owner);
            unblockedAtReturn = m_recorder.Unblocked;
            returned = true;
        });
    // The sleep gives the remover time to return if it did not wait. It is a chance to fail, not a
    // proof.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(returned.load()); // the running task has not ended yet
    m_recorder.Gate.Open();
    remover.join();
    // Unblocked was already 1 when RemoveTasks returned, so the removal returned only after
    // OnBlock left the gate.
    EXPECT_EQ(unblockedAtReturn, 1);
    EXPECT_EQ(m_mgr.TaskCount(&owner), 0);

    // B's task, queued on worker 0 behind the removed ones, still runs.
    ASSERT_TRUE(m_loop.RunUntil([&] { return m_recorder.Count("other") == 1; })); // worker 0 went on
    m_loop.RunFor(20ms);
    EXPECT_EQ(m_recorder.Count("record"), 0u);
}

TEST_F(ThreadMgrTest, RemoveTasksOfOneMethodKeepsTheOthersAndDoesNotWait)
{
    TWorkOwner owner(m_recorder, "A");
    ASSERT_TRUE(m_mgr.PostTask(Rec(&owner, QbMethod<&TWorkOwner::OnBlock>(&owner)), 0, 0));
    ASSERT_TRUE(WaitFor([&] { return m_recorder.Blocked == 1; }));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(m_mgr.PostTask(Rec(&owner, QbMethod<&TWorkOwner::OnRecord>(&owner)), 0, 0));
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(m_mgr.PostTask(Rec(&owner, QbMethod<&TWorkOwner::OnOther>(&owner)), 0, 0));

    // With a method filter, RemoveTasks drops only that method's queued tasks and does not wait
    // for the running OnBlock, so Unblocked is still 0.
    m_mgr.RemoveTasks(&owner, QbMethod<&TWorkOwner::OnRecord>(&owner)); // returns while OnBlock runs
    EXPECT_EQ(m_recorder.Unblocked, 0);
    EXPECT_EQ(m_mgr.TaskCount(&owner, QbMethod<&TWorkOwner::OnRecord>(&owner)), 0);
    EXPECT_EQ(m_mgr.TaskCount(&owner, QbMethod<&TWorkOwner::OnOther>(&owner)), 2);
    EXPECT_EQ(m_mgr.TaskCount(), 2); // all queued tasks, the running one not included

    m_recorder.Gate.Open();
    ASSERT_TRUE(m_recorder.WaitCount(2, "other"));
    EXPECT_EQ(m_recorder.Count("record"), 0u);
}

TEST_F(ThreadMgrTest, NothingRunsForAnOwnerOnceItIsDestroyed)
{
    auto owner = std::make_unique<TWorkOwner>(m_recorder, "A");
    TWorkOwner* raw = owner.get();
    // The owner gets a running pool task, a spinning dedicated thread, then queued, delayed and
    // suspended work on each lane. The test checks that destruction disposes of all of it.
    ASSERT_TRUE(m_mgr.PostTask(Rec(raw, QbMethod<&TWorkOwner::OnBlock>(raw)), 0, 0));
    ASSERT_NE(m_mgr.RunInNewThread(Rec(raw, QbMethod<&TWorkOwner::OnSpin>(raw))), nullptr);
    ASSERT_TRUE(WaitFor([&] { return m_recorder.Blocked == 1 && m_recorder.Count("spin") == 1; }));
    for (int i = 0; i < 5; ++i)
    {
        ASSERT_TRUE(m_mgr.PostTask(Rec(raw, QbMethod<&TWorkOwner::OnRecord>(raw)), 0, 0));
        // With no worker index, unlike the pinned post above it.
        ASSERT_TRUE(m_mgr.PostTask(Rec(raw, QbMethod<&TWorkOwner::OnRecord>(raw)), 0));
        ASSERT_TRUE(m_mgr.PostMainThreadTask(Rec(raw, QbMethod<&TWorkOwner::OnRecord>(raw))));
    }
    ASSERT_TRUE(m_mgr.PostTask(Rec(raw, QbMethod<&TWorkOwner::OnRecord>(raw)), 100));
    ASSERT_TRUE(m_mgr.PostMainThreadTask(Rec(raw, QbMethod<&TWorkOwner::OnRecord>(raw)), 100));
    // copyData and suspended both true. The thread is never resumed before the owner is destroyed.
    const auto suspended = m_mgr.RunInNewThread(Rec(raw, QbMethod<&TWorkOwner::OnRecord>(raw)), true, true);
    ASSERT_NE(suspended, nullptr);

    std::atomic<bool> destroyed{false};
    std::thread destroyer(
        [&]
        {
            owner.reset();
            destroyed = true;
        });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(destroyed.load()); // waits for the running pool task
    m_recorder.Gate.Open();
    destroyer.join();
    EXPECT_EQ(m_recorder.Count("spin-end"), 1u); // the dedicated thread was told to stop, and waited for

    // 250 ms is past both 100 ms delays, so any delayed task that survived would be due now.
    m_clock.Advance(250ms); // past the delays
    Flush();                // every main-thread call that was queued runs now
    // No handler ran for A after its destructor marked it gone.
    EXPECT_EQ(m_recorder.Late(), 0);
    // The third argument also counts dedicated threads, as the suspended-thread test shows with
    // counts 1 and 0.
    EXPECT_EQ(m_mgr.TaskCount(raw, {}, true), 0);
    // The suspended thread has finished although Resume was never called.
    EXPECT_TRUE(suspended->Finished());
}

// A pool task of the owner waits in Sync_MainThread while the main thread, not pumping its
// loop, removes the owner's tasks: the pending call is cancelled instead of deadlocking.
TEST_F(ThreadMgrTest, RemovingAnOwnerCancelsTheMainThreadCallItsTaskWaitsFor)
{
    TWorkOwner owner(m_recorder, "A");
    TWorkOwner target(m_recorder, "T");
    std::atomic<bool> syncing{false};
    std::atomic<int> syncResult{-1};
    // The pool task of owner blocks in Sync_MainThread on a call for a different object, target.
    // The main thread does not pump while it does so.
    ASSERT_TRUE(m_mgr.PostTask(Rec(
        &owner, owner.Lambda("sync-caller",
                             [&](TQbThread*)
                             {
                                 syncing = true;
                                 syncResult =
                                     m_mgr.Sync_MainThread(Rec(&target, QbMethod<&TWorkOwner::OnRecord>(&target))) ? 1
                                                                                                                   : 0;
                             }))));
    ASSERT_TRUE(WaitFor([&] { return syncing.load(); }));
    std::this_thread::sleep_for(20ms); // usually lets the call reach the main thread's queue

    m_mgr.RemoveTasks(&owner); // must return although the main loop is not pumped
    // 0 means the blocked Sync_MainThread returned false once the removal cancelled its call.
    EXPECT_EQ(syncResult, 0);
    // Pumping now shows the cancelled call does not run target's handler later.
    m_loop.RunPending();
    EXPECT_EQ(m_recorder.Count("record"), 0u);
    EXPECT_TRUE(LogHas({"事件已经删除, 不能执行 ", "TWorkOwner::OnRecord"}));

    // Another task's main-thread calls are unaffected afterwards.
    ASSERT_TRUE(m_mgr.PostTask(Rec(
        &owner, owner.Lambda("sync-again",
                             [&](TQbThread*) {
                                 syncResult =
                                     m_mgr.Sync_MainThread(Rec(&target, QbMethod<&TWorkOwner::OnRecord>(&target))) ? 1
                                                                                                                   : 0;
                             }))));
    // A fresh task of the same owner can make a main-thread call again. It returns true once the
    // loop runs it.
    ASSERT_TRUE(m_loop.RunUntil([&] { return m_recorder.Count("record") == 1; }));
    EXPECT_TRUE(WaitFor([&] { return syncResult == 1; }));
}

struct TSelfRemoveCase
{
    const char* Name;
    enum class EFrom
    {
        OwnPoolTask,        // the owner's pool task removes the owner's tasks
        SyncCallOfOwnTask,  // a main-thread call that the owner's task waits for does
        OwnMainThreadTask,  // the owner's main-thread task does
        OwnDedicatedThread, // the owner's dedicated thread does
    } From;
};

class ThreadMgrSelfRemoveTest : public ThreadMgrTest, public testing::WithParamInterface<TSelfRemoveCase>
{
};

TEST_P(ThreadMgrSelfRemoveTest, RemoveTasksFromInsideTheOwnersCallDoesNotWaitForItself)
{
    using EFrom = TSelfRemoveCase::EFrom;
    TWorkOwner owner(m_recorder, "A");
    std::atomic<bool> removed{false};
    const auto remove = [&](TQbThread*)
    {
        m_mgr.RemoveTasks(&owner);
        removed = true;
    };
    // removeMethod and viaSync are both methods of owner, so each removal runs from inside a call
    // that belongs to the object being removed.
    TQbMethod removeMethod = owner.Lambda("remove", remove);
    TQbMethod viaSync = owner.Lambda("via-sync", [&](TQbThread*) { m_mgr.Sync_MainThread(Rec(&owner, removeMethod)); });

    // Queued first, behind the removing call on the same lanes: the removal drops them.
    ASSERT_TRUE(m_mgr.PostTask(Rec(&owner, QbMethod<&TWorkOwner::OnRecord>(&owner)), 200, 0));
    ASSERT_TRUE(m_mgr.PostMainThreadTask(Rec(&owner, QbMethod<&TWorkOwner::OnRecord>(&owner)), 200));
    switch (GetParam().From)
    {
    case EFrom::OwnPoolTask: ASSERT_TRUE(m_mgr.PostTask(Rec(&owner, removeMethod), 0, 0)); break;
    case EFrom::SyncCallOfOwnTask: ASSERT_TRUE(m_mgr.PostTask(Rec(&owner, viaSync), 0, 0)); break;
    case EFrom::OwnMainThreadTask: ASSERT_TRUE(m_mgr.PostMainThreadTask(Rec(&owner, removeMethod))); break;
    case EFrom::OwnDedicatedThread: ASSERT_NE(m_mgr.RunInNewThread(Rec(&owner, removeMethod)), nullptr); break;
    }
    // The removing call returns although it belongs to the owner it removes; a deadlock would make
    // this wait fail.
    ASSERT_TRUE(m_loop.RunUntil([&] { return removed.load(); }));
    EXPECT_TRUE(LogHas({"called from inside a running call of the object, not waiting for it"}));
    m_clock.Advance(250ms);
    Flush();
    EXPECT_EQ(m_recorder.Count("record"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Callers, ThreadMgrSelfRemoveTest,
    testing::Values(TSelfRemoveCase{"OwnPoolTask", TSelfRemoveCase::EFrom::OwnPoolTask},
                    TSelfRemoveCase{"SyncCallOfOwnTask", TSelfRemoveCase::EFrom::SyncCallOfOwnTask},
                    TSelfRemoveCase{"OwnMainThreadTask", TSelfRemoveCase::EFrom::OwnMainThreadTask},
                    TSelfRemoveCase{"OwnDedicatedThread", TSelfRemoveCase::EFrom::OwnDedicatedThread}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- pool, dedicated threads, manager lifetime ----

TEST_F(ThreadMgrTest, ThePoolGrowsWithALongQueueButNeverBeyondSixWorkers)
{
    TWorkOwner owner(m_recorder, "A");
    constexpr int kTasks = 100;
    // The pool starts with two workers, matching kStartWorkers in the pinning test.
    EXPECT_EQ(m_mgr.WorkerCount(), 2);
    for (int i = 0; i < kTasks; ++i)
        ASSERT_TRUE(m_mgr.PostTask(Rec(&owner, QbMethod<&TWorkOwner::OnBlock>(&owner))));
    EXPECT_EQ(m_mgr.WorkerCount(), TQbThreadMgr::kMaxWorkers);
    EXPECT_TRUE(WaitFor([&] { return m_recorder.Blocked == TQbThreadMgr::kMaxWorkers; }));
    // All 100 are counted: the six held at the gate plus the 94 queued.
    EXPECT_EQ(m_mgr.TaskCount(&owner), kTasks);

    m_recorder.Gate.Open();
    EXPECT_TRUE(WaitFor([&] { return m_mgr.DirectRunCount() == kTasks; }));
    EXPECT_EQ(m_mgr.WorkerCount(), TQbThreadMgr::kMaxWorkers);
    std::set<std::thread::id> threads;
    for (const TCall& call : m_recorder.Calls())
        threads.insert(call.Thread);
    // Six distinct thread ids show the calls spread over all six workers and no others.
    EXPECT_EQ(threads.size(), static_cast<std::size_t>(TQbThreadMgr::kMaxWorkers));
}

TEST_F(ThreadMgrTest, RunInNewThreadRunsOnceOnAThreadOfItsOwn)
{
    TWorkOwner owner(m_recorder, "A");
    char data[] = "abc";
    // The second argument chooses copying. With true the handler sees a copy, with false the
    // caller's own array, which stays alive here until the test ends.
    const auto copied = m_mgr.RunInNewThread(Rec(&owner, QbMethod<&TWorkOwner::OnRecord>(&owner), data, 3), true);
    ASSERT_NE(copied, nullptr);
    ASSERT_TRUE(m_recorder.WaitCount(1));
    const auto shared = m_mgr.RunInNewThread(Rec(&owner, QbMethod<&TWorkOwner::OnOther>(&owner), data, 3), false);
    ASSERT_TRUE(m_recorder.WaitCount(2));
    EXPECT_TRUE(WaitFor([&] { return copied->Finished() && shared->Finished(); }));

    const auto calls = m_recorder.Calls();
    EXPECT_EQ(calls[0].Sender, copied.get());
    EXPECT_NE(calls[0].Data, data);
    EXPECT_EQ(calls[1].Sender, shared.get());
    EXPECT_EQ(calls[1].Data, data);
    EXPECT_EQ(calls[1].Bytes, "abc");
    for (const TCall& call : calls)
        EXPECT_NE(call.Thread, m_mainThread);
}

TEST_F(ThreadMgrTest, ASuspendedThreadRunsOnlyOnceResumed)
{
    TWorkOwner owner(m_recorder, "A");
    // The third argument starts the thread suspended. The sleep gives it a chance to run early if
    // suspension did not hold.
    const auto thread = m_mgr.RunInNewThread(Rec(&owner, QbMethod<&TWorkOwner::OnRecord>(&owner)), true, true);
    ASSERT_NE(thread, nullptr);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(m_recorder.Count(), 0u);
    // A suspended thread counts only when dedicated threads are included.
    EXPECT_EQ(m_mgr.TaskCount(&owner, {}, true), 1);
    EXPECT_EQ(m_mgr.TaskCount(&owner, {}, false), 0);

    thread->Resume();
    ASSERT_TRUE(m_recorder.WaitCount(1));
    EXPECT_TRUE(WaitFor([&] { return m_mgr.TaskCount(&owner, {}, true) == 0; }));
}

TEST_F(ThreadMgrTest, RemoveTasksStopsTheOwnersDedicatedThreadsCooperatively)
{
    TWorkOwner owner(m_recorder, "A");
    ASSERT_NE(m_mgr.RunInNewThread(Rec(&owner, QbMethod<&TWorkOwner::OnSpin>(&owner))), nullptr);
    ASSERT_TRUE(m_recorder.WaitCount(1, "spin"));

    // Without terminating, the removal waits until the thread ends by itself.
    std::atomic<bool> returned{false};
    std::thread remover(
        [&]
        {
            // The third argument false removes without asking the thread to terminate, so the call
            // has to wait for OnSpin, which ends only on termination.
            m_mgr.RemoveTasks(&owner, {}, false);
            returned = true;
        });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(returned.load());
    // This call asks the thread to terminate, which ends OnSpin and lets both this call and the
    // waiting remover return.
    m_mgr.RemoveTasks(&owner, {}, true); // terminating lets both return
    remover.join();
    EXPECT_EQ(m_recorder.Count("spin-end"), 1u);
}

TEST_F(ThreadMgrTest, DestroyingTheManagerEndsItsThreadsAndCancelsTheirMainThreadCalls)
{
    TWorkOwner owner(m_recorder, "A");
    // A manager of its own, so the test can destroy it while the fixture's manager stays alive.
    // raw lets the task reach it through a plain pointer.
    auto mgr = std::make_unique<TQbThreadMgr>(m_clock);
    TQbThreadMgr* raw = mgr.get();
    std::atomic<bool> syncing{false};
    ASSERT_NE(mgr->RunInNewThread(Rec(&owner, QbMethod<&TWorkOwner::OnSpin>(&owner))), nullptr);
    ASSERT_TRUE(mgr->PostTask(Rec(&owner, owner.Lambda("sync-caller",
                                                       [&](TQbThread*)
                                                       {
                                                           syncing = true;
                                                           raw->Sync_MainThread(
                                                               Rec(&owner, QbMethod<&TWorkOwner::OnRecord>(&owner)));
                                                       }))));
    // Due only after 5000 ms on m_clock, which the test never advances, so it is still queued when
    // the manager is destroyed.
    ASSERT_TRUE(mgr->PostTask(Rec(&owner, QbMethod<&TWorkOwner::OnRecord>(&owner)), 5000));
    ASSERT_TRUE(WaitFor([&] { return syncing.load() && m_recorder.Count("spin") == 1; }));

    mgr.reset(); // on the main thread, which does not pump meanwhile
    // spin-end is already recorded when reset returns, so the dedicated thread was told to
    // terminate and was waited for.
    EXPECT_EQ(m_recorder.Count("spin-end"), 1u);
    m_loop.RunPending();
    // Neither the cancelled Sync_MainThread call nor the delayed task ran after the manager was
    // gone.
    EXPECT_EQ(m_recorder.Count("record"), 0u);
}

// ---- the private worker ----

TEST_F(ThreadMgrTest, AnAsyncWorkingThreadRunsItsTasksOneByOneInPostingOrder)
{
    TWorkOwner owner(m_recorder, "A");
    // Built without a clock, unlike the lane in the next test. Only undelayed posts are used here.
    TQbAsyncWorkingThread lane;
    constexpr int kTasks = 30;
    ASSERT_TRUE(lane.Post(Rec(&owner, QbMethod<&TWorkOwner::OnBlock>(&owner))));
    for (int i = 0; i < kTasks; ++i)
        ASSERT_TRUE(lane.Post(Rec(&owner, QbMethod<&TWorkOwner::OnRecord>(&owner), &i, sizeof i)));
    ASSERT_TRUE(WaitFor([&] { return m_recorder.Blocked == 1; }));
    // 31 = the running OnBlock + 30 queued OnRecord tasks.
    EXPECT_EQ(lane.TaskCount(&owner), kTasks + 1);
    m_recorder.Gate.Open();
    ASSERT_TRUE(m_recorder.WaitCount(kTasks, "record"));

    const auto calls = m_recorder.Calls();
    for (int i = 0; i < kTasks; ++i)
    {
        // Offset by one because calls[0] is the OnBlock call.
        const TCall& call = calls[static_cast<std::size_t>(i) + 1];
        int value = -1;
        std::memcpy(&value, call.Bytes.data(), sizeof value);
        EXPECT_EQ(value, i);
        // Every task ran on the same thread as OnBlock, so the lane has a single thread.
        EXPECT_EQ(call.Thread, calls[0].Thread);
        EXPECT_NE(dynamic_cast<TQbThreadMgrWorkingThread*>(call.Sender), nullptr);
    }
    EXPECT_NE(calls[0].Thread, m_mainThread);
}

TEST_F(ThreadMgrTest, AnAsyncWorkingThreadForgetsADestroyedOwner)
{
    TQbAsyncWorkingThread lane(m_clock);
    auto owner = std::make_unique<TWorkOwner>(m_recorder, "A");
    TWorkOwner* raw = owner.get();
    ASSERT_TRUE(lane.Post(Rec(raw, QbMethod<&TWorkOwner::OnBlock>(raw))));
    ASSERT_TRUE(WaitFor([&] { return m_recorder.Blocked == 1; }));
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(lane.Post(Rec(raw, QbMethod<&TWorkOwner::OnRecord>(raw)), i * 10));

    std::atomic<bool> destroyed{false};
    std::thread destroyer(
        [&]
        {
            owner.reset();
            destroyed = true;
        });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(destroyed.load());
    m_recorder.Gate.Open();
    destroyer.join();
    // The owner's queued tasks left the lane with its destruction.
    EXPECT_EQ(lane.TaskCount(), 0);
    m_clock.Advance(80ms); // past the delays; the lane runs what is due in posting order
    TWorkOwner marker(m_recorder, "marker");
    // The lane runs due tasks in posting order, so once this later marker has run, any surviving
    // task of A would have run first.
    ASSERT_TRUE(lane.Post(Rec(&marker, QbMethod<&TWorkOwner::OnOther>(&marker))));
    ASSERT_TRUE(m_recorder.WaitCount(1, "other"));
    EXPECT_EQ(m_recorder.Count("record"), 0u);
    EXPECT_EQ(m_recorder.Late(), 0);
}

TEST(QbMethod, IdentityIsTheObjectAndTheMemberFunction)
{
    TRecorder recorder;
    TWorkOwner a(recorder, "A");
    TWorkOwner b(recorder, "B");
    EXPECT_TRUE(QbMethod<&TWorkOwner::OnRecord>(&a).SameAs(QbMethod<&TWorkOwner::OnRecord>(&a)));
    EXPECT_FALSE(QbMethod<&TWorkOwner::OnRecord>(&a).SameAs(QbMethod<&TWorkOwner::OnOther>(&a)));
    EXPECT_FALSE(QbMethod<&TWorkOwner::OnRecord>(&a).SameAs(QbMethod<&TWorkOwner::OnRecord>(&b)));
    // A default TQbMethod tests false, which is the empty method Rec(&owner, {}) passes in the
    // refusal test.
    EXPECT_FALSE(static_cast<bool>(TQbMethod()));
    // Only the end of the name is checked, since its prefix depends on the enclosing anonymous
    // namespace.
    EXPECT_TRUE(std::string_view(QbMethod<&TWorkOwner::OnRecord>(&a).Name()).ends_with("::TWorkOwner::OnRecord"))
        << QbMethod<&TWorkOwner::OnRecord>(&a).Name();
}
} // namespace
