/*
 * Tracks which fixed-size blocks of a download are on disk, one byte per block, and stores that
 * map beside the data file. A map file is a four-byte little-endian CRC of the map bytes followed
 * by the map bytes. LoadSavedBlockMap accepts a map only if it passes that check, fits the file's
 * block count, and the data file has the full size. TBlockMap keeps running totals: the present
 * count and bytes, the highest present block and the end of the present prefix. MissingRuns uses
 * the prefix end to start scanning after it.
 */
#include "download/DownBlockMap.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "common/FileOps.h"

namespace fs = std::filesystem;

namespace
{
constexpr std::uint32_t kCrcPolynomial = 0xEDB88320u;
// A map file is at most this long: 4 GiB of blocks for files of 4 TiB. Anything larger
// is not ours.
constexpr std::uintmax_t kMaxMapFileBytes = 4 + (std::uintmax_t{1} << 32);

constexpr std::array<std::uint32_t, 256> MakeCrcTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i)
    {
        std::uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1) ? (value >> 1) ^ kCrcPolynomial : value >> 1;
        table[i] = value;
    }
    return table;
}
constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();
} // namespace

std::int64_t BlockCount(std::int64_t fileSize)
{
    // Rounds up. For example, a size of 2 * kDownBlockSize + 1 gives 3 blocks, and BlockLength of
    // block 2 is then 1.
    return fileSize <= 0 ? 0 : (fileSize + kDownBlockSize - 1) / kDownBlockSize;
}

std::int64_t BlockLength(std::int64_t fileSize, std::int64_t index)
{
    if (index < 0 || index >= BlockCount(fileSize))
        return 0;
    const std::int64_t start = index * kDownBlockSize;
    return std::min(kDownBlockSize, fileSize - start);
}

std::uint32_t BlockMapCheck(const std::uint8_t* data, std::size_t length)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i)
        crc = kCrcTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    // The register is returned as is, with no final inversion. Encoder and decoder both use this
    // function, so they agree.
    return crc;
}

std::string EncodeBlockMapFile(const std::vector<std::uint8_t>& map)
{
    const std::uint32_t check = BlockMapCheck(map.data(), map.size());
    std::string bytes;
    bytes.reserve(4 + map.size());
    // The check is written low byte first, and DecodeBlockMapFile reads it back in the same order.
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<char>((check >> (8 * i)) & 0xFF));
    bytes.append(reinterpret_cast<const char*>(map.data()), map.size());
    return bytes;
}

bool DecodeBlockMapFile(std::string_view bytes, std::vector<std::uint8_t>& map)
{
    map.clear();
    if (bytes.size() < 4)
        return false;
    std::uint32_t check = 0;
    for (int i = 0; i < 4; ++i)
        check |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(i)])) << (8 * i);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data()) + 4;
    // A four-byte file holding the check of zero bytes decodes to an empty map.
    if (BlockMapCheck(data, bytes.size() - 4) != check)
        return false;
    map.assign(data, data + (bytes.size() - 4));
    return true;
}

TBlockMap::TBlockMap(std::int64_t fileSize)
    : m_fileSize(fileSize < 0 ? 0 : fileSize), m_bytes(static_cast<std::size_t>(BlockCount(fileSize)), kBlockMissing)
{
}

bool TBlockMap::MarkPresent(std::int64_t index)
{
    std::uint8_t& byte = m_bytes[static_cast<std::size_t>(index)];
    // Marking a present block again changes no totals, and the false return tells the caller so.
    if (byte == kBlockPresent)
        return false;
    byte = kBlockPresent;
    ++m_present;
    m_presentBytes += BlockLength(m_fileSize, index);
    if (index > m_highest)
        m_highest = index;
    // Only a block right after the prefix can extend it. AdvancePrefix then also takes in any
    // present blocks that were marked earlier past it.
    if (index == m_prefixEnd + 1)
        AdvancePrefix();
    return true;
}

