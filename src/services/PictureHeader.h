#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// Game pictures come from the server and from game packages. Before the user interface
// decodes one, its header is read here: only PNG and JPEG with sides of 1 to 2048 pixels
// and at most 2 MiB reach a decoder, so no other image format and no picture that would
// take a decoder hundreds of megabytes is ever tried.

enum class TPictureFormat : std::uint8_t
{
    Png,
    Jpeg,
};

struct TPictureInfo
{
    TPictureFormat Format = TPictureFormat::Png;
    int Width = 0;
    int Height = 0;
};

inline constexpr std::size_t kMaxPictureBytes = 2u * 1024 * 1024;
inline constexpr int kMaxPictureSide = 2048;

// The format and size of a picture: PNG by its signature and IHDR chunk, JPEG by its SOI
// marker and the segments up to the first frame header (SOFn), every segment length
// checked against the end. nullopt for anything else, a side outside 1..2048 or more than
// kMaxPictureBytes.
std::optional<TPictureInfo> SniffPicture(std::string_view bytes);

// The format's name as image readers know it: "png" or "jpeg".
const char* PictureFormatName(TPictureFormat format);
