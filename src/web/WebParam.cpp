/*
 * Reads a page's Param text into a JSON object and gives typed access to its members. Parse bounds
 * the text by UTF-16 length and tries strict JSON first. Only if that fails does it rewrite
 * single-quoted strings and bare member names into strict JSON and try again, noting which form
 * succeeded. Both tries pass a depth scan before the nlohmann reader runs. Lookups do not throw: a
 * missing or mistyped member reads as empty text or 0, and IntOutOfRange tells an overlong integer
 * apart from a missing one.
 */
#include "web/WebParam.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
bool IsNameStart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$';
}

bool IsNameChar(char c)
{
    return IsNameStart(c) || (c >= '0' && c <= '9');
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Whether strict JSON text nests no deeper than kMaxParamDepth; checked before the reader
// runs, so that no text can drive it into deep recursion.
bool DepthWithinLimit(std::string_view text)
{
    int depth = 0;
    bool inString = false;
    // Brackets inside strings are skipped by tracking quotes and backslash escapes, and a surplus
    // closing bracket never takes depth below zero. The scan only bounds nesting; malformed text
    // is left to the reader.
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (inString)
        {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '{' || c == '[')
        {
            if (++depth > kMaxParamDepth)
                return false;
        }
        else if ((c == '}' || c == ']') && depth > 0)
            --depth;
    }
    return true;
}

std::optional<nlohmann::json> ParseObject(std::string_view text)
{
    if (!DepthWithinLimit(text))
        return std::nullopt;
    // With exceptions turned off, invalid text yields a discarded value, which fails the object
    // test below like any non-object.
    nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (!value.is_object())
        return std::nullopt;
    return value;
}

enum class TIntRead
{
    kMissing,
    kValue,
    kOutOfRange,
};

TIntRead ReadInt(const nlohmann::json* value, std::int64_t& out)
{
    if (!value)
        return TIntRead::kMissing;
    // Unsigned values are excluded here because the reader stores non-negative integers as
    // unsigned; the next branch handles them.
    if (value->is_number_integer() && !value->is_number_unsigned())
    {
        out = value->get<std::int64_t>();
        return TIntRead::kValue;
    }
    if (value->is_number_unsigned())
    {
        const auto number = value->get<std::uint64_t>();
        // For example, 9223372036854775808 fits in uint64 but not in int64, so it is out of range.
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return TIntRead::kOutOfRange;
        out = static_cast<std::int64_t>(number);
        return TIntRead::kValue;
    }
    if (value->is_number_float())
    {
        // An integer too long for the reader's integers arrives as a float.
        const double number = value->get<double>();
        const bool integral = std::isfinite(number) && std::trunc(number) == number;
        // Only an integral float of magnitude 2^63 or more is out of range; fractions and smaller
        // floats such as 5.0 read as missing.
        return integral && std::fabs(number) >= 9223372036854775808.0 ? TIntRead::kOutOfRange : TIntRead::kMissing;
    }
    if (value->is_string())
    {
        const auto& text = value->get_ref<const std::string&>();
        // digits is the index where the digits start: 1 after a leading minus. So "-" alone, "+5",
        // " 5" and "" all read as missing.
        const std::size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
        if (text.size() == digits)
            return TIntRead::kMissing;
        for (std::size_t i = digits; i < text.size(); ++i)
            if (text[i] < '0' || text[i] > '9')
                return TIntRead::kMissing;
        std::int64_t number = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        // A run of digits too long for int64 counts as out of range rather than missing, so the
        // login reader can refuse it.
        if (error == std::errc::result_out_of_range)
            return TIntRead::kOutOfRange;
        if (error != std::errc() || end != text.data() + text.size())
            return TIntRead::kMissing;
        out = number;
        return TIntRead::kValue;
    }
    return TIntRead::kMissing;
}
} // namespace

std::size_t Utf16Length(std::string_view utf8)
{
    std::size_t units = 0;
    for (const char c : utf8)
    {
        const auto byte = static_cast<unsigned char>(c);
        // Each byte that is not a continuation byte starts a character and counts one unit, and a
        // four-byte lead adds a second. For example, "é" (two bytes) counts 1 and a four-byte
        // emoji counts 2.
        if ((byte & 0xC0) != 0x80)
            ++units;
        if (byte >= 0xF0) // four bytes: a surrogate pair
            ++units;
    }
    return units;
}

