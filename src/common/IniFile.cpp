#include "common/IniFile.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace
{
std::string Trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}
} // namespace

std::string TIniFile::Fold(const std::string& name)
{
    std::string folded = name;
    std::transform(folded.begin(), folded.end(), folded.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return folded;
}

TIniFile TIniFile::Parse(const std::string& text)
{
    TIniFile ini;
    std::istringstream in(text);
    std::string line;
    std::string section;
    int number = 0;
    while (std::getline(in, line))
    {
        ++number;
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0)
            line.erase(0, 3); // UTF-8 byte order mark
        const std::string trimmed = Trim(line);
        if (trimmed.empty() || trimmed[0] == ';' || trimmed[0] == '#')
            continue;
        if (trimmed.front() == '[' && trimmed.back() == ']')
        {
            section = Fold(Trim(trimmed.substr(1, trimmed.size() - 2)));
            ini.m_sections[section];
            continue;
        }
        const auto equals = trimmed.find('=');
        if (equals == std::string::npos || equals == 0)
        {
            ini.m_errors.push_back({number, trimmed});
            continue;
        }
        ini.m_sections[section][Fold(Trim(trimmed.substr(0, equals)))] = Trim(trimmed.substr(equals + 1));
    }
    return ini;
}

std::optional<TIniFile> TIniFile::Load(const std::filesystem::path& file, std::string* error)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec)
    {
        if (error)
            *error = "cannot read " + file.string() + ": " + ec.message();
        return std::nullopt;
    }
    if (size > kMaxFileSize)
    {
        if (error)
            *error = file.string() + " is larger than " + std::to_string(kMaxFileSize) + " bytes";
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in.good() && !in.eof())
    {
        if (error)
            *error = "cannot read " + file.string();
        return std::nullopt;
    }
    return Parse(text.str());
}

std::optional<std::string> TIniFile::Value(const std::string& section, const std::string& key) const
{
    const auto s = m_sections.find(Fold(section));
    if (s == m_sections.end())
        return std::nullopt;
    const auto k = s->second.find(Fold(key));
    if (k == s->second.end())
        return std::nullopt;
    return k->second;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key, const std::string& fallback) const
{
    return Value(section, key).value_or(fallback);
}
