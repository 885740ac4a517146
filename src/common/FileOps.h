#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// File operations shared by the program. Failures give false or empty results and never
// throw.

// Writes bytes to file so that readers and a crash at any moment see either the old content
// or the whole new one: a temporary file beside it is written, flushed to disk and renamed
// over the file. An existing file keeps its permission bits; a symbolic link keeps
// pointing at the file it names, which is the one replaced.
bool WriteFileAtomic(const std::filesystem::path& file, std::string_view bytes, std::string* error = nullptr);
// The same, but the file gets exactly the permission bits mode (for example 0600 for a
// file that holds passwords): the temporary file has them before its first byte is
// written, whatever the old file had.
bool WriteFileAtomic(const std::filesystem::path& file, std::string_view bytes, unsigned mode,
                     std::string* error = nullptr);
// Writes bytes to a file that must not exist yet: a temporary file beside it is written,
// flushed to disk and given the name only when whole, so no existing file is ever replaced
// and nobody, also after a crash, sees a partial file under the name. Exists: the name is
// taken (nothing written); Failed: error says why, and nothing is left behind.
enum class TNewFileResult
{
    Written,
    Exists,
    Failed,
};
TNewFileResult WriteNewFile(const std::filesystem::path& file, std::string_view bytes, std::string* error = nullptr);
// Removes temporary files that WriteFileAtomic left beside file when the process was
// killed while writing.
void RemoveStaleTempFiles(const std::filesystem::path& file);
// The same for every file of folder, for a folder of many small files written that way.
void RemoveStaleTempFilesIn(const std::filesystem::path& folder);
// A hidden name for a temporary file that becomes name once written: ".<name>.tmp-" and 16
// random hexadecimal digits, new at each call. Create it exclusively (O_EXCL) and try a new
// one when it exists.
std::string TempNameFor(std::string_view name);

// True when path lies strictly below folder once "." and ".." are resolved and symbolic
// links are followed (parts that do not exist yet count as written). False for folder
// itself, for an empty folder, and when either cannot be resolved. Use it on the path that
// will be opened, so that a link inside the folder cannot lead out of it.
bool IsInsideFolder(const std::filesystem::path& folder, const std::filesystem::path& path);

// Reads a whole file of at most maxBytes; false (and bytes empty) when it cannot be read
// whole, changed while it was read, or is larger.
bool ReadFileBytes(const std::filesystem::path& file, std::string& bytes, std::uintmax_t maxBytes,
                   std::string* error = nullptr);

// Copies from to to unless to already exists; to never shows a partial copy. True when the
// copy was made.
bool CopyFileNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Size of a regular file in bytes; 0 when it does not exist or the name is empty.
std::uint64_t GetFileSize(const std::filesystem::path& file);

// Creates the folder part of the path when missing, then creates and removes a file of a
// new unique name in it. Never touches an existing file.
bool IsFolderWritable(const std::filesystem::path& filePath);

// Nothing (false) when the file does not exist or is a folder. With a target, moves the
// file there (into it when the target is a folder; missing folders are created; an
// existing file is replaced), else deletes it. A symbolic link is moved or deleted itself,
// never the file it points to.
bool ShellDeleteOrMoveFile(const std::filesystem::path& file, const std::filesystem::path& target = {});
// The same for a folder and everything in it. Symbolic links inside are removed or moved
// as links: nothing outside the folder is ever touched.
bool ShellDeleteOrMoveFolder(const std::filesystem::path& folder, const std::filesystem::path& target = {});
