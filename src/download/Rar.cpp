#include "download/Rar.h"

#include <dlfcn.h>
#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>

#include "common/Folders.h"
#include "common/Mounts.h"
#include "common/TextEncoding.h"
#include "download/ExtractFolder.h"
#include "download/UnrarApi.h"

namespace fs = std::filesystem;
using namespace UnrarApi;

// The library's entry points, resolved from one dlopen handle.
class TUnrarLibrary final
{
public:
    ~TUnrarLibrary()
    {
        if (m_handle)
            ::dlclose(m_handle);
    }

    bool Load(const std::string& name, std::string& error)
    {
        m_handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m_handle)
        {
            const char* why = ::dlerror();
            error = "cannot load the UnRAR library '" + name + "': " + (why ? why : "unknown error");
            return false;
        }
        // Every function must be there; a library that lacks one counts as not loaded.
        const bool ok =
            Resolve(OpenArchive, "RAROpenArchive", error) && Resolve(OpenArchiveEx, "RAROpenArchiveEx", error) &&
            Resolve(CloseArchive, "RARCloseArchive", error) && Resolve(ReadHeader, "RARReadHeader", error) &&
            Resolve(ReadHeaderEx, "RARReadHeaderEx", error) && Resolve(ProcessFile, "RARProcessFile", error) &&
            Resolve(ProcessFileW, "RARProcessFileW", error) && Resolve(SetCallback, "RARSetCallback", error) &&
            Resolve(SetChangeVolProc, "RARSetChangeVolProc", error) &&
            Resolve(SetProcessDataProc, "RARSetProcessDataProc", error) &&
            Resolve(SetPassword, "RARSetPassword", error) && Resolve(GetDllVersion, "RARGetDllVersion", error);
        if (!ok)
            error = "the UnRAR library '" + name + "' is not usable: " + error;
        return ok;
    }

    RAROpenArchiveFn OpenArchive = nullptr;
    RAROpenArchiveExFn OpenArchiveEx = nullptr;
    RARCloseArchiveFn CloseArchive = nullptr;
    RARReadHeaderFn ReadHeader = nullptr;
    RARReadHeaderExFn ReadHeaderEx = nullptr;
    RARProcessFileFn ProcessFile = nullptr;
    RARProcessFileWFn ProcessFileW = nullptr;
    RARSetCallbackFn SetCallback = nullptr;
    RARSetChangeVolProcFn SetChangeVolProc = nullptr;
    RARSetProcessDataProcFn SetProcessDataProc = nullptr;
    RARSetPasswordFn SetPassword = nullptr;
    RARGetDllVersionFn GetDllVersion = nullptr;

private:
    template <class Fn>
    bool Resolve(Fn& fn, const char* symbol, std::string& error)
    {
        fn = reinterpret_cast<Fn>(::dlsym(m_handle, symbol));
        if (!fn)
            error = std::string("function ") + symbol + " is missing";
        return fn != nullptr;
    }

    void* m_handle = nullptr;
};

// State of one listing or extraction while the library calls back.
struct TRarSession
{
    bool Listing = false;
    bool ListEndedAtVolume = false; // the listing stopped at the end of a volume on purpose
    int PasswordAnswers = 0;
    bool VolumeHandedOver = false; // a volume was handed over and not yet reported opened
    std::string Error;             // the first failure found inside a callback
    TExtractFolder* Folder = nullptr;
    std::uint64_t Processed = 0;
    std::uint64_t Total = 0;
};

