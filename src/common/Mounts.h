#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/FileSystemFacts.h"

// Mounted file systems, free space and the choice of the default game folder. Mount points
// take the place that drive letters have elsewhere.

struct TMountEntry
{
    std::string Source; // "/dev/sda2", "tmpfs"...
    std::filesystem::path MountPoint;
    std::string FsType;
    bool ReadOnly = false;
    unsigned Major = 0; // device numbers of the mount; 0:N for virtual file systems
    unsigned Minor = 0;
};

// Parses /proc/self/mountinfo text (octal escapes such as "\040" in paths decoded).
std::vector<TMountEntry> ParseMountInfo(const std::string& text);
std::vector<TMountEntry> SystemMounts();

// A file system that can hold the game folder, with the folder the user can write there.
struct TGameDrive
{
    std::filesystem::path MountPoint;
    std::filesystem::path Folder; // the user's home when it lies here, else the mount point
    std::uint64_t FreeBytes = 0;  // available to the user
    bool HoldsSystem = false;     // the file system of "/" or "/usr"
};

// What ListGameDrives asks of the machine; tests answer for a made-up one.
struct TMountProbe
{
    std::function<bool(const TMountEntry&)> IsRemovable;
    const IFileSystemFacts* FileSystem = &SystemFileSystemFacts(); // must outlive the probe's use
    std::function<bool(const std::filesystem::path&)> CanWrite;
    std::filesystem::path Home;
};
TMountProbe SystemMountProbe();

// True for a writable file system on a local disk that is not removable.
bool IsFixedFileSystem(const TMountEntry& mount, const TMountProbe& probe);

// The fixed file systems in mount order where the user can write: the one holding the home
// folder offers the home folder, the others their mount point when it is writable. A device
// mounted at several places counts once.
std::vector<TGameDrive> ListGameDrives(const std::vector<TMountEntry>& mounts, const TMountProbe& probe);

// Starts with the first drive; a later one replaces the choice when it has more free space,
// or when the choice holds the system and it does not. Without drives: fallback.
std::filesystem::path ChooseGameFolder(const std::vector<TGameDrive>& drives, const std::filesystem::path& fallback);

// The folder of this machine under which the default game folder ("ZenlaGames/") goes,
// with a trailing slash; the home folder when no fixed file system qualifies.
std::filesystem::path ChooseGameDrive();

// True when the path lies on a fixed file system.
bool IsFixedDrivePath(const std::filesystem::path& path);

// True when freeBytes exceeds twice bytes (0 bytes stands for 10 MiB), without overflow.
bool HasSpaceFor(std::uint64_t freeBytes, std::uint64_t bytes);

// False for a relative path. Otherwise true when the file system of the path has room for
// the bytes (HasSpaceFor) and IsFolderWritable holds for the path.
bool CheckDiskSpace(const std::filesystem::path& filePath, std::uint64_t bytes);

// Free space available to the user on the file system of path (or of its nearest existing
// parent).
std::optional<std::uint64_t> FreeBytesAt(const std::filesystem::path& path);
