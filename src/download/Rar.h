#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/FileSystemFacts.h"

class TExtractFolder;
class TUnrarLibrary;
struct TRarSession;

// What opening an archive learnt about it.
struct TRarArchiveInfo
{
    bool Volume = false;           // one volume of several
    bool FirstVolume = false;      // the first of them
    bool Solid = false;            // files compressed as one stream
    bool EncryptedHeaders = false; // names can be read only with the password
    bool Locked = false;
    bool Comment = false;
    bool Recovery = false;
    int DllVersion = 0;              // interface version of the loaded library
    std::uint64_t FileCount = 0;     // files, folders and links
    std::uint64_t TotalUnpacked = 0; // bytes of the files' data once unpacked (progress)
    // Bytes the extraction writes: the files' data plus a full copy of the file that every
    // hard link or file copy entry names.
    std::uint64_t SpaceNeeded = 0;
    std::uint64_t VolumesListed = 1; // volumes that were read to list the archive
};

// The RAR component: opens a RAR archive through the UnRAR shared library, loaded at run time
// from DllName, and unpacks all of it below a folder, keeping the archive's folders. It is
// used by one thread at a time; only Abort may be called from another thread.
//
// The library is only ever shown a private link to the first volume; every further volume
// comes from OnNextVolumeRequired. The caller's files may therefore carry any names, and
// the library never opens a file by guessing a volume name next to them.
//
// The library reads and checks the data; every name, folder, file and link is created by
// this component (through TExtractFolder) inside the destination folder, never by the
// library. An entry whose path leaves the folder, or a link that points outside it, fails
// the whole archive before anything of that entry is written.
class TRAR final
{
public:
    static constexpr int kMinDllVersion = 4;
    static constexpr const char* kDefaultDllName = "libunrar.so.5";

    TRAR();
    ~TRAR();
    TRAR(const TRAR&) = delete;
    TRAR& operator=(const TRAR&) = delete;

    // Settings.
    // While opening, follow the archive through all its volumes (asking OnNextVolumeRequired)
    // so that ArchiveInformation covers all of them; else the listing ends with the first.
    bool ReadMultiVolumeToEnd = false;
    std::string DllName = kDefaultDllName; // dlopen name or path
    // Where the free space at the destination is learnt; it must outlive the extraction.
    const IFileSystemFacts* FileSystem = &SystemFileSystemFacts();

    // Events; all are called on the thread that opens or extracts.
    // The archive password; nullopt when there is none to give.
    std::function<std::optional<std::string>()> OnPasswordRequired;
    // The next volume's file, or an empty path when there is no further volume.
    std::function<std::filesystem::path()> OnNextVolumeRequired;
    // A further volume (the caller's file) has been opened.
    std::function<void(const std::filesystem::path& volume)> OnVolumeChanged;
    // A file to be extracted exists already: true overwrites it, false keeps it.
    std::function<bool(const std::filesystem::path& existing)> OnReplace;
    // Bytes unpacked so far and the archive's total, after every block of data.
    std::function<void(std::uint64_t processed, std::uint64_t total)> OnProgress;

    // Loads the library and reads the archive's information from its first volume.
    bool OpenFile(const std::filesystem::path& firstVolume);
    const TRarArchiveInfo& ArchiveInformation() const { return m_info; }
    // Extracts every entry of the opened archive below destFolder (created when missing).
    bool ExtractAll(const std::filesystem::path& destFolder);
    // Makes the running or next operation stop as soon as the library returns to us.
    void Abort() { m_aborted.store(true, std::memory_order_release); }
    bool Aborted() const { return m_aborted.load(std::memory_order_acquire); }

    // Why the last operation failed.
    const std::string& LastError() const { return m_error; }

    // Called by the library (through a C callback) while it works.
    int OnLibraryMessage(unsigned msg, long p1, long p2);

private:
    bool Fail(std::string error);
    bool LoadLibrary();
    bool MakeVolumeFolder();
    bool LinkVolume(std::size_t number, const std::filesystem::path& target, std::filesystem::path& link);
    void RemoveFurtherVolumeLinks();
    void* OpenHandle(unsigned mode, std::string& error);
    void CloseHandle(void*& handle);
    bool ListEntries();
    bool ExtractEntries(TExtractFolder& folder, const std::filesystem::path& destFolder);
    std::string LibraryError(int code) const;

    std::unique_ptr<TUnrarLibrary> m_library;
    std::filesystem::path m_volumeFolder;                                 // private folder of volume links
    std::vector<std::pair<std::string, std::filesystem::path>> m_volumes; // link -> caller's file
    bool m_opened = false;
    TRarArchiveInfo m_info;
    std::string m_error;
    std::atomic<bool> m_aborted{false};
    std::unique_ptr<TRarSession> m_session; // state of the operation under way
};
