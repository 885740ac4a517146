/*
 * Keeps subscriptions of objects to numbered events, each with a handler, a remaining delivery
 * count and a delivery model, as shared pointers in a list guarded by m_lock. DoNotifier picks the
 * matching subscriptions under the lock, decrementing their counts and parking spent ones in
 * m_spent, then releases the lock and passes each to Deliver. Deliver records the delivery in
 * m_deliveries and either runs the handler on this thread or hands it to the thread manager.
 * ObjectFreed marks a subscriber's subscriptions as unsubscribed and waits until its recorded
 * deliveries end. Notifiers register with the manager for their lifetime, so RemoveSubscriber can
 * reach all of them.
 */
#include "common/QbMultiNotifier.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <typeinfo>

#include <cxxabi.h>

#include "common/QbLog.h"
#include "common/QbRunDetail.h"

namespace
{
// Demangles the dynamic type's name for log lines and falls back to the raw name when demangling
// fails.
std::string ClassNameOf(const TQbObject& object)
{
    const char* raw = typeid(object).name();
    int status = 0;
    char* text = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
    std::string name = status == 0 && text ? text : raw;
    std::free(text);
    return name;
}
} // namespace

// ---- TQbMultiNotifier ----

TQbMultiNotifier::TQbMultiNotifier(TQbThreadMgr& threads, TQbMultiNotifierManager& manager, TQbNotifierSeams seams)
    : m_threads(threads), m_manager(manager), m_seams(std::move(seams))
{
    // Registering here and unregistering first in the destructor keeps a notifier on the manager's
    // list exactly while RemoveSubscriber may call it.
    m_manager.Register(this);
}

TQbMultiNotifier::~TQbMultiNotifier()
{
    m_manager.Unregister(this);
    StopWatching();
}

void TQbMultiNotifier::Subscribe(TQbObject* subscriber, int eventId, int count, int model, const TQbMethod& method)
{
    if (!subscriber || !method)
    {
        QbLog().Log("TQbMultiNotifier.Subscribe: no subscriber or handler, ignored");
        return;
    }
    // A false result from Watch ends the call with a log line and no subscription.
    if (!Watch(subscriber))
    {
        LogRefusedForDestroyingOwner(method.Text());
        return;
    }
    std::lock_guard guard(m_lock);
    // Checked under the lock: a subscriber's destruction marks it before it removes its
    // subscriptions under this lock.
    if (subscriber->Destroying())
        return;
    // A second subscription by the same subscriber with the same handler (object and key) updates
    // the existing one in place: subscribing to 5 and then to 7 leaves one subscription for 7 and
    // logs the subscriber's address, class name and both event ids.
    for (const auto& subscription : m_subscriptions)
    {
        if (subscription->Subscriber != subscriber || !subscription->Method.SameAs(method))
            continue;
        QbLogFmt("重复注册的消息通知, %" PRIXPTR ".%s, KeyID %d->%d", reinterpret_cast<std::uintptr_t>(subscriber),
                 ClassNameOf(*subscriber).c_str(), subscription->EventId, eventId);
        subscription->EventId = eventId;
        subscription->Count = count;
        subscription->Model = model;
        subscription->Method = method;
        return;
    }
    // Count semantics, as DoNotifier applies them: a positive count is decremented per delivery, 0
    // means removed at the next event, and a negative count is never decremented.
    auto subscription = std::make_shared<TSubscription>();
    subscription->EventId = eventId;
    subscription->Subscriber = subscriber;
    subscription->Method = method;
    subscription->Count = count;
    subscription->Model = model;
    m_subscriptions.push_back(std::move(subscription));
}

int TQbMultiNotifier::Unsubscribe(const TQbObject* subscriber, const TQbMethod& method)
{
    if (!subscriber)
        return 0;
    std::lock_guard guard(m_lock);
    // An empty method removes every subscription of the subscriber. Marking them Unsubscribed
    // stops deliveries that DoNotifier already collected outside the lock.
    const auto removed = std::erase_if(m_subscriptions,
                                       [&](const std::shared_ptr<TSubscription>& subscription)
                                       {
                                           if (subscription->Subscriber != subscriber ||
                                               (method && !subscription->Method.SameAs(method)))
                                               return false;
                                           subscription->Unsubscribed = true;
                                           return true;
                                       });
    return static_cast<int>(removed);
}

void TQbMultiNotifier::SetDefaultModel(int model)
{
    // Mapping the default to Direct keeps DoNotifier from resolving a subscription's default model
    // to the default again.
    m_defaultModel = model == kQbModelDefault ? kQbModelDirect : model;
}

