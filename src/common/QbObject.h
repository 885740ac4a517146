#pragma once

#include <atomic>
#include <string>
#include <unordered_set>
#include <vector>

class TQbObject;

// Something that keeps work or subscriptions on behalf of TQbObject owners (the thread
// manager, the notifiers, private worker threads) and must forget them when an owner is
// destroyed.
class TQbFreeListener
{
public:
    TQbFreeListener(const TQbFreeListener&) = delete;
    TQbFreeListener& operator=(const TQbFreeListener&) = delete;

protected:
    TQbFreeListener() = default;
    ~TQbFreeListener();

    // Asks owner to report its destruction to this listener. False when the owner is
    // already being destroyed or the listener stopped watching: nothing may be kept for it.
    bool Watch(TQbObject* owner);
    // Stops every report and waits for ObjectFreed calls under way on other threads. A
    // derived class calls it first thing in its destructor, while the members that
    // ObjectFreed uses still exist.
    void StopWatching();
    // Called once per watched owner on the thread that destroys it, with no lock held.
    virtual void ObjectFreed(TQbObject* owner) = 0;

private:
    friend class TQbObject;

    // Both guarded by the process-wide listener lock of QbObject.cpp.
    std::unordered_set<TQbObject*> m_watched;
    int m_busy = 0; // ObjectFreed calls under way
    bool m_stopped = false;
};

// An object whose destruction removes everything the thread manager, the notifiers and the
// private worker threads keep for it: its queued tasks and subscriptions are dropped and
// its running tasks are waited for, so that no task or event reaches it afterwards.
//
// C++ destroys a derived class's members before ~TQbObject runs, and a task of the object
// that is still running may use them. A derived class that posts work or subscribes must
// therefore call ReleaseTasks() first thing in its own destructor; ~TQbObject calls it
// again as a safety net (the second call does nothing).
class TQbObject
{
public:
    TQbObject() = default;
    virtual ~TQbObject();
    TQbObject(const TQbObject&) = delete;
    TQbObject& operator=(const TQbObject&) = delete;

    // True from the start of ReleaseTasks on: new work for the object is refused and work
    // already taken is skipped.
    bool Destroying() const { return m_destroying.load(std::memory_order_acquire); }

protected:
    // Marks the object as being destroyed, then has every listener drop the object's tasks
    // and subscriptions and wait for the ones running on other threads.
    void ReleaseTasks();

private:
    friend class TQbFreeListener;

    std::atomic<bool> m_destroying{false};
    std::vector<TQbFreeListener*> m_listeners; // guarded by the process-wide listener lock
};

void LogRefusedForDestroyingOwner(const std::string& methodText);

// The one refusal of work whose owner is being destroyed: true, with the refused method
// logged, when owner (which may be null) is; the caller then drops the work.
template <class TMethod>
bool RefuseForDestroyingOwner(const TQbObject* owner, const TMethod& method)
{
    if (owner == nullptr || !owner->Destroying())
        return false;
    LogRefusedForDestroyingOwner(method.Text());
    return true;
}
