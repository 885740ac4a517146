#include "common/Folders.h"

#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

namespace
{
fs::path EnvPath(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? fs::path(value) : fs::path();
}

fs::path HomeFolder()
{
    fs::path home = EnvPath("HOME");
    return home.empty() ? fs::temp_directory_path() : home;
}

fs::path Ensure(const fs::path& folder)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    return fs::is_directory(folder, ec) ? folder : fs::path();
}

fs::path UserFolder(const char* homeSub, const char* xdgVar, const fs::path& xdgDefault)
{
    if (fs::path home = EnvPath("ZENLA_HOME"); !home.empty())
        return Ensure(home / homeSub);
    fs::path base = EnvPath(xdgVar);
    // Relative XDG values are invalid and must be ignored.
    if (base.empty() || base.is_relative())
        base = HomeFolder() / xdgDefault;
    return Ensure(base / "Zenla");
}
} // namespace

fs::path GetExePath()
{
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe;
}

fs::path GetAppFolder()
{
    return GetExePath().parent_path();
}

fs::path GetConfigFolder()
{
    return UserFolder("config", "XDG_CONFIG_HOME", ".config");
}

fs::path GetDataFolder()
{
    return UserFolder("data", "XDG_DATA_HOME", fs::path(".local") / "share");
}
