/*
 * Reads the stage size of a Flash SWF file. ReadSwfFrameSize loads the first bytes of the file,
 * and ParseSwfFrameSize checks the signature and, for a compressed file, inflates just enough of
 * the body. ParseRect then decodes, with TBitReader, the RECT that follows the 8-byte header.
 * Sizes come out in twips, which TwipsToPixels converts; malformed or short input yields nullopt
 * rather than an exception.
 */
#include "data/SwfHeader.h"

#include <zlib.h>

#include <array>
#include <cmath>
#include <fstream>
#include <vector>

namespace
{
constexpr std::size_t kHeaderSize = 8;
// 5 + 4 × 31 bits, rounded up to whole bytes.
constexpr std::size_t kMaxRectBytes = 17;
// A deflated stream's first bytes expand to the RECT quickly; this much input is plenty.
constexpr std::size_t kMaxHeadBytes = 4096;

class TBitReader
{
public:
    explicit TBitReader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
    std::optional<std::uint32_t> Take(int count)
    {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i, ++m_bit)
        {
            if (m_bit / 8 >= m_bytes.size())
                return std::nullopt;
            // Bits are taken most significant first: a first byte 0x78 (01111000) gives Take(5) =
            // 15.
            value = value << 1 | ((m_bytes[m_bit / 8] >> (7 - m_bit % 8)) & 1u);
        }
        return value;
    }

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_bit = 0;
};

std::optional<TSwfFrameSize> ParseRect(std::span<const std::uint8_t> rect)
{
    TBitReader bits(rect);
    const auto width = bits.Take(5);
    if (!width || *width == 0)
        return std::nullopt;
    std::int64_t values[4] = {};
    for (auto& value : values)
    {
        const auto raw = bits.Take(static_cast<int>(*width));
        if (!raw)
            return std::nullopt;
        // Sign-extend the n-bit field.
        value = static_cast<std::int64_t>(*raw);
        // Example with width 5: raw 30 (11110) has its top bit set, so the value is 30 - 32 = -2.
        if (*raw >> (*width - 1) & 1u)
            value -= std::int64_t{1} << *width;
    }
    const std::int64_t w = values[1] - values[0];
    const std::int64_t h = values[3] - values[2];
    if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX)
        return std::nullopt;
    return TSwfFrameSize{static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
}

std::optional<std::vector<std::uint8_t>> InflateHead(std::span<const std::uint8_t> deflated)
{
    std::vector<std::uint8_t> out(kMaxRectBytes);
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return std::nullopt;
    stream.next_in = const_cast<Bytef*>(deflated.data());
    stream.avail_in = static_cast<uInt>(deflated.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    // One call suffices because output stops at 17 bytes. Z_BUF_ERROR, returned when inflate
    // cannot make progress, as when the input ends early, is accepted; the bytes produced are
    // passed on, and ParseRect rejects them if they are too short.
    const int result = inflate(&stream, Z_SYNC_FLUSH);
    const std::size_t produced = out.size() - stream.avail_out;
    inflateEnd(&stream);
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
        return std::nullopt;
    out.resize(produced);
    return out;
}
} // namespace

std::optional<TSwfFrameSize> ParseSwfFrameSize(std::span<const std::uint8_t> head)
{
    // At least one byte past the header is required. 'F' marks an uncompressed body and 'C' a zlib
    // body; any other first byte is refused.
    if (head.size() <= kHeaderSize || head[1] != 'W' || head[2] != 'S')
        return std::nullopt;
    const auto rest = head.subspan(kHeaderSize);
    if (head[0] == 'F')
        return ParseRect(rest);
    if (head[0] == 'C')
    {
        const auto inflated = InflateHead(rest);
        return inflated ? ParseRect(*inflated) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<TSwfFrameSize> ReadSwfFrameSize(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::vector<std::uint8_t> head(kMaxHeadBytes);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    return ParseSwfFrameSize(head);
}

std::int32_t TwipsToPixels(std::int32_t twips, int dotsPerInch)
{
    // 1440 twips make an inch: 11000 twips at 96 dots per inch give 11000 × 96 / 1440 = 733.3,
    // rounded to 733.
    return static_cast<std::int32_t>(std::lround(static_cast<double>(twips) * dotsPerInch / 1440.0));
}
