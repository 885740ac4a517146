/*
 * Turns the text of skin attribute values into integers, colours, rectangles, lists and anchor
 * bits, checks a definition document's root start tag before a package is taken, and maps colours,
 * pictures and fonts for display. Every value reader goes through Integer, which goes through the
 * local Int64, so all of them share the same trimming, sign and range rules. On bad text they give
 * nothing rather than a partial value. The header check scans the opening bytes as lower-case
 * text, then hands the isolated start tag to pugixml.
 */
#include "skin/SkinValues.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include <pugixml.hpp>

namespace
{
std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// Accepts one leading '+', which std::from_chars rejects by itself, and requires the whole trimmed
// text to be consumed: " 42 " gives 42, while "42x", "" and values beyond 64 bits give nothing.
std::optional<std::int64_t> Int64(std::string_view text)
{
    text = Trimmed(text);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Empty pieces are kept: "1,,2" gives three parts with an empty middle one, and "" gives a single
// empty part, so callers reject an empty field through Integer.
std::vector<std::string_view> Split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true)
    {
        const std::size_t next = text.find(separator, start);
        parts.push_back(text.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start));
        if (next == std::string_view::npos)
            return parts;
        start = next + 1;
    }
}

std::string Lower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// A name ends at '>', '/' or whitespace, so "<skin>" and "<skin version=...>" match while a longer
// tag name such as "<skinx" does not.
bool IsNameEnd(char c)
{
    return c == '>' || c == '/' || std::isspace(static_cast<unsigned char>(c));
}

void SetError(std::string* error, std::string text)
{
    if (error)
        *error = std::move(text);
}
} // namespace

