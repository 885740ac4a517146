/*
 * Turns the kernel's mount table into a choice of folder for games, and answers free-space
 * questions. SystemMounts reads /proc/self/mountinfo and ParseMountInfo turns each line into a
 * TMountEntry. ListGameDrives then keeps the reachable, fixed, writable file systems, using
 * MountOf to find which entry holds a path. It asks the machine only through a TMountProbe, so
 * SystemMountProbe supplies real answers and other callers can supply their own. ChooseGameFolder
 * picks one drive and ChooseGameDrive chains these steps for the running system. FreeBytesAt and
 * HasSpaceFor give CheckDiskSpace its answer.
 */
#include "common/Mounts.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "common/FileOps.h"
#include "common/Folders.h"

namespace fs = std::filesystem;

namespace
{
// Linux block major number of loop devices, which back file images rather than disks.
constexpr unsigned kLoopMajor = 7;

// File systems of read-only media or archives, never a home for games.
bool IsReadOnlyMediaType(const std::string& type)
{
    return type == "squashfs" || type == "iso9660" || type == "udf" || type == "erofs" || type == "cramfs";
}

// Mountinfo writes some characters in paths as a backslash and three octal digits, for example
// "My\040Games" for "My Games". A backslash not followed by three octal digits is copied as it is.
std::string DecodeOctalEscapes(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '\\' && i + 3 < text.size())
        {
            const std::string digits = text.substr(i + 1, 3);
            if (digits.size() == 3 &&
                std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; }))
            {
                // The digits are read in base 8, so "134" gives 92, one backslash.
                out += static_cast<char>(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// True when inner lies at or below outer, compared by path components.
bool IsWithin(const fs::path& inner, const fs::path& outer)
{
    // Walks both component lists together, so every component of outer must equal the matching one
    // of inner. "/data/x" lies within "/data" but "/database" does not. An outer of "/" matches
    // every absolute path.
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i)
    {
        // "/mnt/data/" ends in an empty component, which must not demand one more component of
        // inner.
        if (o->empty())
            continue; // a trailing separator
        if (i == inner.end() || *i != *o)
            return false;
    }
    return true;
}

// The mount that holds path: the last-mounted entry with the longest mount point above it.
const TMountEntry* MountOf(const std::vector<TMountEntry>& mounts, const fs::path& path)
{
    // Every candidate contains path, so a longer mount point is a deeper one. Using >= lets a
    // later entry of equal length win, which is the one mounted over an earlier entry at the same
    // place.
    const TMountEntry* best = nullptr;
    std::size_t bestLength = 0;
    for (const auto& mount : mounts)
    {
        const std::size_t length = mount.MountPoint.native().size();
        if (IsWithin(path, mount.MountPoint) && (!best || length >= bestLength))
        {
            best = &mount;
            bestLength = length;
        }
    }
    return best;
}

// A mount holds the system when it is the entry that "/" or "/usr" resolves to.
bool HoldsSystem(const std::vector<TMountEntry>& mounts, const TMountEntry& mount)
{
    return MountOf(mounts, "/") == &mount || MountOf(mounts, "/usr") == &mount;
}

fs::path WithTrailingSlash(const fs::path& folder)
{
    // "/home/u" becomes "/home/u/", while "/home/u/" has no filename and is returned unchanged.
    return folder.has_filename() ? folder / "" : folder;
}
} // namespace

