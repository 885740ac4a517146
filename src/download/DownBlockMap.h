#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "download/QbMD5.h"

// A download file is divided into blocks of 1,024 bytes, the last one possibly shorter.
// Sizes, offsets and block indices are 64-bit: a file may be larger than 4 GiB.
inline constexpr std::int64_t kDownBlockSize = 1024;

// One byte per block: present, never requested, or (1..254) requested that often since.
inline constexpr std::uint8_t kBlockPresent = 255;
inline constexpr std::uint8_t kBlockMissing = 0;

// (fileSize + 1023) / 1024; 0 for a size of 0 or less.
std::int64_t BlockCount(std::int64_t fileSize);
// The real length of block index of a file of fileSize bytes; 0 outside the file.
std::int64_t BlockLength(std::int64_t fileSize, std::int64_t index);

// The check value of a saved map: CRC-32 with the reflected table of 0xEDB88320, started
// at 0xFFFFFFFF and not inverted at the end (an empty map gives 0xFFFFFFFF).
std::uint32_t BlockMapCheck(const std::uint8_t* data, std::size_t length);

// The map file: the check value (4 bytes, little-endian), then one byte per block.
std::string EncodeBlockMapFile(const std::vector<std::uint8_t>& map);
// The saved map of a map file; false when the file is shorter than its check value or
// the check does not hold.
bool DecodeBlockMapFile(std::string_view bytes, std::vector<std::uint8_t>& map);

// A contiguous run of missing blocks, both ends included.
struct TBlockRun
{
    std::int64_t First = 0;
    std::int64_t Last = 0;
    bool operator==(const TBlockRun&) const = default;
};

// The block map of a file of known size, with the facts that the transfer keeps asking:
// how many blocks are present, how many bytes they hold, the unbroken run of present
// blocks at the start (prefix end; -1 when block 0 is missing) and the highest present
// block (-1 when none).
class TBlockMap final
{
public:
    TBlockMap() = default;
    explicit TBlockMap(std::int64_t fileSize);

    std::int64_t FileSize() const { return m_fileSize; }
    std::int64_t Count() const { return static_cast<std::int64_t>(m_bytes.size()); }
    const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }

    bool IsPresent(std::int64_t index) const { return m_bytes[static_cast<std::size_t>(index)] == kBlockPresent; }
    // True when the block was missing before.
    bool MarkPresent(std::int64_t index);
    void MarkMissing(std::int64_t index);
    void MarkAllPresent();

    // Applies a saved map: every 255 in it marks its block present. A saved map longer
    // than this one is refused (false) and nothing changes; a shorter one marks only the
    // blocks it covers.
    bool Apply(const std::vector<std::uint8_t>& saved);

    std::int64_t PresentCount() const { return m_present; }
    std::int64_t PresentBytes() const { return m_presentBytes; }
    bool AllPresent() const { return m_present == Count(); }
    std::int64_t PrefixEnd() const { return m_prefixEnd; }
    std::int64_t Highest() const { return m_highest; }

    // The runs of missing blocks in file order.
    std::vector<TBlockRun> MissingRuns() const;

private:
    void AdvancePrefix();

    std::int64_t m_fileSize = 0;
    std::vector<std::uint8_t> m_bytes;
    std::int64_t m_present = 0;
    std::int64_t m_presentBytes = 0;
    std::int64_t m_prefixEnd = -1;
    std::int64_t m_highest = -1;
};

// Working files of a download (Dest = folder of the destination, Name = the file name
// without its extension): Dest/Temp/<Name><hash text>.qb! and that path + ".cfg".
std::filesystem::path DownDataFilePath(const std::filesystem::path& destFileName, const std::string& fileName,
                                       const TFileHash& hash);
std::filesystem::path DownMapFilePath(const std::filesystem::path& dataFile);

// Reads a saved map for a file of fileSize bytes whose data file is dataFile. The map
// counts only when its check holds, it is not longer than the block count and the data
// file has exactly fileSize bytes; otherwise the result is an empty map (start from
// nothing). The reason a map was refused goes to *why when given.
std::vector<std::uint8_t> LoadSavedBlockMap(const std::filesystem::path& mapFile, const std::filesystem::path& dataFile,
                                            std::int64_t fileSize, std::string* why = nullptr);
