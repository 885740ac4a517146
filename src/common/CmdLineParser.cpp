/*
 * Parses and rebuilds the key:value| text as an ordered list of pairs. Lookups scan the list, and
 * the first match wins. Setters replace that first match in place or append, and blank out
 * separators in values, so GetText output splits back into the same items.
 */
#include "common/CmdLineParser.h"

#include <algorithm>
#include <charconv>

void TCmdLineParser::SetText(const std::string& text)
{
    m_items.clear();
    std::size_t start = 0;
    // The <= lets the text after the last separator form a final item. Example: "a:1|b" gives
    // (a,"1") and (b,""). Empty items, as from "||" or "\r\n", are skipped.
    while (start <= text.size())
    {
        const std::size_t end = std::min(text.find_first_of("|\r\n", start), text.size());
        const std::string item = text.substr(start, end - start);
        if (!item.empty())
        {
            const auto colon = item.find(':');
            if (colon == std::string::npos)
                m_items.emplace_back(item, std::string());
            else
                m_items.emplace_back(item.substr(0, colon), item.substr(colon + 1));
        }
        start = end + 1;
    }
}

std::string TCmdLineParser::GetText() const
{
    std::string text;
    for (const auto& [key, value] : m_items)
        text += key + ':' + value + '|';
    return text;
}

std::int64_t TCmdLineParser::GetInt(const std::string& key) const
{
    const std::string value = GetStr(key);
    const char* first = value.data();
    const char* last = value.data() + value.size();
    // from_chars rejects a leading '+', so it is skipped here: "+5" gives 5, while "5x", "", "+"
    // and out-of-range values give 0.
    if (first != last && *first == '+')
        ++first;
    std::int64_t result = 0;
    const auto [end, error] = std::from_chars(first, last, result);
    if (error != std::errc() || end != last || first == last)
        return 0;
    return result;
}

bool TCmdLineParser::GetBool(const std::string& key) const
{
    return GetInt(key) != 0;
}

std::string TCmdLineParser::GetStr(const std::string& key) const
{
    const auto item = std::find_if(m_items.begin(), m_items.end(), [&](const auto& i) { return i.first == key; });
    return item == m_items.end() ? std::string() : item->second;
}

bool TCmdLineParser::Has(const std::string& key) const
{
    return std::any_of(m_items.begin(), m_items.end(), [&](const auto& i) { return i.first == key; });
}

void TCmdLineParser::SetInt(const std::string& key, std::int64_t value)
{
    SetStr(key, std::to_string(value));
}

void TCmdLineParser::SetBool(const std::string& key, bool value)
{
    SetStr(key, value ? "1" : "0");
}

void TCmdLineParser::SetStr(const std::string& key, const std::string& value)
{
    const auto item = std::find_if(m_items.begin(), m_items.end(), [&](const auto& i) { return i.first == key; });
    // An empty value erases only the first item with the key; later duplicates stay.
    if (value.empty())
    {
        if (item != m_items.end())
            m_items.erase(item);
        return;
    }
    // A value cannot carry an item separator: it would split into a forged item.
    std::string clean = value;
    std::replace_if(
        clean.begin(), clean.end(), [](char c) { return c == '|' || c == '\r' || c == '\n'; }, ' ');
    if (item != m_items.end())
        item->second = clean;
    else
        m_items.emplace_back(key, clean);
}