namespace
{
// The library asks for the password again only after a wrong one; answering the same
// password again could never help.
constexpr int kMaxPasswordAnswers = 1;
constexpr std::size_t kRedirNameChars = 2048;
constexpr std::int64_t kFileTimeTo1970 = 116'444'736'000'000'000; // 100 ns units 1601..1970

// The library reads the DOS times of RAR 4 headers with localtime(), whose result is one
// buffer shared by all threads; two archives read at once could swap their file times. Calls
// into the library are therefore made one at a time across the process. Extractions still
// run on threads of their own and abort promptly: every callback returns to us.
std::mutex g_libraryLock;

int LibraryCallback(unsigned msg, LParam userData, LParam p1, LParam p2)
{
    try
    {
        return reinterpret_cast<TRAR*>(userData)->OnLibraryMessage(msg, p1, p2);
    }
    catch (...)
    {
        return -1; // nothing may be thrown through the library's C frames
    }
}

// The library decides how to decode names by the calling thread's locale. Under the "C"
// locale a name stored in the packer's 8-bit code page is never mistaken for the user's
// locale text: the library hands it over with its bytes marked (see EntryName).
class TCLocaleScope final
{
public:
    TCLocaleScope() : m_locale(::newlocale(LC_ALL_MASK, "C", nullptr))
    {
        if (m_locale)
            m_previous = ::uselocale(m_locale);
    }
    ~TCLocaleScope()
    {
        if (m_locale)
        {
            ::uselocale(m_previous);
            ::freelocale(m_locale);
        }
    }
    TCLocaleScope(const TCLocaleScope&) = delete;
    TCLocaleScope& operator=(const TCLocaleScope&) = delete;

private:
    locale_t m_locale = nullptr;
    locale_t m_previous = nullptr;
};

// The library's wide text (UTF-32, at most max characters) as UTF-8. Names of old archives
// arrive as UTF-16 with surrogate pairs, which are joined here. Nullopt for text that is not
// valid Unicode.
std::optional<std::string> WideToUtf8(const wchar_t* text, std::size_t max)
{
    std::u32string codePoints;
    for (std::size_t i = 0; i < max && text[i] != 0; ++i)
    {
        auto c = static_cast<char32_t>(text[i]);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < max)
        {
            const auto low = static_cast<char32_t>(text[i + 1]);
            if (low < 0xDC00 || low > 0xDFFF)
                return std::nullopt;
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        }
        else if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
            return std::nullopt;
        codePoints += c;
    }
    // Lone surrogates were refused above, so none of them stands for a raw byte here.
    return CodePointsToUtf8(codePoints);
}

// The library marks a name whose bytes it could not decode with U+FFFE (a non-character
// that no real name holds); the 8-bit form of the header then has the stored bytes.
bool HasUndecodedBytes(const wchar_t* text, std::size_t max)
{
    for (std::size_t i = 0; i < max && text[i] != 0; ++i)
        if (text[i] == 0xFFFE)
            return true;
    return false;
}

// An entry's name as UTF-8. Names stored as Unicode come as they are; names stored in the
// packer's 8-bit code page are GBK when a Windows or DOS packer made them, and UTF-8 (else
// GBK) when a Unix packer did.
std::optional<std::string> EntryName(const RARHeaderDataEx& header)
{
    const std::size_t wideMax = sizeof header.FileNameW / sizeof header.FileNameW[0];
    if (!HasUndecodedBytes(header.FileNameW, wideMax))
        return WideToUtf8(header.FileNameW, wideMax);
    const std::string raw(header.FileName, ::strnlen(header.FileName, sizeof header.FileName));
    if (header.HostOS == kHostUnix && IsValidUtf8(raw))
        return raw;
    if (auto text = GbkToUtf8(raw))
        return text;
    if (IsValidUtf8(raw))
        return raw;
    return std::nullopt;
}

std::uint64_t Combine(unsigned high, unsigned low)
{
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

std::optional<std::int64_t> MtimeNs(const RARHeaderDataEx& header)
{
    const std::uint64_t fileTime = Combine(header.MtimeHigh, header.MtimeLow);
    if (fileTime == 0 || fileTime > static_cast<std::uint64_t>(INT64_MAX / 100))
        return std::nullopt;
    return (static_cast<std::int64_t>(fileTime) - kFileTimeTo1970) * 100;
}

void AddClamped(std::uint64_t& total, std::uint64_t size)
{
    total = size > UINT64_MAX - total ? UINT64_MAX : total + size;
}

// An entry's or a link target's name as the path it is written to, for matching one with
// the other; a name that no path can be made of stays as it is (extraction refuses it).
std::string ListedPath(const std::string& name)
{
    std::string reason;
    const auto path = TExtractFolder::SafePath(name, reason);
    return path ? TExtractFolder::Join(*path) : name;
}

// Permission bits of an extracted file: a Unix packer's bits without set-id, sticky and
// group/other write; files from other systems are plain readable files.
unsigned FileMode(const RARHeaderDataEx& header)
{
    if (header.HostOS == kHostUnix)
        return (header.FileAttr & 0755) | 0600;
    return 0644;
}
} // namespace