int TQbMultiNotifier::SubscriptionCount() const
{
    std::lock_guard guard(m_lock);
    // Subscriptions at count 0 are excluded; DoNotifier removes them at the next event.
    return static_cast<int>(std::count_if(m_subscriptions.begin(), m_subscriptions.end(),
                                          [](const auto& subscription) { return subscription->Count != 0; }));
}

void TQbMultiNotifier::DoNotifier(int eventId, const void* data, bool copyData, std::size_t len)
{
    struct TCollected
    {
        std::shared_ptr<TSubscription> Subscription;
        TQbObject* Subscriber = nullptr;
        TQbMethod Method;
        int Model = kQbModelDefault;
        bool Spent = false; // this event took its last delivery
    };
    std::vector<TCollected> collected;
    {
        std::lock_guard guard(m_lock);
        // Walking backwards lets erase at i leave the unvisited indexes in place; the collected
        // list comes out reversed and is turned back at 513.
        for (std::size_t i = m_subscriptions.size(); i-- > 0;)
        {
            const std::shared_ptr<TSubscription> subscription = m_subscriptions[i];
            if (subscription->Count == 0)
            {
                m_subscriptions.erase(m_subscriptions.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            // A subscription for -1 matches every event, and a negative eventId matches every
            // subscription: a subscription for 3 takes events 3 and -1 but not 4.
            if (subscription->EventId != -1 && eventId >= 0 && subscription->EventId != eventId)
                continue;
            // Subscriptions past the cap are not visited, so their counts stay unchanged for this
            // event.
            if (collected.size() >= kMaxHandlers)
            {
                QbLog().Log("TQbMultiNotifier.DoNotifier: 有太多的事件通知函数");
                break;
            }
            // A count of 2 becomes 1 at the first event; the second event brings it to 0 and marks
            // this delivery as the last one.
            const bool spent = subscription->Count > 0 && --subscription->Count == 0;
            collected.push_back(
                {subscription, subscription->Subscriber, subscription->Method, subscription->Model, spent});
            if (spent)
            {
                m_subscriptions.erase(m_subscriptions.begin() + static_cast<std::ptrdiff_t>(i));
                // The spent subscription stays reachable in m_spent, so ObjectFreed can still mark
                // it Unsubscribed before its last delivery runs.
                m_spent.push_back(subscription);
            }
        }
    }
    // The spent subscriptions leave m_spent once every delivery of this event was made or
    // handed off, whatever happens on the way.
    struct TSettle
    {
        TQbMultiNotifier& Notifier;
        const std::vector<TCollected>& Collected;
        // Runs on every exit from DoNotifier, including an exception from a handler.
        ~TSettle()
        {
            std::lock_guard guard(Notifier.m_lock);
            for (const TCollected& handler : Collected)
                if (handler.Spent)
                    std::erase(Notifier.m_spent, handler.Subscription);
        }
    } settle{*this, collected};
    if (collected.empty())
    {
        QbLogFmt("TQbMultiNotifier.DoNotifier: 没有注册%d事件通知函数", eventId);
        return;
    }
    std::reverse(collected.begin(), collected.end()); // subscription order

    std::vector<unsigned char> copy;
    const void* block = data;
    // One copy serves every handler of this event.
    if (copyData && data && len > 0)
    {
        const auto* bytes = static_cast<const unsigned char*>(data);
        copy.assign(bytes, bytes + len);
        block = copy.data();
    }
    // The default model is read once, so every handler of one event resolves it the same way even
    // if SetDefaultModel runs concurrently.
    const int defaultModel = m_defaultModel.load();
    for (const TCollected& handler : collected)
    {
        // The empty window token means no window has to exist when the handler runs.
        const TQbExecuteRecord record{handler.Subscriber, {}, handler.Method, block, len};
        const int model = handler.Model == kQbModelDefault ? defaultModel : handler.Model;
        // Model values outside Direct..MainAsync are logged and that handler gets nothing.
        if (model < kQbModelDirect || model > kQbModelMainAsync)
            QbLog().Log("未实现的事件消息模型");
        else
            Deliver(handler.Subscription, record, model);
    }
}

void TQbMultiNotifier::Deliver(const std::shared_ptr<TSubscription>& subscription, const TQbExecuteRecord& record,
                               int model)
{
    // The token identifies this delivery to ObjectFreed, which waits on thread and token.
    const std::uint64_t token = QbRunDetail::NewToken();
    std::list<TDelivery>::iterator delivery;
    {
        std::lock_guard guard(m_lock);
        // While not unsubscribed the subscriber is alive: its destruction unsubscribes it
        // under this lock before it goes, then waits for the deliveries registered here.
        if (subscription->Unsubscribed)
            return;
        if (RefuseForDestroyingOwner(record.Owner, record.Method))
            return;
        // The record of the owner, thread and token is what ObjectFreed waits on.
        delivery = m_deliveries.insert(m_deliveries.end(), TDelivery{record.Owner, std::this_thread::get_id(), token});
    }
    struct TEndDelivery
    {
        TQbMultiNotifier& Notifier;
        std::list<TDelivery>::iterator Delivery;
        // Runs on every exit, including an exception from the handler, and wakes any ObjectFreed
        // waiting on m_changed.
        ~TEndDelivery()
        {
            std::lock_guard guard(Notifier.m_lock);
            Notifier.m_deliveries.erase(Delivery);
            Notifier.m_changed.notify_all();
        }
    } end{*this, delivery};
    QbRunDetail::TQbRunScope scope(token);
    // Handing a handler to another thread is a delivery too: once the task is with the
    // thread manager, the subscriber's destruction removes it there.
    const bool handOff = model != kQbModelDirect && model != kQbModelMainSync;
    if (handOff && m_seams.BeforeHandOff)
        m_seams.BeforeHandOff(record.Owner);
    switch (model)
    {
    case kQbModelDirect: QbRunDetail::CallHandler(record.Method, CurrentQbThread(), record.Data, record.Len); break;
    case kQbModelNewThread: m_threads.RunInNewThread(record, true, false); break;
    case kQbModelPool: m_threads.PostTask(record, 0, -1); break;
    case kQbModelWorker0: m_threads.PostTask(record, 0, 0); break;
    case kQbModelMainSync: m_threads.Sync_MainThread(record, false); break;
    case kQbModelMainAsync: m_threads.PostMainThreadTask(record, 0); break;
    default: break;
    }
}

void TQbMultiNotifier::ObjectFreed(TQbObject* owner)
{
    // A unique_lock, because WaitForCalls is given the lock to use while waiting on m_changed.
    std::unique_lock lock(m_lock);
    std::erase_if(m_subscriptions,
                  [&](const std::shared_ptr<TSubscription>& subscription)
                  {
                      if (subscription->Subscriber != owner)
                          return false;
                      subscription->Unsubscribed = true;
                      return true;
                  });
    // A spent subscription whose last delivery is still ahead: the raiser must skip it.
    for (const auto& subscription : m_spent)
        if (subscription->Subscriber == owner)
            subscription->Unsubscribed = true;
    // The lambda lists this owner's recorded deliveries as thread and token pairs; each ending
    // delivery removes its record and signals m_changed.
    QbRunDetail::WaitForCalls(
        lock, m_changed,
        [&]
        {
            std::vector<QbRunDetail::TRunningCall> calls;
            for (const TDelivery& delivery : m_deliveries)
                if (delivery.Subscriber == owner)
                    calls.push_back({delivery.Thread, delivery.Token});
            return calls;
        },
        "TQbMultiNotifier");
}

// ---- TQbMultiNotifierManager ----

TQbMultiNotifierManager::~TQbMultiNotifierManager()
{
    // Notifiers still registered here are logged.
    std::lock_guard guard(m_lock);
    if (!m_notifiers.empty())
        QbLogFmt("TQbMultiNotifierManager: destroyed before %zu notifiers", m_notifiers.size());
}

int TQbMultiNotifierManager::RemoveSubscriber(const TQbObject* subscriber, const TQbMethod& method)
{
    // The manager lock is held while each notifier takes its own lock, so locks are taken manager
    // first, then notifier; Unregister waits on the same manager lock, so no notifier leaves the
    // list during this loop.
    std::lock_guard guard(m_lock);
    int removed = 0;
    for (TQbMultiNotifier* notifier : m_notifiers)
        removed += notifier->Unsubscribe(subscriber, method);
    return removed;
}

std::size_t TQbMultiNotifierManager::NotifierCount() const
{
    std::lock_guard guard(m_lock);
    return m_notifiers.size();
}

void TQbMultiNotifierManager::Register(TQbMultiNotifier* notifier)
{
    std::lock_guard guard(m_lock);
    m_notifiers.push_back(notifier);
}

void TQbMultiNotifierManager::Unregister(TQbMultiNotifier* notifier)
{
    std::lock_guard guard(m_lock);
    std::erase(m_notifiers, notifier);
}
