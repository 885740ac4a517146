#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// A path below the destination folder, one name per element (no "", "." or ".."; no '/').
using TEntryPath = std::vector<std::string>;

// Writes the entries of an archive below one destination folder and nowhere else.
//
// Every path is built here from checked components and walked one folder at a time from the
// destination folder with openat(O_NOFOLLOW): nothing is ever written through a symbolic
// link, whether the archive made it or it was there before. A file is written to a temporary
// name in its folder and renamed over the old one only when complete, so a failed entry
// leaves the previous file (or nothing) behind, never a half-written one.
class TExtractFolder final
{
public:
    explicit TExtractFolder(std::filesystem::path root);
    ~TExtractFolder();
    TExtractFolder(const TExtractFolder&) = delete;
    TExtractFolder& operator=(const TExtractFolder&) = delete;

    // The components of an archive name as a path below the folder: '\' counts as '/', empty
    // and "." components are dropped. Nullopt, with the reason, for an absolute name, a drive
    // letter, a ".." component, or a name with nothing left.
    static std::optional<TEntryPath> SafePath(std::string_view name, std::string& reason);

    // The target of a symbolic link at linkPath, normalised to '/' separators, when it is
    // relative and stays inside the folder. ".." may only lead the target: after a name it
    // could climb out of a folder that is itself a link.
    static std::optional<std::string> SafeLinkTarget(const TEntryPath& linkPath, std::string_view target,
                                                     std::string& reason);

    // Creates the destination folder (and its parents) when missing and opens it.
    bool Open(std::string& error);

    bool MakeFolder(const TEntryPath& path, std::string& error);
    bool Exists(const TEntryPath& path) const;

    // Writing one file: BeginFile, any number of Write, then CommitFile or AbandonFile.
    // mode: permission bits of the finished file.
    bool BeginFile(const TEntryPath& path, unsigned mode, std::string& error);
    bool Write(const void* data, std::size_t size, std::string& error);
    // mtime: nanoseconds since 1970, or nullopt to keep the time of writing.
    bool CommitFile(std::optional<std::int64_t> mtimeNs, std::string& error);
    void AbandonFile();
    bool FileOpen() const { return m_fileFd >= 0; }

    // Replaces whatever file or link is at path by a symbolic link to target (which the
    // caller checked with SafeLinkTarget).
    bool MakeSymlink(const TEntryPath& path, const std::string& target, std::string& error);
    // Copies a file written earlier by this object to path.
    bool CopyWrittenFile(const TEntryPath& from, const TEntryPath& to, std::string& error);

    static std::string Join(const TEntryPath& path);

private:
    // Opens the folder that holds path's last component, creating missing folders when
    // create is set. -1 with error when a component is missing, not a folder, or a link.
    int OpenParent(const TEntryPath& path, bool create, std::string& error) const;
    // Creates a fresh temporary name in dirFd; the file is opened for writing.
    int CreateTemp(int dirFd, std::string& tempName, std::string& error) const;

    std::filesystem::path m_root;
    int m_rootFd = -1;
    // The file being written.
    int m_fileFd = -1;
    int m_fileDirFd = -1;
    std::string m_fileTemp;
    TEntryPath m_filePath;
    unsigned m_fileMode = 0644;
    // Files committed by this object, for copies inside the archive.
    std::set<std::string> m_written;
};
