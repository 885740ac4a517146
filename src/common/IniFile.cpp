/*
 * Reads, edits and writes INI settings while keeping the file's own lines: each line is stored
 * with its raw text, and lines are only rewritten or added by WriteString, so comments, blank
 * lines and spacing survive a Save. ParseBytes detects the encoding, Parse splits the text into
 * sections whose first, headerless entry holds the lines before any header, and Save writes Text()
 * back in the detected encoding. Lookups compare section and key names ignoring ASCII case and use
 * the first match. Load reads a file, Open treats a missing one as empty, and WriteValue chains
 * Open, WriteString and Save.
 */
#include "common/IniFile.h"

#include <algorithm>
#include <sstream>

#include "common/FileOps.h"
#include "common/GlobalFunc.h"
#include "common/TextEncoding.h"

namespace
{
constexpr const char* kUtf8Bom = "\xEF\xBB\xBF";
constexpr const char* kUtf16LeBom = "\xFF\xFE";

bool HasLineBreak(const std::string& text)
{
    return text.find_first_of("\r\n") != std::string::npos;
}

// Accepts an optional sign, then "$" or "0x" for hexadecimal; decimal allows only 0-9. Example:
// "-$80" gives -128, "0x1F" gives 31, and "1.5" or "" gives nullopt.
std::optional<std::int64_t> ParseInteger(const std::string& text)
{
    std::string digits = text;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+'))
    {
        negative = digits[0] == '-';
        digits.erase(0, 1);
    }
    int base = 10;
    if (!digits.empty() && digits[0] == '$')
    {
        base = 16;
        digits.erase(0, 1);
    }
    else if (digits.size() > 1 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
    {
        base = 16;
        digits.erase(0, 2);
    }
    if (digits.empty() || digits.size() > 19)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits)
    {
        const int digit = base == 16 ? HexDigit(c) : c >= '0' && c <= '9' ? c - '0' : -1;
        if (digit < 0)
            return std::nullopt;
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    }
    // The limit is one larger for negatives, so -9223372036854775808 is accepted while the same
    // digits without a minus are refused.
    if (value > static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0))
        return std::nullopt;
    // Negating in unsigned arithmetic avoids overflowing the signed type for the most negative
    // value; the conversion back gives the two's-complement result.
    return negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
}
} // namespace

TIniFile TIniFile::Parse(const std::string& input)
{
    TIniFile ini;
    // The UTF-8 byte order mark (three bytes) is dropped so it cannot become part of the first
    // line's Raw or HeaderRaw.
    std::string text = input.rfind(kUtf8Bom, 0) == 0 ? input.substr(3) : input;
    // The ending of the first line is taken for the whole file; a first line ending in a bare line
    // feed, or no line break at all, leaves m_lineEnd at its default.
    const auto firstBreak = text.find('\n');
    if (firstBreak != std::string::npos && firstBreak > 0 && text[firstBreak - 1] == '\r')
        ini.m_lineEnd = "\r\n";
    // Always pushed first, so back() below is valid and FindEntry finds lines before any header
    // under the empty section name.
    ini.m_sections.push_back({}); // lines before the first header
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line))
    {
        ++number;
        // getline splits at line feeds only; the carriage return of a CRLF line is removed here so
        // it stays out of keys, values and Raw.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string trimmed = TrimBlanks(line);
        // A header is a trimmed line running from '[' to ']'; HeaderRaw keeps the line as it was,
        // indentation included, for Text().
        if (!trimmed.empty() && trimmed.front() == '[' && trimmed.back() == ']')
        {
            TSection section;
            section.Name = TrimBlanks(trimmed.substr(1, trimmed.size() - 2));
            section.HasHeader = true;
            section.HeaderRaw = line;
            ini.m_sections.push_back(std::move(section));
            continue;
        }
        TLine entry{line, {}, {}};
        const auto equals = trimmed.find('=');
        // Blank lines and lines starting with ';' or '#' keep an empty key; a line with no '=' or
        // starting with '=' is recorded in m_errors with its 1-based number but still kept, so
        // Save writes it back unchanged.
        if (!trimmed.empty() && trimmed[0] != ';' && trimmed[0] != '#')
        {
            if (equals == std::string::npos || equals == 0)
                ini.m_errors.push_back({number, trimmed});
            else
            {
                // Only the first '=' splits, so "a = b=c" gives key "a" and value "b=c".
                entry.Key = TrimBlanks(trimmed.substr(0, equals));
                entry.Value = TrimBlanks(trimmed.substr(equals + 1));
            }
        }
        ini.m_sections.back().Lines.push_back(std::move(entry));
    }
    return ini;
}

