#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "download/DownBlockMap.h"
#include "download/QbMD5.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"
#include "support/TestPortal.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace
{
constexpr std::int64_t kSize = 64 * 1024 * 1024;
constexpr std::int64_t kCapKiB = 4096;

// Now, as the portal's log writes times ("2026-12-14T20:31:20.158Z").
std::string LogTime()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    char millis[8];
    std::snprintf(millis, sizeof millis, ".%03dZ", static_cast<int>(ms));
    return std::string(text) + millis;
}

std::int64_t RecvOf(const std::string& line)
{
    return line.rfind("recv ", 0) == 0 ? std::stoll(line.substr(5)) : -1;
}
} // namespace

// A task of 64 MiB capped at 4 MiB/s is killed at five moments and started again each
// time: right after it is stored, twice in mid-transfer, during the check and after the
// move. A restart asks for no block the saved map held and fetches at most what was
// missing plus 3 s of transfer; after the check has begun nothing is fetched again.
TEST(DownCrash, KilledAtFiveMomentsTheTaskResumesWithoutFetchingWhatItKept)
{
    TTempFolder files;
    TTempFolder root;
    std::string data(static_cast<std::size_t>(kSize), '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 2654435761u) >> 13);
    files.Write("big64.bin", data);
    const std::string hash = HashToText(MD5Buffer(data.data(), data.size()));
    data.clear();
    TTestPortal portal(files.Path());
    ASSERT_TRUE(portal.Running());
    const std::vector<std::string> args = {ZENLA_DOWN_CRASH_CHILD,         root.Path().string(),
                                           portal.Url("/files/big64.bin"), hash,
                                           std::to_string(kSize),          std::to_string(kCapKiB)};
    const fs::path dest = root / "games/game.bin";
    const fs::path dataFile = DownDataFilePath(dest, "game.bin", TextToHash(hash));

    // Each run of the child, with the map it started from. A killed run's requests may
    // reach the log late, so the log is judged at the end, each request by its arrival.
    struct TRun
    {
        std::string Start; // as the log writes times
        std::vector<std::uint8_t> Saved;
        bool NothingExpected = false;
    };
    std::vector<TRun> runs;
    auto savedMap = [&] { return LoadSavedBlockMap(DownMapFilePath(dataFile), dataFile, kSize); };
    auto begin = [&](bool nothingExpected)
    {
        runs.push_back({LogTime(), savedMap(), nothingExpected});
        std::this_thread::sleep_for(2ms); // two runs never share a log time
    };

    {
        // 1: right after the task is stored.
        begin(false);
        TChildProcess child(args);
        ASSERT_TRUE(child.WaitForLine([](const std::string& l) { return l == "created"; }));
        child.Kill();
    }
    for (const std::int64_t at : {kSize / 4, kSize * 5 / 8})
    {
        // 2 and 3: in mid-transfer.
        begin(false);
        TChildProcess child(args);
        ASSERT_TRUE(child.WaitForLine([&](const std::string& l) { return RecvOf(l) >= at; })) << "ended early";
        child.Kill();
    }
    {
        // 4: during the check. The rest is fetched first.
        begin(false);
        TChildProcess child(args);
        ASSERT_TRUE(child.WaitForLine([](const std::string& l) { return l == "event VerifyBegin"; }));
        child.Kill();
        EXPECT_FALSE(fs::exists(dest));
    }
    {
        // 5: after the move. The check runs again on the data that is there: nothing fetched.
        begin(true);
        TChildProcess child(args);
        ASSERT_TRUE(child.WaitForLine([](const std::string& l) { return l == "event VerifyOk"; }));
        child.Kill();
    }
    {
        begin(true);
        TChildProcess child(args);
        ASSERT_TRUE(child.WaitForLine([](const std::string& l) { return l == "done" || l == "error"; }));
        EXPECT_EQ(child.Wait().ExitCode, 0);
    }

    // Every range lies in blocks that the run's saved map lacked, and the bytes sent stay
    // within the missing ones plus 3 s of transfer.
    std::vector<std::int64_t> served(runs.size(), 0);
    for (const auto& line : portal.LogLines())
    {
        const auto entry = nlohmann::json::parse(line);
        if (entry["path"] != "/files/big64.bin")
            continue;
        const std::string time = entry["time"];
        std::size_t run = 0;
        while (run + 1 < runs.size() && runs[run + 1].Start <= time)
            ++run;
        const TRun& r = runs[run];
        SCOPED_TRACE("run " + std::to_string(run + 1));
        EXPECT_FALSE(r.NothingExpected) << line;
        served[run] += entry["bytes"].get<std::int64_t>();
        std::int64_t first = 0;
        std::int64_t last = kSize - 1;
        if (entry["headers"].contains("Range"))
        {
            const std::string range = entry["headers"]["Range"];
            ASSERT_EQ(range.rfind("bytes=", 0), 0u) << range;
            const auto dash = range.find('-');
            first = std::stoll(range.substr(6, dash - 6));
            if (dash + 1 < range.size())
                last = std::stoll(range.substr(dash + 1));
        }
        for (std::int64_t block = first / kDownBlockSize; block <= last / kDownBlockSize; ++block)
            if (block < static_cast<std::int64_t>(r.Saved.size()) &&
                r.Saved[static_cast<std::size_t>(block)] == kBlockPresent)
            {
                ADD_FAILURE() << "block " << block << " was held and asked again: " << line;
                break;
            }
    }
    for (std::size_t run = 0; run < runs.size(); ++run)
    {
        std::int64_t presentBytes = 0;
        for (std::size_t i = 0; i < runs[run].Saved.size(); ++i)
            if (runs[run].Saved[i] == kBlockPresent)
                presentBytes += BlockLength(kSize, static_cast<std::int64_t>(i));
        EXPECT_LE(served[run], kSize - presentBytes + 3 * kCapKiB * 1024) << "run " << run + 1;
    }
    EXPECT_EQ(HashToText(MD5File(dest)), hash);
    EXPECT_FALSE(fs::exists(dataFile));
    EXPECT_FALSE(fs::exists(DownMapFilePath(dataFile)));
}
