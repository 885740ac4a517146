/*
 * Tests for the mount-table code: ParseMountInfo reads lines in the /proc/self/mountinfo format,
 * ListGameDrives turns mounts into candidate game drives through a TMountProbe, ChooseGameFolder
 * picks one, and HasSpaceFor and CheckDiskSpace decide whether a download fits. The probe's
 * callbacks and file-system facts are fakes, so each result depends only on the table and probe
 * built here, except in the last test, which uses the real machine.
 */
#include <gtest/gtest.h>

#include <map>

#include "common/Mounts.h"
#include "support/FakeFileSystemFacts.h"

namespace fs = std::filesystem;

namespace
{
constexpr std::uint64_t GB = 1024ull * 1024 * 1024;

// Builds a drive with the folder in both path fields and the free space given in GiB.
TGameDrive Drive(const std::string& folder, std::uint64_t freeGb, bool system)
{
    return {folder, folder, freeGb * GB, system};
}

// Each line holds mount id, parent id, major:minor, root inside the file system, mount point,
// options, optional tags, a dash, file-system type, source and super options. /opt/games has the
// same 8:33 device as /data, and the USB mount point writes its blank as \040.
const char* kMountInfo = "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
                         "25 23 0:23 / /dev/shm rw,relatime - tmpfs tmpfs rw\n"
                         "27 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
                         "30 27 8:3 / /home rw,relatime shared:2 - ext4 /dev/sda3 rw\n"
                         "31 27 8:17 / /media/user/USB\\040STICK rw,nosuid - vfat /dev/sdb1 rw\n"
                         "32 27 8:33 / /data rw - xfs /dev/sdc1 rw\n"
                         "33 27 8:49 / /mnt/backup ro - ext4 /dev/sdd1 ro\n"
                         "34 27 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
                         "35 27 0:45 / /srv rw - btrfs /dev/nvme0n1p1 rw\n"
                         "36 27 8:33 /games /opt/games rw - xfs /dev/sdc1 rw\n"
                         "37 27 0:50 / /run/user/1000 rw - tmpfs tmpfs rw\n";

// A machine where /data and /srv are writable by the user, /dev/sdb is a memory stick.
TMountProbe FakeProbe()
{
    static const std::map<std::string, std::uint64_t> kFree = {
        {"/home/user", 50 * GB}, {"/data", 400 * GB}, {"/srv", 100 * GB}, {"/opt/games", 400 * GB}, {"/", 20 * GB}};
    static const TFakeFileSystemFacts kFileSystem(
        [](const fs::path& p) -> std::optional<std::uint64_t>
        {
            const auto it = kFree.find(p.string());
            return it == kFree.end() ? std::nullopt : std::optional<std::uint64_t>(it->second);
        });
    TMountProbe probe;
    // Only sources under /dev/sdb count as removable.
    probe.IsRemovable = [](const TMountEntry& m) { return m.Source.rfind("/dev/sdb", 0) == 0; };
    probe.FileSystem = &kFileSystem;
    // Only these three mount points are writable; the home folder is not among them, yet the home
    // drive is still listed below.
    probe.CanWrite = [](const fs::path& p) { return p == "/data" || p == "/srv" || p == "/opt/games"; };
    probe.Home = "/home/user";
    return probe;
}
} // namespace

TEST(Mounts, ParsesMountInfo)
{
    const auto mounts = ParseMountInfo(kMountInfo);
    ASSERT_EQ(mounts.size(), 11u);
    EXPECT_EQ(mounts[2].MountPoint, "/");
    EXPECT_EQ(mounts[2].Source, "/dev/sda2");
    EXPECT_EQ(mounts[2].FsType, "ext4");
    EXPECT_EQ(mounts[2].Major, 8u);
    EXPECT_EQ(mounts[2].Minor, 2u);
    EXPECT_EQ(mounts[4].MountPoint, "/media/user/USB STICK");
    EXPECT_TRUE(mounts[6].ReadOnly);
    EXPECT_FALSE(mounts[5].ReadOnly);
    // None of the three lines is a valid entry: too few fields, an empty line, and a device field
    // "x" without major:minor.
    EXPECT_TRUE(ParseMountInfo("garbage\n\n1 2 x / / rw - ext4 /dev/a rw\n").empty());
}

