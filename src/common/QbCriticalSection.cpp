/*
 * Implements a recursive lock over std::mutex that records its owner's OS thread id, its nesting
 * depth, how many threads wait and how many entries it has seen. Each lock adds itself to a
 * registry when built and removes itself when destroyed. The registry's GetText reads those
 * counters to list the locks that are held or awaited. Enter or a successful TryEnter must be
 * matched by one Leave on the same thread.
 */
#include "common/QbCriticalSection.h"

#include <algorithm>

#include "common/MainThread.h"
#include "common/QbLog.h"

TQbCriticalSection::TQbCriticalSection(std::string name) : TQbCriticalSection(std::move(name), QbCriticalSections())
{
}

TQbCriticalSection::TQbCriticalSection(std::string name, TQbCriticalSectionList& registry)
    : m_name(std::move(name)), m_registry(registry)
{
    m_registry.Add(this);
}

TQbCriticalSection::~TQbCriticalSection()
{
    m_registry.Remove(this);
}

void TQbCriticalSection::Enter()
{
    // Only the owning thread can find its own id in m_owner, so the recursion test needs no lock.
    // Other threads compare against their own, different id.
    const int self = CurrentOsThreadId();
    if (m_owner.load(std::memory_order_acquire) == self)
    {
        ++m_nested;
        ++m_entries;
        return;
    }
    // The count is raised before blocking and lowered after acquiring, so a dump taken meanwhile
    // shows this thread as waiting.
    ++m_waiting;
    m_mutex.lock();
    --m_waiting;
    // The owner is published only after the mutex is held, and the depth restarts at 1.
    m_owner.store(self, std::memory_order_release);
    m_nested = 1;
    ++m_entries;
}

bool TQbCriticalSection::TryEnter()
{
    const int self = CurrentOsThreadId();
    if (m_owner.load(std::memory_order_acquire) == self)
    {
        ++m_nested;
        ++m_entries;
        return true;
    }
    // On failure nothing is counted and the lock's state is untouched.
    if (!m_mutex.try_lock())
        return false;
    m_owner.store(self, std::memory_order_release);
    m_nested = 1;
    ++m_entries;
    return true;
}

void TQbCriticalSection::Leave()
{
    // A Leave from a thread that does not hold the lock is logged and ignored, leaving the mutex
    // and the depth as they were.
    if (m_owner.load(std::memory_order_acquire) != CurrentOsThreadId())
    {
        QbLogFmt("TQbCriticalSection.Leave: %s is not held by this thread", m_name.c_str());
        return;
    }
    if (--m_nested == 0)
    {
        // The owner is cleared while the mutex is still held; the next owner stores its own id
        // only after locking.
        m_owner.store(0, std::memory_order_release);
        m_mutex.unlock();
    }
}

void TQbCriticalSectionList::Add(TQbCriticalSection* section)
{
    std::lock_guard guard(m_lock);
    m_sections.push_back(section);
}

void TQbCriticalSectionList::Remove(TQbCriticalSection* section)
{
    std::lock_guard guard(m_lock);
    std::erase(m_sections, section);
}

std::size_t TQbCriticalSectionList::Count() const
{
    std::lock_guard guard(m_lock);
    return m_sections.size();
}

// The registry lock is held for the whole dump, so a lock's destructor blocks in Remove until the
// dump ends. Free locks with no waiters are skipped, and the "Entering" column is always 0.
std::string TQbCriticalSectionList::GetText() const
{
    std::lock_guard guard(m_lock);
    std::string text = FormatText("CriticalSection Count %d\r\n", static_cast<int>(m_sections.size()));
    for (const TQbCriticalSection* section : m_sections)
    {
        const int owner = section->OwnerThread();
        const int waiting = section->Waiting();
        if (waiting <= 0 && owner == 0)
            continue;
        text += FormatText("Name %s: LockCount %d, Nested %d, Entering %d, ThreadID %d", section->Name().c_str(),
                           waiting, section->Nested(), 0, owner);
        text += "\r\n";
        text += std::string(44, '*');
        text += "\r\n\r\n";
    }
    return text;
}

TQbCriticalSectionList& QbCriticalSections()
{
    // A function-local static is built on first use, with thread-safe initialisation.
    static TQbCriticalSectionList list;
    return list;
}
