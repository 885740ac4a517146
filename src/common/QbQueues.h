#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// Fixed-size queues for received datagrams: nothing here allocates after creation.

// A bounded ring of pointers, first in first out. Created with an event, it can also be
// waited on: Pop with a time-out sleeps (outside the lock) until an item arrives.
class TPointerQueue final
{
public:
    TPointerQueue(std::size_t capacity, bool withEvent);
    TPointerQueue(const TPointerQueue&) = delete;
    TPointerQueue& operator=(const TPointerQueue&) = delete;

    // False when the ring is full.
    bool Push(void* item);
    // False when the ring is (still) empty. With timeoutMs > 0 an empty ring is waited on
    // for up to that long; waiting on a queue made without event is a programming error
    // (assertion).
    bool Pop(void*& item, int timeoutMs = 0);

    std::size_t Capacity() const { return m_items.size(); }
    std::size_t Count() const;
    bool HasEvent() const { return m_withEvent; }

private:
    const bool m_withEvent;
    mutable std::mutex m_lock;
    std::condition_variable m_notEmpty;
    std::vector<void*> m_items;
    std::size_t m_head = 0;
    std::size_t m_tail = 0;
    std::size_t m_count = 0;
};

// Count equal buffers of Size bytes in one zero-filled block, handed out from a free ring.
// Get never waits. Put accepts only a buffer of this pool that is currently handed out, so
// a stray or twice-returned pointer can never enter the free ring.
class TStaticMemoryManager final
{
public:
    // Throws std::runtime_error when the block cannot be allocated (also for a size or
    // count of 0).
    TStaticMemoryManager(std::size_t size, std::size_t count);
    TStaticMemoryManager(const TStaticMemoryManager&) = delete;
    TStaticMemoryManager& operator=(const TStaticMemoryManager&) = delete;

    // False when no buffer is free.
    bool Get(void*& buffer);
    // False (logged, nothing changed) for a pointer that is not the start of one of this
    // pool's buffers or a buffer that is not handed out.
    bool Put(void* buffer);

    // True when buffer is one of this pool's buffers and is currently handed out.
    bool IsLent(const void* buffer) const;
    std::size_t BufferSize() const { return m_size; }
    std::size_t BufferCount() const { return m_count; }
    std::size_t FreeCount() const;

private:
    // Index of buffer in the block, or -1 when it is not the start of one of its buffers.
    std::ptrdiff_t IndexOf(const void* buffer) const;

    const std::size_t m_size;
    const std::size_t m_count;
    std::unique_ptr<std::uint8_t[]> m_block;
    mutable std::mutex m_lock; // guards m_lent together with the free ring's content
    std::vector<bool> m_lent;
    TPointerQueue m_free;
};

// A free pool of Count buffers plus a ready queue of the same size (with event): one
// thread fills free buffers and pushes them ready, workers pop them and return them.
class TStaticBufferQueue final
{
public:
    TStaticBufferQueue(std::size_t size, std::size_t count);

    bool GetFree(void*& buffer) { return m_pool.Get(buffer); }
    bool PutFree(void* buffer) { return m_pool.Put(buffer); }
    // False when the ready queue is full or buffer is not a handed-out buffer of the pool;
    // the caller then returns it to the pool.
    bool PushReady(void* buffer);
    bool PopReady(void*& buffer, int timeoutMs) { return m_ready.Pop(buffer, timeoutMs); }

    std::size_t BufferSize() const { return m_pool.BufferSize(); }
    std::size_t FreeCount() const { return m_pool.FreeCount(); }
    std::size_t ReadyCount() const { return m_ready.Count(); }

private:
    TStaticMemoryManager m_pool;
    TPointerQueue m_ready;
};
