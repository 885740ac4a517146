#include "common/QbObject.h"

#include <condition_variable>
#include <mutex>

#include "common/QbLog.h"

namespace
{
// One lock for every owner/listener link: an owner and a listener may be destroyed on
// different threads at the same time, and a single lock lets each side unlink the other
// without a lock-order cycle. Listener calls are made with it released.
struct TLinks
{
    std::mutex lock;
    std::condition_variable idle; // a listener's m_busy dropped
};

TLinks& Links()
{
    static TLinks links;
    return links;
}
} // namespace

TQbFreeListener::~TQbFreeListener()
{
    StopWatching();
}

bool TQbFreeListener::Watch(TQbObject* owner)
{
    auto& links = Links();
    std::lock_guard guard(links.lock);
    if (m_stopped || owner->Destroying())
        return false;
    if (m_watched.insert(owner).second)
        owner->m_listeners.push_back(this);
    return true;
}

void TQbFreeListener::StopWatching()
{
    auto& links = Links();
    std::unique_lock lock(links.lock);
    m_stopped = true;
    for (TQbObject* owner : m_watched)
        std::erase(owner->m_listeners, this);
    m_watched.clear();
    links.idle.wait(lock, [this] { return m_busy == 0; });
}

TQbObject::~TQbObject()
{
    ReleaseTasks();
}

void TQbObject::ReleaseTasks()
{
    auto& links = Links();
    std::vector<TQbFreeListener*> listeners;
    {
        std::lock_guard guard(links.lock);
        if (m_destroying.load(std::memory_order_relaxed))
            return;
        m_destroying.store(true, std::memory_order_release);
        listeners.swap(m_listeners);
        for (TQbFreeListener* listener : listeners)
        {
            listener->m_watched.erase(this);
            ++listener->m_busy; // keeps the listener alive until its call below returned
        }
    }
    for (TQbFreeListener* listener : listeners)
        listener->ObjectFreed(this);
    {
        std::lock_guard guard(links.lock);
        for (TQbFreeListener* listener : listeners)
            --listener->m_busy;
    }
    links.idle.notify_all();
}

void LogRefusedForDestroyingOwner(const std::string& methodText)
{
    QbLogFmt("组件正在销毁, 不能执行 %s", methodText.c_str());
}
