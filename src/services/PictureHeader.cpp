/*
 * Reads a picture's header before it is decoded. SniffPicture rejects buffers over
 * kMaxPictureBytes, tries the PNG signature and IHDR chunk, then walks the JPEG segments up to the
 * first frame header. Both paths pass the width and height through Sized, which enforces
 * 1..kMaxPictureSide. Every read is checked against the buffer size before it happens.
 */
#include "services/PictureHeader.h"

namespace
{
std::uint32_t BigEndian32(std::string_view bytes, std::size_t at)
{
    // Most significant byte first: the bytes 00 00 01 00 give 256. The caller must guarantee four
    // bytes from at.
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

std::uint32_t BigEndian16(std::string_view bytes, std::size_t at)
{
    // The caller must guarantee that at + 1 is in range.
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 8) |
           static_cast<unsigned char>(bytes[at + 1]);
}

std::optional<TPictureInfo> Sized(TPictureFormat format, std::uint32_t width, std::uint32_t height)
{
    // The check runs on the unsigned values, so a 32-bit PNG width such as 0x80000000 is rejected
    // before the cast to int.
    if (width < 1 || height < 1 || width > kMaxPictureSide || height > kMaxPictureSide)
        return std::nullopt;
    return TPictureInfo{format, static_cast<int>(width), static_cast<int>(height)};
}

std::optional<TPictureInfo> SniffPng(std::string_view bytes)
{
    static constexpr std::string_view kSignature("\x89PNG\r\n\x1A\n", 8);
    // Signature, then the IHDR chunk: length 13, type, width, height, 5 more bytes, CRC.
    static constexpr std::size_t kHeaderEnd = 8 + 4 + 4 + 13 + 4;
    // kHeaderEnd is 33, so the chunk length (8..11), type (12..15), width (16..19) and height
    // (20..23) all lie inside the buffer.
    if (bytes.size() < kHeaderEnd || bytes.substr(0, 8) != kSignature || BigEndian32(bytes, 8) != 13 ||
        bytes.substr(12, 4) != "IHDR")
        return std::nullopt;
    return Sized(TPictureFormat::Png, BigEndian32(bytes, 16), BigEndian32(bytes, 20));
}

// Frame headers: C0..CF except DHT (C4), JPG (C8) and DAC (CC).
bool IsStartOfFrame(unsigned char marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

std::optional<TPictureInfo> SniffJpeg(std::string_view bytes)
{
    if (bytes.size() < 4 || static_cast<unsigned char>(bytes[0]) != 0xFF ||
        static_cast<unsigned char>(bytes[1]) != 0xD8)
        return std::nullopt;
    // Starts just after the SOI bytes FF D8.
    std::size_t at = 2;
    while (at < bytes.size())
    {
        // Each segment must begin with FF; any other byte ends the search with nullopt.
        if (static_cast<unsigned char>(bytes[at]) != 0xFF)
            return std::nullopt;
        // Any number of fill bytes may stand before a marker.
        while (at < bytes.size() && static_cast<unsigned char>(bytes[at]) == 0xFF)
            ++at;
        if (at >= bytes.size())
            return std::nullopt;
        const auto marker = static_cast<unsigned char>(bytes[at++]);
        // Markers without a segment: TEM and the restart markers.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        // Image data or the end before any frame header: no picture.
        if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA || marker == 0x00)
            return std::nullopt;
        // The two length bytes must follow the marker.
        if (at + 2 > bytes.size())
            return std::nullopt;
        // The length counts its own two bytes but not the marker, so at + length is the next
        // segment's FF. For example, FF E0 00 10 at offset 2 leaves at at 4, and the next marker
        // starts at 20.
        const std::size_t length = BigEndian16(bytes, at);
        if (length < 2 || at + length > bytes.size())
            return std::nullopt;
        if (IsStartOfFrame(marker))
        {
            // Length, precision, height, width, component count.
            if (length < 8)
                return std::nullopt;
            // Requiring length >= 8 puts offsets at+2 (precision) through at+6 inside the buffer.
            // Height sits at at+3 and width at at+5, so the arguments are given in reverse of
            // their file order.
            return Sized(TPictureFormat::Jpeg, BigEndian16(bytes, at + 5), BigEndian16(bytes, at + 3));
        }
        at += length;
    }
    // Reaching the end without any frame header gives nullopt.
    return std::nullopt;
}
} // namespace

std::optional<TPictureInfo> SniffPicture(std::string_view bytes)
{
    // The size limit is checked before any sniffing, so an oversized buffer is never walked.
    if (bytes.size() > kMaxPictureBytes)
        return std::nullopt;
    if (auto png = SniffPng(bytes))
        return png;
    return SniffJpeg(bytes);
}

const char* PictureFormatName(TPictureFormat format)
{
    // Any value other than Png is named "jpeg".
    return format == TPictureFormat::Png ? "png" : "jpeg";
}
