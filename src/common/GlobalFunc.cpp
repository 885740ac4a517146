/*
 * Implements the text helpers declared in GlobalFunc.h: number and colour parsing, hexadecimal and
 * checked-hex coding, splitting and comparing comma lists, shortcut conversion and ASCII case
 * folding. Each function works only on its arguments and keeps no state. Several build on one
 * another: HexDigit serves ReadWhole, ParseColor and HexToText; EncodeCheckedHex and
 * DecodeCheckedHex pair Crc16 with the hex conversions; the comma-list helpers rest on SplitText,
 * TrimBlanks and LowerAscii.
 */
#include "common/GlobalFunc.h"

#include <algorithm>
#include <cctype>

#include "common/TextEncoding.h"

namespace
{
// Reads an unsigned number of the given base that fills the whole text.
std::optional<unsigned long long> ReadWhole(const std::string& text, int base)
{
    // Empty text is no number, and more than 20 characters is refused before any digit is read.
    if (text.empty() || text.size() > 20)
        return std::nullopt;
    unsigned long long value = 0;
    for (char c : text)
    {
        const int digit = HexDigit(c);
        // HexDigit accepts 0-9 and A-F of either case, so a digit at or above the base, such as
        // 'A' in base 10, ends the read with nullopt.
        if (digit < 0 || digit >= base)
            return std::nullopt;
        // Example: "1F" in base 16 gives 1, then 1*16+15 = 31.
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    }
    return value;
}
} // namespace

std::string ExtractNamePart(const std::string& text)
{
    // Example: "C:\games\ab" gives "ab"; "dir/x" gives "" because only one character follows the
    // slash.
    const std::size_t last = text.find_last_of("\\/:*?\"<>|");
    const std::string rest = last == std::string::npos ? text : text.substr(last + 1);
    // Counting code points makes a single character of several UTF-8 bytes count as one, so it
    // still gives "".
    return Utf8ToCodePoints(rest).size() >= 2 ? rest : std::string();
}

std::string MaskText(const std::string& text)
{
    // Works on code points so a multi-byte character is never cut. Example: "abcdef" gives
    // "ab**ef", "abcde" gives "ab**e", and "abcd" gives "ab**".
    const std::u32string chars = Utf8ToCodePoints(text);
    std::u32string masked = chars.substr(0, 2) + U"**";
    if (chars.size() > 4)
        masked += chars.substr(4);
    // The padding acts only on texts shorter than two characters: "" gives "****" and "a" gives
    // "a***".
    while (masked.size() <= 3)
        masked += U'*';
    return CodePointsToUtf8(masked);
}

std::uint32_t ParseColor(const std::string& text)
{
    constexpr std::uint32_t kOpaque = 0xFF000000u;
    std::optional<unsigned long long> value;
    // Both hex forms allow at most eight digits after the prefix: "#FF8000" reads 0xFF8000 and the
    // result is 0xFFFF8000.
    if (!text.empty() && (text[0] == '#' || text[0] == '$'))
        value = text.size() <= 9 ? ReadWhole(text.substr(1), 16) : std::nullopt;
    else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        value = text.size() <= 10 ? ReadWhole(text.substr(2), 16) : std::nullopt;
    else
    {
        // Decimal within the range of a signed 32-bit number; negative values keep their
        // two's-complement bits.
        const bool negative = !text.empty() && text[0] == '-';
        const bool sign = !text.empty() && (text[0] == '-' || text[0] == '+');
        value = ReadWhole(text.substr(sign ? 1 : 0), 10);
        // The bound allows -2147483648 but not +2147483648; "-1" becomes 0xFFFFFFFF through the
        // negation below, and an out-of-range value falls back to 0.
        if (value && *value > (negative ? 2147483648ull : 2147483647ull))
            value.reset();
        if (value && negative)
            value = static_cast<std::uint32_t>(-static_cast<long long>(*value));
    }
    // Any failed read leaves value empty, so the result is 0xFF000000; an alpha byte given in the
    // text is overridden by the or.
    return kOpaque | static_cast<std::uint32_t>(value.value_or(0));
}

unsigned ParseFontStyle(const std::string& text)
{
    unsigned style = 0;
    for (char c : text)
    {
        // toupper gets the byte as unsigned char because a negative char, such as a UTF-8 byte, is
        // undefined for it; other characters are ignored and repeated letters change nothing.
        switch (std::toupper(static_cast<unsigned char>(c)))
        {
        case 'B': style |= kFontBold; break;
        case 'I': style |= kFontItalic; break;
        case 'U': style |= kFontUnderline; break;
        case 'S': style |= kFontStrikeOut; break;
        default: break;
        }
    }
    return style;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string TextToHex(std::string_view bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char b : bytes)
    {
        // Example: byte 0x3A gives '3' from the high four bits and 'A' from the low four.
        hex += kDigits[b >> 4];
        hex += kDigits[b & 0x0F];
    }
    return hex;
}