namespace SkinValue
{
std::optional<int> Integer(const char* text)
{
    if (!text)
        return std::nullopt;
    const auto value = Int64(text);
    // The 64-bit parse comes first, so "2147483648" is refused instead of wrapping to a negative
    // int.
    if (!value || *value < INT32_MIN || *value > INT32_MAX)
        return std::nullopt;
    return static_cast<int>(*value);
}

std::optional<bool> Boolean(const char* text)
{
    const auto value = Integer(text);
    if (!value)
        return std::nullopt;
    // "0" is false, "2" and "-1" are true; "true" is not an integer and gives nothing.
    return *value != 0;
}

std::optional<std::uint32_t> Colour(const char* text)
{
    if (!text)
        return std::nullopt;
    // Skins write colours as the signed integer their editor shows (-16777216 is opaque
    // black) or as the unsigned one (4278190080): both name the same 32 bits.
    const auto value = Int64(text);
    // The span from INT32_MIN to UINT32_MAX covers both spellings; 4294967296 lies above it and is
    // refused.
    if (!value || *value < INT32_MIN || *value > static_cast<std::int64_t>(UINT32_MAX))
        return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

std::optional<QRect> Rectangle(const char* text)
{
    if (!text)
        return std::nullopt;
    // "1, 2, 30, 40" passes because Integer trims each part; "1,2,3" or "1,2,3,4," has a part
    // count other than four and gives nothing.
    const auto parts = Split(text, ',');
    if (parts.size() != 4)
        return std::nullopt;
    int values[4] = {};
    for (std::size_t i = 0; i < 4; ++i)
    {
        const auto value = Integer(std::string(parts[i]).c_str());
        if (!value)
            return std::nullopt;
        values[i] = *value;
    }
    return QRect(values[0], values[1], values[2], values[3]);
}

std::optional<std::vector<int>> IntegerList(const char* text, std::size_t maxCount)
{
    if (!text)
        return std::nullopt;
    std::vector<int> values;
    // Parts after the first maxCount are never read, so "1,2,x" with maxCount 2 gives {1,2}; empty
    // text gives nothing because its one empty part is malformed, and maxCount 0 gives an empty
    // list for any non-null text.
    for (const std::string_view part : Split(text, ','))
    {
        if (values.size() == maxCount)
            break;
        const auto value = Integer(std::string(part).c_str());
        if (!value)
            return std::nullopt;
        values.push_back(*value);
    }
    return values;
}

std::optional<int> Anchors(const char* text)
{
    if (!text)
        return std::nullopt;
    // A plain substring search: "TopLeft" gives akLeft|akTop = 3, and text holding none of the
    // words gives 0 rather than nothing.
    const std::string lower = Lower(text);
    int anchors = 0;
    const std::pair<const char*, int> words[] = {
        {"left", akLeft}, {"top", akTop}, {"right", akRight}, {"bottom", akBottom}};
    for (const auto& [word, bit] : words)
        if (lower.find(word) != std::string::npos)
            anchors |= bit;
    return anchors;
}

QColor ToQColor(std::uint32_t argb)
{
    return QColor::fromRgba(argb);
}
} // namespace SkinValue

std::optional<TSkinHeader> CheckSkinHeader(std::string_view document, std::string* error)
{
    // lower has head's length, so positions found in it index head directly; the tag is copied
    // from head, keeping attribute names in their own case for the exact "version" and "SkinID"
    // comparisons.
    const std::string_view head = document.substr(0, kSkinHeaderBytes);
    const std::string lower = Lower(head);
    // The first "<skin" that is a tag of its own, outside comments.
    std::size_t start = 0;
    std::size_t tag = std::string::npos;
    while (start < lower.size())
    {
        const std::size_t open = lower.find('<', start);
        if (open == std::string::npos)
            break;
        // A comment that does not close within the head ends the search, so a "<skin" inside it is
        // never taken.
        if (lower.compare(open, 4, "<!--") == 0)
        {
            const std::size_t close = lower.find("-->", open + 4);
            if (close == std::string::npos)
                break;
            start = close + 3;
            continue;
        }
        // The character after "<skin" must lie inside the head; a tag cut off right after its name
        // is not matched.
        if (lower.compare(open, 5, "<skin") == 0 && open + 5 < lower.size() && IsNameEnd(lower[open + 5]))
        {
            tag = open;
            break;
        }
        start = open + 1;
    }
    if (tag == std::string::npos)
    {
        SetError(error, "no <skin> start tag in the first 2048 bytes");
        return std::nullopt;
    }
    const std::size_t end = head.find('>', tag);
    if (end == std::string::npos)
    {
        SetError(error, "the <skin> start tag does not end within the first 2048 bytes");
        return std::nullopt;
    }
    // The start tag alone, parsed as an empty element.
    std::string startTag(head.substr(tag, end - tag));
    // A self-closing tag already ends in '/' and only gets '>'; any other gets "/>", so pugixml
    // parses the lone tag without the real end tag or children.
    if (startTag.back() != '/')
        startTag += '/';
    startTag += '>';
    pugi::xml_document parsed;
    if (!parsed.load_buffer(startTag.data(), startTag.size(), pugi::parse_default, pugi::encoding_utf8))
    {
        SetError(error, "the <skin> start tag does not parse");
        return std::nullopt;
    }
    TSkinHeader header;
    const char* version = nullptr;
    const char* skinId = nullptr;
    for (const pugi::xml_attribute attribute : parsed.first_child().attributes())
    {
        header.Attributes.push_back({attribute.name(), QString::fromUtf8(attribute.value())});
        if (std::string_view(attribute.name()) == "version")
            version = attribute.value();
        else if (std::string_view(attribute.name()) == "SkinID")
            skinId = attribute.value();
    }
    // Compared as exact text, so "1.0" or " 1" fail, whereas SkinID goes through Integer and may
    // carry spaces or a '+'.
    if (!version || std::string_view(version) != "1")
    {
        SetError(error, "version is not 1");
        return std::nullopt;
    }
    const auto id = SkinValue::Integer(skinId);
    // A missing SkinID reaches Integer as null and fails the same way as "0".
    if (!id || *id == 0)
    {
        SetError(error, "SkinID is missing or 0");
        return std::nullopt;
    }
    header.SkinID = *id;
    return header;
}

QColor MapSkinColour(const QColor& colour, const QColor& mapColour, double weight)
{
    const QColor source = colour.toHsl();
    const QColor map = mapColour.toHsl();
    // An achromatic map colour has no hue of its own: keep the source's.
    const int hue = map.hslHue() < 0 ? source.hslHue() : map.hslHue();
    // A linear blend: source saturation 0.2, map 0.8 and weight 0.5 give 0.5; weight 1 takes the
    // map's saturation outright.
    const double saturation = source.hslSaturationF() * (1.0 - weight) + map.hslSaturationF() * weight;
    // When both colours are achromatic the hue stays negative and -1.0 keeps the result
    // achromatic.
    QColor mapped = QColor::fromHslF(hue < 0 ? -1.0 : hue / 360.0, std::clamp(saturation, 0.0, 1.0),
                                     source.lightnessF(), source.alphaF());
    return mapped.toRgb();
}

QImage MapSkinPicture(const QImage& picture, const QColor& mapColour)
{
    // The conversion gives 32-bit pixels, so each scan line can be walked as QRgb values; at
    // weight 1 only each pixel's lightness and alpha survive from the picture.
    QImage mapped = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < mapped.height(); ++y)
    {
        auto* line = reinterpret_cast<QRgb*>(mapped.scanLine(y));
        for (int x = 0; x < mapped.width(); ++x)
            line[x] = MapSkinColour(QColor::fromRgba(line[x]), mapColour, 1.0).rgba();
    }
    return mapped;
}

QString MapSkinFontFamily(const QString& family)
{
    static const QStringList mapped = {QStringLiteral("宋体"),
                                       QStringLiteral("新宋体"),
                                       QStringLiteral("SimSun"),
                                       QStringLiteral("微软雅黑"),
                                       QStringLiteral("Microsoft YaHei"),
                                       QStringLiteral("黑体"),
                                       QStringLiteral("Tahoma"),
                                       QStringLiteral("Arial")};
    // Names are compared ignoring case, and an empty family gets the replacement too.
    if (family.isEmpty() || mapped.contains(family, Qt::CaseInsensitive))
        return QStringLiteral("Noto Sans CJK SC");
    return family;
}

int SkinPointsToPixels(int points)
{
    // 9 points give 12 pixels; 10 points give 13.33, rounded to 13.
    return static_cast<int>(std::lround(points * 96.0 / 72.0));
}

QFont SkinFont(const QString& family, int points)
{
    QFont font(MapSkinFontFamily(family));
    // A pixel size, unlike a point size, does not scale with the screen's resolution.
    font.setPixelSize(SkinPointsToPixels(points));
    return font;
}
