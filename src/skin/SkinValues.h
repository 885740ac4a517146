#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRect>
#include <QString>

// The text forms of skin attribute values and the checks every skin package passes before
// the manager takes it. Pure functions, so the forms are tested without a package.

// One root attribute of a definition document: the name as written, the value decoded.
struct TKeyValue
{
    std::string Name;
    QString Value;
};

// Anchor bits of the "Anchors" form.
enum TSkinAnchor : int
{
    akLeft = 1,
    akTop = 2,
    akRight = 4,
    akBottom = 8,
};

namespace SkinValue
{
// A decimal integer (optional sign); nothing for absent, empty or malformed text.
std::optional<int> Integer(const char* text);
// Non-zero integer = true.
std::optional<bool> Boolean(const char* text);
// An ARGB colour written as a signed or unsigned 32-bit decimal integer.
std::optional<std::uint32_t> Colour(const char* text);
// "x,y,width,height": exactly four integers.
std::optional<QRect> Rectangle(const char* text);
// Integers separated by ","; at most maxCount; nothing when one of them is malformed.
std::optional<std::vector<int>> IntegerList(const char* text, std::size_t maxCount);
// The words left, top, right, bottom anywhere in the text, ignoring case.
std::optional<int> Anchors(const char* text);

QColor ToQColor(std::uint32_t argb);
} // namespace SkinValue

// The header of a definition document: its root attributes and its SkinID.
struct TSkinHeader
{
    std::vector<TKeyValue> Attributes;
    int SkinID = 0;
};

// Only this much of a definition document is read to find the root's start tag.
constexpr std::size_t kSkinHeaderBytes = 2048;

// Finds "<skin" (ignoring case) in the first kSkinHeaderBytes bytes, takes the start tag up
// to the next ">" and parses it alone: version "1" and a non-zero SkinID are required.
// Returns the reason in error when the header does not pass.
std::optional<TSkinHeader> CheckSkinHeader(std::string_view document, std::string* error = nullptr);

// The colour map: the hue of mapColour, the saturation blended towards mapColour's by
// weight (pictures 1, colours 0.5), lightness and alpha kept.
QColor MapSkinColour(const QColor& colour, const QColor& mapColour, double weight);
QImage MapSkinPicture(const QImage& picture, const QColor& mapColour);

// The families the skins name (Chinese system fonts of their home platform and two Latin
// ones) all become the one CJK family installed here; points become pixels at 96 per inch
// whatever the screen says, so a skin's text fits the pictures drawn for it.
QString MapSkinFontFamily(const QString& family);
int SkinPointsToPixels(int points);
QFont SkinFont(const QString& family, int points);
