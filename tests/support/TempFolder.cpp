/*
 * Test helpers over the file system and environment: a folder made unique by mkdtemp and removed
 * recursively on destruction, writing and reading files in it, and an environment variable set for
 * one object's lifetime.
 */
#include "support/TempFolder.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

TTempFolder::TTempFolder()
{
    // mkdtemp replaces the trailing XXXXXX inside the buffer itself, so afterwards pattern holds
    // the created folder's path.
    std::string pattern = (std::filesystem::temp_directory_path() / "zenla-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TTempFolder::~TTempFolder()
{
    std::error_code ec;
    // The error_code form keeps a removal failure from throwing out of the destructor.
    std::filesystem::remove_all(m_path, ec);
}

std::filesystem::path TTempFolder::Write(const std::string& name, const std::string& text) const
{
    const auto file = m_path / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

std::string ReadFileText(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TScopedEnv::TScopedEnv(std::string name, const std::string& value) : m_name(std::move(name))
{
    if (const char* old = std::getenv(m_name.c_str()))
    {
        m_had = true;
        m_old = old;
    }
    ::setenv(m_name.c_str(), value.c_str(), 1);
}

TScopedEnv::~TScopedEnv()
{
    if (m_had)
        ::setenv(m_name.c_str(), m_old.c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}
