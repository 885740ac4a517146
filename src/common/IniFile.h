#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The encoding a settings file is stored in. Text inside the program is UTF-8; a file keeps
// its own encoding when it is written back.
enum class TIniEncoding
{
    Utf8,    // also plain ASCII
    Utf8Bom, // UTF-8 starting with a byte order mark
    Gbk,     // the legacy 8-bit code page of the systems whose files we share
    Utf16Le, // with its byte order mark
};

// An INI document: "[Section]" headers, "Key=Value" lines, ';' and '#' comment lines.
// Section and key names compare case-insensitively (ASCII); values keep their text with
// surrounding blanks removed; the first of several equal keys counts. Lines that fit none
// of these forms are reported, not guessed, and kept as they are when the file is written.
// Changes keep the rest of the file (order, comments, spelling of names) untouched.
class TIniFile final
{
public:
    static constexpr std::uintmax_t kMaxFileSize = 1024 * 1024;

    struct TParseError
    {
        int Line = 0; // 1-based
        std::string Text;
    };

    TIniFile() = default; // empty, stored as UTF-8

    // Parses UTF-8 text (a leading byte order mark is skipped); lines that are not
    // understood go to Errors().
    static TIniFile Parse(const std::string& text);
    // Parses a file's bytes in whatever encoding they are (byte order marks for UTF-16LE and
    // UTF-8, else UTF-8 when the bytes are valid UTF-8, else GBK).
    static TIniFile ParseBytes(const std::string& bytes);
    // Reads and parses a file; nullopt with a reason when it cannot be read.
    static std::optional<TIniFile> Load(const std::filesystem::path& file, std::string* error = nullptr);
    // Reads a file for changing it: a missing file gives an empty document. Nullopt when the
    // file exists but cannot be read (so that writing back never destroys it).
    static std::optional<TIniFile> Open(const std::filesystem::path& file, std::string* error = nullptr);
    // Sets one value in a file (read fresh, changed, written back atomically).
    static bool WriteValue(const std::filesystem::path& file, const std::string& section, const std::string& key,
                           const std::string& value, std::string* error = nullptr);

    std::optional<std::string> Value(const std::string& section, const std::string& key) const;
    std::string ReadString(const std::string& section, const std::string& key, const std::string& fallback = {}) const;
    // Decimal with an optional sign, or hexadecimal after "$" or "0x"; fallback otherwise.
    std::int64_t ReadInteger(const std::string& section, const std::string& key, std::int64_t fallback = 0) const;
    // A number other than 0 is true.
    bool ReadBool(const std::string& section, const std::string& key, bool fallback = false) const;

    bool SectionExists(const std::string& section) const;
    bool ValueExists(const std::string& section, const std::string& key) const;
    std::vector<std::string> Sections() const;                       // in file order, once each
    std::vector<std::string> Keys(const std::string& section) const; // in file order

    // False (and nothing changed) for names or values that the format cannot hold: line
    // breaks anywhere, an empty key, a key with '=' or starting with '[', ';' or '#', a
    // section with ']'.
    bool WriteString(const std::string& section, const std::string& key, const std::string& value);
    bool WriteInteger(const std::string& section, const std::string& key, std::int64_t value);
    bool WriteBool(const std::string& section, const std::string& key, bool value); // "1" / "0"
    void DeleteKey(const std::string& section, const std::string& key);
    void EraseSection(const std::string& section);

    // The document as UTF-8 text, and written to a file in its encoding (atomically: a
    // crash leaves the old file or the new one). A value that GBK cannot hold switches the
    // file to UTF-8 with a byte order mark rather than losing it.
    std::string Text() const;
    bool Save(const std::filesystem::path& file, std::string* error = nullptr);

    TIniEncoding Encoding() const { return m_encoding; }
    void SetEncoding(TIniEncoding encoding) { m_encoding = encoding; }
    const std::vector<TParseError>& Errors() const { return m_errors; }

private:
    struct TLine
    {
        std::string Raw; // the line as read, or as written for a changed entry
        std::string Key; // empty for comments, blank and unparsed lines
        std::string Value;
    };
    struct TSection
    {
        std::string Name; // "" for lines before the first header
        bool HasHeader = false;
        std::string HeaderRaw; // the header line as read or written
        std::vector<TLine> Lines;
    };

    const TLine* FindEntry(const std::string& section, const std::string& key) const;

    std::vector<TSection> m_sections;
    std::vector<TParseError> m_errors;
    TIniEncoding m_encoding = TIniEncoding::Utf8;
    std::string m_lineEnd = "\n";
};
