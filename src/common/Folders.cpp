/*
 * Works out where the executable, shipped resources and per-user folders lie. Each user folder is
 * picked in a fixed order: ZENLA_HOME when set, else an absolute XDG variable, else home plus the
 * XDG default, with the system temporary folder standing in for a missing home. The desktop and
 * pictures folders come from running xdg-user-dir with posix_spawnp and reading its output through
 * a pipe. Most folders are created on demand, and an empty path reports that no folder could be
 * had.
 */
#include "common/Folders.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/FileOps.h"
#include "common/GlobalFunc.h"
#include "common/QbExceptionLog.h"

#ifndef ZENLA_VERSION
// With no version given at build time, GetFileVersionText gives "" even for the program itself.
#define ZENLA_VERSION ""
#endif

// Handed to posix_spawnp so the child inherits this process's environment.
extern char** environ;

namespace fs = std::filesystem;

namespace
{
fs::path EnvPath(const char* name)
{
    const char* value = std::getenv(name);
    // An unset variable and one set to "" both give an empty path, which every caller here treats
    // as not set.
    return value && *value ? fs::path(value) : fs::path();
}

fs::path Ensure(const fs::path& folder)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    // Checked after creating so that an existing folder counts as success, while a plain file of
    // that name gives an empty path.
    return fs::is_directory(folder, ec) ? folder : fs::path();
}

// An absolute XDG base folder, or home + fallback (relative XDG values must be ignored).
fs::path XdgBase(const char* xdgVar, const fs::path& xdgDefault)
{
    fs::path base = EnvPath(xdgVar);
    // Example: XDG_CONFIG_HOME=cfg is relative and ignored, so HOME=/home/u gives /home/u/.config.
    if (base.empty() || base.is_relative())
    {
        fs::path home = GetHomeFolder();
        if (home.empty())
            home = fs::temp_directory_path();
        base = home / xdgDefault;
    }
    return base;
}

fs::path UserFolder(const char* homeSub, const char* xdgVar, const fs::path& xdgDefault)
{
    // Under ZENLA_HOME=/t the config folder is /t/config, with no "Zenla" level; on the XDG way it
    // is <base>/Zenla.
    if (fs::path home = EnvPath("ZENLA_HOME"); !home.empty())
        return Ensure(home / homeSub);
    return Ensure(XdgBase(xdgVar, xdgDefault) / "Zenla");
}

// Runs a program found on PATH and returns its standard output; nullopt when it cannot be
// run or does not end with status 0.
std::optional<std::string> RunForOutput(const std::vector<std::string>& args)
{
    // argv points into the strings of args, so args must stay alive until the spawn call has
    // returned.
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2];
    // Both ends are close-on-exec; the dup2 copy made for the child's standard output is not, so
    // that is the only end the child keeps.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string output;
    if (spawned == 0)
    {
        char buffer[1024];
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;)
        {
            if (n < 0 && errno == EINTR)
                continue;
            // The size is checked before appending, so output stops at about 64 KiB plus one
            // buffer, at most 66,560 bytes.
            if (n < 0 || output.size() > 64 * 1024)
                break;
            output.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(out[0]);
    // After a failed spawn there is no child to wait for; the read end has already been closed
    // above.
    if (spawned != 0)
        return std::nullopt;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    // A program that is missing, killed by a signal or ending with a nonzero status gives nullopt.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return output;
}
} // namespace

fs::path GetExePath()
{
    std::error_code ec;
    // A failure to read the link gives an empty path, and GetAppFolder then gives an empty folder
    // too.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe;
}

fs::path GetAppFolder()
{
    return GetExePath().parent_path();
}

fs::path GetResourceFolder()
{
    const fs::path app = GetAppFolder();
    // Example: /usr/bin/zenla gives /usr/share/zenla when that folder exists, else /usr/bin.
    if (app.filename() == "bin")
    {
        const fs::path shared = app.parent_path() / "share" / "zenla";
        std::error_code ec;
        if (fs::is_directory(shared, ec))
            return shared;
    }
    return app;
}

fs::path GetConfigFolder()
{
    return UserFolder("config", "XDG_CONFIG_HOME", ".config");
}

fs::path GetDataFolder()
{
    return UserFolder("data", "XDG_DATA_HOME", fs::path(".local") / "share");
}

