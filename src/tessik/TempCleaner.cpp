/*
 * Removes the program's own stale temporary files from up to four folders, each with its own rule.
 * CleanProgramTemp opens each named folder by path and hands the descriptor to TWalker::Walk. Walk
 * goes down through subfolders with openat, relative to the parent's descriptor, and never follows
 * links. Each entry is checked with fstatat for owner and age against the plan before its mode
 * decides whether it goes. The hooks report each removal and are polled between entries, so a stop
 * request ends the walk early.
 */
#include "tessik/TempCleaner.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Deeper trees are not ours: nothing the program writes nests this far.
constexpr int kMaxDepth = 32;

// In EmptyAll every old regular file and link goes, and every old folder is entered, emptied and
// removed. The leftover modes remove only regular files whose names pass IsWriteLeftover or
// IsExtractLeftover; they search every owned subfolder and keep it.
enum class EMode
{
    EmptyAll,       // the program's temporary folder
    WriteLeftover,  // config and data folders
    ExtractLeftover // the games folder
};

struct TDirCloser
{
    void operator()(DIR* dir) const { ::closedir(dir); }
};

class TWalker
{
public:
    TWalker(const TTempCleanPlan& plan, const TTempCleanHooks& hooks) : m_plan(plan), m_hooks(hooks) {}

    // Walks the folder open as fd (taken over).
    void Walk(int fd, const std::string& path, EMode mode, int depth)
    {
        // On success fdopendir owns fd and TDirCloser closes it through closedir. On failure fd is
        // still ours and must be closed by hand.
        std::unique_ptr<DIR, TDirCloser> dir(::fdopendir(fd));
        if (!dir)
        {
            ::close(fd);
            return;
        }
        // Entries are looked up and removed relative to this descriptor, not by path string, so
        // renaming a folder above it during the walk does not change which folder is worked on.
        const int dirFd = ::dirfd(dir.get());
        while (const dirent* entry = ::readdir(dir.get()))
        {
            if (Stopping())
                return;
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            struct stat st
            {
            };
            // AT_SYMLINK_NOFOLLOW makes a link describe itself, not its target. Entries that
            // vanish before the stat, or that belong to another user, are skipped.
            if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !Ours(st))
                continue;
            const std::string full = path + "/" + name;
            if (S_ISDIR(st.st_mode))
            {
                // In EmptyAll a folder changed at or after StartTime is neither entered nor
                // removed. Example: with StartTime 1000 and a folder mtime of 1200, that folder
                // and everything below it stay.
                if (depth >= kMaxDepth || (mode == EMode::EmptyAll && !Old(st)))
                    continue;
                // If a link or a non-folder was swapped in after the fstatat, O_NOFOLLOW and
                // O_DIRECTORY make this fail, so the recursion stays inside the tree.
                const int sub = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub < 0)
                    continue;
                Walk(sub, full, mode, depth + 1);
                // After a stop, rmdir is not attempted and half-emptied folders stay.
                if (mode == EMode::EmptyAll && !Stopping())
                    ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR); // fails, harmlessly, if something stayed
                continue;
            }
            // A link named x.tmp outside the temporary folder stays, since the leftover modes take
            // only regular files.
            const bool wanted = mode == EMode::EmptyAll        ? S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)
                                : mode == EMode::WriteLeftover ? S_ISREG(st.st_mode) && IsWriteLeftover(name)
                                                               : S_ISREG(st.st_mode) && IsExtractLeftover(name);
            if (!wanted || !Old(st))
                continue;
            if (m_hooks.OnRemove)
                m_hooks.OnRemove(full);
            ::unlinkat(dirFd, name.c_str(), 0); // removes a link itself, never its target
        }
    }

    bool Stopping() const { return m_hooks.ShouldStop && m_hooks.ShouldStop(); }

private:
    bool Ours(const struct stat& st) const { return st.st_uid == m_plan.Owner; }
    // The test is strictly older: a file changed in the same second as StartTime counts as new and
    // stays.
    bool Old(const struct stat& st) const { return static_cast<std::int64_t>(st.st_mtime) < m_plan.StartTime; }

    const TTempCleanPlan& m_plan;
    const TTempCleanHooks& m_hooks;
};

bool EndsWith(const std::string& text, const char* tail)
{
    const std::size_t n = std::strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}
} // namespace

// A name matches when it ends in .tmp with at least one character before that, so the bare .tmp is
// rejected. It also matches when it is hidden and holds .tmp- after its leading dot; example:
// .cfg.tmp-123 finds .tmp- at index 4.
bool IsWriteLeftover(const std::string& name)
{
    if (EndsWith(name, ".tmp") && name.size() > 4)
        return true;
    return name.size() > 1 && name[0] == '.' && name.find(".tmp-", 1) != std::string::npos;
}

bool IsExtractLeftover(const std::string& name)
{
    // rfind starting at position 0 can only match at the start, so this is a prefix test.
    return name.rfind(".zenla-unrar", 0) == 0;
}

bool CleanProgramTemp(const TTempCleanPlan& plan, const TTempCleanHooks& hooks, std::string& reason)
{
    TWalker walker(plan, hooks);
    const std::pair<const std::string*, EMode> places[] = {
        {&plan.TempFolder, EMode::EmptyAll},
        {&plan.ConfigFolder, EMode::WriteLeftover},
        {&plan.DataFolder, EMode::WriteLeftover},
        {&plan.GamesFolder, EMode::ExtractLeftover},
    };
    bool ok = true;
    for (const auto& [folder, mode] : places)
    {
        if (folder->empty() || walker.Stopping())
            continue;
        // The folders themselves are the program's choice and may be reached through a link
        // (a home folder on another disk); below them nothing is followed.
        const int fd = ::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
        {
            // A missing folder is not an error. Any other open failure makes the result false and
            // overwrites reason, but the later folders are still cleaned.
            if (errno != ENOENT)
            {
                ok = false;
                reason = "cannot list " + *folder + ": " + std::strerror(errno);
            }
            continue;
        }
        walker.Walk(fd, *folder, mode, 0);
    }
    // A stop replaces any earlier result and reason, even when it comes after the last folder was
    // walked.
    if (walker.Stopping())
    {
        reason = "stopped";
        return false;
    }
    return ok;
}
