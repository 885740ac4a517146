/*
 * File operations that replace, create, copy, move and remove files without leaving half-written
 * or foreign files behind. Writes go to a hidden temporary file beside the target, named by
 * TempNameFor. That file is filled and flushed, then either renamed over the target or hard-linked
 * to a new name. RemoveStaleTempFiles and RemoveStaleTempFilesIn clear temporary files left by an
 * interrupted run. Removal and moves act on links themselves rather than on what they name, and
 * folder removal walks through descriptors. Error text goes out through an optional string
 * pointer, and errno is kept intact between a failing call and its message.
 */
#include "common/FileOps.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
constexpr const char* kTempMarker = ".tmp-";

// A null error pointer means the caller wants no text.
void SetError(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

std::string ErrnoText(const std::string& what, const fs::path& file)
{
    // Reads errno at call time, so it must run before any other call can change errno.
    return what + " " + file.string() + ": " + std::strerror(errno);
}

std::string RandomSuffix()
{
    // One generator per thread, seeded once, so threads never share its state.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char text[17];
    // Sixteen hexadecimal digits of one 64-bit draw.
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(random()));
    return text;
}

// "/a/b/" names the folder "/a/b".
fs::path WithoutTrailingSeparator(const fs::path& path)
{
    // A path with a file name, or one with no parent, is returned unchanged.
    return path.has_filename() || !path.has_parent_path() ? path : path.parent_path();
}

bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty())
    {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        // A write interrupted by a signal is retried, and partial writes loop until every byte is
        // out.
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as failure, so the loop cannot spin.
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Creates a new temporary file beside file (a fresh hidden name, never an existing file
// or link) and returns its descriptor, or -1 with errno set.
int CreateTempBeside(const fs::path& file, unsigned mode, fs::path& temp)
{
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt)
    {
        temp = file.parent_path() / TempNameFor(file.filename().string());
        // O_EXCL with O_NOFOLLOW fails on any existing name, a link included, so nothing already
        // there is ever opened.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        // Only a name clash leads to a new random name, at most 16 tries; any other error ends the
        // loop at once.
        if (fd < 0 && errno != EEXIST)
            break;
    }
    return fd;
}

// Writes bytes to the temporary file fd (when ready, i.e. nothing failed before), flushes
// them to disk and closes it. On failure error says why and the temporary file is gone.
bool FillTemp(int fd, const fs::path& temp, std::string_view bytes, bool ready, std::string* error)
{
    // fsync puts the data on disk before the caller renames or links the file, so the final name
    // refers to data already written.
    const bool written = ready && WriteAll(fd, bytes) && ::fsync(fd) == 0;
    // close can change errno, so the value from the failed step is kept for the message.
    const int savedErrno = errno;
    ::close(fd);
    if (written)
        return true;
    errno = savedErrno;
    SetError(error, ErrnoText("cannot write", temp));
    ::unlink(temp.c_str());
    return false;
}

void SyncFolder(const fs::path& folder)
{
    // An empty folder means the current one. Flushing the folder makes a rename or link inside it
    // durable, and failures here are ignored.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        ::fsync(fd);
        ::close(fd);
    }
}

