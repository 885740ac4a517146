#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

// A parsed INI document: "[Section]" headers, "Key=Value" lines, ';' and '#' comment
// lines. Section and key names compare case-insensitively; values keep their text with
// surrounding blanks removed. Lines that fit none of these forms are reported, not guessed.
class TIniFile final
{
public:
    static constexpr std::uintmax_t kMaxFileSize = 1024 * 1024;

    struct TParseError
    {
        int Line = 0; // 1-based
        std::string Text;
    };

    // Parses text; lines that are not understood go to Errors().
    static TIniFile Parse(const std::string& text);
    // Reads and parses a file; nullopt with a reason when it cannot be read.
    static std::optional<TIniFile> Load(const std::filesystem::path& file, std::string* error = nullptr);

    std::optional<std::string> Value(const std::string& section, const std::string& key) const;
    std::string ReadString(const std::string& section, const std::string& key, const std::string& fallback = {}) const;
    const std::vector<TParseError>& Errors() const { return m_errors; }

private:
    static std::string Fold(const std::string& name);

    std::map<std::string, std::map<std::string, std::string>> m_sections; // folded names
    std::vector<TParseError> m_errors;
};
