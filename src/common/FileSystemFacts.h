#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

// What the program asks of the machine's file systems. Owners take one from their creator,
// so that tests can answer for a made-up machine (a full disk, a huge one).
class IFileSystemFacts
{
public:
    virtual ~IFileSystemFacts() = default;

    // Free bytes available to the user on the file system of path (or of its nearest
    // existing parent); nullopt when they cannot be learnt.
    virtual std::optional<std::uint64_t> FreeBytes(const std::filesystem::path& path) const = 0;
};

// The machine's file systems.
const IFileSystemFacts& SystemFileSystemFacts();
