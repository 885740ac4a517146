/*
 * Tests THashCalcMgr by queuing TCalcHashRec requests, pumping TTestMainLoop until their OnDone
 * callbacks have filled m_done, and then checking results, tags, order, progress and the thread
 * each callback ran on. The fixture builds the manager when the test object is constructed, so a
 * test that needs other conditions replaces m_manager before adding requests. TNoReadOverride
 * takes away root's read override for the constructing thread only. SparseFile makes large
 * zero-filled files without writing their bytes.
 */
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/MainThread.h"
#include "download/HashCalcMgr.h"
#include "support/TempFolder.h"
#include "support/TestMainLoop.h"

namespace
{
// What a finished request handed back, and where the callback ran.
struct TDone
{
    // The record as OnDone handed it back, including Result, Hash and every tag the caller set.
    TCalcHashRec Request;
    bool OnMainThread = false;
};

class HashCalcMgrTest : public ::testing::Test
{
protected:
    // The callback compares the sender with m_manager at the moment it runs, so a callback from a
    // replaced or destroyed manager fails the test instead of being counted.
    TCalcHashRec Request(const std::filesystem::path& file, std::int32_t tag)
    {
        TCalcHashRec r;
        r.FileName = file;
        r.Tag0 = tag;
        r.OnDone = [this](THashCalcMgr& sender, const TCalcHashRec& request)
        {
            EXPECT_EQ(&sender, m_manager.get());
            m_done.push_back({request, IsMainThread()});
        };
        return r;
    }

    // Uses >= so that an extra callback cannot make the wait hang; tests that need an exact count
    // assert the size afterwards. Returns false if the count is not reached within 60 s.
    bool WaitForDone(std::size_t count)
    {
        return m_loop.RunUntil([&] { return m_done.size() >= count; }, std::chrono::seconds(60));
    }

    TTestMainLoop m_loop;
    TTempFolder m_folder;
    std::unique_ptr<THashCalcMgr> m_manager = std::make_unique<THashCalcMgr>();
    std::vector<TDone> m_done;
};

// Lowers, for the calling thread and the threads it starts meanwhile, the capabilities
// that let root open any file. Capabilities belong to each thread: the rest of the process
// keeps them, and the thread gets them back when the object goes.
class TNoReadOverride final
{
public:
    // With capability version 3 the kernel uses two data words for 64 bits; both bits lowered here
    // are below 32, so only word 0 changes. Only the effective set is cleared and the permitted
    // set is kept, which is what lets the destructor raise them again.
    TNoReadOverride()
    {
        ::syscall(SYS_capget, &m_header, m_saved);
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        EXPECT_EQ(::syscall(SYS_capset, &m_header, lowered), 0);
    }
    ~TNoReadOverride() { ::syscall(SYS_capset, &m_header, m_saved); }
    TNoReadOverride(const TNoReadOverride&) = delete;
    TNoReadOverride& operator=(const TNoReadOverride&) = delete;

private:
    // Pid 0 in the header addresses the calling thread, not the whole process.
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
};

// resize_file extends the empty file with zero bytes, so a 100 MiB input costs almost no writing.
std::filesystem::path SparseFile(const TTempFolder& folder, const std::string& name, std::uintmax_t size)
{
    const auto file = folder.Write(name, "");
    std::filesystem::resize_file(file, size);
    return file;
}
} // namespace

