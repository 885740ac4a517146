#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/mount.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "download/DownBlockMap.h"
#include "download/DownFile.h"
#include "download/DownTask.h"
#include "download/DownTestOwner.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"
#include "support/TestMainLoop.h"
#include "support/TestPortal.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace
{
constexpr const char* kInside = "ZENLA_DOWN_DISK_FULL_INSIDE";

std::string Data(std::size_t size, int seed)
{
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 97 + static_cast<std::size_t>(seed)) & 0xFF);
    return data;
}

// A tmpfs of the given size at a new folder, gone with the object.
class TSmallDisk final
{
public:
    TSmallDisk(const fs::path& at, const char* size) : m_at(at)
    {
        fs::create_directories(at);
        m_mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
    }
    ~TSmallDisk()
    {
        if (m_mounted)
            ::umount2(m_at.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return m_mounted; }

private:
    fs::path m_at;
    bool m_mounted = false;
};
} // namespace

// The download folder lies on a small tmpfs that fills while a file arrives (the data file
// is left sparse here, as on a file system that cannot reserve). The write failure is a
// disk event with the path and Reason 8; the finished file and the map stay; once space is
// freed the task completes without asking for a block it held. Runs in a mount namespace
// of its own (user namespace too when not root).
TEST(DownDiskFull, AFullDiskStopsTheFileKeepsWhatItHasAndResumesOnceFreed)
{
#if defined(__SANITIZE_THREAD__)
    // Re-run inside a mount namespace, the thread sanitizer's runtime was seen to hang
    // under ctest; the test runs in the other builds (the address sanitizer's included).
    GTEST_SKIP() << "not under the thread sanitizer";
#endif
    if (std::getenv(kInside) == nullptr)
    {
        const fs::path unshare = "/usr/bin/unshare";
        if (!fs::exists(unshare) || RunChild({unshare, geteuid() == 0 ? "-m" : "-rm", "/bin/true"}).ExitCode != 0)
            GTEST_SKIP() << "no mount namespace can be made here";
        const std::vector<std::string> args = {unshare, geteuid() == 0 ? "-m" : "-rm",
                                               fs::read_symlink("/proc/self/exe").string(),
                                               "--gtest_filter=DownDiskFull.*"};
        const TChildResult result = RunChild(args, {std::string(kInside) + "=1"});
        EXPECT_EQ(result.ExitCode, 0) << result.Output;
        return;
    }

    TTestMainLoop loop;
    TTempFolder files;
    TTestPortal portal(files.Path());
    TDownTestOwner owner;
    owner.Preallocate = false;
    owner.Facts.Free = [](const fs::path&) { return std::uint64_t{1} << 40; };
    const fs::path disk = owner.Folder() / "disk";
    TSmallDisk small(disk, "1m");
    ASSERT_TRUE(small.Mounted()) << "cannot mount a tmpfs";
    owner.BackupBase = disk;

    const std::string a = Data(50 * 1024, 1);
    const std::string b = Data(700 * 1024, 2);
    files.Write("a.bin", a);
    files.Write("b.bin", b);
    {
        std::ofstream(disk / "filler", std::ios::binary) << std::string(500 * 1024, 'f');
    }
    TDownTaskParams params;
    params.GameID = 9;
    params.TaskName = "full";
    for (const auto& [name, data, url] : {std::tuple{"a.bin", &a, portal.Url("/files/a.bin")},
                                          std::tuple{"b.bin", &b, portal.Url("/files/b.bin?rate=300000")}})
    {
        TDownItemEx item;
        item.FileName = name;
        item.DestFileName = disk / "g" / name;
        item.FileHash = MD5Buffer(data->data(), data->size());
        item.Url = url;
        params.Items.push_back(item);
    }
    TDownTask task(owner, params);
    task.Start();
    loop.RunUntil([&] { return task.Execute() || task.Error(); }, 30s);
    ASSERT_TRUE(task.Error());

    const fs::path bData = DownDataFilePath(disk / "g/b.bin", "b.bin", params.Items[1].FileHash);
    const auto disks = owner.EventsOf(TDownEventKind::DiskProblem);
    ASSERT_EQ(disks.size(), 1u);
    EXPECT_EQ(disks[0].Path, bData);
    EXPECT_EQ(task.FileReason(1), kReasonDiskFull);
    EXPECT_EQ(ReadFileText(disk / "g/a.bin"), a);
    const auto saved = LoadSavedBlockMap(DownMapFilePath(bData), bData, static_cast<std::int64_t>(b.size()));
    std::int64_t present = 0;
    const std::string onDisk = ReadFileText(bData);
    for (std::size_t i = 0; i < saved.size(); ++i)
    {
        if (saved[i] != kBlockPresent)
            continue;
        ++present;
        ASSERT_EQ(onDisk.substr(i * 1024, 1024), b.substr(i * 1024, 1024)) << "block " << i;
    }
    // What was saved before the disk filled; the map itself cannot be rewritten on a full disk.
    EXPECT_GT(present, 0);
    // The refused answer is logged once the portal notices the end of its connection.
    std::size_t logBefore = 0;
    ASSERT_TRUE(loop.RunUntil(
        [&]
        {
            const auto lines = portal.LogLines();
            logBefore = lines.size();
            return std::any_of(lines.begin(), lines.end(),
                               [](const std::string& line)
                               { return line.find("\"/files/b.bin\"") != std::string::npos; });
        },
        10s));

    fs::remove(disk / "filler");
    task.Start();
    bool completed = false;
    loop.RunUntil(
        [&]
        {
            completed = task.Execute();
            return completed || task.Error();
        },
        30s);
    ASSERT_TRUE(completed);
    EXPECT_EQ(ReadFileText(disk / "g/b.bin"), b);
    const auto lines = portal.LogLines();
    for (std::size_t i = logBefore; i < lines.size(); ++i)
    {
        const auto entry = nlohmann::json::parse(lines[i]);
        ASSERT_TRUE(entry["headers"].contains("Range")) << lines[i];
        const std::string range = entry["headers"]["Range"];
        const auto dash = range.find('-');
        const std::int64_t first = std::stoll(range.substr(6, dash - 6));
        const std::int64_t last =
            dash + 1 < range.size() ? std::stoll(range.substr(dash + 1)) : static_cast<std::int64_t>(b.size()) - 1;
        for (std::int64_t block = first / 1024; block <= last / 1024; ++block)
            ASSERT_NE(saved[static_cast<std::size_t>(block)], kBlockPresent) << lines[i];
    }
}