std::optional<std::string> RewriteLenientJson(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 16);
    // The open containers, and whether a member name may come next.
    std::vector<char> open;
    bool nameNext = false;
    std::size_t i = 0;
    while (i < text.size())
    {
        const char c = text[i];
        if (IsBlank(c))
        {
            out += c;
            ++i;
            continue;
        }
        if (c == '"')
        {
            const std::size_t start = i++;
            // Double-quoted strings are copied unchanged, stepping over each escaped character; an
            // unterminated one makes the whole text unusable.
            while (i < text.size() && text[i] != '"')
                i += text[i] == '\\' ? 2 : 1;
            if (i >= text.size())
                return std::nullopt;
            out.append(text.substr(start, ++i - start));
            nameNext = false;
            continue;
        }
        if (c == '\'')
        {
            out += '"';
            ++i;
            for (;;)
            {
                if (i >= text.size())
                    return std::nullopt;
                const char s = text[i++];
                if (s == '\'')
                    break;
                if (s == '\\')
                {
                    if (i >= text.size())
                        return std::nullopt;
                    const char escaped = text[i++];
                    // \' becomes a plain quote, since strict JSON has no such escape. Other
                    // escapes are kept, and a bare double quote is escaped, so 'a\'b"c' becomes
                    // "a'b\"c".
                    if (escaped != '\'')
                        out += '\\';
                    out += escaped;
                }
                else if (s == '"')
                    out += "\\\"";
                else
                    out += s;
            }
            out += '"';
            nameNext = false;
            continue;
        }
        if (IsNameStart(c))
        {
            const std::size_t start = i;
            while (i < text.size() && IsNameChar(text[i]))
                ++i;
            const std::string_view word = text.substr(start, i - start);
            std::size_t next = i;
            while (next < text.size() && IsBlank(text[next]))
                ++next;
            // A bare word is quoted only where a name may come and a colon follows, so true, false
            // and null as values pass unchanged. For example, {a:1, b:true} becomes {"a":1,
            // "b":true}.
            if (nameNext && next < text.size() && text[next] == ':')
            {
                out += '"';
                out.append(word);
                out += '"';
            }
            else
                out.append(word);
            nameNext = false;
            continue;
        }
        // Other characters, digits included, are copied as they are; only brackets and commas
        // change whether a name may come next.
        out += c;
        ++i;
        switch (c)
        {
        case '{':
            open.push_back('{');
            nameNext = true;
            break;
        case '[':
            open.push_back('[');
            nameNext = false;
            break;
        case '}':
        case ']':
            if (!open.empty())
                open.pop_back();
            nameNext = false;
            break;
        // A comma allows a name only inside an object, not inside an array.
        case ',': nameNext = !open.empty() && open.back() == '{'; break;
        default: nameNext = false; break;
        }
    }
    return out;
}

std::optional<TWebParam> TWebParam::Parse(std::string_view text)
{
    // Four UTF-8 bytes carry at most two UTF-16 units, so longer texts need no counting.
    if (text.size() > 4 * kMaxWebCallChars || Utf16Length(text) > kMaxWebCallChars)
        return std::nullopt;
    if (auto strict = ParseObject(text))
        return TWebParam(std::move(*strict), TForm::kStrict);
    const auto rewritten = RewriteLenientJson(text);
    // An unchanged rewrite would fail the strict parse again, so it is not retried.
    if (!rewritten || *rewritten == text)
        return std::nullopt;
    if (auto lenient = ParseObject(*rewritten))
        return TWebParam(std::move(*lenient), TForm::kLenient);
    return std::nullopt;
}

const nlohmann::json* TWebParam::Member(std::string_view key) const
{
    const auto found = m_object.find(key);
    // Returns a pointer into m_object, valid while this TWebParam lives.
    return found == m_object.end() ? nullptr : &*found;
}

bool TWebParam::Has(std::string_view key) const
{
    return Member(key) != nullptr;
}

std::string TWebParam::Text(std::string_view key) const
{
    const nlohmann::json* value = Member(key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

std::int64_t TWebParam::Int(std::string_view key) const
{
    std::int64_t number = 0;
    return ReadInt(Member(key), number) == TIntRead::kValue ? number : 0;
}

bool TWebParam::IntOutOfRange(std::string_view key) const
{
    std::int64_t number = 0;
    return ReadInt(Member(key), number) == TIntRead::kOutOfRange;
}

std::optional<TWebParam> TWebParam::Object(std::string_view key) const
{
    const nlohmann::json* value = Member(key);
    if (!value || !value->is_object())
        return std::nullopt;
    // The nested object is wrapped with this Param's form, so a lenient parent yields a lenient
    // child.
    return TWebParam(*value, m_form);
}
