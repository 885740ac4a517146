/*
 * Converts text between UTF-8 and other encodings through iconv, and checks or splits UTF-8 by
 * hand. ConvertText is the single iconv path that the four named wrappers call; it grows its
 * output buffer on demand and gives nullopt on any conversion error. SequenceLength decodes one
 * UTF-8 sequence and serves both IsValidUtf8 and Utf8ToCodePoints, while AppendUtf8 encodes one
 * code point for CodePointsToUtf8 and turns the escape range back into raw bytes, so splitting and
 * joining give back the input.
 */
#include "common/TextEncoding.h"

#include <cerrno>

#include <iconv.h>

namespace
{
// Bytes that are not part of a well-formed UTF-8 sequence are carried as U+DC80..U+DCFF
// (a lone low surrogate never appears in well-formed text), so a round trip through code
// points gives back the original bytes.
constexpr char32_t kEscapeBase = 0xDC00;

// Length of the well-formed UTF-8 sequence at text[pos], or 0 when it is malformed.
std::size_t SequenceLength(std::string_view text, std::size_t pos, char32_t& value)
{
    // Offsets are relative to pos; byte(i) for i >= 1 is only read after the bounds check below,
    // so a sequence cut off at the end is never read past.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t min = 0;
    if (lead < 0x80)
    {
        value = lead;
        return 1;
    }
    if ((lead & 0xE0) == 0xC0)
    {
        length = 2;
        value = lead & 0x1F;
        min = 0x80;
    }
    else if ((lead & 0xF0) == 0xE0)
    {
        length = 3;
        value = lead & 0x0F;
        min = 0x800;
    }
    else if ((lead & 0xF8) == 0xF0)
    {
        length = 4;
        value = lead & 0x07;
        min = 0x10000;
    }
    else
        return 0;
    // A lead byte whose sequence would run past the end counts as malformed, so a truncated
    // character at the end of text fails.
    if (pos + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i)
    {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (byte(i) & 0x3F);
    }
    // Rejects overlong forms, surrogates and values past U+10FFFF: C0 80 decodes to 0, below the
    // minimum 0x80, and ED A0 80 decodes to 0xD800, a surrogate.
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return length;
}

void AppendUtf8(std::string& out, char32_t c)
{
    // Checked before the ordinary ranges: only U+DC80..U+DCFF become single raw bytes (U+DCFF
    // gives byte 0xFF), while U+DC00..U+DC7F fall through to the three-byte form.
    if (c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF)
        out += static_cast<char>(c - kEscapeBase);
    else if (c < 0x80)
        out += static_cast<char>(c);
    else if (c < 0x800)
    {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    else if (c < 0x10000)
    {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    else
    {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}
} // namespace

std::optional<std::string> ConvertText(std::string_view text, const char* from, const char* to)
{
    iconv_t cd = ::iconv_open(to, from);
    // iconv_open reports an unknown name or an unsupported pair of encodings by returning
    // (iconv_t)-1.
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::string out;
    // Starts at twice the input plus 16 bytes, e.g. 36 bytes for 10 input bytes; E2BIG doubles it
    // as often as needed.
    out.resize(text.size() * 2 + 16);
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    std::size_t used = 0;
    bool ok = true;
    // The final call with no input flushes any shift state of the target.
    for (bool flushing = false;;)
    {
        // dst is recomputed on each pass because resizing may move the buffer; the bytes already
        // written stay in place.
        char* dst = out.data() + used;
        std::size_t dstLeft = out.size() - used;
        const std::size_t result =
            flushing ? ::iconv(cd, nullptr, nullptr, &dst, &dstLeft) : ::iconv(cd, &in, &inLeft, &dst, &dstLeft);
        used = out.size() - dstLeft;
        if (result != static_cast<std::size_t>(-1))
        {
            if (flushing)
                break;
            flushing = true;
            continue;
        }
        // iconv has advanced in and inLeft past what it converted, so after growing the buffer the
        // loop resumes where it stopped; this also covers a flush that runs out of room.
        if (errno == E2BIG)
        {
            out.resize(out.size() * 2);
            continue;
        }
        ok = false; // EILSEQ or EINVAL: invalid or incomplete input, or no mapping
        break;
    }
    ::iconv_close(cd);
    if (!ok)
        return std::nullopt;
    // Trims the unused tail of the grown buffer.
    out.resize(used);
    return out;
}

std::optional<std::string> Utf8ToGbk(std::string_view utf8)
{
    return ConvertText(utf8, "UTF-8", "GBK");
}

std::optional<std::string> GbkToUtf8(std::string_view gbk)
{
    return ConvertText(gbk, "GBK", "UTF-8");
}

std::optional<std::string> Utf8ToUtf16Le(std::string_view utf8)
{
    return ConvertText(utf8, "UTF-8", "UTF-16LE");
}

std::optional<std::string> Utf16LeToUtf8(std::string_view utf16le)
{
    // An odd byte count cannot be whole UTF-16 code units, so it fails before iconv is asked.
    if (utf16le.size() % 2 != 0)
        return std::nullopt;
    return ConvertText(utf16le, "UTF-16LE", "UTF-8");
}

bool IsValidUtf8(std::string_view text)
{
    for (std::size_t pos = 0; pos < text.size();)
    {
        char32_t value = 0;
        const std::size_t length = SequenceLength(text, pos, value);
        if (length == 0)
            return false;
        pos += length;
    }
    return true;
}

std::u32string Utf8ToCodePoints(std::string_view utf8)
{
    std::u32string out;
    for (std::size_t pos = 0; pos < utf8.size();)
    {
        char32_t value = 0;
        const std::size_t length = SequenceLength(utf8, pos, value);
        if (length == 0)
        {
            // A malformed byte becomes one escape value, e.g. a lone 0x80 gives U+DC80, and
            // scanning resumes at the next byte.
            out += kEscapeBase + static_cast<unsigned char>(utf8[pos]);
            ++pos;
            continue;
        }
        out += value;
        pos += length;
    }
    return out;
}

std::string CodePointsToUtf8(std::u32string_view codePoints)
{
    std::string out;
    for (char32_t c : codePoints)
        AppendUtf8(out, c);
    return out;
}
