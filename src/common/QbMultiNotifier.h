#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/QbCriticalSection.h"
#include "common/QbObject.h"
#include "common/QbThreadMgr.h"

class TQbMultiNotifierManager;

// How a subscription wants its handler called.
enum : int
{
    kQbModelDefault = 0,   // the notifier's default model
    kQbModelDirect = 1,    // on the raising thread
    kQbModelNewThread = 2, // on a new dedicated thread
    kQbModelPool = 3,      // as a pool task for any worker
    kQbModelWorker0 = 4,   // as a pool task for worker 0
    kQbModelMainSync = 5,  // on the main thread; the raiser waits
    kQbModelMainAsync = 6, // on the main thread; the raiser does not wait
};

// What tests may hook into a notifier.
struct TQbNotifierSeams
{
    // Called on the raising thread right before a handler is handed to another thread
    // (models 2, 3, 4 and 6), with its subscriber.
    std::function<void(const TQbObject* subscriber)> BeforeHandOff;
};

// An event source with any number of subscribers. A subscription names an event id (-1 for
// every event), a handler, a remaining count (a positive count is used up one delivery at
// a time, a negative one never runs out) and a call model. Handlers are called with no
// notifier lock held, in the order they subscribed. A subscriber's destruction removes its
// subscriptions and waits for deliveries to it that are under way on other threads.
//
// Events must not be raised on a notifier while it is being destroyed.
class TQbMultiNotifier final : private TQbFreeListener
{
public:
    static constexpr int kMaxHandlers = 1000; // handlers called per event

    // threads runs the models 2 to 6; the notifier registers with manager for its lifetime.
    TQbMultiNotifier(TQbThreadMgr& threads, TQbMultiNotifierManager& manager, TQbNotifierSeams seams = {});
    ~TQbMultiNotifier();

    // Adds a subscription; when the subscriber already subscribed the same handler, that
    // subscription takes the new id, count and model instead (and a log line says so).
    // Ignored without a subscriber or a handler, or while the subscriber is being destroyed.
    void Subscribe(TQbObject* subscriber, int eventId, int count, int model, const TQbMethod& method);
    // Removes the subscriber's subscriptions of that handler, or all of them without one;
    // returns how many were removed.
    int Unsubscribe(const TQbObject* subscriber, const TQbMethod& method = {});
    // 0 means kQbModelDirect.
    void SetDefaultModel(int model);
    int DefaultModel() const { return m_defaultModel.load(); }
    // Raises an event: a negative id reaches every subscription. With copyData the handlers
    // get a private copy of the block instead of the caller's; the models that return before
    // the handler runs always copy it.
    void DoNotifier(int eventId, const void* data = nullptr, bool copyData = false, std::size_t len = 0);

    int SubscriptionCount() const; // live subscriptions

private:
    struct TSubscription
    {
        int EventId = 0;
        TQbObject* Subscriber = nullptr;
        TQbMethod Method;
        int Count = 0;
        int Model = kQbModelDefault;
        // Under m_lock; set when removed other than by its count, and when its subscriber
        // is destroyed.
        bool Unsubscribed = false;
    };

    struct TDelivery
    {
        const TQbObject* Subscriber = nullptr;
        std::thread::id Thread;
        std::uint64_t Token = 0;
    };

    void ObjectFreed(TQbObject* owner) override;
    // Calls the handler (models 1 and 5) or hands it to another thread (the others), as a
    // delivery that the subscriber's destruction waits for.
    void Deliver(const std::shared_ptr<TSubscription>& subscription, const TQbExecuteRecord& record, int model);

    TQbThreadMgr& m_threads;
    TQbMultiNotifierManager& m_manager;
    const TQbNotifierSeams m_seams;
    mutable std::mutex m_lock;
    std::condition_variable m_changed; // a delivery ended
    std::vector<std::shared_ptr<TSubscription>> m_subscriptions;
    // Removed by their count in an event whose deliveries are still being made: the
    // subscriber's destruction must still find them.
    std::vector<std::shared_ptr<TSubscription>> m_spent;
    std::list<TDelivery> m_deliveries;
    std::atomic<int> m_defaultModel{kQbModelDirect};
};

// The list of all notifiers, to remove a subscriber from every one of them.
class TQbMultiNotifierManager final
{
public:
    TQbMultiNotifierManager() = default;
    ~TQbMultiNotifierManager();
    TQbMultiNotifierManager(const TQbMultiNotifierManager&) = delete;
    TQbMultiNotifierManager& operator=(const TQbMultiNotifierManager&) = delete;

    // Unsubscribe on every notifier; returns how many subscriptions were removed.
    int RemoveSubscriber(const TQbObject* subscriber, const TQbMethod& method = {});
    std::size_t NotifierCount() const;

private:
    friend class TQbMultiNotifier;
    void Register(TQbMultiNotifier* notifier);
    void Unregister(TQbMultiNotifier* notifier);

    mutable TQbCriticalSection m_lock{"TQbMultiNotifierManager"};
    std::vector<TQbMultiNotifier*> m_notifiers;
};
