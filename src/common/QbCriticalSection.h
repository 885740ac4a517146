#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

class TQbCriticalSectionList;

// A named recursive lock. It registers itself with a lock registry so that a debugging
// dump can list every lock that is held, by whom and how deeply. Satisfies Lockable, so
// std::lock_guard, std::unique_lock and std::condition_variable_any work with it.
class TQbCriticalSection final
{
public:
    explicit TQbCriticalSection(std::string name);
    TQbCriticalSection(std::string name, TQbCriticalSectionList& registry);
    ~TQbCriticalSection();
    TQbCriticalSection(const TQbCriticalSection&) = delete;
    TQbCriticalSection& operator=(const TQbCriticalSection&) = delete;

    void Enter();
    bool TryEnter();
    void Leave();

    void lock() { Enter(); }
    bool try_lock() { return TryEnter(); }
    void unlock() { Leave(); }

    const std::string& Name() const { return m_name; }
    int Waiting() const { return m_waiting.load(); }   // threads blocked in Enter
    int Nested() const { return m_nested.load(); }     // recursion depth of the owner
    int OwnerThread() const { return m_owner.load(); } // OS thread id, 0 when free
    long long EntryCount() const { return m_entries.load(); }

private:
    const std::string m_name;
    TQbCriticalSectionList& m_registry;
    std::mutex m_mutex;
    std::atomic<int> m_owner{0};
    std::atomic<int> m_nested{0};
    std::atomic<int> m_waiting{0};
    std::atomic<long long> m_entries{0};
};

// The registry of live named locks.
class TQbCriticalSectionList final
{
public:
    TQbCriticalSectionList() = default;
    TQbCriticalSectionList(const TQbCriticalSectionList&) = delete;
    TQbCriticalSectionList& operator=(const TQbCriticalSectionList&) = delete;

    void Add(TQbCriticalSection* section);
    void Remove(TQbCriticalSection* section);
    std::size_t Count() const;

    // "CriticalSection Count N\r\n", then for every held lock its name, waiters, nesting
    // and owner followed by a line of 44 asterisks.
    std::string GetText() const;

private:
    mutable std::mutex m_lock;
    std::vector<TQbCriticalSection*> m_sections;
};

// The process-wide registry that named locks use unless they are given another.
TQbCriticalSectionList& QbCriticalSections();