fs::path GetDataFilePath(const std::string& name)
{
    return GetDataFilePath(name, GetDataFolder(), GetResourceFolder());
}

fs::path GetDataFilePath(const std::string& name, const fs::path& folder, const fs::path& resourceFolder)
{
    const fs::path shipped = resourceFolder / name;
    // Without a data folder nothing is copied, and the shipped path is returned whether or not the
    // file exists.
    if (folder.empty())
        return shipped;
    const fs::path own = folder / name;
    std::error_code ec;
    // symlink_status makes even a dangling link named own count as present, so it is never
    // replaced; the copy's result is ignored and own is returned either way.
    if (!fs::exists(fs::symlink_status(own, ec)) && fs::is_regular_file(shipped, ec))
        CopyFileNoReplace(shipped, own);
    return own;
}

fs::path GetHomeFolder()
{
    // HOME wins over the password database even when the two differ.
    if (fs::path home = EnvPath("HOME"); !home.empty())
        return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    // A nonzero return (for example ERANGE when the entry outgrows the 16384-byte buffer) or a
    // null result, when the uid has no entry, gives an empty path.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir)
        return result->pw_dir;
    return {};
}

namespace
{
// A folder of the user's as `xdg-user-dir NAME` tells it, else home + fallback; sub under
// ZENLA_HOME. Created when missing; empty when there is none.
fs::path UserDirectory(const char* xdgName, const char* zenlaSub, const char* homeFallback)
{
    fs::path folder;
    if (fs::path home = EnvPath("ZENLA_HOME"); !home.empty())
        folder = home / zenlaSub;
    else if (const auto output = RunForOutput({"xdg-user-dir", xdgName}))
        folder = TrimBlanks(*output);
    // A relative or empty answer is not used; an empty home then gives an empty folder rather than
    // a relative one.
    if (folder.empty() || folder.is_relative())
    {
        const fs::path home = GetHomeFolder();
        folder = home.empty() ? fs::path() : home / homeFallback;
    }
    return folder.empty() ? folder : Ensure(folder);
}
} // namespace

fs::path GetDesktopFolder()
{
    const fs::path desktop = UserDirectory("DESKTOP", "desktop", "Desktop");
    QbAssert(!desktop.empty(), "no desktop folder");
    // Appending "" adds the trailing separator: /home/u/Desktop becomes /home/u/Desktop/.
    return desktop / "";
}

fs::path GetPicturesFolder()
{
    const fs::path pictures = UserDirectory("PICTURES", "pictures", "Pictures");
    return pictures.empty() ? pictures : pictures / "";
}

fs::path GetAutostartFolder()
{
    if (fs::path home = EnvPath("ZENLA_HOME"); !home.empty())
        return home / "autostart";
    // Unlike the other folders, this one is not created here.
    return XdgBase("XDG_CONFIG_HOME", ".config") / "autostart";
}

fs::path GetTempFolder()
{
    fs::path folder;
    if (fs::path home = EnvPath("ZENLA_HOME"); !home.empty())
        folder = home / "cache" / "tmp";
    else
        folder = XdgBase("XDG_CACHE_HOME", ".cache") / "Zenla" / "tmp";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!fs::is_directory(folder, ec))
        return {};
    // Only the user reads what is being unpacked or passed between programs.
    fs::permissions(folder, fs::perms::owner_all, ec);
    return folder;
}

fs::path ExpandAppPath(const fs::path& name)
{
    if (name.is_absolute())
        return name;
    // Example: "../x" with config folder /home/u/.config/Zenla gives /home/u/.config/x. Only the
    // text is normalised, so links are not followed; an empty config folder leaves the result
    // relative.
    return (GetConfigFolder() / name).lexically_normal();
}

std::string IncludeTrailingSlash(const std::string& path)
{
    // Example: "a" gives "a/", while "" and "a/" are returned unchanged.
    return path.empty() || path.back() == '/' ? path : path + '/';
}

std::string ExcludeTrailingSlash(const std::string& path)
{
    // Only one slash is removed: "a//" gives "a/".
    return !path.empty() && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
}

std::string GetFileVersionText(const fs::path& file)
{
    return file.empty() ? std::string(ZENLA_VERSION) : std::string();
}
