#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

// The frame size of a Flash movie, from the head of its file: "FWS" (plain) or "CWS"
// (everything after the 8-byte header deflated with zlib), a version byte, the
// uncompressed file length (u32 LE), then a RECT of the frame in twips (a 5-bit field
// width n, then Xmin, Xmax, Ymin, Ymax as signed n-bit fields, most significant bit
// first). "ZWS" (LZMA) movies and anything else are not read: no size.
struct TSwfFrameSize
{
    std::int32_t WidthTwips = 0;
    std::int32_t HeightTwips = 0;
};

// From the first bytes of a file (the RECT needs at most 25 bytes after the header; for
// "CWS" the deflated stream is inflated only as far as that).
std::optional<TSwfFrameSize> ParseSwfFrameSize(std::span<const std::uint8_t> head);
// Reads only the head of the file.
std::optional<TSwfFrameSize> ReadSwfFrameSize(const std::filesystem::path& file);

// Screen pixels for a length in twips (1/20 point, 1/1440 inch) at the given dots per
// inch, rounded to the nearest pixel (halves away from zero).
std::int32_t TwipsToPixels(std::int32_t twips, int dotsPerInch);