std::optional<std::string> HexToText(std::string_view hex)
{
    // Odd length is refused before any byte is built; empty hex gives an empty, present result.
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2)
    {
        const int high = HexDigit(hex[i]);
        const int low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // Example: the digits '3' and 'a' give 3<<4 | 10 = 0x3A.
        bytes += static_cast<char>(high << 4 | low);
    }
    return bytes;
}

std::uint16_t Crc16(std::string_view bytes)
{
    // The empty text returns this initial 0xFFFF unchanged.
    std::uint16_t crc = 0xFFFF;
    for (unsigned char b : bytes)
    {
        // Each byte enters at the low end and its bits shift out to the right, least significant
        // first.
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0x8408) : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

std::string DecodeCheckedHex(std::string_view hex)
{
    const auto bytes = HexToText(hex);
    if (!bytes || bytes->size() < 2)
        return {};
    // The check is read low byte first, the order in which EncodeCheckedHex writes it.
    const auto check = static_cast<std::uint16_t>(static_cast<unsigned char>((*bytes)[0]) |
                                                  static_cast<unsigned char>((*bytes)[1]) << 8);
    std::string rest = bytes->substr(2);
    // An empty payload encodes as "FFFF" and decodes to "", the same result as a failed check.
    return Crc16(rest) == check ? rest : std::string();
}

std::string EncodeCheckedHex(std::string_view bytes)
{
    const std::uint16_t check = Crc16(bytes);
    std::string form;
    form += static_cast<char>(check & 0xFF);
    form += static_cast<char>(check >> 8);
    form.append(bytes);
    return TextToHex(form);
}

std::vector<std::string> SplitText(const std::string& text, const std::string& separator)
{
    std::vector<std::string> pieces;
    if (text.empty())
        return pieces;
    if (separator.empty())
        return {text};
    std::size_t start = 0;
    // The search resumes past the whole separator, so "a::b" split at "::" gives "a" and "b";
    // adjacent separators give empty pieces, as ",a," split at "," gives "", "a" and "".
    for (std::size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + separator.size())
        pieces.push_back(text.substr(start, at - start));
    pieces.push_back(text.substr(start));
    return pieces;
}

std::vector<std::string> SplitCommaList(const std::string& list)
{
    std::vector<std::string> items;
    for (const std::string& piece : SplitText(list, ","))
    {
        // Blank-only items, such as the middle one in "a, ,b", drop out here.
        std::string item = TrimBlanks(piece);
        if (!item.empty())
            items.push_back(std::move(item));
    }
    return items;
}

bool CommaListsShareItem(const std::string& a, const std::string& b)
{
    const auto left = SplitCommaList(a);
    const auto right = SplitCommaList(b);
    // Items compare byte for byte, so "AA" and "aa" differ; an empty list on either side gives
    // false.
    return std::any_of(left.begin(), left.end(),
                       [&](const std::string& item)
                       { return std::find(right.begin(), right.end(), item) != right.end(); });
}

bool CommaListsEqual(const std::string& a, const std::string& b)
{
    auto normal = [](const std::string& list)
    {
        auto items = SplitCommaList(list);
        for (auto& item : items)
            item = LowerAscii(std::move(item));
        // Sorting makes order irrelevant but keeps duplicates, so "a,a" does not equal "a".
        std::sort(items.begin(), items.end());
        return items;
    };
    return normal(a) == normal(b);
}

THotKey ShortCutToHotKey(unsigned shortCut)
{
    THotKey hotKey;
    // Only the low byte is the key and only the three modifier bits are read; every other bit is
    // dropped. Example: 0x4041 gives Modifiers 2 and VirtualKey 0x41.
    hotKey.VirtualKey = shortCut & 0xFF;
    if (shortCut & kShortCutAlt)
        hotKey.Modifiers |= kHotKeyAlt;
    if (shortCut & kShortCutCtrl)
        hotKey.Modifiers |= kHotKeyControl;
    if (shortCut & kShortCutShift)
        hotKey.Modifiers |= kHotKeyShift;
    return hotKey;
}

unsigned HotKeyToShortCut(const THotKey& hotKey)
{
    // Mirrors ShortCutToHotKey, so a round trip keeps the key code and the three modifiers; any
    // other modifier bit is lost.
    unsigned shortCut = hotKey.VirtualKey & 0xFF;
    if (hotKey.Modifiers & kHotKeyAlt)
        shortCut |= kShortCutAlt;
    if (hotKey.Modifiers & kHotKeyControl)
        shortCut |= kShortCutCtrl;
    if (hotKey.Modifiers & kHotKeyShift)
        shortCut |= kShortCutShift;
    return shortCut;
}

char LowerAscii(char c)
{
    // A fixed byte range rather than std::tolower, so the locale never changes the result and
    // bytes of UTF-8 sequences pass through.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerAscii(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](char c) { return LowerAscii(c); });
    return text;
}

bool SameTextAscii(std::string_view a, std::string_view b)
{
    // Sizes are compared first, so texts of different byte length never match.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

std::string TrimBlanks(std::string_view text)
{
    // An empty or all-blank text has no first non-blank character and gives "".
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}
