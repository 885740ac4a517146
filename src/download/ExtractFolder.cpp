/*
 * Writes archive entries below the folder given to the constructor, one at a time. Open must
 * succeed first, since every operation starts from the descriptor it stores, and OpenParent
 * refuses to work without it. SafePath and SafeLinkTarget turn archive names into checked
 * components. Each write then walks those components with OpenParent and acts on the last name
 * relative to the folder descriptor it returns. A file's state lives in the m_file* members from
 * BeginFile until CommitFile or AbandonFile. m_written collects the joined paths of committed
 * files so that CopyWrittenFile copies only what this object wrote.
 */
#include "download/ExtractFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/FileOps.h"
#include "common/UniqueFd.h"

namespace
{
std::string ErrnoText(int error)
{
    return std::strerror(error);
}

// The loop runs while start <= size, so every slash yields a part, empty ones included: "a//b/"
// gives "a", "", "b", "", and "" gives one empty part. find returns npos for the last part, and
// the min turns that into size. Callers skip the empty parts.
std::vector<std::string> SplitSlashes(std::string_view text)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size())
    {
        const std::size_t end = std::min(text.find('/', start), text.size());
        parts.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Archives written on Windows use '\' as a separator, so it is turned into '/' before any check or
// split.
std::string WithSlashes(std::string_view name)
{
    std::string text(name);
    for (char& c : text)
        if (c == '\\')
            c = '/';
    return text;
}

// Only an ASCII letter followed by ':' counts, as in "C:" or "c:x".
bool StartsWithDriveLetter(std::string_view text)
{
    const bool letter = !text.empty() && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
    return letter && text.size() >= 2 && text[1] == ':';
}

// Temporary names of files and links being extracted, so that a half-written entry never
// shows under its own name.
constexpr std::string_view kTempBase = "zenla-unrar";
} // namespace

TExtractFolder::TExtractFolder(std::filesystem::path root) : m_root(std::move(root))
{
}

// Abandoning first unlinks the temporary name of a file still being written, so an unfinished
// entry leaves nothing behind.
TExtractFolder::~TExtractFolder()
{
    AbandonFile();
    if (m_rootFd >= 0)
        ::close(m_rootFd);
}

// {"a","b"} gives "a/b", and an empty path gives "". This is the key of m_written and the form
// used in messages.
std::string TExtractFolder::Join(const TEntryPath& path)
{
    std::string text;
    for (const auto& part : path)
    {
        if (!text.empty())
            text += '/';
        text += part;
    }
    return text;
}

// The checks for an absolute name and a drive letter run on the whole text before empty components
// are dropped, so "/a" is rejected rather than read as "a". "a//./b" gives {"a","b"}, "x\\..\\y"
// is rejected for its "..", and "./" is rejected with nothing left.
std::optional<TEntryPath> TExtractFolder::SafePath(std::string_view name, std::string& reason)
{
    const std::string text = WithSlashes(name);
    if (text.empty())
    {
        reason = "empty name";
        return std::nullopt;
    }
    if (text[0] == '/')
    {
        reason = "absolute path";
        return std::nullopt;
    }
    if (StartsWithDriveLetter(text))
    {
        reason = "drive letter";
        return std::nullopt;
    }
    TEntryPath path;
    for (auto& part : SplitSlashes(text))
    {
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
        {
            reason = "'..' component";
            return std::nullopt;
        }
        path.push_back(std::move(part));
    }
    if (path.empty())
    {
        reason = "no name left";
        return std::nullopt;
    }
    return path;
}

// depth counts the folders between the destination folder and the link. For a link at
// {"a","b","l"} the depth is 2, so "../../x" becomes "../../x" while "../../../x" is rejected.
// "a/../b" is rejected because ".." comes after a name.
std::optional<std::string> TExtractFolder::SafeLinkTarget(const TEntryPath& linkPath, std::string_view target,
                                                          std::string& reason)
{
    const std::string text = WithSlashes(target);
    if (text.empty())
    {
        reason = "empty link target";
        return std::nullopt;
    }
    if (text[0] == '/' || StartsWithDriveLetter(text))
    {
        reason = "absolute link target '" + text + "'";
        return std::nullopt;
    }
    std::size_t climbs = 0;
    TEntryPath names;
    for (auto& part : SplitSlashes(text))
    {
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
        {
            if (!names.empty())
            {
                reason = "link target '" + text + "' climbs after a name";
                return std::nullopt;
            }
            ++climbs;
            continue;
        }
        names.push_back(std::move(part));
    }
    const std::size_t depth = linkPath.empty() ? 0 : linkPath.size() - 1;
    if (climbs > depth)
    {
        reason = "link target '" + text + "' points outside the destination folder";
        return std::nullopt;
    }
    std::string normalised;
    for (std::size_t i = 0; i < climbs; ++i)
        normalised += i == 0 ? ".." : "/..";
    const std::string rest = Join(names);
    if (!rest.empty())
        normalised += normalised.empty() ? rest : "/" + rest;
    // A target made only of "." and empty parts, such as "./", becomes ".", the link's own folder.
    return normalised.empty() ? std::string(".") : normalised;
}

