/*
 * Checks the MD5 helpers against the RFC 1321 vectors and against each other, with MD5Buffer as
 * the reference digest that MD5Stream, MD5File and the incremental TMD5Stream must match.
 * TMD5Options carries the Yield, OnProgress and Abort settings shared by the file and stream
 * readers, and the tests drive them through temporary files from TTempFolder. Aborted reads and
 * files that cannot be hashed are expected to give the all-zero hash rather than an error, so
 * IsZeroHash is the common check for those cases.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/MainThread.h"
#include "download/QbMD5.h"
#include "support/TempFolder.h"
#include "support/TestMainLoop.h"

namespace
{
// The test suite of RFC 1321, appendix A.5.
struct TVector
{
    // A std::string, so each message's size, including zero for the first vector, is passed
    // explicitly to MD5Buffer.
    std::string Message;
    const char* Digest;
};
// The empty message stays first: later tests take kRfc1321[0].Digest as the digest of a zero-byte
// file.
const std::vector<TVector> kRfc1321 = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

// Returns the percentages OnProgress received, in call order. The EXPECT rejects a zero hash, so
// an empty report list cannot pass just because the read failed or was aborted.
std::vector<int> Progress(const std::filesystem::path& file, bool yield)
{
    std::vector<int> reports;
    TMD5Options options;
    options.Yield = yield;
    options.OnProgress = [&](int percent) { reports.push_back(percent); };
    EXPECT_FALSE(IsZeroHash(MD5File(file, options))) << file;
    return reports;
}
} // namespace

TEST(QbMD5, Rfc1321VectorsThroughBufferStreamAndFile)
{
    TTempFolder folder;
    // Each vector goes through all three entry points and both Yield modes of MD5File. Since
    // MD5Buffer and MD5Stream see the same bytes, a mismatch only on the file path points at the
    // file reader.
    for (const auto& v : kRfc1321)
    {
        EXPECT_EQ(HashToText(MD5Buffer(v.Message.data(), v.Message.size())), v.Digest) << v.Message;
        std::istringstream stream(v.Message);
        EXPECT_EQ(HashToText(MD5Stream(stream)), v.Digest) << v.Message;
        // Rewrites the same v.txt on every pass; Write returns the path it wrote.
        const auto file = folder.Write("v.txt", v.Message);
        for (bool yield : {false, true})
        {
            TMD5Options options;
            options.Yield = yield;
            EXPECT_EQ(HashToText(MD5File(file, options)), v.Digest) << v.Message;
        }
    }
}

TEST(QbMD5, PiecesGiveTheDigestOfTheWholeAndADigestMidwayLeavesTheStreamGoing)
{
    for (const auto& v : kRfc1321)
    {
        // Pieces of 1 and 7 bytes, so that they straddle MD5's 64-byte blocks.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}})
        {
            TMD5Stream stream;
            // With the 80-byte vector and 7-byte pieces, the last piece starts at 77 and has
            // length min(7, 80 - 77) = 3.
            for (std::size_t at = 0; at < v.Message.size(); at += piece)
            {
                const std::size_t length = std::min(piece, v.Message.size() - at);
                stream.Update(v.Message.data() + at, length);
                // After every Update, Digest() must equal the one-shot digest of the prefix seen
                // so far, so taking a digest must not end or disturb the running state. For "abc"
                // in 1-byte pieces, that means the digests of "a", "ab" and "abc".
                EXPECT_EQ(stream.Digest(), MD5Buffer(v.Message.data(), at + length)) << v.Message << " at " << at;
            }
            EXPECT_EQ(HashToText(stream.Digest()), v.Digest) << v.Message;
        }
    }
}

TEST(QbMD5, LargeFileHashesTheSameInFastAndGentleReads)
{
    // Over several fast reads, with a size that is no multiple of any block.
    std::string data(3 * kMD5FastReadSize + 4097, '\0');
    // 251 is prime, so the byte pattern never lines up with a power-of-two block, and a block read
    // at the wrong offset changes the digest.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 131 % 251);
    TTempFolder folder;
    const auto file = folder.Write("big.bin", data);
    const TFileHash expected = MD5Buffer(data.data(), data.size());
    TMD5Options gentle;
    gentle.Yield = true;
    // Default options take the fast path; gentle differs only in Yield.
    EXPECT_EQ(MD5File(file), expected);
    EXPECT_EQ(MD5File(file, gentle), expected);
    std::istringstream stream(data);
    EXPECT_EQ(MD5Stream(stream), expected);
}

TEST(QbMD5, HashTextForms)
{
    TFileHash hash{};
    for (std::size_t i = 0; i < hash.size(); ++i)
        hash[i] = static_cast<std::uint8_t>(i * 17 + 10); // 0a 1b 2c ...
    EXPECT_EQ(HashToText(hash), "0a1b2c3d4e5f708192a3b4c5d6e7f809");
    // kZeroHash prints as 32 zero digits.
    EXPECT_EQ(HashToText(kZeroHash), std::string(32, '0'));
    EXPECT_TRUE(IsZeroHash(kZeroHash));
    EXPECT_FALSE(IsZeroHash(hash));

    struct TCase
    {
        std::string Text;
        bool Valid;
    };
    const TCase cases[] = {
        {"0a1b2c3d4e5f708192a3b4c5d6e7f809", true},
        {"0A1B2C3D4E5F708192A3B4C5D6E7F809", true},
        {"0a1B2c3D4e5F708192a3b4C5d6e7F809", true},
        {"0a1b2c3d4e5f708192a3b4c5d6e7f80", false},   // 31 digits
        {"0a1b2c3d4e5f708192a3b4c5d6e7f8090", false}, // 33 digits
        {"0a1b2c3d4e5f708192a3b4c5d6e7f80g", false},  // not a hex digit
        {" a1b2c3d4e5f708192a3b4c5d6e7f809", false},
        {"0x1b2c3d4e5f708192a3b4c5d6e7f809", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextToHash(c.Text), c.Valid ? hash : kZeroHash) << c.Text;
}

TEST(QbMD5, ProgressComesAfterEveryStepOf20480Bytes)
{
    struct TCase
    {
        std::size_t Size;
        bool Yield;
        std::vector<int> Expected;
    };
    // The expected values match one report per full 20480-byte step, rounded to the nearest
    // percent: 20480 of 30000 is 68.3, giving 68; 102400 of 102401 is 99.999, giving 100; 20479
    // bytes completes no step, so there is no report.
    const TCase cases[] = {
        {0, true, {}},
        {20479, true, {}},
        {20479, false, {}},
        {20480, true, {100}},
        {30000, true, {68}},
        {102400, true, {20, 40, 60, 80, 100}},
        {102401, true, {20, 40, 60, 80, 100}},
        {102400, false, {100}}, // one fast read
    };
    TTempFolder folder;
    for (const auto& c : cases)
    {
        const auto file = folder.Write("p.bin", std::string(c.Size, 'p'));
        // A zero-byte file gets its own branch because it also checks the digest equals that of
        // the empty RFC 1321 message.
        if (c.Size == 0)
        {
            TMD5Options options;
            int calls = 0;
            options.OnProgress = [&](int) { ++calls; };
            EXPECT_EQ(HashToText(MD5File(file, options)), kRfc1321[0].Digest);
            EXPECT_EQ(calls, 0);
            continue;
        }
        EXPECT_EQ(Progress(file, c.Yield), c.Expected) << c.Size << (c.Yield ? " gentle" : " fast");
    }

    // Fast reads of a large file still report, in order, up to 100.
    const auto big = folder.Write("big.bin", std::string(3 * kMD5FastReadSize, 'b'));
    // Thirds of the file round to 33 (33.3), 67 (66.7) and 100.
    EXPECT_EQ(Progress(big, false), (std::vector<int>{33, 67, 100}));
}

TEST(QbMD5, AbortStopsTheHashWithTheZeroResult)
{
    TTempFolder folder;
    const auto file = folder.Write("a.bin", std::string(1 << 20, 'a'));
    std::atomic<bool> abort{false};
    int reports = 0;
    TMD5Options options;
    options.Yield = true;
    options.Abort = &abort;
    options.OnProgress = [&](int)
    {
        ++reports;
        abort = true; // as if another thread had asked to stop
    };
    // A 1 MiB file has 51 full 20480-byte steps, but only the first may report, because the
    // callback sets the flag there.
    EXPECT_TRUE(IsZeroHash(MD5File(file, options)));
    EXPECT_EQ(reports, 1) << "reading stops at the first step after the flag is set";

    reports = 0;
    // The flag stays set after the file case, so it is cleared before MD5Stream takes the same
    // options.
    abort = false;
    std::ifstream stream(file, std::ios::binary);
    EXPECT_TRUE(IsZeroHash(MD5Stream(stream, options)));
    EXPECT_EQ(reports, 1);

    // Set from another thread while a gentle hash runs (50 MiB would take seconds).
    const auto slow = folder / "slow.bin";
    // resize_file extends the empty file with zero bytes to 50 MiB without the test writing them.
    std::filesystem::resize_file(folder.Write("slow.bin", ""), 50 << 20);
    abort = false;
    // The old callback would set the flag itself; clearing it makes the stop come only from the
    // other thread.
    options.OnProgress = nullptr;
    std::thread stopper(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            abort = true;
        });
    EXPECT_TRUE(IsZeroHash(MD5File(slow, options)));
    stopper.join();

    // A flag set before the call also gives the zero hash, even for a file shorter than a step.
    const auto small = folder.Write("small.bin", "abc");
    // abort is still true from the thread case, and "abc" is shorter than one 20480-byte step, so
    // the flag must take effect even when no step is completed.
    EXPECT_TRUE(IsZeroHash(MD5File(small, options)));
}

TEST(QbMD5, StreamPositionIsRestored)
{
    std::istringstream stream("message digest");
    // The expected digest is that of the whole "message digest", so hashing starts from the
    // beginning whatever the read position. Afterwards the position must be back at 5 and the
    // stream still good.
    stream.seekg(5);
    EXPECT_EQ(HashToText(MD5Stream(stream)), "f96b697d7cb7938d525a2f31aaf161d0");
    EXPECT_EQ(stream.tellg(), 5);
    EXPECT_TRUE(stream.good());
    char next = 0;
    stream.get(next);
    // Index 5 of "message digest" is 'g'.
    EXPECT_EQ(next, 'g');
}

TEST(QbMD5, FilesThatCannotBeHashedGiveTheZeroHash)
{
    TTempFolder folder;
    EXPECT_TRUE(IsZeroHash(MD5File(folder / "missing.bin")));
    // A folder path rather than a file.
    EXPECT_TRUE(IsZeroHash(MD5File(folder.Path())));
    // A named pipe without writer would block a plain open for ever.
    const auto fifo = folder / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(IsZeroHash(MD5File(fifo)));
    // /dev/zero never reaches end of file; the test expects MD5File to return the zero hash rather
    // than read for ever.
    EXPECT_TRUE(IsZeroHash(MD5File("/dev/zero")));
}

TEST(QbMD5, GentleHashOnTheMainThreadNeverRunsQueuedCalls)
{
    TTestMainLoop loop;
    bool ran = false;
    // The call is queued before hashing. A gentle hash must leave it queued, and RunPending must
    // then run exactly that one call.
    PostToMainThread([&] { ran = true; });
    TTempFolder folder;
    // 200000 bytes is about 9.8 steps of 20480, so a yielding read gets several chances to yield.
    const auto file = folder.Write("m.bin", std::string(200000, 'm'));
    TMD5Options options;
    options.Yield = true;
    EXPECT_FALSE(IsZeroHash(MD5File(file, options)));
    EXPECT_FALSE(ran) << "the hash must not process the main thread's events";
    EXPECT_EQ(loop.RunPending(), 1);
    EXPECT_TRUE(ran);
}