TIniFile TIniFile::ParseBytes(const std::string& bytes)
{
    TIniEncoding encoding = TIniEncoding::Utf8;
    std::string text = bytes;
    // The UTF-16 mark is tested first; if the rest does not decode, the bytes, mark included, are
    // parsed as they are and the encoding stays Utf8.
    if (bytes.rfind(kUtf16LeBom, 0) == 0)
    {
        if (auto decoded = Utf16LeToUtf8(std::string_view(bytes).substr(2)))
        {
            text = std::move(*decoded);
            encoding = TIniEncoding::Utf16Le;
        }
    }
    else if (bytes.rfind(kUtf8Bom, 0) == 0)
        encoding = TIniEncoding::Utf8Bom;
    else if (!IsValidUtf8(bytes))
    {
        // Not UTF-8: the legacy code page. Bytes that are not even that stay as they are.
        if (auto decoded = GbkToUtf8(bytes))
        {
            text = std::move(*decoded);
            encoding = TIniEncoding::Gbk;
        }
    }
    // Parse strips the UTF-8 mark itself, so for Utf8Bom the bytes go through unchanged; the
    // encoding is set afterwards because Parse builds a fresh object.
    TIniFile ini = Parse(text);
    ini.m_encoding = encoding;
    return ini;
}

std::optional<TIniFile> TIniFile::Load(const std::filesystem::path& file, std::string* error)
{
    std::string bytes;
    // Any failure of ReadFileBytes, including a file over kMaxFileSize, gives nullopt.
    if (!ReadFileBytes(file, bytes, kMaxFileSize, error))
        return std::nullopt;
    return ParseBytes(bytes);
}

std::optional<TIniFile> TIniFile::Open(const std::filesystem::path& file, std::string* error)
{
    std::error_code ec;
    // Only a file known not to exist counts as empty; when exists itself fails, Load tries to read
    // the file and reports that failure.
    if (!std::filesystem::exists(file, ec) && !ec)
        return TIniFile();
    return Load(file, error);
}

bool TIniFile::WriteValue(const std::filesystem::path& file, const std::string& section, const std::string& key,
                          const std::string& value, std::string* error)
{
    // A missing file starts empty, so Save creates it; a read error stops before anything is
    // written.
    auto ini = Open(file, error);
    if (!ini)
        return false;
    if (!ini->WriteString(section, key, value))
    {
        if (error)
            *error = "[" + section + "] " + key + ": not a value an INI file can hold";
        return false;
    }
    return ini->Save(file, error);
}

const TIniFile::TLine* TIniFile::FindEntry(const std::string& section, const std::string& key) const
{
    for (const auto& s : m_sections)
    {
        // A headerless section is matched only by the empty section name; sections sharing a name
        // are searched in file order and the first matching key wins.
        if (!SameTextAscii(s.Name, section) || (!s.HasHeader && !section.empty()))
            continue;
        for (const auto& line : s.Lines)
            if (!line.Key.empty() && SameTextAscii(line.Key, key))
                return &line;
    }
    return nullptr;
}