// Removes name inside the folder parentFd, recursing into folders through descriptors
// opened without following links, so a link that is swapped in meanwhile is removed as a
// link and never entered.
bool RemoveTreeAt(int parentFd, const char* name)
{
    // Unlinking first handles files and links in one step; a name that is already gone counts as
    // removed.
    if (::unlinkat(parentFd, name, 0) == 0 || errno == ENOENT)
        return true;
    // Linux reports EISDIR for a folder and POSIX allows EPERM, so only those two go on to the
    // folder case.
    if (errno != EISDIR && errno != EPERM)
        return false;
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR* dir = ::fdopendir(fd);
    if (!dir)
    {
        ::close(fd);
        return false;
    }
    // Names are collected before any removal, so the listing does not change while it is read.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir))
    {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    bool ok = true;
    for (const auto& child : names)
        ok = RemoveTreeAt(::dirfd(dir), child.c_str()) && ok;
    ::closedir(dir);
    // The folder itself is removed only when all its children were.
    return ok && (::unlinkat(parentFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT);
}

bool RemoveTree(const fs::path& path)
{
    // A bare name is taken relative to the current folder.
    const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = RemoveTreeAt(fd, path.filename().c_str());
    ::close(fd);
    return ok;
}

// The place a move ends: inside target when it is an existing folder, else target itself.
fs::path MoveDestination(const fs::path& source, const fs::path& target)
{
    std::error_code ec;
    const fs::path clean = WithoutTrailingSeparator(target);
    // symlink_status does not enter a link to a folder, so the destination is then the link's own
    // name.
    if (fs::is_directory(fs::symlink_status(clean, ec)))
        return clean / source.filename();
    return clean;
}
} // namespace

namespace
{
// Declared ahead so that the two public overloads can call it before its definition.
bool WriteAtomic(const fs::path& file, std::string_view bytes, std::optional<unsigned> mode, std::string* error);
} // namespace

bool WriteFileAtomic(const fs::path& file, std::string_view bytes, std::string* error)
{
    // With no mode, an existing regular file's permission bits are kept.
    return WriteAtomic(file, bytes, std::nullopt, error);
}

bool WriteFileAtomic(const fs::path& file, std::string_view bytes, unsigned mode, std::string* error)
{
    // Only the permission, set-id and sticky bits are passed on.
    return WriteAtomic(file, bytes, mode & 07777, error);
}

namespace
{
bool WriteAtomic(const fs::path& file, std::string_view bytes, std::optional<unsigned> mode, std::string* error)
{
    std::error_code ec;
    // Replacing the final target instead of the link keeps every link in the chain. The walk stops
    // after 40 hops, and a relative link is resolved against the folder of the link that holds it.
    fs::path target = file;
    // Follow a chain of links (also to a file that does not exist yet) to the file to replace.
    for (int depth = 0; depth < 40; ++depth)
    {
        std::error_code statusError; // a missing file is fine
        // A missing or unreadable name ends the walk and is used as it stands.
        if (!fs::is_symlink(fs::symlink_status(target, statusError)))
            break;
        const fs::path next = fs::read_symlink(target, ec);
        if (ec)
            break;
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    // Only a failed read_symlink stops the write.
    if (ec)
    {
        SetError(error, "cannot resolve " + file.string() + ": " + ec.message());
        return false;
    }
    const fs::path folder = target.parent_path();
    fs::path temp;
    // The umask narrows 0666 at creation; the exact bits are set below.
    const int fd = CreateTempBeside(target, mode ? *mode : 0666, temp);
    if (fd < 0)
    {
        SetError(error, ErrnoText("cannot create a file beside", target));
        return false;
    }
    struct stat existing
    {
    };
    bool modeSet = true;
    // A requested mode is applied exactly. Otherwise an existing regular target's bits are copied,
    // and a failure of that copy is ignored.
    if (mode)
        modeSet = ::fchmod(fd, *mode) == 0; // exact bits, whatever the umask took away
    else if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        ::fchmod(fd, existing.st_mode & 07777);
    // A failed fchmod for a requested mode makes ready false, so nothing is written and the
    // temporary file is removed.
    if (!FillTemp(fd, temp, bytes, modeSet, error))
        return false;
    // rename replaces the target in one step, so readers see either the old contents or the new,
    // never a mix.
    if (::rename(temp.c_str(), target.c_str()) != 0)
    {
        SetError(error, ErrnoText("cannot replace", target));
        ::unlink(temp.c_str());
        return false;
    }
    // Syncs the folder of the final target, which for a link chain may differ from file's folder.
    SyncFolder(folder);
    return true;
}
} // namespace

TNewFileResult WriteNewFile(const fs::path& file, std::string_view bytes, std::string* error)
{
    std::error_code ec;
    // An early refusal only; the link below is what guarantees that nothing is replaced.
    if (fs::exists(fs::symlink_status(file, ec)))
        return TNewFileResult::Exists;
    const fs::path folder = file.parent_path();
    fs::path temp;
    const int fd = CreateTempBeside(file, 0666, temp);
    if (fd < 0)
    {
        SetError(error, ErrnoText("cannot create a file beside", file));
        return TNewFileResult::Failed;
    }
    if (!FillTemp(fd, temp, bytes, true, error))
        return TNewFileResult::Failed;
    // link() never replaces an existing name: a file made meanwhile under it is kept.
    const bool linked = ::link(temp.c_str(), file.c_str()) == 0;
    // unlink may change errno, so the link's error is kept.
    const int linkErrno = errno;
    ::unlink(temp.c_str());
    if (!linked)
    {
        errno = linkErrno;
        // Another process created the name between the check and the link.
        if (linkErrno == EEXIST)
            return TNewFileResult::Exists;
        SetError(error, ErrnoText("cannot create", file));
        return TNewFileResult::Failed;
    }
    SyncFolder(folder);
    return TNewFileResult::Written;
}

bool IsInsideFolder(const fs::path& folder, const fs::path& path)
{
    // "/a/b/" has an empty last element; it names "/a/b".
    const auto withoutTrailingEmpty = [](fs::path p)
    {
        while (p.has_relative_path() && p.filename().empty())
            p = p.parent_path();
        return p;
    };
    // Empty paths are never inside anything.
    if (folder.empty() || path.empty())
        return false;
    std::error_code folderError;
    std::error_code pathError;
    // weakly_canonical resolves links and ".." in the part that exists, so both paths are compared
    // as they actually lie.
    const fs::path outer = withoutTrailingEmpty(fs::weakly_canonical(folder, folderError));
    const fs::path inner = withoutTrailingEmpty(fs::weakly_canonical(path, pathError));
    if (folderError || pathError || outer.empty())
        return false;
    auto i = inner.begin();
    // Compares whole elements, so /a/b is not taken to contain /a/bc as a string prefix test
    // would.
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
        if (i == inner.end() || *i != *o)
            return false;
    // The inner path needs at least one more element, so a folder is not inside itself.
    return i != inner.end();
}

std::string TempNameFor(std::string_view name)
{
    // For f.txt this gives .f.txt.tmp- followed by 16 hexadecimal digits; RemoveStaleTempFiles
    // matches everything before the digits.
    return "." + std::string(name) + kTempMarker + RandomSuffix();
}

void RemoveStaleTempFiles(const fs::path& file)
{
    const std::string prefix = "." + file.filename().string() + kTempMarker;
    std::error_code ec;
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    std::vector<fs::path> stale;
    // A failed listing yields no entries, and its error is ignored.
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().filename().string().rfind(prefix, 0) == 0 && entry.is_regular_file(ec))
            stale.push_back(entry.path());
    // Removal waits until the listing is finished, and only regular files were collected.
    for (const auto& path : stale)
        fs::remove(path, ec);
}

void RemoveStaleTempFilesIn(const fs::path& folder)
{
    std::error_code ec;
    std::vector<fs::path> stale;
    for (const auto& entry : fs::directory_iterator(folder, ec))
    {
        const std::string name = entry.path().filename().string();
        // A wider match than RemoveStaleTempFiles: any hidden regular file whose name contains the
        // marker, whatever its target.
        if (name.size() > 1 && name[0] == '.' && name.find(kTempMarker) != std::string::npos &&
            entry.is_regular_file(ec))
            stale.push_back(entry.path());
    }
    for (const auto& path : stale)
        fs::remove(path, ec);
}

bool ReadFileBytes(const fs::path& file, std::string& bytes, std::uintmax_t maxBytes, std::string* error)
{
    bytes.clear();
    std::error_code ec;
    // The size is taken before reading, and it bounds both the check and the buffer.
    const auto size = fs::file_size(file, ec);
    if (ec)
    {
        SetError(error, "cannot read " + file.string() + ": " + ec.message());
        return false;
    }
    // For example, a bound of 65536 refuses a 70000-byte file before it is opened.
    if (size > maxBytes)
    {
        SetError(error, file.string() + " is larger than " + std::to_string(maxBytes) + " bytes");
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in)
    {
        SetError(error, "cannot open " + file.string());
        return false;
    }
    bytes.resize(static_cast<std::size_t>(size));
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    // A file that shrank meanwhile gives fewer bytes than size.
    const auto got = static_cast<std::uintmax_t>(in.gcount());
    // One byte further: a file that grew meanwhile is read up to the bound, never beyond.
    const bool grew = in && in.peek() != std::char_traits<char>::eof();
    // A failed read leaves the stream bad, not merely at its end.
    if (in.bad())
    {
        bytes.clear();
        SetError(error, "cannot read " + file.string() + ": read failed");
        return false;
    }
    // On any failure, bytes is left empty.
    if (got != size || grew)
    {
        bytes.clear();
        SetError(error, file.string() + " changed while it was read");
        return false;
    }
    return true;
}

bool CopyFileNoReplace(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    if (fs::exists(fs::symlink_status(to, ec)))
        return false;
    // The copy goes to a hidden temporary name first, so the target name never shows a partly
    // copied file.
    const fs::path temp = to.parent_path() / TempNameFor(to.filename().string());
    // copy_options::none fails if the temporary name already exists.
    if (!fs::copy_file(from, temp, fs::copy_options::none, ec))
        return false;
    // link() never replaces an existing name, so a copy made meanwhile by someone else wins.
    const bool linked = ::link(temp.c_str(), to.c_str()) == 0;
    // The temporary name is removed whether or not the link succeeded; a linked target keeps the
    // data.
    fs::remove(temp, ec);
    return linked;
}

std::uint64_t GetFileSize(const fs::path& file)
{
    // An empty path, a missing, non-regular or unreadable file all give 0, so 0 does not by itself
    // mean an empty file.
    if (file.empty())
        return 0;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        return 0;
    const auto size = fs::file_size(file, ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

bool IsFolderWritable(const fs::path& filePath)
{
    const fs::path folder = filePath.parent_path();
    std::error_code ec;
    // The folder is created first, so a folder that can still be made counts as writable; any
    // error here shows up in the probe.
    if (!folder.empty())
        fs::create_directories(folder, ec);
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const fs::path probe = (folder.empty() ? fs::path(".") : folder) / (".zenla-write-check-" + RandomSuffix());
        // The probe is created exclusively and removed at once; only a name clash leads to another
        // try.
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0)
        {
            ::close(fd);
            ::unlink(probe.c_str());
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool ShellDeleteOrMoveFile(const fs::path& file, const fs::path& target)
{
    std::error_code ec;
    const auto status = fs::symlink_status(file, ec);
    // Folders are refused here, but a link, even one to a folder, is handled as a file.
    if (!fs::exists(status) || fs::is_directory(status))
        return false;
    // An empty target means delete.
    if (target.empty())
        return ::unlink(file.c_str()) == 0;
    const fs::path destination = MoveDestination(file, target);
    if (destination.has_parent_path())
        fs::create_directories(destination.parent_path(), ec);
    if (::rename(file.c_str(), destination.c_str()) == 0)
        return true;
    // Only a move across file systems falls back to copying.
    if (errno != EXDEV)
        return false;
    // Another file system: copy, then remove the original.
    if (fs::is_symlink(status))
    {
        // copy_symlink does not replace an existing name, so the destination is removed first.
        fs::remove(destination, ec);
        fs::copy_symlink(file, destination, ec);
    }
    else
        fs::copy_file(file, destination, fs::copy_options::overwrite_existing, ec);
    // The original is removed only after the copy succeeded.
    if (ec)
        return false;
    return ::unlink(file.c_str()) == 0;
}

bool ShellDeleteOrMoveFolder(const fs::path& folderPath, const fs::path& target)
{
    const fs::path folder = WithoutTrailingSeparator(folderPath);
    std::error_code ec;
    const auto status = fs::symlink_status(folder, ec);
    if (!fs::exists(status))
        return false;
    // A link to a folder is moved or deleted as a link.
    if (fs::is_symlink(status) || !fs::is_directory(status))
        return ShellDeleteOrMoveFile(folder, target); // the link itself, never what it names
    if (target.empty())
        return RemoveTree(folder);
    const fs::path destination = MoveDestination(folder, target);
    if (destination.has_parent_path())
        fs::create_directories(destination.parent_path(), ec);
    if (::rename(folder.c_str(), destination.c_str()) == 0)
        return true;
    // The fallback is refused when the destination exists, so one folder is never merged into
    // another.
    if (errno != EXDEV || fs::exists(fs::symlink_status(destination, ec)))
        return false;
    // Links inside the folder are copied as links, not followed.
    fs::copy(folder, destination, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec)
    {
        // A partial copy is removed and the original is kept.
        RemoveTree(destination);
        return false;
    }
    // The original is removed only after the whole copy succeeded.
    return RemoveTree(folder);
}
