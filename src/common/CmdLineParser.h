#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The key:value| text form used by the program's command line, desktop shortcuts, the
// autostart entry and the game host's arguments. Items are separated by '|' (a carriage
// return or line feed also ends one); within an item the first ':' separates key and
// value, so a value may hold further colons but never '|'.
class TCmdLineParser final
{
public:
    TCmdLineParser() = default;
    explicit TCmdLineParser(const std::string& text) { SetText(text); }

    void SetText(const std::string& text);
    // Every item as key:value followed by '|', in insertion order ("" when empty).
    std::string GetText() const;

    // Signed 64-bit decimal value; 0 when the key is missing or the value is no integer.
    std::int64_t GetInt(const std::string& key) const;
    // True when GetInt is not 0 ("mini:1" is true; "mini:true" and "mini:0" are false).
    bool GetBool(const std::string& key) const;
    // The raw value ("" when missing). The first item with the key wins.
    std::string GetStr(const std::string& key) const;
    bool Has(const std::string& key) const;

    void SetInt(const std::string& key, std::int64_t value);
    void SetBool(const std::string& key, bool value);
    // Adds or replaces the item; an empty value removes it, so no empty value is written.
    void SetStr(const std::string& key, const std::string& value);

    std::size_t Count() const { return m_items.size(); }

private:
    std::vector<std::pair<std::string, std::string>> m_items;
};
