/*
 * Tests for TQbCriticalSection and its registry TQbCriticalSectionList: each section registers on
 * construction and unregisters on destruction, and GetText dumps the count followed by one block
 * per section currently held, naming the holder thread, recursion depth and waiters. Extra threads
 * show blocking, and TryEnter from outside the holder.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/MainThread.h"
#include "common/QbCriticalSection.h"

namespace
{
// The dump closes each held section's block with a line of 44 stars.
const std::string kStars(44, '*');
}

TEST(QbCriticalSection, DumpListsOnlyTheCountWhenNothingIsHeld)
{
    TQbCriticalSectionList registry;
    TQbCriticalSection a("A", registry);
    TQbCriticalSection b("B", registry);
    a.Enter();
    a.Leave();
    // After Leave nothing is held, so only the count line remains.
    EXPECT_EQ(registry.GetText(), "CriticalSection Count 2\r\n");
}

TEST(QbCriticalSection, DumpShowsHolderNestingAndWaiters)
{
    TQbCriticalSectionList registry;
    TQbCriticalSection held("TQbThreadMgr.FSyncLock", registry);
    TQbCriticalSection idle("Idle", registry);
    held.Enter();
    held.Enter(); // recursive
    const int self = CurrentOsThreadId();

    EXPECT_EQ(registry.GetText(), "CriticalSection Count 2\r\n"
                                  "Name TQbThreadMgr.FSyncLock: LockCount 0, Nested 2, Entering 0, ThreadID " +
                                      std::to_string(self) + "\r\n" + kStars + "\r\n\r\n");

    std::atomic<bool> entered{false};
    std::thread waiter(
        [&]
        {
            held.Enter();
            entered = true;
            held.Leave();
        });
    // Spin until the waiter is blocked in Enter, so the dump below sees it; reading earlier would
    // race the thread.
    while (held.Waiting() == 0)
        std::this_thread::yield();
    // LockCount counts the one waiting thread while Nested stays 2 for the holder.
    EXPECT_NE(registry.GetText().find("LockCount 1, Nested 2"), std::string::npos);
    EXPECT_FALSE(entered);
    held.Leave();
    // One Leave drops Nested to 1; the waiter gets in only after the second.
    EXPECT_FALSE(entered) << "still held once";
    held.Leave();
    waiter.join();
    EXPECT_TRUE(entered);
    EXPECT_EQ(registry.GetText(), "CriticalSection Count 2\r\n");
}

TEST(QbCriticalSection, TryEnterFailsWhileAnotherThreadHoldsIt)
{
    TQbCriticalSectionList registry;
    TQbCriticalSection lock("L", registry);
    lock.Enter();
    bool got = true;
    std::thread([&] { got = lock.TryEnter(); }).join();
    EXPECT_FALSE(got);
    // The holder's TryEnter succeeds and adds a level, so two Leave calls follow.
    EXPECT_TRUE(lock.TryEnter()) << "the holder may enter again";
    lock.Leave();
    lock.Leave();
    std::thread(
        [&]
        {
            got = lock.TryEnter();
            if (got)
                lock.Leave();
        })
        .join();
    EXPECT_TRUE(got);
}

TEST(QbCriticalSection, DestructionUnregisters)
{
    TQbCriticalSectionList registry;
    {
        TQbCriticalSection temporary("T", registry);
        EXPECT_EQ(registry.Count(), 1u);
    }
    EXPECT_EQ(registry.Count(), 0u);
}