TRAR::TRAR() = default;

TRAR::~TRAR()
{
    if (!m_volumeFolder.empty())
    {
        std::error_code ec;
        fs::remove_all(m_volumeFolder, ec); // holds only links: their targets stay
    }
}

bool TRAR::Fail(std::string error)
{
    m_error = Aborted() ? "aborted" : std::move(error);
    return false;
}

std::string TRAR::LibraryError(int code) const
{
    if (m_session && !m_session->Error.empty())
        return m_session->Error;
    if (Aborted())
        return "aborted";
    switch (code)
    {
    case kEndArchive: return "unexpected end of the archive";
    case kNoMemory: return "not enough memory";
    case kBadData: return "damaged data (or a wrong password)";
    case kBadArchive: return "not a valid RAR archive";
    case kUnknownFormat: return "unknown archive format";
    case kEOpen: return "cannot open the archive or one of its volumes";
    case kECreate: return "cannot create a file";
    case kEClose: return "cannot close a file";
    case kERead: return "cannot read the archive";
    case kEWrite: return "cannot write a file";
    case kSmallBuf: return "buffer too small";
    case kMissingPassword: return "the archive needs a password";
    case kEReference: return "a referenced file is missing";
    case kBadPassword: return "wrong password";
    default: return "UnRAR library error " + std::to_string(code);
    }
}

bool TRAR::LoadLibrary()
{
    if (m_library)
        return true;
    auto library = std::make_unique<TUnrarLibrary>();
    std::string error;
    if (!library->Load(DllName, error))
        return Fail(error);
    m_info.DllVersion = library->GetDllVersion();
    if (m_info.DllVersion < kMinDllVersion)
        return Fail("the UnRAR library '" + DllName + "' is too old (interface version " +
                    std::to_string(m_info.DllVersion) + "); please install the newest one");
    m_library = std::move(library);
    return true;
}