// The stored descriptor is the base of every later openat, so the root is resolved once here and
// not again per entry.
bool TExtractFolder::Open(std::string& error)
{
    std::error_code ec;
    std::filesystem::create_directories(m_root, ec);
    if (ec)
    {
        error = "cannot create the destination folder '" + m_root.string() + "': " + ec.message();
        return false;
    }
    m_rootFd = ::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_rootFd < 0)
    {
        error = "cannot open the destination folder '" + m_root.string() + "': " + ErrnoText(errno);
        return false;
    }
    return true;
}

// The walk starts from a new descriptor of the root, so the TUniqueFd can close each step without
// touching m_rootFd. O_NOFOLLOW makes a link in the path fail with ELOOP and a file fail with
// ENOTDIR, and both are reported as not a folder. The caller owns the returned descriptor. For a
// one-name path the loop does nothing, and the root's new descriptor is returned.
int TExtractFolder::OpenParent(const TEntryPath& path, bool create, std::string& error) const
{
    if (m_rootFd < 0 || path.empty())
    {
        error = "destination folder not open";
        return -1;
    }
    TUniqueFd fd(::openat(m_rootFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string walked;
    for (std::size_t i = 0; i + 1 < path.size(); ++i)
    {
        walked += (walked.empty() ? "" : "/") + path[i];
        const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int next = ::openat(fd.Get(), path[i].c_str(), flags);
        if (next < 0 && errno == ENOENT && create)
        {
            // EEXIST is accepted because the folder may have appeared between openat and mkdirat;
            // the openat below settles whether it is a real folder.
            if (::mkdirat(fd.Get(), path[i].c_str(), 0755) != 0 && errno != EEXIST)
            {
                error = "cannot create folder '" + walked + "': " + ErrnoText(errno);
                return -1;
            }
            next = ::openat(fd.Get(), path[i].c_str(), flags);
        }
        if (next < 0)
        {
            const int code = errno;
            if (code == ELOOP || code == ENOTDIR)
                error = "'" + walked + "' is a link or a file, not a folder";
            else
                error = "cannot open folder '" + walked + "': " + ErrnoText(code);
            return -1;
        }
        fd.Reset(next);
    }
    return fd.Release();
}

// An existing entry counts only if fstatat, without following links, sees a folder; a link to a
// folder is refused.
bool TExtractFolder::MakeFolder(const TEntryPath& path, std::string& error)
{
    const TUniqueFd parent(OpenParent(path, true, error));
    if (parent.Get() < 0)
        return false;
    if (::mkdirat(parent.Get(), path.back().c_str(), 0755) == 0)
        return true;
    const int code = errno;
    struct stat info
    {
    };
    if (code == EEXIST && ::fstatat(parent.Get(), path.back().c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(info.st_mode))
        return true;
    error = code == EEXIST ? "'" + Join(path) + "' exists and is not a folder"
                           : "cannot create folder '" + Join(path) + "': " + ErrnoText(code);
    return false;
}

// Any entry counts, a dangling link included. False also when a parent is missing or is not a real
// folder.
bool TExtractFolder::Exists(const TEntryPath& path) const
{
    std::string ignored;
    const TUniqueFd parent(OpenParent(path, false, ignored));
    struct stat info
    {
    };
    return parent.Get() >= 0 && ::fstatat(parent.Get(), path.back().c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// O_EXCL with O_NOFOLLOW only ever yields a newly created file, never an existing file or a link.
// Up to 100 names are tried while they collide, and any other error stops at once. The 0600 mode
// holds until CommitFile applies the entry's mode.
int TExtractFolder::CreateTemp(int dirFd, std::string& tempName, std::string& error) const
{
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        tempName = TempNameFor(kTempBase);
        const int fd = ::openat(dirFd, tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
        {
            error = "cannot create a file in the destination folder: " + ErrnoText(errno);
            return -1;
        }
    }
    error = "cannot find a free temporary name in the destination folder";
    return -1;
}

// Any file still open is abandoned first, so one object writes one file at a time. The parent's
// descriptor is kept in m_fileDirFd, so CommitFile renames inside the folder checked here without
// walking the path again.
bool TExtractFolder::BeginFile(const TEntryPath& path, unsigned mode, std::string& error)
{
    AbandonFile();
    TUniqueFd parent(OpenParent(path, true, error));
    if (parent.Get() < 0)
        return false;
    const int fd = CreateTemp(parent.Get(), m_fileTemp, error);
    if (fd < 0)
        return false;
    m_fileFd = fd;
    m_fileDirFd = parent.Release();
    m_filePath = path;
    m_fileMode = mode;
    return true;
}

// Short writes continue from where they stopped, and EINTR is retried. A write that returns 0 is
// reported as ENOSPC. The file stays open, and the caller decides whether to abandon it.
bool TExtractFolder::Write(const void* data, std::size_t size, std::string& error)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0)
    {
        const ssize_t written = ::write(m_fileFd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
        {
            error = "cannot write '" + Join(m_filePath) + "': " + ErrnoText(written < 0 ? errno : ENOSPC);
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// fchmod replaces the temporary 0600 mode. m_fileFd is cleared before the rename so AbandonFile
// never closes it twice. renameat replaces any file already at the name in one step, and only then
// is the path recorded in m_written.
bool TExtractFolder::CommitFile(std::optional<std::int64_t> mtimeNs, std::string& error)
{
    if (m_fileFd < 0)
    {
        error = "no file being written";
        return false;
    }
    bool ok = ::fchmod(m_fileFd, m_fileMode) == 0;
    if (ok && mtimeNs)
    {
        timespec times[2]{};
        times[0].tv_nsec = UTIME_OMIT;
        // UTIME_OMIT keeps the access time. A negative time is normalised: -1 ns divides to tv_sec
        // 0, tv_nsec -1, which becomes tv_sec -1, tv_nsec 999999999.
        times[1].tv_sec = *mtimeNs / 1'000'000'000;
        times[1].tv_nsec = *mtimeNs % 1'000'000'000;
        if (times[1].tv_nsec < 0)
        {
            times[1].tv_nsec += 1'000'000'000;
            times[1].tv_sec -= 1;
        }
        ::futimens(m_fileFd, times); // a time that cannot be set is no reason to fail
    }
    // close can report a write error that was deferred, so its failure also stops the rename.
    if (::close(m_fileFd) != 0)
        ok = false;
    m_fileFd = -1;
    if (ok && ::renameat(m_fileDirFd, m_fileTemp.c_str(), m_fileDirFd, m_filePath.back().c_str()) == 0)
    {
        m_written.insert(Join(m_filePath));
        ::close(m_fileDirFd);
        m_fileDirFd = -1;
        return true;
    }
    error = "cannot finish '" + Join(m_filePath) + "': " + ErrnoText(errno);
    AbandonFile();
    return false;
}

// Does nothing when no file is being written. After a successful commit m_fileDirFd is already -1,
// so the committed file is never unlinked.
void TExtractFolder::AbandonFile()
{
    if (m_fileFd >= 0)
        ::close(m_fileFd);
    m_fileFd = -1;
    if (m_fileDirFd >= 0)
    {
        ::unlinkat(m_fileDirFd, m_fileTemp.c_str(), 0);
        ::close(m_fileDirFd);
    }
    m_fileDirFd = -1;
}

// The link is made under a free temporary name and renamed over the last name, so any file or link
// already there is replaced in one step. A failed rename removes the temporary link.
bool TExtractFolder::MakeSymlink(const TEntryPath& path, const std::string& target, std::string& error)
{
    const TUniqueFd parent(OpenParent(path, true, error));
    if (parent.Get() < 0)
        return false;
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const std::string temp = TempNameFor(kTempBase);
        if (::symlinkat(target.c_str(), parent.Get(), temp.c_str()) != 0)
        {
            if (errno == EEXIST)
                continue;
            error = "cannot create link '" + Join(path) + "': " + ErrnoText(errno);
            return false;
        }
        if (::renameat(parent.Get(), temp.c_str(), parent.Get(), path.back().c_str()) == 0)
            return true;
        error = "cannot create link '" + Join(path) + "': " + ErrnoText(errno);
        ::unlinkat(parent.Get(), temp.c_str(), 0);
        return false;
    }
    error = "cannot find a free temporary name in the destination folder";
    return false;
}

// Only paths in m_written are accepted, so a copy never reads a file that was in the folder before
// extraction. The source is opened without following links and must be a regular file.
bool TExtractFolder::CopyWrittenFile(const TEntryPath& from, const TEntryPath& to, std::string& error)
{
    if (!m_written.count(Join(from)))
    {
        error = "'" + Join(from) + "' was not extracted before '" + Join(to) + "'";
        return false;
    }
    const TUniqueFd parent(OpenParent(from, false, error));
    if (parent.Get() < 0)
        return false;
    const TUniqueFd source(::openat(parent.Get(), from.back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info
    {
    };
    if (source.Get() < 0 || ::fstat(source.Get(), &info) != 0 || !S_ISREG(info.st_mode))
    {
        error = "cannot read '" + Join(from) + "'";
        return false;
    }
    // Only the permission bits are carried over, and the copy gets the time of writing, not the
    // source's time.
    if (!BeginFile(to, info.st_mode & 0777, error))
        return false;
    char buffer[65536];
    for (;;)
    {
        const ssize_t got = ::read(source.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
        {
            error = "cannot read '" + Join(from) + "': " + ErrnoText(errno);
            AbandonFile();
            return false;
        }
        if (got == 0)
            break;
        if (!Write(buffer, static_cast<std::size_t>(got), error))
        {
            AbandonFile();
            return false;
        }
    }
    return CommitFile(std::nullopt, error);
}
