/*
 * Tests three containers. TPointerQueue is a bounded ring of pointers whose Pop can wait with a
 * timeout when the queue was created with an event. TStaticMemoryManager hands out zeroed buffers
 * of one size from a single block and checks every buffer returned to it. TStaticBufferQueue pairs
 * such a pool with a ready queue, so a buffer goes from GetFree through PushReady to a consumer's
 * PopReady and back with PutFree. Item and Number turn integers into pointers and back, so order
 * can be checked without allocating.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/QbExceptionLog.h"
#include "common/QbQueues.h"

namespace
{
void* Item(std::uintptr_t n)
{
    return reinterpret_cast<void*>(n);
}

std::uintptr_t Number(void* item)
{
    return reinterpret_cast<std::uintptr_t>(item);
}
} // namespace

TEST(PointerQueue, FirstInFirstOutAcrossTheWrapAndRefusesWhenFull)
{
    // The second argument selects whether an event is created. Without one, Pop cannot wait, as
    // the assertion test shows.
    TPointerQueue queue(128, false);
    void* item = nullptr;
    EXPECT_FALSE(queue.Pop(item));
    // Shift head and tail so that the ring wraps.
    for (std::uintptr_t n = 1; n <= 100; ++n)
        ASSERT_TRUE(queue.Push(Item(n)));
    for (std::uintptr_t n = 1; n <= 100; ++n)
        ASSERT_TRUE(queue.Pop(item) && Number(item) == n);
    // After 100 pushes and pops, head and tail sit at 100, so these 128 pushes run past the end of
    // the ring and wrap.
    for (std::uintptr_t n = 1; n <= 128; ++n)
        ASSERT_TRUE(queue.Push(Item(n))) << n;
    // The ring holds all 128 slots, so the next push is refused rather than overwriting.
    EXPECT_FALSE(queue.Push(Item(129))) << "the 129th push";
    EXPECT_EQ(queue.Count(), 128u);
    for (std::uintptr_t n = 1; n <= 128; ++n)
    {
        ASSERT_TRUE(queue.Pop(item));
        EXPECT_EQ(Number(item), n);
    }
    EXPECT_FALSE(queue.Pop(item));
}

TEST(PointerQueue, WaitOnEmptyQueueTimesOutAndIsWokenByAPush)
{
    TPointerQueue queue(4, true);
    void* item = nullptr;
    const auto start = std::chrono::steady_clock::now();
    // On an empty queue, a 50 ms wait returns false, and no earlier than 50 ms.
    EXPECT_FALSE(queue.Pop(item, 50));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));

    std::thread producer(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            queue.Push(Item(7));
        });
    // The long timeout is only a limit: the push after about 20 ms ends the wait with the item.
    EXPECT_TRUE(queue.Pop(item, 10000));
    EXPECT_EQ(Number(item), 7u);
    producer.join();
}

TEST(PointerQueue, WaitingWithoutEventIsAnAssertion)
{
    TPointerQueue queue(4, false);
    void* item = nullptr;
    try
    {
        // Waiting on an empty queue that has no event raises EAssertionFailed.
        queue.Pop(item, 50);
        FAIL() << "no assertion";
    }
    catch (const EAssertionFailed& e)
    {
        EXPECT_NE(std::string(e.what()).find("没有创建事件不能等待!"), std::string::npos) << e.what();
    }
    ASSERT_TRUE(queue.Push(Item(1)));
    // With an item present, Pop returns it at once, so no event is needed.
    EXPECT_TRUE(queue.Pop(item, 50)) << "no wait is needed when an item is there";
}

TEST(StaticMemoryManager, HandsOutEveryZeroedBufferOnceThenNone)
{
    TStaticMemoryManager pool(1500, 128);
    std::vector<std::uint8_t*> buffers;
    void* buffer = nullptr;
    // Get returns false once every buffer is handed out, which ends the loop at exactly 128.
    while (pool.Get(buffer))
        buffers.push_back(static_cast<std::uint8_t*>(buffer));
    ASSERT_EQ(buffers.size(), 128u);
    EXPECT_EQ(pool.FreeCount(), 0u);
    std::sort(buffers.begin(), buffers.end());
    for (std::size_t i = 0; i < buffers.size(); ++i)
    {
        if (i > 0)
        {
            // Sorted buffers 1500 bytes apart show they are packed back to back in one block.
            EXPECT_EQ(buffers[i] - buffers[i - 1], 1500);
        }
        EXPECT_TRUE(std::all_of(buffers[i], buffers[i] + 1500, [](std::uint8_t b) { return b == 0; }));
    }
    for (auto* b : buffers)
        EXPECT_TRUE(pool.Put(b));
    EXPECT_EQ(pool.FreeCount(), 128u);
}

TEST(StaticMemoryManager, PutRefusesForeignMisplacedAndTwiceReturnedBuffers)
{
    TStaticMemoryManager pool(64, 4);
    TStaticMemoryManager other(64, 4);
    void* mine = nullptr;
    void* theirs = nullptr;
    ASSERT_TRUE(pool.Get(mine));
    ASSERT_TRUE(other.Get(theirs));
    std::uint8_t stack[64];

    EXPECT_FALSE(pool.Put(theirs)) << "another pool's buffer";
    EXPECT_FALSE(pool.Put(stack)) << "not a pool buffer at all";
    EXPECT_FALSE(pool.Put(nullptr));
    EXPECT_FALSE(pool.Put(static_cast<std::uint8_t*>(mine) + 1)) << "inside a buffer";
    // An address 64 × 4 bytes beyond mine, a whole block's length away.
    EXPECT_FALSE(pool.Put(static_cast<std::uint8_t*>(mine) + 64 * 4)) << "just past the block";
    // Each refused Put leaves the count unchanged: three free, with mine still handed out.
    EXPECT_EQ(pool.FreeCount(), 3u);

    EXPECT_TRUE(pool.Put(mine));
    // A buffer already back in the pool is refused, so the count stays at 4.
    EXPECT_FALSE(pool.Put(mine)) << "returned twice";
    EXPECT_EQ(pool.FreeCount(), 4u);

    // A buffer never handed out cannot be returned either.
    void* all[4];
    for (auto*& b : all)
        ASSERT_TRUE(pool.Get(b));
    ASSERT_TRUE(pool.Put(all[0]));
    EXPECT_FALSE(pool.Put(all[0]));
    void* again = nullptr;
    ASSERT_TRUE(pool.Get(again));
    EXPECT_EQ(again, all[0]);
    // The refused second Put did not queue all[0] again, so only one Get succeeds.
    EXPECT_FALSE(pool.Get(again)) << "no buffer was duplicated in the free ring";
}

TEST(StaticMemoryManager, CreationFailsWhenTheBlockCannotBeAllocated)
{
    struct TCase
    {
        std::size_t Size, Count;
    };
    // A zero size, a zero count, a block too big to allocate, and a size × count product that does
    // not fit in size_t must all throw the same runtime_error.
    for (const auto& c : {TCase{0, 10}, TCase{10, 0}, TCase{SIZE_MAX / 2, 3}, TCase{SIZE_MAX, SIZE_MAX}})
    {
        try
        {
            TStaticMemoryManager pool(c.Size, c.Count);
            ADD_FAILURE() << c.Size << "x" << c.Count << " was created";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(e.what(), "TStaticMemoryManager.Create: Unable to alloc memory");
        }
    }
}

TEST(StaticBufferQueue, ReadyQueueTakesOnlyHandedOutBuffers)
{
    TStaticBufferQueue queue(32, 2);
    std::uint8_t stack[32];
    // A pointer the pool never handed out is refused as ready data.
    EXPECT_FALSE(queue.PushReady(stack));
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_TRUE(queue.GetFree(a));
    // 32 × 5 bytes past a lies outside this two-buffer pool.
    EXPECT_FALSE(queue.PushReady(static_cast<std::uint8_t*>(a) + 32 * 5));
    ASSERT_TRUE(queue.PutFree(a));
    EXPECT_FALSE(queue.PushReady(a)) << "a free buffer is not ready data";

    ASSERT_TRUE(queue.GetFree(a));
    ASSERT_TRUE(queue.GetFree(b));
    void* none = nullptr;
    EXPECT_FALSE(queue.GetFree(none)) << "the pool holds 2";
    EXPECT_TRUE(queue.PushReady(a));
    EXPECT_TRUE(queue.PushReady(b));
    void* out = nullptr;
    // A wait of 0 still returns the oldest ready buffer when one is there, so a comes first.
    EXPECT_TRUE(queue.PopReady(out, 0));
    EXPECT_EQ(out, a);
    EXPECT_TRUE(queue.PutFree(out));
    EXPECT_EQ(queue.FreeCount(), 1u);
    EXPECT_EQ(queue.ReadyCount(), 1u);
}

// The receiving side: producers fill free buffers and queue them; workers pop them with a
// short wait, check them and return them. Every message arrives once, untorn, and every
// buffer is back in the pool at the end.
TEST(StaticBufferQueue, ConcurrentProducersAndConsumersLoseAndDuplicateNothing)
{
    constexpr int kProducers = 3;
    constexpr int kConsumers = 3;
    constexpr int kPerProducer = 4000;
    constexpr std::size_t kSize = 64;
    // 16 buffers shared by three producers force constant reuse of each buffer.
    TStaticBufferQueue queue(kSize, 16);

    struct TMessage
    {
        int Producer;
        int Sequence;
        int Check;
    };
    std::vector<std::atomic<int>> seen(kProducers * kPerProducer);
    std::atomic<int> produced{0};
    std::atomic<int> torn{0};
    std::atomic<bool> done{false};

    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p)
        threads.emplace_back(
            [&, p]
            {
                for (int i = 0; i < kPerProducer; ++i)
                {
                    void* buffer = nullptr;
                    while (!queue.GetFree(buffer))
                        std::this_thread::yield();
                    // Check ties the sequence to the producer, and the tail is filled with p + 1,
                    // so a buffer mixing two messages fails the consumer's test.
                    const TMessage message{p, i, p * 7919 + i};
                    std::memcpy(buffer, &message, sizeof message);
                    std::memset(static_cast<std::uint8_t*>(buffer) + sizeof message, p + 1, kSize - sizeof message);
                    // The ready queue has a place for every buffer, so a push cannot fail.
                    if (!queue.PushReady(buffer))
                        ADD_FAILURE() << "ready queue full";
                    ++produced;
                }
            });
    for (int c = 0; c < kConsumers; ++c)
        threads.emplace_back(
            [&]
            {
                for (;;)
                {
                    void* buffer = nullptr;
                    // A consumer leaves only after a 50 ms wait finds nothing once done is set.
                    // done is set after all producers finished, so the remaining ready buffers are
                    // drained first.
                    if (!queue.PopReady(buffer, 50))
                    {
                        if (done)
                            return;
                        continue;
                    }
                    TMessage message;
                    std::memcpy(&message, buffer, sizeof message);
                    const auto* tail = static_cast<std::uint8_t*>(buffer) + sizeof message;
                    if (message.Check != message.Producer * 7919 + message.Sequence ||
                        !std::all_of(tail, tail + kSize - sizeof message,
                                     [&](std::uint8_t b) { return b == message.Producer + 1; }))
                        ++torn;
                    else
                        ++seen[message.Producer * kPerProducer + message.Sequence];
                    // A refused PutFree means the buffer was not counted as handed out, which is
                    // recorded as a fault.
                    if (!queue.PutFree(buffer))
                        ++torn;
                }
            });
    for (int p = 0; p < kProducers; ++p)
        threads[p].join();
    done = true;
    for (std::size_t t = kProducers; t < threads.size(); ++t)
        threads[t].join();

    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(produced.load(), kProducers * kPerProducer);
    // Every message must have been seen exactly once: not lost, not seen twice.
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](const std::atomic<int>& n) { return n == 1; }));
    EXPECT_EQ(queue.ReadyCount(), 0u);
    EXPECT_EQ(queue.FreeCount(), 16u);
}

TEST(PointerQueue, ConcurrentPushAndPopKeepEachProducersOrder)
{
    constexpr int kProducers = 2;
    constexpr std::uintptr_t kPerProducer = 20000;
    // Eight slots against 40000 items keep the queue full most of the time, so pushes often retry.
    TPointerQueue queue(8, true);
    std::vector<std::uintptr_t> received;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back(
            [&, p]
            {
                for (std::uintptr_t i = 1; i <= kPerProducer; ++i)
                    while (!queue.Push(Item((static_cast<std::uintptr_t>(p) << 32) | i)))
                        std::this_thread::yield();
            });
    void* item = nullptr;
    while (received.size() < kProducers * kPerProducer)
    {
        ASSERT_TRUE(queue.Pop(item, 10000));
        received.push_back(Number(item));
    }
    for (auto& t : producers)
        t.join();
    std::uintptr_t last[kProducers] = {};
    for (auto value : received)
    {
        const auto p = value >> 32;
        // last starts at 0, so each producer's first value must be 1, and every later value must
        // be exactly one more.
        EXPECT_EQ(value & 0xFFFFFFFFu, last[p] + 1);
        last[p] = value & 0xFFFFFFFFu;
    }
    EXPECT_EQ(queue.Count(), 0u);
}
