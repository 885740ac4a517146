/*
 * Tests TQbMultiNotifier, which keeps subscriptions of (subscriber, event id, remaining count,
 * call model, handler). DoNotifier calls the matching handlers on the raiser, on a new thread, on
 * any pool worker or worker 0 of TQbThreadMgr, or on the main loop, either waiting for it or not.
 * TSubscriber records each call in TDeliveries with the thread, the sender and the data, and marks
 * itself gone in its destructor, so any later call counts as late. NotifierTest owns the main
 * loop, which is pumped by RunUntil and RunFor, plus the thread manager and the
 * TQbMultiNotifierManager that tracks every notifier. The later tests destroy subscribers while
 * calls are queued, running or about to be handed off.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/QbLog.h"
#include "common/QbMultiNotifier.h"
#include "common/QbThreadMgr.h"
#include "common/QbThreadMgrWorkingThread.h"
#include "support/LogProbe.h"
#include "support/TestMainLoop.h"

using namespace std::chrono_literals;

namespace
{
// TGate waits and WaitFor conditions use this limit, so a broken test fails instead of hanging.
constexpr auto kLongWait = 10s; // reached only when something is broken

struct TDelivery
{
    std::string Subscriber;
    std::string Handler;
    std::thread::id Thread;
    // Null when the handler runs on the raiser or on the main thread, as the model test expects.
    TQbThread* Sender = nullptr;
    const void* Data = nullptr;
    // A copy of the len bytes taken during the call, so the test can compare data the caller may
    // overwrite later.
    std::string Bytes;
    // What the sender was, taken during the call (a dedicated thread is freed after it).
    bool FromNewThread = false;
    // -1 unless the sender is a pool worker thread.
    int WorkerIndex = -1;
};

// What the handlers saw. A delivery to a subscriber that is already destroyed counts as late.
class TDeliveries final
{
public:
    // Lateness is decided under the same lock that MarkGone takes, so a delivery that comes after
    // the gone mark is always counted.
    void Add(TDelivery delivery)
    {
        std::lock_guard guard(m_lock);
        if (m_gone.contains(delivery.Subscriber))
            ++m_late;
        m_deliveries.push_back(std::move(delivery));
    }
    void MarkGone(const std::string& subscriber)
    {
        std::lock_guard guard(m_lock);
        m_gone.insert(subscriber);
    }
    // Returns a copy, so callers can loop over it without holding the lock while handlers keep
    // adding.
    std::vector<TDelivery> All() const
    {
        std::lock_guard guard(m_lock);
        return m_deliveries;
    }
    std::size_t Count() const
    {
        std::lock_guard guard(m_lock);
        return m_deliveries.size();
    }
    int Late() const
    {
        std::lock_guard guard(m_lock);
        return m_late;
    }

private:
    mutable std::mutex m_lock;
    std::vector<TDelivery> m_deliveries;
    std::set<std::string> m_gone;
    int m_late = 0;
};

// A gate that handlers wait at until the test opens it.
class TGate final
{
public:
    void Open()
    {
        std::lock_guard guard(m_lock);
        m_open = true;
        m_changed.notify_all();
    }
    // Returns false if the gate stays shut for kLongWait, so a handler blocked here cannot hang
    // the test forever.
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

class TSubscriber final : public TQbObject
{
public:
    TSubscriber(TDeliveries& deliveries, std::string name) : m_deliveries(deliveries), m_name(std::move(name)) {}
    // ReleaseTasks runs first: the tests below show it waiting for a running direct call and
    // keeping queued calls from reaching this object. Only then is the name marked gone, so any
    // delivery recorded afterwards is counted late.
    ~TSubscriber() override
    {
        ReleaseTasks();
        m_deliveries.MarkGone(m_name);
    }

    void OnEvent(TQbThread* sender, const void* data, std::size_t len)
    {
        Record("event", sender, data, len);
        // The hook runs after the call is recorded, so a hook that blocks has already been
        // counted.
        if (Hook)
            Hook(sender);
    }
    void OnOther(TQbThread* sender, const void* data, std::size_t len) { Record("other", sender, data, len); }

    std::function<void(TQbThread*)> Hook; // more work for OnEvent, set before subscribing

private:
    // The worker index and the new-thread flag are read from the sender with dynamic_cast while
    // the call runs. The data is copied only when it is non-null.
    void Record(const char* handler, TQbThread* sender, const void* data, std::size_t len)
    {
        const auto* worker = dynamic_cast<const TQbThreadMgrWorkingThread*>(sender);
        m_deliveries.Add({m_name, handler, std::this_thread::get_id(), sender, data,
                          data ? std::string(static_cast<const char*>(data), len) : std::string(),
                          dynamic_cast<const TQbNewThread*>(sender) != nullptr, worker ? worker->Index() : -1});
    }

    TDeliveries& m_deliveries;
    const std::string m_name;
};

// Builds the handler from the member function with the subscriber as owner. Subscribing it again
// for the same subscriber updates the existing subscription instead of adding one.
TQbMethod OnEvent(TSubscriber& subscriber)
{
    return QbMethod<&TSubscriber::OnEvent>(&subscriber);
}

TQbMethod OnOther(TSubscriber& subscriber)
{
    return QbMethod<&TSubscriber::OnOther>(&subscriber);
}

class NotifierTest : public testing::Test
{
protected:
    void SetUp() override { FreshLog(); }
    // Opening the gate releases any handler still waiting on it before the members are destroyed.
    void TearDown() override { m_gate.Open(); }

    TTestMainLoop m_loop;
    TDeliveries m_deliveries;
    TGate m_gate;
    TQbThreadMgr m_threads;
    TQbMultiNotifierManager m_manager;
    // Members are destroyed in reverse declaration order, so the notifier goes before the thread
    // manager and the manager it was built with.
    TQbMultiNotifier m_notifier{m_threads, m_manager};
    // Taken on the test's own thread, which is the thread that pumps m_loop.
    const std::thread::id m_mainThread = std::this_thread::get_id();
};

// ---- call models ----

enum class EWhere
{
    Raiser,
    NewThread,
    AnyWorker,
    Worker0,
    Main
};

// RaiserWaits is true when DoNotifier returns only after the handler has run.
struct TModelCase
{
    const char* Name;
    int Model;
    EWhere Where;
    bool RaiserWaits;
};

const TModelCase kModels[] = {
    {"Direct", kQbModelDirect, EWhere::Raiser, true},   {"NewThread", kQbModelNewThread, EWhere::NewThread, false},
    {"Pool", kQbModelPool, EWhere::AnyWorker, false},   {"Worker0", kQbModelWorker0, EWhere::Worker0, false},
    {"MainSync", kQbModelMainSync, EWhere::Main, true}, {"MainAsync", kQbModelMainAsync, EWhere::Main, false},
};

// Gives each instantiated test the case's name as its suffix.
std::string ModelName(const testing::TestParamInfo<TModelCase>& info)
{
    return info.param.Name;
}

class NotifierModelTest : public NotifierTest, public testing::WithParamInterface<TModelCase>
{
};

// The event is raised on a thread of its own, so that the raising thread, the main thread
// and the pool differ.
TEST_P(NotifierModelTest, TheModelDecidesTheThreadAndWhetherTheRaiserWaits)
{
    const TModelCase& c = GetParam();
    TSubscriber subscriber(m_deliveries, "S");
    std::atomic<bool> raiserReturned{false};
    std::atomic<int> handlerSawReturn{-1};
    // With a waiting model, the handler runs before DoNotifier returns and sees false (0).
    // Otherwise, it waits until the raiser returns and sees 1. A handler that times out in WaitFor
    // stores 0 and fails the check. -1 means the handler has not run yet.
    subscriber.Hook = [&](TQbThread*)
    {
        // A handler of a model that does not make the raiser wait can wait for the raiser.
        handlerSawReturn = c.RaiserWaits ? raiserReturned.load() : WaitFor([&] { return raiserReturned.load(); });
    };
    // Count -1 never runs out. Event 7 is the only one raised.
    m_notifier.Subscribe(&subscriber, 7, -1, c.Model, OnEvent(subscriber));

    std::thread raiser(
        [&]
        {
            m_notifier.DoNotifier(7);
            raiserReturned = true;
        });
    const std::thread::id raiserThread = raiser.get_id();
    // The main loop must be pumped here: main-thread models run only when it is, and MainSync
    // keeps the raiser blocked until then.
    ASSERT_TRUE(m_loop.RunUntil([&] { return raiserReturned && handlerSawReturn != -1; }));
    raiser.join();

    EXPECT_EQ(handlerSawReturn, c.RaiserWaits ? 0 : 1);
    ASSERT_EQ(m_deliveries.Count(), 1u);
    const TDelivery d = m_deliveries.All()[0];
    switch (c.Where)
    {
    case EWhere::Raiser:
        EXPECT_EQ(d.Thread, raiserThread);
        EXPECT_EQ(d.Sender, nullptr);
        break;
    case EWhere::NewThread:
        EXPECT_NE(d.Thread, raiserThread);
        EXPECT_NE(d.Thread, m_mainThread);
        EXPECT_TRUE(d.FromNewThread);
        break;
    // Any pool worker is accepted, because the pool picks the thread.
    case EWhere::AnyWorker: EXPECT_GE(d.WorkerIndex, 0); break;
    case EWhere::Worker0: EXPECT_EQ(d.WorkerIndex, 0); break;
    case EWhere::Main:
        EXPECT_EQ(d.Thread, m_mainThread);
        EXPECT_EQ(d.Sender, nullptr);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Models, NotifierModelTest, testing::ValuesIn(kModels), ModelName);

TEST_F(NotifierTest, ModelZeroTakesTheDefaultAndUnknownModelsCallNothing)
{
    TSubscriber subscriber(m_deliveries, "S");
    // Model 9 is not a known model, so the raise calls nothing and only writes a log line.
    m_notifier.Subscribe(&subscriber, 1, -1, 9, OnEvent(subscriber));
    m_notifier.DoNotifier(1);
    m_loop.RunFor(20ms);
    EXPECT_EQ(m_deliveries.Count(), 0u);
    EXPECT_TRUE(LogHas({"未实现的事件消息模型"}));

    // The same handler subscribed again replaces model 9 with kQbModelDefault, which follows
    // SetDefaultModel at raise time.
    m_notifier.Subscribe(&subscriber, 1, -1, kQbModelDefault, OnEvent(subscriber));
    m_notifier.SetDefaultModel(kQbModelMainAsync);
    m_notifier.DoNotifier(1);
    EXPECT_EQ(m_deliveries.Count(), 0u); // queued for the main thread
    ASSERT_TRUE(m_loop.RunUntil([&] { return m_deliveries.Count() == 1; }));

    // A default of 0 is reported as kQbModelDirect, so the next raise calls the handler before
    // DoNotifier returns.
    m_notifier.SetDefaultModel(0);
    EXPECT_EQ(m_notifier.DefaultModel(), kQbModelDirect);
    m_notifier.DoNotifier(1);
    EXPECT_EQ(m_deliveries.Count(), 2u); // called at once
}

// ---- subscriptions ----

struct TCountCase
{
    int Count;
    int Raises;
    std::size_t Delivered;
    int Left;
};

class NotifierCountTest : public NotifierTest, public testing::WithParamInterface<TCountCase>
{
};

// Worked case {2, 3, 2, 0}: the first two raises deliver and use up the count, and the third finds
// no subscription. A count of 0 delivers nothing and leaves no subscription. A count of -1
// delivers on every raise and keeps its subscription.
TEST_P(NotifierCountTest, ThePositiveCountIsUsedUpAndANegativeOneNeverRunsOut)
{
    TSubscriber subscriber(m_deliveries, "S");
    m_notifier.Subscribe(&subscriber, 3, GetParam().Count, kQbModelDirect, OnEvent(subscriber));
    for (int i = 0; i < GetParam().Raises; ++i)
        m_notifier.DoNotifier(3);
    EXPECT_EQ(m_deliveries.Count(), GetParam().Delivered);
    EXPECT_EQ(m_notifier.SubscriptionCount(), GetParam().Left);
}

INSTANTIATE_TEST_SUITE_P(Counts, NotifierCountTest,
                         testing::Values(TCountCase{1, 3, 1, 0}, TCountCase{2, 3, 2, 0}, TCountCase{-1, 3, 3, 1},
                                         TCountCase{0, 2, 0, 0}));

// Subscribed and raised ids: a subscription to -1 matches every event, and a negative raised id
// reaches every subscription.
struct TMatchCase
{
    int Subscribed;
    int Raised;
    bool Delivered;
};

class NotifierMatchTest : public NotifierTest, public testing::WithParamInterface<TMatchCase>
{
};

TEST_P(NotifierMatchTest, MinusOneSubscribesToEverythingAndANegativeEventReachesEveryone)
{
    TSubscriber subscriber(m_deliveries, "S");
    m_notifier.Subscribe(&subscriber, GetParam().Subscribed, -1, kQbModelDirect, OnEvent(subscriber));
    m_notifier.DoNotifier(GetParam().Raised);
    EXPECT_EQ(m_deliveries.Count(), GetParam().Delivered ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Ids, NotifierMatchTest,
                         testing::Values(TMatchCase{5, 5, true}, TMatchCase{5, 6, false}, TMatchCase{-1, 6, true},
                                         TMatchCase{5, -3, true}, TMatchCase{-1, -1, true}));

// The second Subscribe changes the id from 5 to 7, the count to 1 and the model to Direct in
// place. It logs the subscriber's address in uppercase hex plus the class name with the old and
// new ids.
TEST_F(NotifierTest, SubscribingTheSameHandlerAgainUpdatesTheOneSubscriptionAndLogsIt)
{
    TSubscriber subscriber(m_deliveries, "S");
    m_notifier.Subscribe(&subscriber, 5, -1, kQbModelMainAsync, OnEvent(subscriber));
    m_notifier.Subscribe(&subscriber, 7, 1, kQbModelDirect, OnEvent(subscriber));
    EXPECT_EQ(m_notifier.SubscriptionCount(), 1);
    const std::string address =
        FormatText("重复注册的消息通知, %" PRIXPTR ".", reinterpret_cast<std::uintptr_t>(&subscriber));
    EXPECT_TRUE(LogHas({address, "TSubscriber, KeyID 5->7"}));

    // Nobody is subscribed to 5 any more, so the raise only logs.
    m_notifier.DoNotifier(5);
    EXPECT_TRUE(LogHas({"TQbMultiNotifier.DoNotifier: 没有注册5事件通知函数"}));
    m_notifier.DoNotifier(7); // the new count and model: once, at once
    m_notifier.DoNotifier(7);
    EXPECT_EQ(m_deliveries.Count(), 1u);

    m_notifier.Subscribe(&subscriber, 7, -1, kQbModelDirect, OnOther(subscriber)); // another handler
    // The first raise of 7 used up the old OnEvent subscription, so this call adds a new one
    // instead of updating it. That gives 2 together with OnOther.
    m_notifier.Subscribe(&subscriber, 7, -1, kQbModelDirect, OnEvent(subscriber));
    EXPECT_EQ(m_notifier.SubscriptionCount(), 2);
}

TEST_F(NotifierTest, AnEventNobodySubscribedIsLogged)
{
    m_notifier.DoNotifier(42);
    EXPECT_TRUE(LogHas({"TQbMultiNotifier.DoNotifier: 没有注册42事件通知函数"}));
}

TEST_F(NotifierTest, HandlersAreCalledInSubscriptionOrder)
{
    TSubscriber a(m_deliveries, "A");
    TSubscriber b(m_deliveries, "B");
    TSubscriber c(m_deliveries, "C");
    m_notifier.Subscribe(&b, 1, -1, kQbModelDirect, OnEvent(b));
    m_notifier.Subscribe(&a, 1, -1, kQbModelDirect, OnEvent(a));
    m_notifier.Subscribe(&c, -1, -1, kQbModelDirect, OnEvent(c));
    // Re-subscribing B updates its existing entry in place, so B is still called before A.
    m_notifier.Subscribe(&b, 1, -1, kQbModelDirect, OnEvent(b)); // keeps its place
    m_notifier.DoNotifier(1);
    std::string order;
    for (const TDelivery& d : m_deliveries.All())
        order += d.Subscriber;
    EXPECT_EQ(order, "BAC");
}

TEST_F(NotifierTest, NoMoreThanAThousandHandlersAreCalledPerEvent)
{
    TSubscriber subscriber(m_deliveries, "S");
    constexpr int kHandlers = TQbMultiNotifier::kMaxHandlers + 1;
    // Static storage gives the keys fixed, distinct addresses. Passing &key makes each TQbMethod a
    // different handler, so every Subscribe adds a subscription.
    static char keys[kHandlers];
    std::atomic<int> calls{0};
    for (char& key : keys)
        m_notifier.Subscribe(&subscriber, 1, -1, kQbModelDirect,
                             TQbMethod(&subscriber, &key, [&](TQbThread*, const void*, std::size_t) { ++calls; }));
    EXPECT_EQ(m_notifier.SubscriptionCount(), kHandlers);
    m_notifier.DoNotifier(1);
    // One more handler than the limit is subscribed, but only kMaxHandlers are called, and the
    // overflow is logged.
    EXPECT_EQ(calls, TQbMultiNotifier::kMaxHandlers);
    EXPECT_TRUE(LogHas({"TQbMultiNotifier.DoNotifier: 有太多的事件通知函数"}));
}

TEST_F(NotifierTest, UnsubscribeRemovesOneHandlerOrAllAndTheManagerReachesEveryNotifier)
{
    TSubscriber subscriber(m_deliveries, "S");
    TSubscriber other(m_deliveries, "O");
    TQbMultiNotifier second(m_threads, m_manager);
    // A notifier joins the manager when constructed and leaves it when destroyed, as the third
    // notifier below shows.
    EXPECT_EQ(m_manager.NotifierCount(), 2u);
    m_notifier.Subscribe(&subscriber, 1, -1, kQbModelDirect, OnEvent(subscriber));
    m_notifier.Subscribe(&subscriber, 1, -1, kQbModelDirect, OnOther(subscriber));
    m_notifier.Subscribe(&other, 1, -1, kQbModelDirect, OnEvent(other));
    second.Subscribe(&subscriber, 1, -1, kQbModelDirect, OnEvent(subscriber));
    second.Subscribe(&other, 1, -1, kQbModelDirect, OnEvent(other));

    // Unsubscribe with a handler removes just that subscription.
    EXPECT_EQ(m_notifier.Unsubscribe(&subscriber, OnOther(subscriber)), 1);
    // RemoveSubscriber removes the subscriber's remaining subscriptions from every notifier: one
    // here and one in second.
    EXPECT_EQ(m_manager.RemoveSubscriber(&subscriber), 2);
    EXPECT_EQ(m_manager.RemoveSubscriber(&subscriber), 0);
    m_notifier.DoNotifier(1);
    second.DoNotifier(1);
    ASSERT_EQ(m_deliveries.Count(), 2u);
    for (const TDelivery& d : m_deliveries.All())
        EXPECT_EQ(d.Subscriber, "O");
    // Unsubscribe without a handler removes every subscription of that subscriber in this
    // notifier.
    EXPECT_EQ(m_notifier.Unsubscribe(&other), 1);

    {
        TQbMultiNotifier third(m_threads, m_manager);
        EXPECT_EQ(m_manager.NotifierCount(), 3u);
    }
    EXPECT_EQ(m_manager.NotifierCount(), 2u);
}

struct TCopyCase
{
    const char* Name;
    int Model;
    bool CopyData;
    // CopyData asks for a copy even when the handler runs before DoNotifier returns.
    bool CallersBlock; // the handler gets the caller's block itself
};

class NotifierCopyTest : public NotifierTest, public testing::WithParamInterface<TCopyCase>
{
};

TEST_P(NotifierCopyTest, HandlersThatRunLaterGetACopyOfTheData)
{
    TSubscriber subscriber(m_deliveries, "S");
    m_notifier.Subscribe(&subscriber, 1, -1, GetParam().Model, OnEvent(subscriber));
    char block[] = "hello";
    // Arguments are the id, the data, whether to copy it, and its length of 5 bytes.
    m_notifier.DoNotifier(1, block, GetParam().CopyData, 5);
    std::memcpy(block, "XXXXX", 5); // the caller may reuse its block once the call returned

    ASSERT_TRUE(m_loop.RunUntil([&] { return m_deliveries.Count() == 1; }));
    const TDelivery d = m_deliveries.All()[0];
    EXPECT_EQ(d.Bytes, "hello");
    // Models whose handler runs after DoNotifier returns get a copy even without CopyData. Direct
    // and MainSync pass the caller's pointer unless asked to copy.
    EXPECT_EQ(d.Data == block, GetParam().CallersBlock);
}

INSTANTIATE_TEST_SUITE_P(Models, NotifierCopyTest,
                         testing::Values(TCopyCase{"Direct", kQbModelDirect, false, true},
                                         TCopyCase{"DirectCopy", kQbModelDirect, true, false},
                                         TCopyCase{"MainSync", kQbModelMainSync, false, true},
                                         TCopyCase{"MainSyncCopy", kQbModelMainSync, true, false},
                                         TCopyCase{"NewThread", kQbModelNewThread, false, false},
                                         TCopyCase{"Pool", kQbModelPool, false, false},
                                         TCopyCase{"MainAsync", kQbModelMainAsync, false, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- subscriber destruction ----

TEST_F(NotifierTest, ADestroyedSubscriberGetsNothingOfWhatWasAlreadyUnderWay)
{
    TSubscriber blocker(m_deliveries, "B");
    blocker.Hook = [&](TQbThread*) { m_gate.Wait(); };
    // Count 1 is used up by this raise, which is why no subscription is left at the later check.
    m_notifier.Subscribe(&blocker, 1, 1, kQbModelWorker0, OnEvent(blocker));
    m_notifier.DoNotifier(1);
    // The hook records the call before waiting, so a count of 1 means the blocker now holds worker
    // 0 at the gate.
    ASSERT_TRUE(WaitFor([&] { return m_deliveries.Count() == 1; })); // worker 0 is busy now

    auto subscriber = std::make_unique<TSubscriber>(m_deliveries, "S");
    for (int model : {kQbModelWorker0, kQbModelMainAsync})
        m_notifier.Subscribe(subscriber.get(), 2, -1, model, OnEvent(*subscriber));
    m_notifier.Subscribe(subscriber.get(), 2, -1, kQbModelMainSync, OnOther(*subscriber));
    // Queues a task behind the busy worker 0, hands a task to the idle main loop and waits
    // for the main thread.
    std::thread raiser([&] { m_notifier.DoNotifier(2); });
    // Gives the raiser time to queue work and block on the MainSync call, which the unpumped main
    // loop cannot run.
    std::this_thread::sleep_for(20ms);

    // The join below can return only if destroying the subscriber frees the raiser from its
    // MainSync wait.
    subscriber.reset(); // on the main thread without pumping it
    raiser.join();
    EXPECT_EQ(m_notifier.SubscriptionCount(), 0);
    // Opening the gate lets worker 0 finish, and pumping the loop runs anything still queued. Only
    // the blocker's single delivery may exist afterwards.
    m_gate.Open();
    m_loop.RunFor(50ms);
    EXPECT_EQ(m_deliveries.Count(), 1u);
    EXPECT_EQ(m_deliveries.Late(), 0);
    m_notifier.DoNotifier(2);
    EXPECT_TRUE(LogHas({"TQbMultiNotifier.DoNotifier: 没有注册2事件通知函数"}));
}

class NotifierDestroyedByAnEarlierHandlerTest : public NotifierTest, public testing::WithParamInterface<TModelCase>
{
};

// The victim's count-1 subscription is used up when the event collects its handlers; the
// killer's handler, called first, then destroys the victim.
TEST_P(NotifierDestroyedByAnEarlierHandlerTest, TheDestroyedSubscriberGetsNothing)
{
    TSubscriber killer(m_deliveries, "K");
    auto victim = std::make_unique<TSubscriber>(m_deliveries, "V");
    killer.Hook = [&](TQbThread*) { victim.reset(); };
    m_notifier.Subscribe(&killer, 1, -1, kQbModelDirect, OnEvent(killer));
    m_notifier.Subscribe(victim.get(), 1, 1, GetParam().Model, OnEvent(*victim));

    m_notifier.DoNotifier(1);
    m_loop.RunFor(50ms);
    ASSERT_EQ(victim, nullptr);
    ASSERT_EQ(m_deliveries.Count(), 1u);
    EXPECT_EQ(m_deliveries.All()[0].Subscriber, "K");
    EXPECT_EQ(m_deliveries.Late(), 0);
    // Only the killer's count -1 subscription is left, because the victim's count-1 subscription
    // was used up.
    EXPECT_EQ(m_notifier.SubscriptionCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Models, NotifierDestroyedByAnEarlierHandlerTest, testing::ValuesIn(kModels), ModelName);

class NotifierHandOffTest : public NotifierTest, public testing::WithParamInterface<TModelCase>
{
};

// Another thread destroys the subscriber in the moment between the raiser's last look at
// the subscription and the hand-off of its handler to another thread.
TEST_P(NotifierHandOffTest, ASubscriberDestroyedJustBeforeTheHandOffGetsNothingLate)
{
    auto subscriber = std::make_unique<TSubscriber>(m_deliveries, "S");
    std::thread destroyer;
    std::atomic<bool> started{false};
    std::atomic<bool> destroyed{false};
    int handOffs = 0;
    // The seams object hooks a call into the notifier right before a handler is handed to another
    // thread, and is given only to the local notifier built below.
    TQbNotifierSeams seams;
    seams.BeforeHandOff = [&](const TQbObject*)
    {
        ++handOffs;
        destroyer = std::thread(
            [&]
            {
                started = true;
                subscriber.reset();
                destroyed = true;
            });
        ASSERT_TRUE(WaitFor([&] { return started.load(); }));
        // The destruction either ends or waits for this hand-off.
        WaitFor([&] { return destroyed.load(); }, 100ms);
    };
    TQbMultiNotifier notifier(m_threads, m_manager, seams);
    notifier.Subscribe(subscriber.get(), 1, -1, GetParam().Model, OnEvent(*subscriber));

    notifier.DoNotifier(1);
    // A joinable destroyer shows the hook ran, so the destruction really overlapped the hand-off.
    ASSERT_TRUE(destroyer.joinable());
    destroyer.join();
    m_loop.RunFor(50ms);
    EXPECT_EQ(handOffs, 1);
    EXPECT_EQ(m_deliveries.Late(), 0);
    EXPECT_EQ(notifier.SubscriptionCount(), 0);
}

// Only the models that hand the handler to another thread are used: NewThread, Pool, Worker0 and
// MainAsync.
INSTANTIATE_TEST_SUITE_P(Models, NotifierHandOffTest, testing::Values(kModels[1], kModels[2], kModels[3], kModels[5]),
                         ModelName);

TEST_F(NotifierTest, DestroyingASubscriberWaitsForItsDirectCallOnAnotherThread)
{
    auto subscriber = std::make_unique<TSubscriber>(m_deliveries, "S");
    std::atomic<bool> inHandler{false};
    std::atomic<bool> handlerDone{false};
    subscriber->Hook = [&](TQbThread*)
    {
        inHandler = true;
        m_gate.Wait();
        handlerDone = true;
    };
    m_notifier.Subscribe(subscriber.get(), 1, -1, kQbModelDirect, OnEvent(*subscriber));
    // Direct runs the handler on the raiser thread, where it stops at the gate.
    std::thread raiser([&] { m_notifier.DoNotifier(1); });
    ASSERT_TRUE(WaitFor([&] { return inHandler.load(); }));

    std::atomic<bool> destroyed{false};
    bool doneAtReturn = false;
    std::thread destroyer(
        [&]
        {
            subscriber.reset();
            // Written by the destroyer and read only after join, so the read sees its value.
            doneAtReturn = handlerDone;
            destroyed = true;
        });
    std::this_thread::sleep_for(50ms);
    // After 50 ms, the destruction must still be waiting for the handler held at the gate.
    EXPECT_FALSE(destroyed.load());
    m_gate.Open();
    destroyer.join();
    raiser.join();
    EXPECT_TRUE(doneAtReturn);
}
} // namespace