// A line lacking any of the six leading fields, the "-" separator, the type and source, or a
// "major:minor" device is skipped, and the lines around it are still read.
std::vector<TMountEntry> ParseMountInfo(const std::string& text)
{
    // id parent major:minor root mount-point options [optional fields...] - type source super-options
    std::vector<TMountEntry> mounts;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
    {
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint, options, field;
        if (!(fields >> id >> parent >> device >> root >> mountPoint >> options))
            continue;
        // Skips the optional fields, of which there may be none, up to the "-" separator.
        while (fields >> field && field != "-")
        {
        }
        TMountEntry entry;
        std::string superOptions;
        // When the line ends before a "-", field holds the last optional field or stays empty, and
        // the line is dropped.
        if (field != "-" || !(fields >> entry.FsType >> entry.Source))
            continue;
        fields >> superOptions;
        unsigned major = 0, minor = 0;
        char colon = 0;
        std::istringstream numbers(device);
        if (!(numbers >> major >> colon >> minor) || colon != ':')
            continue;
        entry.Major = major;
        entry.Minor = minor;
        entry.MountPoint = DecodeOctalEscapes(mountPoint);
        entry.Source = DecodeOctalEscapes(entry.Source);
        // Commas are added on both sides so that only a whole "ro" option matches, not an option
        // that merely contains those letters.
        const std::string opts = "," + options + ",";
        entry.ReadOnly = opts.find(",ro,") != std::string::npos;
        mounts.push_back(std::move(entry));
    }
    return mounts;
}

std::vector<TMountEntry> SystemMounts()
{
    // If the file cannot be opened, the copied text is empty and no mounts are returned.
    std::ifstream in("/proc/self/mountinfo");
    std::ostringstream text;
    text << in.rdbuf();
    return ParseMountInfo(text.str());
}

