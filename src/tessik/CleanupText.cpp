/*
 * Converts UTF-8 text into the fixed UTF-16 buffer of a progress record. NextCodePoint decodes one
 * code point at a time and MakeCleanupProgress re-encodes it, stopping before the first code point
 * whose units would not fit beside the terminating NUL.
 */
#include "tessik/CleanupText.h"

namespace
{
// The next code point of UTF-8 text at pos (advanced); U+FFFD for a malformed sequence.
char32_t NextCodePoint(std::string_view text, std::size_t& pos)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    int extra = 0;
    char32_t cp = 0;
    if (lead < 0x80)
    {
        ++pos;
        return lead;
    }
    if ((lead & 0xE0) == 0xC0)
        extra = 1, cp = lead & 0x1F;
    else if ((lead & 0xF0) == 0xE0)
        extra = 2, cp = lead & 0x0F;
    else if ((lead & 0xF8) == 0xF0)
        extra = 3, cp = lead & 0x07;
    else
    {
        ++pos;
        return 0xFFFD;
    }
    for (int i = 1; i <= extra; ++i)
    {
        // A sequence cut short or broken by a non-continuation byte gives U+FFFD and moves pos by
        // one byte only, so the following bytes are decoded again on their own.
        if (pos + i >= text.size() || (byte(pos + i) & 0xC0) != 0x80)
        {
            ++pos;
            return 0xFFFD;
        }
        cp = (cp << 6) | (byte(pos + i) & 0x3F);
    }
    const char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    pos += extra + 1;
    // Rejects overlong forms (C0 80 decodes to 0, below the two-byte minimum 0x80), values above
    // U+10FFFF and surrogates; pos already skips the whole sequence.
    if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0xFFFD;
    return cp;
}
} // namespace

TCleanupProgress MakeCleanupProgress(std::int32_t state, std::string_view utf8Text)
{
    TCleanupProgress record;
    record.State = state;
    record.Extra = -1;
    // One unit stays free for the NUL written after the loop.
    constexpr std::size_t kLimit = kCleanTextUnits - 1;
    std::size_t units = 0;
    std::size_t pos = 0;
    while (pos < utf8Text.size())
    {
        const char32_t cp = NextCodePoint(utf8Text, pos);
        if (cp >= 0x10000)
        {
            if (units + 2 > kLimit)
                break;
            // U+1F600 gives v = 0xF600, so the pair is 0xD83D then 0xDE00.
            const char32_t v = cp - 0x10000;
            record.Text[units++] = static_cast<char16_t>(0xD800 + (v >> 10));
            record.Text[units++] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        }
        else
        {
            if (units + 1 > kLimit)
                break;
            record.Text[units++] = static_cast<char16_t>(cp);
        }
    }
    record.Text[units] = u'\0';
    return record;
}
