#include "common/ZipFile.h"

#include <zlib.h>

#include <algorithm>
#include <array>

#include "common/FileOps.h"

namespace
{
// Record signatures and sizes of the ZIP format (PKWARE's APPNOTE).
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kMaxCommentSize = 0xFFFF;

constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflated = 8;

// A field holding all ones says that the real value is in a ZIP64 record.
constexpr std::uint16_t kZip64Marker16 = 0xFFFF;
constexpr std::uint32_t kZip64Marker32 = 0xFFFFFFFF;

// Little-endian fields at an offset the caller has checked to lie inside data.
std::uint16_t Read16(const std::string& data, std::size_t at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + at;
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t Read32(const std::string& data, std::size_t at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + at;
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::string Quoted(const std::string& name)
{
    return "\"" + name + "\"";
}

bool IsAsciiCaseEqual(std::string_view a, std::string_view b)
{
    const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [&](char x, char y)
                      { return lower(static_cast<unsigned char>(x)) == lower(static_cast<unsigned char>(y)); });
}

// The offset of the end of central directory record: the last signature whose record,
// with its comment, fits in the archive.
std::optional<std::size_t> FindEndRecord(const std::string& data)
{
    if (data.size() < kEndSize)
        return std::nullopt;
    const std::size_t lowest = data.size() - kEndSize > kMaxCommentSize ? data.size() - kEndSize - kMaxCommentSize : 0;
    for (std::size_t at = data.size() - kEndSize + 1; at-- > lowest;)
    {
        if (Read32(data, at) == kEndSignature && at + kEndSize + Read16(data, at + 20) <= data.size())
            return at;
    }
    return std::nullopt;
}

// Frees the inflate state however the inflating ends.
class TInflateStream final
{
public:
    TInflateStream()
    {
        // Negative window bits: raw deflate data, as ZIP stores it, without a zlib header.
        if (inflateInit2(&m_stream, -MAX_WBITS) != Z_OK)
            throw EZipFileError("Cannot start inflating: out of memory.");
    }
    ~TInflateStream() { inflateEnd(&m_stream); }
    TInflateStream(const TInflateStream&) = delete;
    TInflateStream& operator=(const TInflateStream&) = delete;

    z_stream* operator->() { return &m_stream; }
    z_stream* get() { return &m_stream; }

private:
    z_stream m_stream{};
};

// Inflates input, which must give exactly `size` bytes, into out and returns their CRC-32.
// A stream that ends early, would give more or is damaged is an error. The output goes
// through a small buffer, so that the CRC is taken while the bytes are in the cache and
// out only ever holds real output: a header that declares 64 MiB for a stream that gives
// less never makes us touch 64 MiB. At most one byte beyond the declared size is produced.
std::uint32_t InflateExactly(const std::string& name, const unsigned char* input, std::size_t inputSize,
                             std::size_t size, std::vector<std::uint8_t>& out)
{
    TInflateStream zs;
    zs->next_in = const_cast<Bytef*>(input);     // zlib does not write through next_in
    zs->avail_in = static_cast<uInt>(inputSize); // bounded by kMaxZipArchiveBytes
    out.clear();
    out.reserve(size);
    uLong crc = crc32(0L, Z_NULL, 0);
    std::array<unsigned char, 64 * 1024> chunk;
    for (;;)
    {
        // Room for one byte more than the declared size still lacks, to see a longer stream.
        const std::size_t room = std::min(chunk.size(), size - out.size() + 1);
        zs->next_out = chunk.data();
        zs->avail_out = static_cast<uInt>(room);
        const int rc = inflate(zs.get(), Z_NO_FLUSH);
        const std::size_t produced = room - zs->avail_out;
        if (produced > size - out.size())
            throw EZipFileError(Quoted(name) + " inflates to more than its declared size of " + std::to_string(size) +
                                " bytes.");
        crc = crc32(crc, chunk.data(), static_cast<uInt>(produced));
        out.insert(out.end(), chunk.data(), chunk.data() + produced);
        switch (rc)
        {
        case Z_OK: continue;
        case Z_STREAM_END:
            if (out.size() != size)
                throw EZipFileError(Quoted(name) + " inflates to " + std::to_string(out.size()) +
                                    " bytes, less than its declared size of " + std::to_string(size) + ".");
            return static_cast<std::uint32_t>(crc);
        case Z_BUF_ERROR: // there was room for output, so the input ran out
            throw EZipFileError("The deflate data of " + Quoted(name) + " ends early.");
        case Z_MEM_ERROR: throw EZipFileError("Out of memory inflating " + Quoted(name) + ".");
        default:
            throw EZipFileError(Quoted(name) + " holds damaged deflate data" +
                                (zs->msg ? std::string(" (") + zs->msg + ")." : std::string(".")));
        }
    }
}
} // namespace

EZipFileCRCError::EZipFileCRCError(const std::string& entryName)
    : EZipFileError("CRC Error in " + Quoted(entryName) + ".")
{
}

TZipFile::TZipFile(const std::filesystem::path& archive)
{
    std::string error;
    if (!ReadFileBytes(archive, m_data, kMaxZipArchiveBytes, &error))
        throw EZipFileError("Cannot open the ZIP archive: " + error + ".");
    ReadDirectory(archive.string());
}

void TZipFile::ReadDirectory(const std::string& where)
{
    const auto fail = [&](const std::string& why) { throw EZipFileError(where + ": " + why); };

    const auto end = FindEndRecord(m_data);
    if (!end)
        fail("not a ZIP archive (no end of central directory record).");
    if (*end >= kZip64LocatorSize && Read32(m_data, *end - kZip64LocatorSize) == kZip64LocatorSignature)
        fail("ZIP64 archives are not supported.");
    const std::uint16_t disk = Read16(m_data, *end + 4);
    const std::uint16_t directoryDisk = Read16(m_data, *end + 6);
    const std::uint16_t entriesHere = Read16(m_data, *end + 8);
    const std::uint16_t entries = Read16(m_data, *end + 10);
    const std::uint32_t directorySize = Read32(m_data, *end + 12);
    const std::uint32_t directoryOffset = Read32(m_data, *end + 16);
    if (entries == kZip64Marker16 || directorySize == kZip64Marker32 || directoryOffset == kZip64Marker32)
        fail("ZIP64 archives are not supported.");
    if (disk != 0 || directoryDisk != 0 || entriesHere != entries)
        fail("archives split over several files are not supported.");
    if (entries > kMaxZipEntries)
        fail("it has " + std::to_string(entries) + " entries, more than " + std::to_string(kMaxZipEntries) + ".");
    // The directory lies between the entries' data and its end record.
    if (directoryOffset > *end || directorySize > *end - directoryOffset)
        fail("the central directory lies outside the archive.");
    const std::size_t directoryEnd = std::size_t{directoryOffset} + directorySize;

    m_entries.reserve(entries);
    std::size_t at = directoryOffset;
    for (std::size_t i = 0; i < entries; ++i)
    {
        if (directoryEnd - at < kCentralSize || Read32(m_data, at) != kCentralSignature)
            fail("the central directory is truncated or damaged at entry " + std::to_string(i) + ".");
        const std::size_t nameSize = Read16(m_data, at + 28);
        const std::size_t variableSize = nameSize + Read16(m_data, at + 30) + Read16(m_data, at + 32);
        if (directoryEnd - at - kCentralSize < variableSize)
            fail("the central directory is truncated at entry " + std::to_string(i) + ".");

        TStoredEntry entry;
        entry.Info.Name.assign(m_data, at + kCentralSize, nameSize);
        entry.Flags = Read16(m_data, at + 8);
        entry.Info.Method = Read16(m_data, at + 10);
        entry.Info.Crc32 = Read32(m_data, at + 16);
        const std::uint32_t compressedSize = Read32(m_data, at + 20);
        const std::uint32_t size = Read32(m_data, at + 24);
        const std::uint16_t startDisk = Read16(m_data, at + 34);
        const std::uint32_t localOffset = Read32(m_data, at + 42);
        entry.Info.CompressedSize = compressedSize;
        entry.Info.Size = size;
        entry.Info.IsFolder =
            !entry.Info.Name.empty() && (entry.Info.Name.back() == '/' || entry.Info.Name.back() == '\\');
        const std::string name = Quoted(entry.Info.Name);
        if (compressedSize == kZip64Marker32 || size == kZip64Marker32 || localOffset == kZip64Marker32 ||
            startDisk == kZip64Marker16)
            fail(name + " is a ZIP64 entry; ZIP64 is not supported.");

        // The local header repeats the name and has an extra field of its own; the data
        // follows them and must end before the central directory starts.
        if (localOffset > directoryOffset || directoryOffset - localOffset < kLocalSize ||
            Read32(m_data, localOffset) != kLocalSignature)
            fail("the local header of " + name + " lies outside the archive or is damaged.");
        const std::size_t dataOffset =
            std::size_t{localOffset} + kLocalSize + Read16(m_data, localOffset + 26) + Read16(m_data, localOffset + 28);
        if (dataOffset > directoryOffset || compressedSize > directoryOffset - dataOffset)
            fail("the data of " + name + " lies outside the archive.");
        entry.DataOffset = dataOffset;

        m_entries.push_back(std::move(entry));
        at += kCentralSize + variableSize;
    }
}

const TZipFile::TStoredEntry& TZipFile::At(std::size_t index) const
{
    if (index >= m_entries.size())
        throw EZipFileError("Index out of range.");
    return m_entries[index];
}

const TZipEntry& TZipFile::Entry(std::size_t index) const
{
    return At(index).Info;
}

std::optional<std::size_t> TZipFile::IndexOf(std::string_view name) const
{
    for (std::size_t i = 0; i < m_entries.size(); ++i)
    {
        if (IsAsciiCaseEqual(m_entries[i].Info.Name, name))
            return i;
    }
    return std::nullopt;
}

std::vector<std::uint8_t> TZipFile::Extract(std::size_t index) const
{
    const TStoredEntry& entry = At(index);
    const TZipEntry& info = entry.Info;
    const std::string name = Quoted(info.Name);
    if (entry.Flags & kFlagEncrypted)
        throw EZipFileError(name + " is encrypted; encrypted entries are not supported.");
    if (info.Method != kMethodStored && info.Method != kMethodDeflated)
        throw EZipFileError(name + " uses compression method " + std::to_string(info.Method) +
                            "; only stored (0) and deflated (8) entries are supported.");
    if (info.Size > kMaxZipEntrySize)
        throw EZipFileError(name + " is " + std::to_string(info.Size) + " bytes, more than the " +
                            std::to_string(kMaxZipEntrySize / (1024 * 1024)) + " MiB an entry may have.");

    const auto* data = reinterpret_cast<const unsigned char*>(m_data.data()) + entry.DataOffset;
    const auto size = static_cast<std::size_t>(info.Size);
    std::vector<std::uint8_t> out;
    std::uint32_t crc = 0;
    if (info.Method == kMethodStored)
    {
        if (info.CompressedSize != info.Size)
            throw EZipFileError(name + " is stored in " + std::to_string(info.CompressedSize) + " bytes but declares " +
                                std::to_string(info.Size) + ".");
        // size is bounded by kMaxZipEntrySize, well inside zlib's uInt.
        crc = static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), data, static_cast<uInt>(size)));
        out.assign(data, data + size);
    }
    else
    {
        crc = InflateExactly(info.Name, data, static_cast<std::size_t>(info.CompressedSize), size, out);
    }
    if (crc != info.Crc32)
        throw EZipFileCRCError(info.Name);
    return out;
}