std::optional<std::uint64_t> FreeBytesAt(const fs::path& path)
{
    // Climbs to the nearest existing ancestor, so a folder not yet created still gets its file
    // system: a missing "/data/New/Sub" is measured at "/data". A relative path climbs to an empty
    // path and gives nullopt, and "/" is its own parent, which stops the loop.
    fs::path probe = path;
    std::error_code ec;
    while (!probe.empty() && !fs::exists(probe, ec))
    {
        const fs::path parent = probe.parent_path();
        if (parent == probe)
            break;
        probe = parent;
    }
    struct statvfs info
    {
    };
    if (probe.empty() || ::statvfs(probe.c_str(), &info) != 0)
        return std::nullopt;
    // f_bavail counts the blocks free to unprivileged users in units of f_frsize, so 1000 blocks
    // of 4096 bytes give 4,096,000 bytes.
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

TMountProbe SystemMountProbe()
{
    TMountProbe probe;
    probe.IsRemovable = [](const TMountEntry& mount)
    {
        unsigned major = mount.Major, minor = mount.Minor;
        struct stat source
        {
        };
        // Some file systems (btrfs) report an anonymous device; the source names the disk.
        if (::stat(mount.Source.c_str(), &source) == 0 && S_ISBLK(source.st_mode))
        {
            major = ::major(source.st_rdev);
            minor = ::minor(source.st_rdev);
        }
        // The sysfs entry for the device, keyed by "major:minor".
        const fs::path device = "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
        std::error_code ec;
        // A partition's "removable" flag lives on its disk, one folder up.
        const fs::path disk = fs::exists(device / "partition", ec) ? fs::canonical(device, ec).parent_path() : device;
        std::ifstream in(disk / "removable");
        // A flag that cannot be read leaves '0', so the device counts as not removable.
        char flag = '0';
        in >> flag;
        return flag == '1';
    };
    // access tests write permission with the process's real user and group ids.
    probe.CanWrite = [](const fs::path& path) { return ::access(path.c_str(), W_OK) == 0; };
    probe.Home = GetHomeFolder();
    return probe;
}

bool IsFixedFileSystem(const TMountEntry& mount, const TMountProbe& probe)
{
    // A mount is block-backed when it has a real device major or a /dev source, which rules out
    // tmpfs, proc and similar ones. Loop devices are refused by major number or by name.
    const bool blockBacked = mount.Major != 0 || mount.Source.rfind("/dev/", 0) == 0;
    if (!blockBacked || mount.Major == kLoopMajor || mount.Source.rfind("/dev/loop", 0) == 0)
        return false;
    if (mount.ReadOnly || IsReadOnlyMediaType(mount.FsType))
        return false;
    // Checked last, since only this step reads sysfs.
    return !probe.IsRemovable(mount);
}

std::vector<TGameDrive> ListGameDrives(const std::vector<TMountEntry>& mounts, const TMountProbe& probe)
{
    std::vector<TGameDrive> drives;
    std::vector<std::pair<unsigned, unsigned>> devices;
    // The mount holding the home folder is resolved once and compared by address below.
    const TMountEntry* homeMount = probe.Home.empty() ? nullptr : MountOf(mounts, probe.Home);
    for (const auto& mount : mounts)
    {
        // A mount hidden by a later one at the same place is no longer reachable.
        if (MountOf(mounts, mount.MountPoint) != &mount)
            continue;
        if (!IsFixedFileSystem(mount, probe))
            continue;
        TGameDrive drive;
        drive.MountPoint = mount.MountPoint;
        // The home mount offers the home folder even when its mount point is not writable, as with
        // "/" owned by root.
        if (&mount == homeMount)
            drive.Folder = probe.Home;
        else if (probe.CanWrite(mount.MountPoint))
            drive.Folder = mount.MountPoint;
        else
            continue;
        // Free space is measured at the folder offered, and a drive whose space cannot be read is
        // dropped.
        const auto free = probe.FileSystem->FreeBytes(drive.Folder);
        if (!free)
            continue;
        drive.FreeBytes = *free;
        drive.HoldsSystem = HoldsSystem(mounts, mount);
        // Drives are deduplicated by device numbers, so a device mounted at several places gives
        // one drive. The first mount is kept, unless a later mount of the same device holds the
        // home folder; that one replaces it so the home folder is offered.
        const std::pair device{mount.Major, mount.Minor};
        const auto seen = std::find(devices.begin(), devices.end(), device);
        if (seen == devices.end())
        {
            devices.push_back(device);
            drives.push_back(std::move(drive));
        }
        else if (&mount == homeMount)
            drives[static_cast<std::size_t>(seen - devices.begin())] = std::move(drive);
    }
    return drives;
}

fs::path ChooseGameFolder(const std::vector<TGameDrive>& drives, const fs::path& fallback)
{
    if (drives.empty())
        return fallback;
    // This is not a plain maximum and depends on order. For A (system, 50 GB), B (not system, 10
    // GB) and C (system, 80 GB), B replaces A because A holds the system, and then C replaces B
    // because it has more space.
    const TGameDrive* choice = &drives.front();
    for (std::size_t i = 1; i < drives.size(); ++i)
    {
        const TGameDrive& next = drives[i];
        if (next.FreeBytes > choice->FreeBytes || (choice->HoldsSystem && !next.HoldsSystem))
            choice = &next;
    }
    return choice->Folder;
}

fs::path ChooseGameDrive()
{
    const TMountProbe probe = SystemMountProbe();
    // The home folder is the fallback when no drive qualifies.
    return WithTrailingSlash(ChooseGameFolder(ListGameDrives(SystemMounts(), probe), probe.Home));
}

bool IsFixedDrivePath(const fs::path& path)
{
    if (!path.is_absolute())
        return false;
    const auto mounts = SystemMounts();
    std::error_code ec;
    // weakly_canonical resolves links in the existing part of the path, so a link into another
    // mount is judged by its target. A path under no listed mount gives false.
    const TMountEntry* mount = MountOf(mounts, fs::weakly_canonical(path, ec));
    return mount && IsFixedFileSystem(*mount, SystemMountProbe());
}

bool HasSpaceFor(std::uint64_t freeBytes, std::uint64_t bytes)
{
    // With bytes 0, need is 10 MiB and more than 20 MiB must be free. A need above half of
    // UINT64_MAX could not be doubled without overflow, so it fails.
    constexpr std::uint64_t kDefaultBytes = 10ull * 1024 * 1024;
    const std::uint64_t need = bytes == 0 ? kDefaultBytes : bytes;
    if (need > UINT64_MAX / 2)
        return false;
    // The test is strict, so exactly twice the need is not enough.
    return freeBytes > need * 2;
}

bool CheckDiskSpace(const fs::path& filePath, std::uint64_t bytes)
{
    if (!filePath.is_absolute())
        return false;
    // Space is measured at the parent folder, which FreeBytesAt climbs from until it finds one
    // that exists.
    const auto free = FreeBytesAt(filePath.parent_path());
    return free && HasSpaceFor(*free, bytes) && IsFolderWritable(filePath);
}
