/*
 * Implements fixed-capacity buffers for received datagrams. A mutex-guarded pointer ring can
 * optionally carry a condition variable. A pool carves one zero-filled block into equal buffers
 * and lends them through such a ring. A buffer queue pairs that pool with a waitable ready ring.
 * The pool's own mutex wraps every Get and Put, so the lent flags and the free ring change
 * together; the ring's lock nests inside it. A buffer travels Get, PushReady, PopReady, then Put,
 * and IsLent lets PushReady reject pointers that were never handed out.
 */
#include "common/QbQueues.h"

#include <chrono>
#include <limits>
#include <new>
#include <stdexcept>

#include "common/QbExceptionLog.h"
#include "common/QbLog.h"

TPointerQueue::TPointerQueue(std::size_t capacity, bool withEvent) : m_withEvent(withEvent), m_items(capacity, nullptr)
{
}

// A full ring, whose count equals its capacity, refuses the item without overwriting anything. The
// notify comes after the lock is released, so a woken Pop does not at once block on the mutex.
bool TPointerQueue::Push(void* item)
{
    {
        std::lock_guard guard(m_lock);
        if (m_count >= m_items.size())
            return false;
        m_items[m_tail] = item;
        // The tail wraps: with capacity 4 and tail 3, the next slot is (3 + 1) % 4 = 0.
        m_tail = (m_tail + 1) % m_items.size();
        ++m_count;
    }
    if (m_withEvent)
        m_notEmpty.notify_one();
    return true;
}

bool TPointerQueue::Pop(void*& item, int timeoutMs)
{
    std::unique_lock lock(m_lock);
    // Pop waits only when the ring is empty and timeoutMs is positive. The predicate absorbs
    // spurious wake-ups, and the count is checked again below because the time-out may expire with
    // the ring still empty.
    if (m_count == 0 && timeoutMs > 0)
    {
        QbAssert(m_withEvent, "没有创建事件不能等待!");
        // The lock is released while waiting.
        m_notEmpty.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_count > 0; });
    }
    if (m_count == 0)
        return false;
    item = m_items[m_head];
    // The slot is cleared so the ring keeps no stale pointer to an item already taken.
    m_items[m_head] = nullptr;
    m_head = (m_head + 1) % m_items.size();
    --m_count;
    return true;
}

std::size_t TPointerQueue::Count() const
{
    std::lock_guard guard(m_lock);
    return m_count;
}

namespace
{
std::unique_ptr<std::uint8_t[]> AllocateBlock(std::size_t size, std::size_t count)
{
    std::unique_ptr<std::uint8_t[]> block;
    // A zero size or count, and a product size * count that would overflow size_t (count > max /
    // size), all leave block empty. They end in the same runtime_error as a failed nothrow
    // allocation.
    if (size != 0 && count != 0 && count <= std::numeric_limits<std::size_t>::max() / size)
        block.reset(new (std::nothrow) std::uint8_t[size * count]()); // zero-filled
    if (!block)
        throw std::runtime_error("TStaticMemoryManager.Create: Unable to alloc memory");
    return block;
}
} // namespace

TStaticMemoryManager::TStaticMemoryManager(std::size_t size, std::size_t count)
    : m_size(size), m_count(count), m_block(AllocateBlock(size, count)), m_lent(count, false), m_free(count, false)
{
    // The free ring is seeded with the start of every buffer in address order: with size 64 and
    // count 3 it holds block+0, block+64 and block+128.
    for (std::size_t i = 0; i < count; ++i)
        if (!m_free.Push(m_block.get() + i * size))
            throw std::runtime_error("TStaticMemoryManager.Create: Initialize FreeQueue error");
}

std::ptrdiff_t TStaticMemoryManager::IndexOf(const void* buffer) const
{
    const auto address = reinterpret_cast<std::uintptr_t>(buffer);
    const auto start = reinterpret_cast<std::uintptr_t>(m_block.get());
    // The check works on integer addresses. A pointer before the block, past its end or inside a
    // buffer yields -1. With size 64, block+128 gives index 2 and block+130 gives -1.
    if (address < start || address - start >= m_size * m_count || (address - start) % m_size != 0)
        return -1;
    return static_cast<std::ptrdiff_t>((address - start) / m_size);
}

bool TStaticMemoryManager::Get(void*& buffer)
{
    std::lock_guard guard(m_lock);
    void* item = nullptr;
    if (!m_free.Pop(item))
        return false;
    // The free ring only ever holds buffer starts (from the constructor, or from Put after its
    // IndexOf check), so the index cannot be -1 here.
    m_lent[static_cast<std::size_t>(IndexOf(item))] = true;
    buffer = item;
    return true;
}

bool TStaticMemoryManager::Put(void* buffer)
{
    std::lock_guard guard(m_lock);
    const std::ptrdiff_t index = IndexOf(buffer);
    if (index < 0)
    {
        QbLogFmt("TStaticMemoryManager.Put: %p is not a buffer of this pool", buffer);
        return false;
    }
    if (!m_lent[static_cast<std::size_t>(index)])
    {
        QbLogFmt("TStaticMemoryManager.Put: buffer %d returned twice", static_cast<int>(index));
        return false;
    }
    // The free ring has a place for every buffer, so this push cannot fail.
    m_free.Push(buffer);
    m_lent[static_cast<std::size_t>(index)] = false;
    return true;
}

bool TStaticMemoryManager::IsLent(const void* buffer) const
{
    std::lock_guard guard(m_lock);
    const std::ptrdiff_t index = IndexOf(buffer);
    return index >= 0 && m_lent[static_cast<std::size_t>(index)];
}

std::size_t TStaticMemoryManager::FreeCount() const
{
    return m_free.Count();
}

// The ready ring has the pool's count as capacity and has an event, so it can hold every buffer at
// once and PopReady can wait on it.
TStaticBufferQueue::TStaticBufferQueue(std::size_t size, std::size_t count) : m_pool(size, count), m_ready(count, true)
{
}

bool TStaticBufferQueue::PushReady(void* buffer)
{
    // The lend state is checked first, so a stray pointer or one already returned to the free pool
    // cannot be queued as ready.
    if (!m_pool.IsLent(buffer))
    {
        QbLogFmt("TStaticBufferQueue.PushReady: %p is not a handed-out buffer of this pool", buffer);
        return false;
    }
    return m_ready.Push(buffer);
}