void TBlockMap::MarkMissing(std::int64_t index)
{
    std::uint8_t& byte = m_bytes[static_cast<std::size_t>(index)];
    if (byte != kBlockPresent)
        return;
    byte = kBlockMissing;
    --m_present;
    m_presentBytes -= BlockLength(m_fileSize, index);
    // Losing a block inside the prefix cuts the prefix to just before it.
    if (index <= m_prefixEnd)
        m_prefixEnd = index - 1;
    if (index == m_highest)
    {
        // The highest present block is searched downward and ends at -1 when none are left.
        while (m_highest >= 0 && m_bytes[static_cast<std::size_t>(m_highest)] != kBlockPresent)
            --m_highest;
    }
}

void TBlockMap::MarkAllPresent()
{
    for (std::int64_t i = 0; i < Count(); ++i)
        MarkPresent(i);
}

bool TBlockMap::Apply(const std::vector<std::uint8_t>& saved)
{
    // A shorter saved map is accepted, and blocks beyond it stay as they are. Apply never clears a
    // block, so blocks already present remain present.
    if (static_cast<std::int64_t>(saved.size()) > Count())
        return false;
    for (std::size_t i = 0; i < saved.size(); ++i)
        if (saved[i] == kBlockPresent)
            MarkPresent(static_cast<std::int64_t>(i));
    return true;
}

void TBlockMap::AdvancePrefix()
{
    while (m_prefixEnd + 1 < Count() && m_bytes[static_cast<std::size_t>(m_prefixEnd + 1)] == kBlockPresent)
        ++m_prefixEnd;
}

std::vector<TBlockRun> TBlockMap::MissingRuns() const
{
    std::vector<TBlockRun> runs;
    const std::int64_t count = Count();
    // The scan starts after the prefix. Each run is inclusive: blocks P P M M P M with prefix end
    // 1 give runs {2,3} and {5,5}.
    for (std::int64_t i = m_prefixEnd + 1; i < count; ++i)
    {
        if (m_bytes[static_cast<std::size_t>(i)] == kBlockPresent)
            continue;
        const std::int64_t first = i;
        while (i + 1 < count && m_bytes[static_cast<std::size_t>(i + 1)] != kBlockPresent)
            ++i;
        runs.push_back({first, i});
    }
    return runs;
}

fs::path DownDataFilePath(const fs::path& destFileName, const std::string& fileName, const TFileHash& hash)
{
    const std::string name = fs::path(fileName).stem().string();
    // The data file goes into "Temp" beside the destination. Its name is the stem of fileName with
    // the hash text and ".qb!" appended.
    return destFileName.parent_path() / "Temp" / (name + HashToText(hash) + ".qb!");
}

fs::path DownMapFilePath(const fs::path& dataFile)
{
    // ".cfg" is appended to the full data file name, after ".qb!".
    return fs::path(dataFile) += ".cfg";
}

std::vector<std::uint8_t> LoadSavedBlockMap(const fs::path& mapFile, const fs::path& dataFile, std::int64_t fileSize,
                                            std::string* why)
{
    auto refuse = [&](const char* reason)
    {
        if (why != nullptr)
            *why = reason;
        return std::vector<std::uint8_t>();
    };
    std::error_code ec;
    if (!fs::exists(mapFile, ec))
        return refuse("no saved map");
    std::string bytes;
    if (!ReadFileBytes(mapFile, bytes, kMaxMapFileBytes))
        return refuse("the saved map cannot be read");
    std::vector<std::uint8_t> map;
    if (!DecodeBlockMapFile(bytes, map))
        return refuse("the saved map fails its check");
    if (static_cast<std::int64_t>(map.size()) > BlockCount(fileSize))
        return refuse("the saved map is longer than the file's block count");
    // An empty result means no usable map. A data file whose size differs makes even a valid map
    // unusable, because its blocks cannot be trusted to sit at the mapped offsets.
    const auto size = fs::file_size(dataFile, ec);
    if (ec || static_cast<std::int64_t>(size) != fileSize)
        return refuse("the data file is missing or not of the file's size");
    return map;
}