// 104,857,600 is 100 × 1024 × 1024: the file one byte shorter is hashed, the file of exactly that
// size is BadSize, and so is an empty one, so only sizes from 1 to 104,857,599 are accepted. A
// missing path and a folder both give FileMissing, and every failure leaves an all-zero hash.
TEST_F(HashCalcMgrTest, ResultsAtTheSizeLimitAndForMissingFiles)
{
    struct TCase
    {
        std::filesystem::path File;
        THashResult Result;
        const char* Hash; // nullptr: all-zero
    };
    const TCase cases[] = {
        {m_folder.Write("abc.txt", "abc"), THashResult::Done, "900150983cd24fb0d6963f7d28e17f72"},
        {SparseFile(m_folder, "under.bin", 104'857'599), THashResult::Done, "3e8192bc701224042c267c18685d9754"},
        {SparseFile(m_folder, "limit.bin", 104'857'600), THashResult::BadSize, nullptr},
        {m_folder.Write("empty.bin", ""), THashResult::BadSize, nullptr},
        {m_folder / "missing.bin", THashResult::FileMissing, nullptr},
        {m_folder.Path(), THashResult::FileMissing, nullptr}, // a folder is no file
    };
    // Tags run from 1 to 6 in table order; the checks below rebuild them as i + 1, so they also
    // require callbacks in the order the requests were added.
    std::int32_t tag = 0;
    for (const auto& c : cases)
    {
        auto r = Request(c.File, ++tag);
        // Every caller value comes back unchanged.
        r.Tag1 = tag * 10;
        r.Tag2 = -tag;
        r.Tag4 = 0x7FFFFFFF;
        r.Tag5 = tag + 100;
        r.Flag0 = 0xA0;
        r.Flag1 = static_cast<std::uint8_t>(tag);
        m_manager->AddRequest(r);
    }
    ASSERT_TRUE(WaitForDone(std::size(cases)));
    // WaitForDone only proves at least this many; this rules out a duplicate callback.
    ASSERT_EQ(m_done.size(), std::size(cases));
    for (std::size_t i = 0; i < m_done.size(); ++i)
    {
        const auto& done = m_done[i];
        const auto& c = cases[i];
        const auto t = static_cast<std::int32_t>(i + 1);
        EXPECT_TRUE(done.OnMainThread);
        EXPECT_EQ(done.Request.Tag0, t);
        EXPECT_EQ(done.Request.FileName, c.File);
        EXPECT_EQ(done.Request.Result, c.Result) << c.File;
        EXPECT_EQ(HashToText(done.Request.Hash), c.Hash ? c.Hash : std::string(32, '0')) << c.File;
        EXPECT_EQ(done.Request.Tag1, t * 10);
        EXPECT_EQ(done.Request.Tag2, -t);
        EXPECT_EQ(done.Request.Tag4, 0x7FFFFFFF);
        EXPECT_EQ(done.Request.Tag5, t + 100);
        EXPECT_EQ(done.Request.Flag0, 0xA0);
        EXPECT_EQ(done.Request.Flag1, t);
    }
}

TEST_F(HashCalcMgrTest, UnreadableFileIsAReadError)
{
    const auto file = m_folder.Write("secret.bin", "data");
    // No permission bits remain for anyone, so only a capability override could let a reader open
    // the file.
    std::filesystem::permissions(file, std::filesystem::perms::none);
    {
        // A worker started without root's override reads as any user does, so the file is
        // unreadable to it for root too.
        const TNoReadOverride noOverride;
        // The new manager is built while the override is lowered; leaving the block restores only
        // the test thread.
        m_manager = std::make_unique<THashCalcMgr>();
    }
    m_manager->AddRequest(Request(file, 1));
    ASSERT_TRUE(WaitForDone(1));
    EXPECT_EQ(m_done[0].Request.Result, THashResult::ReadError);
}