std::optional<std::string> TIniFile::Value(const std::string& section, const std::string& key) const
{
    const TLine* line = FindEntry(section, key);
    // An entry that is present but empty gives "", not nullopt, so callers can tell it from a
    // missing key.
    return line ? std::optional<std::string>(line->Value) : std::nullopt;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key, const std::string& fallback) const
{
    return Value(section, key).value_or(fallback);
}

std::int64_t TIniFile::ReadInteger(const std::string& section, const std::string& key, std::int64_t fallback) const
{
    const auto value = Value(section, key);
    // A value that is not an integer gives the fallback, as does a missing key.
    return value ? ParseInteger(*value).value_or(fallback) : fallback;
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool fallback) const
{
    // Any non-zero integer is true; text such as "true" is no integer and gives the fallback.
    return ReadInteger(section, key, fallback ? 1 : 0) != 0;
}

bool TIniFile::SectionExists(const std::string& section) const
{
    // The headerless part is never counted as a section here, even for an empty name.
    return std::any_of(m_sections.begin(), m_sections.end(),
                       [&](const TSection& s) { return s.HasHeader && SameTextAscii(s.Name, section); });
}

bool TIniFile::ValueExists(const std::string& section, const std::string& key) const
{
    return FindEntry(section, key) != nullptr;
}

std::vector<std::string> TIniFile::Sections() const
{
    std::vector<std::string> names;
    for (const auto& s : m_sections)
    {
        if (!s.HasHeader)
            continue;
        // Headers differing only in case are listed once, with the first spelling, in order of
        // first appearance.
        const bool seen =
            std::any_of(names.begin(), names.end(), [&](const auto& n) { return SameTextAscii(n, s.Name); });
        if (!seen)
            names.push_back(s.Name);
    }
    return names;
}

std::vector<std::string> TIniFile::Keys(const std::string& section) const
{
    std::vector<std::string> keys;
    for (const auto& s : m_sections)
    {
        if (!s.HasHeader || !SameTextAscii(s.Name, section))
            continue;
        for (const auto& line : s.Lines)
        {
            if (line.Key.empty())
                continue;
            // Keys of every section sharing the name are merged, each listed once in its first
            // spelling.
            const bool seen =
                std::any_of(keys.begin(), keys.end(), [&](const auto& k) { return SameTextAscii(k, line.Key); });
            if (!seen)
                keys.push_back(line.Key);
        }
    }
    return keys;
}

bool TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value)
{
    const std::string name = TrimBlanks(section);
    const std::string k = TrimBlanks(key);
    const std::string v = TrimBlanks(value);
    // Names and value are trimmed as Parse trims them, so what is written reads back the same.
    // Refused: a line break, which would split the entry; an empty section name, so nothing is
    // written before the first header; ']' in the section name; in the key, '=', where Parse would
    // split, and a leading '[', ';' or '#', which would read back as a header or comment.
    if (name.empty() || HasLineBreak(section) || name.find(']') != std::string::npos)
        return false;
    if (k.empty() || HasLineBreak(key) || k.find('=') != std::string::npos || k[0] == '[' || k[0] == ';' || k[0] == '#')
        return false;
    if (HasLineBreak(value))
        return false;
    if (const TLine* found = FindEntry(name, k))
    {
        // The const_cast reaches an element of m_sections, which this non-const method may change.
        // Raw is rebuilt from the stored key, so the line loses its former spacing and keeps the
        // key's original spelling.
        TLine& line = const_cast<TLine&>(*found);
        line.Value = v;
        line.Raw = line.Key + "=" + v;
        return true;
    }
    TSection* target = nullptr;
    // The loop keeps the last section of that name, so a new key goes into the last of duplicate
    // sections while lookups search the first.
    for (auto& s : m_sections)
        if (s.HasHeader && SameTextAscii(s.Name, name))
            target = &s;
    if (!target)
    {
        // A blank line before a new section when the file already has content.
        TSection& last = m_sections.empty() ? m_sections.emplace_back() : m_sections.back();
        const bool hasContent = std::any_of(m_sections.begin(), m_sections.end(),
                                            [](const TSection& s) { return s.HasHeader || !s.Lines.empty(); });
        // emplace_back covers an object with no sections at all. Example: after "[a]" and "x=1" a
        // blank line is added before "[b]"; a file with nothing or only blank lines gets none, and
        // a section already ending in a blank line gets no second one.
        if (hasContent && (last.Lines.empty() ? last.HasHeader : !TrimBlanks(last.Lines.back().Raw).empty()))
            last.Lines.push_back({});
        TSection created;
        created.Name = name;
        created.HasHeader = true;
        created.HeaderRaw = "[" + name + "]";
        m_sections.push_back(std::move(created));
        target = &m_sections.back();
    }
    // After the section's last non-blank line, so blank lines before the next header stay.
    auto position = target->Lines.end();
    // Example: with lines "x=1", "", "" the new entry goes in at index 1, so both blank lines
    // still separate it from the next header.
    while (position != target->Lines.begin() && TrimBlanks(std::prev(position)->Raw).empty())
        --position;
    target->Lines.insert(position, TLine{k + "=" + v, k, v});
    return true;
}

