/*
 * Turns the host's command line into a key-to-value map and reads values from it as numbers, text
 * or flags. The constructor splits the entries once. Each getter then looks up its key and, for
 * numbers, runs the text through a saturating decimal reader bounded by the target type's limits.
 * JoinArguments rebuilds, from the process arguments, the single text the constructor expects.
 */
#include "vantor/CmdLineArgs.h"

#include <limits>

namespace
{
std::int64_t ParseDecimal(const std::string& text, std::int64_t lowest, std::int64_t highest)
{
    std::size_t pos = text.find_first_not_of(" \t");
    if (pos == std::string::npos)
        return 0;
    bool negative = false;
    if (text[pos] == '+' || text[pos] == '-')
        negative = text[pos++] == '-';
    std::int64_t value = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos)
    {
        const int digit = text[pos] - '0';
        // Both range checks run before the multiply, so value never overflows. For int, 214748364
        // followed by 7 gives 2147483647, but followed by 8 it returns highest.
        if (!negative && value > (highest - digit) / 10)
            return highest;
        // Negative numbers are built downwards, so lowest itself is reachable. -214748364 followed
        // by 8 gives -2147483648, while 9 returns lowest, since (lowest + 9) / 10 truncates to
        // -214748363.
        if (negative && value < (lowest + digit) / 10)
            return lowest;
        value = negative ? value * 10 - digit : value * 10 + digit;
    }
    return value;
}
} // namespace

CCmdLineArgs::CCmdLineArgs(const std::string& text)
{
    if (text.empty() || text[0] != '"')
        return;
    std::size_t pos = 1;
    while (pos < text.size())
    {
        const std::size_t colon = text.find(':', pos);
        if (colon == std::string::npos)
            break;
        const std::size_t bar = text.find('|', colon + 1);
        if (bar == std::string::npos)
            break;
        // emplace leaves an existing key untouched, which is what makes the first value win. An
        // entry list of a:1| then b:x:y| stores a as 1 and b as x:y.
        m_values.emplace(text.substr(pos, colon - pos), text.substr(colon + 1, bar - colon - 1));
        pos = bar + 1;
    }
}

int CCmdLineArgs::GetInt(const std::string& key) const
{
    const auto it = m_values.find(key);
    if (it == m_values.end())
        return 0;
    return static_cast<int>(ParseDecimal(it->second, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

std::int64_t CCmdLineArgs::GetInt64(const std::string& key) const
{
    const auto it = m_values.find(key);
    if (it == m_values.end())
        return -1;
    return ParseDecimal(it->second, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
}

std::optional<std::string> CCmdLineArgs::GetText(const std::string& key) const
{
    const auto it = m_values.find(key);
    if (it == m_values.end())
        return std::nullopt;
    return it->second;
}

bool CCmdLineArgs::GetBool(const std::string& key, bool& value) const
{
    const auto it = m_values.find(key);
    if (it == m_values.end())
        return false;
    value = it->second == "true" || it->second != "0";
    return true;
}

std::string JoinArguments(int argc, char** argv)
{
    std::string text;
    for (int i = 1; i < argc; ++i)
    {
        if (i > 1)
            text += ' ';
        text += argv[i];
    }
    return text;
}
