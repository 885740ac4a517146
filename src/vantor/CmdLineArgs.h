#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

// The host's command line: a double quote followed by entries "key:value|". The text is
// read only when its first character is a double quote. An entry's key ends at its first
// ':' and its value at the next '|', so a value may hold colons (URLs do) but not a bar.
// Keys are case-sensitive; when a key repeats, its first value wins. The parse stops at
// the first position from which no further ':' ... '|' entry can be read.
class CCmdLineArgs final
{
public:
    explicit CCmdLineArgs(const std::string& text);

    // The value as a decimal number (leading blanks and a sign allowed, reading stops at the
    // first non-digit, no digits give 0, out-of-range values saturate); absent key: 0.
    int GetInt(const std::string& key) const;
    // The same on 64 bits; absent key: -1.
    std::int64_t GetInt64(const std::string& key) const;
    // The value as is; nullopt for an absent key (an empty value is an empty text).
    std::optional<std::string> GetText(const std::string& key) const;
    // Whether the key is present; value is true unless the text is exactly "0" (so "1",
    // "false" and "" are all true). value is left alone when the key is absent.
    bool GetBool(const std::string& key, bool& value) const;

    std::size_t Count() const { return m_values.size(); }

private:
    std::map<std::string, std::string> m_values;
};

// The text after the program name: the arguments joined by single blanks.
std::string JoinArguments(int argc, char** argv);
