#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Any fault of a ZIP archive or of one of its entries; the message says which and why.
class EZipFileError : public std::runtime_error
{
public:
    using runtime_error::runtime_error;
};

// An entry whose content does not match the CRC-32 the archive gives for it.
class EZipFileCRCError final : public EZipFileError
{
public:
    explicit EZipFileCRCError(const std::string& entryName);
};

// One entry as the archive's central directory describes it.
struct TZipEntry
{
    // The name's bytes as stored: UTF-8 when the writer says so, else the writer's own
    // code page. Folders end with '/' (some Windows writers use '\\').
    std::string Name;
    std::uint64_t Size = 0;           // after inflating
    std::uint64_t CompressedSize = 0; // as stored in the archive
    std::uint32_t Crc32 = 0;
    std::uint16_t Method = 0; // 0 stored, 8 deflated; others are listed but not read
    bool IsFolder = false;
};

// Bounds on what an archive may make us hold in memory. A skin package is a few MiB.
inline constexpr std::uint64_t kMaxZipArchiveBytes = 128ull * 1024 * 1024;
inline constexpr std::size_t kMaxZipEntries = 10000;
inline constexpr std::uint64_t kMaxZipEntrySize = 64ull * 1024 * 1024;

// A ZIP archive read whole into memory, its entries found by index or by name.
//
// Opening reads the central directory and checks every entry against the archive: its
// local header and its data must lie inside the archive, before the directory. An archive
// larger than kMaxZipArchiveBytes, with more than kMaxZipEntries entries, split over
// several files or in the ZIP64 form (or holding a ZIP64 entry) is refused.
//
// Extracting inflates into exactly the size the directory declares (a stream that would
// give more, or less, is an error, so a small entry cannot unfold into gigabytes) and
// checks the CRC-32. Only stored and deflated entries are read; an encrypted entry or one
// of another method stays listed, and extracting it is refused with a message that says
// why. Extract is const and keeps no state, so several threads may extract at once.
class TZipFile final
{
public:
    // Throws EZipFileError when the archive cannot be read or is not a ZIP archive we read.
    explicit TZipFile(const std::filesystem::path& archive);

    TZipFile(const TZipFile&) = delete;
    TZipFile& operator=(const TZipFile&) = delete;
    TZipFile(TZipFile&&) noexcept = default;
    TZipFile& operator=(TZipFile&&) noexcept = default;

    std::size_t Count() const { return m_entries.size(); }
    // Throws EZipFileError "Index out of range." for an index not below Count().
    const TZipEntry& Entry(std::size_t index) const;
    // The first entry of that name, comparing ASCII letters ignoring case.
    std::optional<std::size_t> IndexOf(std::string_view name) const;
    // The entry's whole content, checked against its size and CRC-32. Throws
    // EZipFileCRCError on a CRC mismatch, EZipFileError for every other fault.
    std::vector<std::uint8_t> Extract(std::size_t index) const;

private:
    struct TStoredEntry
    {
        TZipEntry Info;
        std::uint16_t Flags = 0;
        std::size_t DataOffset = 0; // of the entry's data in m_data
    };

    const TStoredEntry& At(std::size_t index) const;
    void ReadDirectory(const std::string& where);

    std::string m_data; // the whole archive
    std::vector<TStoredEntry> m_entries;
};
