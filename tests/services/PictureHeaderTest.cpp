/*
 * Checks SniffPicture against byte strings built in place: small PNG and JPEG headers with chosen
 * sizes, copies that are cut, relabelled or padded, and inputs of other formats. Each case expects
 * either a format with width and height, or no result at all.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "services/PictureHeader.h"

namespace
{
// Writes the most significant byte first, so Be32(13) gives the bytes 00 00 00 0D.
std::string Be32(std::uint32_t v)
{
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// Keeps only the low 16 bits of v, so Be16(17) gives 00 11 and Be16(0x12345) gives 23 45.
std::string Be16(std::uint32_t v)
{
    return {static_cast<char>(v >> 8), static_cast<char>(v)};
}

// Signature, IHDR (8-bit RGB), its CRC bytes (not checked here), then what follows.
std::string Png(std::uint32_t width, std::uint32_t height)
{
    // The result is 45 bytes: the 8-byte signature, length 13, "IHDR", then the width at offset 16
    // and the height at offset 20. After them come five more IHDR bytes, a four-byte CRC and an
    // empty IEND chunk.
    return std::string("\x89PNG\r\n\x1A\n", 8) + Be32(13) + "IHDR" + Be32(width) + Be32(height) +
           std::string("\x08\x02\x00\x00\x00", 5) + "CRC!" + Be32(0) + "IEND" + "CRC!";
}

// SOI, APP0 (JFIF), DQT, then the frame header sofMarker with the size, then DHT and SOS.
std::string Jpeg(unsigned char sofMarker, std::uint32_t width, std::uint32_t height)
{
    // Segment sizes with marker and length: APP0 18, DQT 69 and frame header 19. The cut points in
    // the cases count from these.
    std::string bytes("\xFF\xD8", 2);
    bytes += std::string("\xFF\xE0", 2) + Be16(16) + std::string("JFIF\0\x01\x01\x00\x00\x01\x00\x01\x00\x00", 14);
    bytes += std::string("\xFF\xDB", 2) + Be16(67) + std::string(65, '\x01');
    // The frame header stores the height before the width. Its length of 17 counts its own two
    // bytes, the precision byte, both sizes and the 10 component bytes.
    bytes += std::string("\xFF", 1) + static_cast<char>(sofMarker) + Be16(17) + '\x08' + Be16(height) + Be16(width) +
             std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
    bytes += std::string("\xFF\xC4", 2) + Be16(20) + std::string(18, '\x00');
    bytes += std::string("\xFF\xDA", 2) + Be16(12) + std::string(10, '\x00') + "scan" + std::string("\xFF\xD9", 2);
    return bytes;
}
} // namespace

TEST(PictureHeader, AcceptsPngAndJpegWithinBoundsOnly)
{
    struct TCase
    {
        const char* name;
        std::string bytes;
        std::optional<TPictureInfo> expected;
    };
    std::string fillBytes = Jpeg(0xC0, 3, 4);
    // Putting FF FF at offset 2 places extra fill bytes between SOI and the APP0 marker. The size
    // must still read as 3 x 4.
    fillBytes.insert(2, "\xFF\xFF"); // fill bytes before a marker
    std::string lengthPastEnd = Jpeg(0xC0, 10, 10);
    // Keeps 30 of DQT's 69 bytes, so its declared length of 67 runs past the end of the input.
    lengthPastEnd.resize(2 + 18 + 30); // the cut falls inside the DQT segment
    // SOI is followed directly by a scan segment, with no frame header before it.
    std::string scanFirst("\xFF\xD8\xFF\xDA", 4);
    scanFirst += Be16(12) + std::string(10, '\0');
    std::string largest = Png(20, 10);
    // Zero bytes pad a valid PNG to exactly kMaxPictureBytes, and one more byte makes tooLarge.
    // Together they show the cap is inclusive.
    largest.resize(kMaxPictureBytes, '\0');
    std::string tooLarge = largest + '\0';
    // Accepted sizes span 1 to 2048 on each side, and 0 or 2049 fails. Png(10, 10).substr(0, 32)
    // cuts inside the CRC after the IHDR data. In the frame-header cut, 2+18+69+6 bytes keep only
    // the first byte of the height.
    const TCase cases[] = {
        {"PNG", Png(100, 50), TPictureInfo{TPictureFormat::Png, 100, 50}},
        {"PNG 1 x 2048", Png(1, 2048), TPictureInfo{TPictureFormat::Png, 1, 2048}},
        {"baseline JPEG", Jpeg(0xC0, 100, 50), TPictureInfo{TPictureFormat::Jpeg, 100, 50}},
        {"progressive JPEG", Jpeg(0xC2, 2048, 7), TPictureInfo{TPictureFormat::Jpeg, 2048, 7}},
        {"JPEG with fill bytes", fillBytes, TPictureInfo{TPictureFormat::Jpeg, 3, 4}},
        {"exactly 2 MiB", largest, TPictureInfo{TPictureFormat::Png, 20, 10}},
        {"2 MiB + 1 bytes", tooLarge, std::nullopt},
        {"PNG width 0", Png(0, 10), std::nullopt},
        {"PNG height 2049", Png(10, 2049), std::nullopt},
        {"PNG 30000 x 30000", Png(30000, 30000), std::nullopt},
        {"PNG width over 2^31", Png(0x80000001u, 10), std::nullopt},
        {"JPEG width 2049", Jpeg(0xC0, 2049, 10), std::nullopt},
        {"JPEG height 0 (defined later by DNL)", Jpeg(0xC0, 10, 0), std::nullopt},
        {"truncated IHDR", Png(10, 10).substr(0, 32), std::nullopt},
        {"IHDR of the wrong length", Png(10, 10).replace(8, 4, Be32(12)), std::nullopt},
        {"JPEG segment length past the end", lengthPastEnd, std::nullopt},
        {"JPEG frame header cut short", Jpeg(0xC0, 10, 10).substr(0, 2 + 18 + 69 + 6), std::nullopt},
        {"JPEG scan before any frame header", scanFirst, std::nullopt},
        {"JPEG huffman table is no frame header", Jpeg(0xC4, 10, 10), std::nullopt},
        {"GIF", "GIF89a\x0A\x00\x0A\x00\x80\x00\x00", std::nullopt},
        {"BMP", std::string("BM\x36\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00", 14) + std::string(40, '\0'),
         std::nullopt},
        {"SVG", R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"/>)", std::nullopt},
        {"XPM", "/* XPM */\nstatic char *x[] = {\"1 1 1 1\", \"a c #FF0000\", \"a\"};\n", std::nullopt},
        {"HTML", "<!DOCTYPE html><html><body>Server Error</body></html>", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto info = SniffPicture(c.bytes);
        // ASSERT ends the whole test on a mismatch. Because of that, c.expected is dereferenced
        // only when both sides hold a value.
        ASSERT_EQ(info.has_value(), c.expected.has_value());
        if (!info)
            continue;
        EXPECT_EQ(info->Format, c.expected->Format);
        EXPECT_EQ(info->Width, c.expected->Width);
        EXPECT_EQ(info->Height, c.expected->Height);
    }
}
