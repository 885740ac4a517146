#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>

#include "common/FileSystemFacts.h"

// A made-up machine's file systems: free space as the test's function answers it, the
// machine's own figure while it has none. Set the function before the owner runs.
class TFakeFileSystemFacts final : public IFileSystemFacts
{
public:
    using FreeFunction = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

    TFakeFileSystemFacts() = default;
    explicit TFakeFileSystemFacts(FreeFunction free) : Free(std::move(free)) {}

    std::optional<std::uint64_t> FreeBytes(const std::filesystem::path& path) const override
    {
        return Free ? Free(path) : SystemFileSystemFacts().FreeBytes(path);
    }

    FreeFunction Free;
};