TEST_F(HashCalcMgrTest, HigherPriorityFirstAndArrivalOrderAmongEquals)
{
    // The first request keeps the worker busy (a gentle hash of 4 MiB takes over 200 ms)
    // while the others are queued behind it.
    auto busy = Request(SparseFile(m_folder, "busy.bin", 4 << 20), 1);
    // Yield makes this the gentle hash whose duration the comment above counts on; 4 << 20 is
    // 4,194,304 bytes.
    busy.Yield = true;
    busy.Priority = 9;
    m_manager->AddRequest(busy);
    const auto small = m_folder.Write("small.txt", "abc");
    // Pairs are (tag, priority). Expected order 3, 5, 6 (priority 5, in arrival order), then 7
    // (priority 1), then 2, 4 (priority 0): a larger number runs first and ties keep arrival
    // order.
    const std::pair<std::int32_t, std::uint8_t> queued[] = {{2, 0}, {3, 5}, {4, 0}, {5, 5}, {6, 5}, {7, 1}};
    for (const auto& [tag, priority] : queued)
    {
        auto r = Request(small, tag);
        r.Priority = priority;
        m_manager->AddRequest(r);
    }
    ASSERT_TRUE(WaitForDone(7));
    std::vector<std::int32_t> order;
    for (const auto& done : m_done)
        order.push_back(done.Request.Tag0);
    EXPECT_EQ(order, (std::vector<std::int32_t>{1, 3, 5, 6, 7, 2, 4}));
}

TEST_F(HashCalcMgrTest, ProgressArrivesOnTheMainThreadBeforeTheResult)
{
    std::vector<int> percents;
    std::vector<std::int32_t> progressTags;
    bool progressOnMain = true;
    auto withProgress = [&](const std::filesystem::path& file, std::int32_t tag)
    {
        auto r = Request(file, tag);
        r.Yield = true;
        r.OnProgress = [&](THashCalcMgr&, const TCalcHashRec& request, int percent)
        {
            progressOnMain = progressOnMain && IsMainThread();
            // Every progress call must come before OnDone, since m_done is still empty while the
            // request is unfinished.
            EXPECT_TRUE(m_done.empty()) << "progress after the result";
            percents.push_back(percent);
            progressTags.push_back(request.Tag0);
        };
        return r;
    };
    m_manager->AddRequest(withProgress(m_folder.Write("p.bin", std::string(102400, 'p')), 1));
    ASSERT_TRUE(WaitForDone(1));
    EXPECT_TRUE(progressOnMain);
    // 102,400 bytes is five times 20,480, and the test expects one report per fifth.
    EXPECT_EQ(percents, (std::vector<int>{20, 40, 60, 80, 100}));
    EXPECT_EQ(progressTags, (std::vector<std::int32_t>(5, 1)));

    // progressTags is not cleared, but the second request checks only percents and the result.
    percents.clear();
    m_done.clear();
    // 20,479 is one byte under the size the message below names.
    m_manager->AddRequest(withProgress(m_folder.Write("s.bin", std::string(20479, 's')), 2));
    ASSERT_TRUE(WaitForDone(1));
    EXPECT_EQ(m_done[0].Request.Result, THashResult::Done);
    EXPECT_TRUE(percents.empty()) << "a file under 20,480 bytes reports no progress";
}

TEST_F(HashCalcMgrTest, DestroyingTheServiceAbandonsWorkWithoutCallbacks)
{
    // A gentle hash of 50 MiB takes more than 2.5 s; the service must not wait for it.
    auto slow = Request(SparseFile(m_folder, "slow.bin", 50 << 20), 1);
    slow.Yield = true;
    bool started = false;
    slow.OnProgress = [&](THashCalcMgr&, const TCalcHashRec&, int) { started = true; };
    m_manager->AddRequest(slow);
    for (std::int32_t tag = 2; tag <= 4; ++tag)
        m_manager->AddRequest(Request(m_folder.Write("q.txt", "q"), tag));
    // The first progress report shows the worker is inside the slow file, so the three small
    // requests are still waiting and the running one is not part of QueuedCount.
    ASSERT_TRUE(m_loop.RunUntil([&] { return started; }));
    EXPECT_EQ(m_manager->QueuedCount(), 3u);

    const auto start = std::chrono::steady_clock::now();
    m_manager.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // Gives any callback posted by the destroyed manager a chance to run before the check.
    m_loop.RunFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(m_done.empty()) << "no result after the service is gone";
}
