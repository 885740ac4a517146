#include "common/QbMultiNotifier.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <typeinfo>

#include <cxxabi.h>

#include "common/QbLog.h"

namespace
{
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

TQbMultiNotifier::TQbMultiNotifier(TQbThreadMgr& threads, TQbMultiNotifierManager& manager)
    : m_threads(threads), m_manager(manager)
{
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
    if (!Watch(subscriber))
    {
        QbLogFmt("组件正在销毁, 不能执行 %s", method.Text().c_str());
        return;
    }
    std::lock_guard guard(m_lock);
    // Checked under the lock: a subscriber's destruction marks it before it removes its
    // subscriptions under this lock.
    if (subscriber->Destroying())
        return;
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
    m_defaultModel = model == kQbModelDefault ? kQbModelDirect : model;
}

int TQbMultiNotifier::SubscriptionCount() const
{
    std::lock_guard guard(m_lock);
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
    };
    std::vector<TCollected> collected;
    {
        std::lock_guard guard(m_lock);
        for (std::size_t i = m_subscriptions.size(); i-- > 0;)
        {
            const std::shared_ptr<TSubscription> subscription = m_subscriptions[i];
            if (subscription->Count == 0)
            {
                m_subscriptions.erase(m_subscriptions.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            if (subscription->EventId != -1 && eventId >= 0 && subscription->EventId != eventId)
                continue;
            if (collected.size() >= kMaxHandlers)
            {
                QbLog().Log("TQbMultiNotifier.DoNotifier: 有太多的事件通知函数");
                break;
            }
            collected.push_back({subscription, subscription->Subscriber, subscription->Method, subscription->Model});
            if (subscription->Count > 0 && --subscription->Count == 0)
                m_subscriptions.erase(m_subscriptions.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    if (collected.empty())
    {
        QbLogFmt("TQbMultiNotifier.DoNotifier: 没有注册%d事件通知函数", eventId);
        return;
    }
    std::reverse(collected.begin(), collected.end()); // subscription order

    std::vector<unsigned char> copy;
    const void* block = data;
    if (copyData && data && len > 0)
    {
        const auto* bytes = static_cast<const unsigned char*>(data);
        copy.assign(bytes, bytes + len);
        block = copy.data();
    }
    const int defaultModel = m_defaultModel.load();
    for (const TCollected& handler : collected)
    {
        const TQbExecuteRecord record{handler.Subscriber, {}, handler.Method, block, len};
        const int model = handler.Model == kQbModelDefault ? defaultModel : handler.Model;
        if (model < kQbModelDirect || model > kQbModelMainAsync)
        {
            QbLog().Log("未实现的事件消息模型");
            continue;
        }
        if (model != kQbModelDirect && model != kQbModelMainSync)
        {
            // Dropped when unsubscribed since collected; the subscriber's destruction
            // removes the work once it is handed to the thread manager.
            std::lock_guard guard(m_lock);
            if (handler.Subscription->Unsubscribed)
                continue;
        }
        switch (model)
        {
        case kQbModelDirect: DeliverWaiting(handler.Subscription, record, false); break;
        case kQbModelNewThread: m_threads.RunInNewThread(record, true, false); break;
        case kQbModelPool: m_threads.PostTask(record, 0, -1); break;
        case kQbModelWorker0: m_threads.PostTask(record, 0, 0); break;
        case kQbModelMainSync: DeliverWaiting(handler.Subscription, record, true); break;
        case kQbModelMainAsync: m_threads.PostMainThreadTask(record, 0); break;
        default: break;
        }
    }
}

void TQbMultiNotifier::DeliverWaiting(const std::shared_ptr<TSubscription>& subscription,
                                      const TQbExecuteRecord& record, bool onMainThread)
{
    const std::uint64_t token = QbRunDetail::NewToken();
    std::list<TDelivery>::iterator delivery;
    {
        std::lock_guard guard(m_lock);
        // While not unsubscribed the subscriber is alive: its destruction unsubscribes it
        // under this lock before it goes.
        if (subscription->Unsubscribed)
            return;
        if (record.Owner->Destroying())
        {
            QbLogFmt("组件正在销毁, 不能执行 %s", record.Method.Text().c_str());
            return;
        }
        delivery = m_deliveries.insert(m_deliveries.end(), TDelivery{record.Owner, std::this_thread::get_id(), token});
    }
    {
        QbRunDetail::TQbRunScope scope(token);
        if (onMainThread)
            m_threads.Sync_MainThread(record, false);
        else
            QbRunDetail::CallHandler(record.Method, CurrentQbThread(), record.Data, record.Len);
    }
    std::lock_guard guard(m_lock);
    m_deliveries.erase(delivery);
    m_changed.notify_all();
}

void TQbMultiNotifier::ObjectFreed(TQbObject* owner)
{
    std::unique_lock lock(m_lock);
    std::erase_if(m_subscriptions,
                  [&](const std::shared_ptr<TSubscription>& subscription)
                  {
                      if (subscription->Subscriber != owner)
                          return false;
                      subscription->Unsubscribed = true;
                      return true;
                  });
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
    std::lock_guard guard(m_lock);
    if (!m_notifiers.empty())
        QbLogFmt("TQbMultiNotifierManager: destroyed before %zu notifiers", m_notifiers.size());
}

int TQbMultiNotifierManager::RemoveSubscriber(const TQbObject* subscriber, const TQbMethod& method)
{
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