TEST(Mounts, ListsFixedWritableFileSystems)
{
    const auto drives = ListGameDrives(ParseMountInfo(kMountInfo), FakeProbe());
    // "/" holds the system but is not writable and not home: out. /home offers the home
    // folder. The stick, the read-only disk, the archive and memory file systems are out;
    // /opt/games is a second mount of /data's disk.
    ASSERT_EQ(drives.size(), 3u);
    EXPECT_EQ(drives[0].Folder, "/home/user");
    // The home drive is listed under the home folder, not /home, and its free space is read at
    // that folder.
    EXPECT_EQ(drives[0].FreeBytes, 50 * GB);
    EXPECT_FALSE(drives[0].HoldsSystem);
    EXPECT_EQ(drives[1].Folder, "/data");
    EXPECT_EQ(drives[2].Folder, "/srv");
    // Free space comes from kFree by path, so /data wins with 400 GiB over /srv's 100 and home's
    // 50.
    EXPECT_EQ(ChooseGameFolder(drives, "/home/user"), "/data");
}

TEST(Mounts, HomeOnTheSystemFileSystem)
{
    const char* info = "27 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
                       "32 27 8:33 / /data rw - xfs /dev/sdc1 rw\n";
    TMountProbe probe = FakeProbe();
    // Home now lies on "/", so the drive for "/" appears under /root and is marked as holding the
    // system.
    probe.Home = "/root";
    const TFakeFileSystemFacts fileSystem([](const fs::path& p)
                                          { return std::optional<std::uint64_t>(p == "/root" ? 100 * GB : 10 * GB); });
    probe.FileSystem = &fileSystem;
    const auto drives = ListGameDrives(ParseMountInfo(info), probe);
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0].Folder, "/root");
    EXPECT_TRUE(drives[0].HoldsSystem);
    // The system's file system gives way even to one with less space.
    EXPECT_EQ(ChooseGameFolder(drives, "/fallback"), "/data");
}

TEST(Mounts, ChoiceRule)
{
    struct TCase
    {
        std::vector<TGameDrive> drives;
        std::string expected;
    };
    // In these cases the system drive loses to a drive with a tenth of its space but wins with
    // five times the space; a tie keeps the first in the list; one drive is taken as it is and
    // none gives the fallback.
    const TCase cases[] = {
        {{}, "/fallback"},
        {{Drive("/c", 5, true)}, "/c"},
        {{Drive("/c", 100, true), Drive("/d", 10, false)}, "/d"}, // off the system disk
        {{Drive("/c", 10, true), Drive("/d", 100, false)}, "/d"},
        {{Drive("/d", 10, false), Drive("/e", 100, false)}, "/e"},
        {{Drive("/d", 100, false), Drive("/e", 10, false)}, "/d"},
        {{Drive("/d", 100, false), Drive("/c", 500, true)}, "/c"}, // more space wins
        {{Drive("/d", 50, false), Drive("/e", 50, false)}, "/d"},  // a tie keeps the first
        {{Drive("/c", 10, true), Drive("/d", 20, false), Drive("/e", 15, false)}, "/d"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChooseGameFolder(c.drives, "/fallback"), c.expected) << c.expected;
}

TEST(Mounts, SpaceRule)
{
    constexpr std::uint64_t MiB = 1024 * 1024;
    EXPECT_FALSE(HasSpaceFor(12 * MiB, 6 * MiB));
    EXPECT_TRUE(HasSpaceFor(12 * MiB + 1, 6 * MiB));
    // A need of 0 is read as 10 MiB, so the limit becomes 20 MiB.
    EXPECT_FALSE(HasSpaceFor(20 * MiB, 0)); // 0 bytes stands for 10 MiB
    EXPECT_TRUE(HasSpaceFor(20 * MiB + 1, 0));
    // Doubling UINT64_MAX / 2 + 1 exceeds 64 bits; the check must treat that as not fitting
    // instead of wrapping to a small number.
    EXPECT_FALSE(HasSpaceFor(UINT64_MAX, UINT64_MAX / 2 + 1)); // twice the count overflows
    // Doubled, UINT64_MAX / 2 - 1 is UINT64_MAX - 3, still below the free space.
    EXPECT_TRUE(HasSpaceFor(UINT64_MAX, UINT64_MAX / 2 - 1));
}

TEST(Mounts, ThisMachine)
{
    // This runs against the real machine, so only the shape of the result is checked.
    const fs::path folder = ChooseGameDrive();
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(folder.filename(), ""); // a trailing slash
    // A relative path is refused.
    EXPECT_FALSE(CheckDiskSpace("relative/file", 1));
    EXPECT_TRUE(CheckDiskSpace(fs::temp_directory_path() / "zenla-space-check" / "file", 1));
    // A quarter of the 64-bit range doubles without overflow but is far more than any disk holds.
    EXPECT_FALSE(CheckDiskSpace(fs::temp_directory_path() / "file", UINT64_MAX / 4));
    // Cleans up the folder named in the second check; removing a path that does not exist just
    // returns false.
    fs::remove(fs::temp_directory_path() / "zenla-space-check");
}
