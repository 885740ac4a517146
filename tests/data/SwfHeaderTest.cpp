/*
 * Checks how the stage size is read from SWF movie heads: ParseSwfFrameSize on byte buffers built
 * by Movie, covering plain and zlib-compressed RECTs and the inputs it refuses; ReadSwfFrameSize
 * on a file on disk; and the rounding of TwipsToPixels.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "data/SwfHeader.h"
#include "support/TempFolder.h"

namespace
{
using TBytes = std::vector<std::uint8_t>;

// Puts an eight-byte file header before afterHeader, with the given signature as its first byte,
// so the cases differ only in that byte and in what follows the header.
TBytes Movie(char signature, const TBytes& afterHeader)
{
    TBytes bytes = {static_cast<std::uint8_t>(signature), 'W', 'S', 10, 0x40, 0, 0, 0};
    for (const std::uint8_t byte : afterHeader)
        bytes.push_back(byte);
    return bytes;
}

// The classic 550 x 400 pixel stage: n = 15, Xmax 11000, Ymax 8000 twips.
const TBytes kRect550x400 = {0x78, 0x00, 0x05, 0x5f, 0x00, 0x00, 0x0f, 0xa0, 0x00, 0x00, 0x18, 0x01, 0x00};
// The same RECT, frame rate and count, deflated (zlib).
const TBytes kDeflated550x400 = {0x78, 0x9c, 0xab, 0x60, 0x60, 0x8d, 0x67, 0x60, 0xe0, 0x5f, 0xc0,
                                 0xc0, 0x20, 0xc1, 0xc8, 0x00, 0x00, 0x0e, 0x85, 0x01, 0xa5};
// n = 14: Xmin -200, Xmax 6200, Ymin 100, Ymax 4900 (negative fields are sign-extended).
const TBytes kRectNegativeOrigin = {0x77, 0xe7, 0x0c, 0x1c, 0x00, 0xc8, 0x99, 0x20};
} // namespace

TEST(SwfHeader, FrameSizeFromTheHead)
{
    struct TCase
    {
        const char* name;
        TBytes head;
        std::optional<std::pair<int, int>> twips;
    };
    // Each refused case yields nullopt rather than a partial size; the negative-origin case
    // expects the span Xmax - Xmin, 6200 - (-200) = 6400 wide, and 4900 - 100 = 4800 high.
    const TCase cases[] = {
        {"plain", Movie('F', kRect550x400), std::pair{11000, 8000}},
        {"zlib", Movie('C', kDeflated550x400), std::pair{11000, 8000}},
        {"negative origin", Movie('F', kRectNegativeOrigin), std::pair{6400, 4800}},
        {"LZMA is not read", Movie('Z', kRect550x400), std::nullopt},
        {"not a movie", Movie('G', kRect550x400), std::nullopt},
        {"header only", Movie('F', {}), std::nullopt},
        {"RECT cut short", Movie('F', {0x78, 0x00, 0x05}), std::nullopt},
        {"field width 0", Movie('F', {0x00, 0x00}), std::nullopt},
        {"Xmax below Xmin", Movie('F', {0x12, 0x10}), std::nullopt}, // n = 2: 1, 0, 0, 1
        {"broken deflate stream", Movie('C', {0x78, 0x9c, 0xff, 0xff, 0xff}), std::nullopt},
        {"deflate stream cut short", Movie('C', {0x78, 0x9c, 0xab, 0x60}), std::nullopt},
    };
    for (const TCase& c : cases)
    {
        const auto size = ParseSwfFrameSize(c.head);
        // ASSERT ends the test on a presence mismatch, so the dereferences below run only when
        // both sides hold a size.
        ASSERT_EQ(size.has_value(), c.twips.has_value()) << c.name;
        if (size)
        {
            EXPECT_EQ(size->WidthTwips, c.twips->first) << c.name;
            EXPECT_EQ(size->HeightTwips, c.twips->second) << c.name;
        }
    }
}

TEST(SwfHeader, ReadsTheFileHeadOnly)
{
    TTempFolder folder;
    TBytes movie = Movie('C', kDeflated550x400);
    // Padding to 1 MiB with filler shows that the bytes after the head do not change the result.
    movie.resize(1 << 20, 0xee); // a long movie after its head
    const auto path = folder.Path() / "game.swf";
    folder.Write("game.swf", std::string(movie.begin(), movie.end()));
    const auto size = ReadSwfFrameSize(path);
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->WidthTwips, 11000);
    // A path that does not exist gives nullopt rather than an error.
    EXPECT_FALSE(ReadSwfFrameSize(folder.Path() / "missing.swf").has_value());
}

TEST(SwfHeader, TwipsToPixelsAtTheScreensResolution)
{
    struct TCase
    {
        int twips, dpi, pixels;
    };
    // The expected values fit twips * dpi / 1440 rounded to nearest with halves up: 11000 * 96 /
    // 1440 = 733.3 gives 733, and 45 * 16 / 1440 = 0.5 gives 1.
    const TCase cases[] = {
        {11000, 96, 733},              // 733.3
        {8000, 96, 533},               // 533.3
        {12800, 96, 853},              // 640 px at 72 dpi shows as 853 px at 96
        {11000, 72, 550},              // exact
        {1440, 120, 120}, {45, 16, 1}, // 0.5 rounds up
        {14, 96, 1},                   // 0.93
        {0, 96, 0},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(TwipsToPixels(c.twips, c.dpi), c.pixels) << c.twips << " twips at " << c.dpi;
}