bool TRAR::MakeVolumeFolder()
{
    if (!m_volumeFolder.empty())
        return true;
    // In the program's own temporary folder, which the cleanup empties of what a killed run
    // left behind.
    const fs::path temp = GetTempFolder();
    if (temp.empty())
        return Fail("cannot create the program's temporary folder");
    std::string pattern = (temp / "zenla-rar-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return Fail("cannot create a private temporary folder");
    m_volumeFolder = pattern;
    return true;
}

bool TRAR::LinkVolume(std::size_t number, const fs::path& target, fs::path& link)
{
    std::error_code ec;
    const fs::path absolute = fs::absolute(target, ec);
    link = m_volumeFolder / ("volume" + std::to_string(number) + ".rar");
    fs::remove(link, ec);
    fs::create_symlink(absolute, link, ec);
    if (ec)
        return false;
    m_volumes.emplace_back(link.string(), target);
    return true;
}

void TRAR::RemoveFurtherVolumeLinks()
{
    std::error_code ec;
    while (m_volumes.size() > 1)
    {
        fs::remove(m_volumes.back().first, ec);
        m_volumes.pop_back();
    }
}

void* TRAR::OpenHandle(unsigned mode, std::string& error)
{
    RAROpenArchiveDataEx data{};
    std::string name = m_volumes.front().first;
    data.ArcName = name.data(); // bytes as they are, whatever the locale
    data.OpenMode = mode;
    data.CallbackFn = &LibraryCallback;
    data.UserData = reinterpret_cast<LParam>(this);
    const std::lock_guard guard(g_libraryLock);
    void* handle = m_library->OpenArchiveEx(&data);
    if (!handle)
    {
        error = LibraryError(static_cast<int>(data.OpenResult));
        return nullptr;
    }
    m_library->SetCallback(handle, &LibraryCallback, reinterpret_cast<LParam>(this));
    m_info.Volume = data.Flags & kArcVolume;
    m_info.FirstVolume = data.Flags & kArcFirstVolume;
    m_info.Solid = data.Flags & kArcSolid;
    m_info.EncryptedHeaders = data.Flags & kArcEncryptedHeaders;
    m_info.Locked = data.Flags & kArcLock;
    m_info.Comment = data.Flags & kArcComment;
    m_info.Recovery = data.Flags & kArcRecovery;
    return handle;
}

void TRAR::CloseHandle(void*& handle)
{
    const std::lock_guard guard(g_libraryLock);
    if (handle)
        m_library->CloseArchive(handle);
    handle = nullptr;
}

int TRAR::OnLibraryMessage(unsigned msg, long p1, long p2)
{
    TRarSession& session = *m_session;
    switch (msg)
    {
    case kMsgChangeVolumeW:
        // Answered by the 8-bit message that follows, whose name is passed on as raw bytes.
        return 0;
    case kMsgChangeVolume:
    {
        char* name = reinterpret_cast<char*>(p1);
        if (p2 == kVolNotify)
        {
            session.VolumeHandedOver = false;
            for (const auto& [link, volume] : m_volumes)
                if (link == name)
                {
                    if (session.Listing)
                        m_info.VolumesListed++;
                    if (OnVolumeChanged)
                        OnVolumeChanged(volume);
                }
            return Aborted() ? -1 : 0;
        }
        if (Aborted())
            return -1;
        if (session.Listing && !ReadMultiVolumeToEnd)
        {
            session.ListEndedAtVolume = true;
            return -1;
        }
        const std::size_t number = m_volumes.size() + 1;
        if (session.VolumeHandedOver)
        {
            // The library asks again when it could not open what we handed over.
            session.Error = "cannot open volume '" + m_volumes.back().second.string() + "'";
            return -1;
        }
        const fs::path next = OnNextVolumeRequired ? OnNextVolumeRequired() : fs::path();
        if (next.empty())
        {
            session.Error = "volume " + std::to_string(number) + " of the archive is missing";
            return -1;
        }
        fs::path link;
        if (!LinkVolume(number, next, link) || link.string().size() >= kVolumeNameChars)
        {
            session.Error = "cannot hand over volume '" + next.string() + "'";
            return -1;
        }
        std::memcpy(name, link.c_str(), link.string().size() + 1);
        session.VolumeHandedOver = true;
        return 1;
    }
    case kMsgNeedPasswordW:
    {
        if (Aborted())
            return -1;
        if (++session.PasswordAnswers > kMaxPasswordAnswers)
        {
            session.Error = "wrong password";
            return -1;
        }
        const auto password = OnPasswordRequired ? OnPasswordRequired() : std::nullopt;
        if (!password)
        {
            session.Error = "the archive needs a password";
            return -1;
        }
        const std::u32string chars = Utf8ToCodePoints(*password);
        auto* buffer = reinterpret_cast<wchar_t*>(p1);
        if (p2 <= 0 || chars.size() >= static_cast<std::size_t>(p2))
        {
            session.Error = "the password is too long";
            return -1;
        }
        for (std::size_t i = 0; i < chars.size(); ++i)
            buffer[i] = static_cast<wchar_t>(chars[i]);
        buffer[chars.size()] = 0;
        return 1;
    }
    case kMsgNeedPassword: return -1; // reached only when the wide request got no password
    case kMsgProcessData:
    {
        if (Aborted())
            return -1;
        const auto size = static_cast<std::size_t>(p2 > 0 ? p2 : 0);
        if (session.Folder && session.Folder->FileOpen() &&
            !session.Folder->Write(reinterpret_cast<const void*>(p1), size, session.Error))
            return -1;
        session.Processed += size;
        if (OnProgress)
            OnProgress(session.Processed, session.Total);
        return Aborted() ? -1 : 1;
    }
    default: return 0;
    }
}

bool TRAR::OpenFile(const fs::path& firstVolume)
{
    TCLocaleScope locale;
    m_opened = false;
    m_error.clear();
    m_info = TRarArchiveInfo{};
    if (Aborted())
        return Fail("aborted");
    if (!LoadLibrary())
        return false;
    m_info.DllVersion = m_library->GetDllVersion();
    if (!MakeVolumeFolder())
        return false;
    RemoveFurtherVolumeLinks();
    m_volumes.clear();
    fs::path link;
    if (!LinkVolume(1, firstVolume, link))
        return Fail("cannot hand over the archive '" + firstVolume.string() + "'");
    if (!ListEntries())
        return false;
    m_opened = true;
    return true;
}

bool TRAR::ListEntries()
{
    m_session = std::make_unique<TRarSession>();
    m_session->Listing = true;
    std::string error;
    void* handle = OpenHandle(kOpenList, error);
    if (!handle)
        return Fail(error);
    auto header = std::make_unique<RARHeaderDataEx>();
    std::vector<wchar_t> redirName(kRedirNameChars);
    std::map<std::string, std::uint64_t> fileSizes; // by path below the folder
    for (;;)
    {
        std::memset(header.get(), 0, sizeof *header);
        redirName[0] = 0;
        header->RedirName = redirName.data();
        header->RedirNameSize = static_cast<unsigned>(redirName.size());
        const std::lock_guard guard(g_libraryLock);
        int code = m_library->ReadHeaderEx(handle, header.get());
        if (code == kSuccess)
        {
            m_info.FileCount++;
            const bool copy = header->RedirType == kRedirHardLink || header->RedirType == kRedirFileCopy;
            if (!(header->Flags & kHeaderDirectory) && (header->RedirType == kRedirNone || copy))
            {
                std::uint64_t size = Combine(header->UnpSizeHigh, header->UnpSize);
                if (copy)
                {
                    // Written as a full copy of the file it names, whatever size it declares.
                    const auto target = WideToUtf8(redirName.data(), redirName.size());
                    const auto source = target ? fileSizes.find(ListedPath(*target)) : fileSizes.end();
                    if (source != fileSizes.end())
                        size = std::max(size, source->second);
                }
                else
                    AddClamped(m_info.TotalUnpacked, size);
                AddClamped(m_info.SpaceNeeded, size);
                if (const auto name = EntryName(*header))
                    fileSizes[ListedPath(*name)] = size;
            }
            code = m_library->ProcessFile(handle, kSkip, nullptr, nullptr);
            if (code == kSuccess)
                continue;
        }
        const bool end = code == kEndArchive || (code == kEOpen && m_session->ListEndedAtVolume);
        if (!end)
            error = LibraryError(code);
        break;
    }
    CloseHandle(handle);
    m_session.reset();
    if (!error.empty())
        return Fail(error);
    return true;
}

bool TRAR::ExtractAll(const fs::path& destFolder)
{
    TCLocaleScope locale;
    m_error.clear();
    if (!m_opened)
        return Fail("no archive is open");
    if (Aborted())
        return Fail("aborted");
    const auto free = FileSystem->FreeBytes(destFolder);
    if (!free)
        return Fail("cannot learn the free space at '" + destFolder.string() + "'");
    if (*free < m_info.SpaceNeeded)
        return Fail("not enough free space at '" + destFolder.string() + "': " + std::to_string(m_info.SpaceNeeded) +
                    " bytes needed, " + std::to_string(*free) + " available");
    TExtractFolder folder(destFolder);
    std::string error;
    if (!folder.Open(error))
        return Fail(error);
    // The library must ask for every further volume again.
    RemoveFurtherVolumeLinks();
    m_session = std::make_unique<TRarSession>();
    m_session->Folder = &folder;
    m_session->Total = m_info.TotalUnpacked;
    const bool ok = ExtractEntries(folder, destFolder);
    m_session.reset();
    return ok;
}

bool TRAR::ExtractEntries(TExtractFolder& folder, const fs::path& destFolder)
{
    std::string error;
    void* handle = OpenHandle(kOpenExtract, error);
    if (!handle)
        return Fail(error);
    auto header = std::make_unique<RARHeaderDataEx>();
    std::vector<wchar_t> redirName(kRedirNameChars);
    std::vector<std::pair<TEntryPath, std::string>> links; // made last: nothing is written through them
    while (error.empty())
    {
        std::memset(header.get(), 0, sizeof *header);
        redirName[0] = 0;
        header->RedirName = redirName.data();
        header->RedirNameSize = static_cast<unsigned>(redirName.size());
        int code = kSuccess;
        {
            const std::lock_guard guard(g_libraryLock);
            code = m_library->ReadHeaderEx(handle, header.get());
        }
        if (code == kEndArchive)
            break;
        if (code != kSuccess)
        {
            error = LibraryError(code);
            break;
        }
        if (Aborted())
        {
            error = "aborted";
            break;
        }
        const auto name = EntryName(*header);
        if (!name)
        {
            error = "refused an entry whose name cannot be decoded";
            break;
        }
        std::string reason;
        const auto path = TExtractFolder::SafePath(*name, reason);
        if (!path)
        {
            error = "refused entry '" + *name + "': " + reason;
            break;
        }
        if (header->Flags & kHeaderSplitBefore)
        {
            error = "the archive does not start with its first volume";
            break;
        }
        int operation = kSkip;
        if (header->Flags & kHeaderDirectory)
        {
            if (!folder.MakeFolder(*path, error))
                break;
        }
        else if (header->RedirType != kRedirNone)
        {
            const auto target = WideToUtf8(redirName.data(), redirName.size());
            switch (header->RedirType)
            {
            case kRedirUnixSymlink:
            case kRedirWindowsSymlink:
                if (!target || target->empty())
                    // RAR 4 archives keep a link's target in its data, which the library
                    // hands to no one: a target that cannot be checked is not created.
                    error = "refused link '" + *name + "': its target cannot be checked (RAR 4 link)";
                else if (auto safe = TExtractFolder::SafeLinkTarget(*path, *target, reason))
                    links.emplace_back(*path, *safe);
                else
                    error = "refused link '" + *name + "': " + reason;
                break;
            case kRedirJunction: error = "refused link '" + *name + "': a junction points to an absolute path"; break;
            case kRedirHardLink:
            case kRedirFileCopy:
                if (const auto source = target ? TExtractFolder::SafePath(*target, reason) : std::nullopt)
                    folder.CopyWrittenFile(*source, *path, error);
                else
                    error = "refused link '" + *name + "': " + (target ? reason : "bad target");
                break;
            default:
                error = "refused entry '" + *name + "': unknown link type " + std::to_string(header->RedirType);
                break;
            }
            if (!error.empty())
                break;
        }
        else if (!folder.Exists(*path) || !OnReplace || OnReplace(destFolder / TExtractFolder::Join(*path)))
        {
            if (!folder.BeginFile(*path, FileMode(*header), error))
                break;
            operation = kTest; // the library checks the data and hands it to our callback
        }
        {
            const std::lock_guard guard(g_libraryLock);
            code = Aborted() ? kUnknown : m_library->ProcessFile(handle, operation, nullptr, nullptr);
        }
        if (code != kSuccess)
        {
            folder.AbandonFile();
            error = LibraryError(code);
            break;
        }
        if (operation == kTest && !folder.CommitFile(MtimeNs(*header), error))
            break;
    }
    folder.AbandonFile();
    CloseHandle(handle);
    for (std::size_t i = 0; error.empty() && i < links.size(); ++i)
        folder.MakeSymlink(links[i].first, links[i].second, error);
    if (!error.empty())
        return Fail(error);
    return true;
}