bool TIniFile::WriteInteger(const std::string& section, const std::string& key, std::int64_t value)
{
    // std::to_string writes plain decimal, which ParseInteger reads back.
    return WriteString(section, key, std::to_string(value));
}

bool TIniFile::WriteBool(const std::string& section, const std::string& key, bool value)
{
    // 1 and 0 are what ReadBool reads as true and false.
    return WriteString(section, key, value ? "1" : "0");
}

void TIniFile::DeleteKey(const std::string& section, const std::string& key)
{
    for (auto& s : m_sections)
    {
        if (!s.HasHeader || !SameTextAscii(s.Name, section))
            continue;
        // Removes every matching key in every section of that name; comments and blank lines stay,
        // and the headerless part is never touched.
        std::erase_if(s.Lines, [&](const TLine& line) { return !line.Key.empty() && SameTextAscii(line.Key, key); });
    }
}

void TIniFile::EraseSection(const std::string& section)
{
    // The header goes with all its lines, comments and blank lines included; the headerless part
    // stays.
    std::erase_if(m_sections, [&](const TSection& s) { return s.HasHeader && SameTextAscii(s.Name, section); });
}

std::string TIniFile::Text() const
{
    std::string text;
    for (const auto& s : m_sections)
    {
        // Every line, the last included, is followed by m_lineEnd, so a saved file ends with a
        // line break even when the loaded one did not.
        if (s.HasHeader)
            text += s.HeaderRaw + m_lineEnd;
        for (const auto& line : s.Lines)
            text += line.Raw + m_lineEnd;
    }
    return text;
}

bool TIniFile::Save(const std::filesystem::path& file, std::string* error)
{
    const std::string text = Text();
    std::string bytes;
    switch (m_encoding)
    {
    case TIniEncoding::Utf8: bytes = text; break;
    case TIniEncoding::Utf8Bom: bytes = kUtf8Bom + text; break;
    case TIniEncoding::Utf16Le:
        // A text that cannot be re-encoded returns false before anything is written.
        if (auto encoded = Utf8ToUtf16Le(text))
            bytes = kUtf16LeBom + *encoded;
        else
        {
            if (error)
                *error = "the settings text is not valid UTF-8";
            return false;
        }
        break;
    case TIniEncoding::Gbk:
        if (auto encoded = Utf8ToGbk(text))
            bytes = *encoded;
        else
        {
            // When the legacy code page cannot hold the text, this object switches to UTF-8 with a
            // mark for all later saves; the mark lets ParseBytes detect that encoding on the next
            // load.
            m_encoding = TIniEncoding::Utf8Bom;
            bytes = kUtf8Bom + text;
        }
        break;
    }
    return WriteFileAtomic(file, bytes, error);
}
