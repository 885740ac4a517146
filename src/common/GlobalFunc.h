#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Small text helpers shared by every part of the program. Text is UTF-8; where a helper
// counts characters it counts code points, never bytes.

// The name after the last of \ / : * ? " < > | when at least two characters follow it,
// else "". A text without any of them counts as a whole ("abc" gives "abc").
std::string ExtractNamePart(const std::string& text);

// Hides the middle of an account name: the first two characters, "**", then the text from
// its fifth character on, padded with '*' until longer than three characters.
std::string MaskText(const std::string& text);

// A colour written "#RRGGBB", "$RRGGBB", "0xRRGGBB" or in decimal, made opaque
// (0xFF000000 or-ed in). Text that is no number gives opaque black.
std::uint32_t ParseColor(const std::string& text);

enum TFontStyle : unsigned
{
    kFontBold = 1,
    kFontItalic = 2,
    kFontUnderline = 4,
    kFontStrikeOut = 8,
};
// The letters B, I, U and S anywhere in the text, ignoring case, or-ed together.
unsigned ParseFontStyle(const std::string& text);

// Bytes as upper-case hexadecimal digits, and back (nullopt for odd length or a non-digit;
// both cases of digits are read).
std::string TextToHex(std::string_view bytes);
// The value of one hexadecimal digit of either case, -1 for any other character.
int HexDigit(char c);
std::optional<std::string> HexToText(std::string_view hex);

// CRC-16 with polynomial 0x1021 in reflected form, initial value 0xFFFF, no final XOR.
std::uint16_t Crc16(std::string_view bytes);

// Hexadecimal text whose first two bytes are the CRC-16 of the rest, low byte first.
// Returns the rest when the check holds; "" when it does not or the text is no hex.
std::string DecodeCheckedHex(std::string_view hex);
// The inverse: the check value followed by the bytes, as upper-case hexadecimal digits.
std::string EncodeCheckedHex(std::string_view bytes);

// The pieces between separators; the rest after the last separator is the last piece, also
// when it is empty. An empty text gives no pieces; an empty separator gives the whole text.
std::vector<std::string> SplitText(const std::string& text, const std::string& separator);

// Comma lists (for example adapter addresses "00-11-22-33-44-55,..."). Items are trimmed of
// blanks; empty items are no items.
std::vector<std::string> SplitCommaList(const std::string& list);
// True when an item of a equals (exactly) an item of b.
bool CommaListsShareItem(const std::string& a, const std::string& b);
// True when both lists hold the same items, ignoring order and letter case.
bool CommaListsEqual(const std::string& a, const std::string& b);

// A key shortcut value (virtual-key code in the low byte, 0x2000 Shift, 0x4000 Ctrl,
// 0x8000 Alt) as hot-key modifiers (Alt 1, Ctrl 2, Shift 4) and the key code.
struct THotKey
{
    unsigned Modifiers = 0;
    unsigned VirtualKey = 0;
};
constexpr unsigned kHotKeyAlt = 1;
constexpr unsigned kHotKeyControl = 2;
constexpr unsigned kHotKeyShift = 4;
constexpr unsigned kShortCutShift = 0x2000;
constexpr unsigned kShortCutCtrl = 0x4000;
constexpr unsigned kShortCutAlt = 0x8000;
THotKey ShortCutToHotKey(unsigned shortCut);
unsigned HotKeyToShortCut(const THotKey& hotKey);

// Binary search in a list sorted by compare(item, key) (< 0, 0, > 0). Returns whether the
// key was found and its index: the first equal item, or where the key would be inserted.
template <class TList, class TKey, class TCompare>
std::pair<bool, std::size_t> BinarySearch(const TList& list, const TKey& key, TCompare compare)
{
    std::size_t low = 0;
    std::size_t high = list.size();
    while (low < high)
    {
        const std::size_t mid = low + (high - low) / 2;
        if (compare(list[mid], key) < 0)
            low = mid + 1;
        else
            high = mid;
    }
    return {low < list.size() && compare(list[low], key) == 0, low};
}

// ASCII case folding, as file and key names compare: only A-Z change, so every other
// byte (UTF-8 included) and the length stay as they were.
char LowerAscii(char c);
std::string LowerAscii(std::string text);
bool SameTextAscii(std::string_view a, std::string_view b);
// Blanks, tabs, carriage returns and line feeds removed from both ends.
std::string TrimBlanks(std::string_view text);
