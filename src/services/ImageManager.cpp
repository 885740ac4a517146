/*
 * Keeps an in-memory entry per picture id, loads its file from the icon folder on demand, and
 * queues downloads when a picture is missing, broken or due for a refresh. An entry's Generation
 * is taken from m_nextGeneration whenever its content may change. Each loaded TPicture carries the
 * generation it was read under, so Reject can ignore reports about an older picture. A downloaded
 * picture is checked and written, and its entry is cleared so the next GetImage reads the new
 * file. The jpg picture also feeds the PNG icon files through the installed renderer.
 */
#include "services/ImageManager.h"

#include <system_error>
#include <utility>

#include "common/ClientVersion.h"
#include "common/FileOps.h"
#include "common/QbLog.h"
#include "download/InternetDownloader.h"
#include "download/QbMD5.h"
#include "services/ServerApi.h"

namespace fs = std::filesystem;

namespace
{
constexpr std::string_view kIconPath = "api/game/DownGameIcon.aspx";
// The downloader reports this status through OnFail; the server sends it when the cached picture
// is current.
constexpr long kNotModified = 304;
} // namespace

TImageManager::TImageManager(fs::path folder, const TServerApi& api, TInternetDownloader* downloader)
    : m_folder(std::move(folder)), m_api(api), m_downloader(downloader)
{
    std::error_code ec;
    // A failure is only logged; reading and writing pictures then fail later and are logged there.
    fs::create_directories(m_folder, ec);
    if (ec)
        QbLogFmt("TImageManager: the icon folder cannot be created: %s", ec.message().c_str());
    // Pictures whose writing a killed process left unfinished.
    RemoveStaleTempFilesIn(m_folder);
}

TImageManager::~TImageManager()
{
    if (m_downloader != nullptr)
        m_downloader->RemoveOwner(this);
}

void TImageManager::SetDecoder(TAcceptor accept, TRenderer render)
{
    m_accept = std::move(accept);
    m_render = std::move(render);
}

bool TImageManager::IsValidExt(std::string_view ext)
{
    // Only lower-case ASCII letters and digits pass, so the extension cannot add a separator or a
    // dot to the file name. "jpg" passes, while "JPG" and "../x" do not.
    if (ext.empty() || ext.size() > 8)
        return false;
    for (const char c : ext)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

fs::path TImageManager::PictureFile(std::int64_t id, std::string_view ext) const
{
    if (!IsValidExt(ext))
        return {};
    // The id is written in decimal, so id 123 with ext "png" becomes "123.png" in the folder.
    return m_folder / (std::to_string(id) + "." + std::string(ext));
}

fs::path TImageManager::IconFile(std::int64_t id) const
{
    return m_folder / (std::to_string(id) + ".icon.png");
}

std::shared_ptr<const TPicture> TImageManager::GetImage(std::string_view ext, bool refresh, std::int64_t id)
{
    if (!IsValidExt(ext))
        return nullptr;
    // The ext and a fresh generation are recorded only when the id is first seen.
    auto [it, created] = m_entries.try_emplace(id);
    TImageData& entry = it->second;
    if (created)
    {
        entry.ID = id;
        entry.Ext = std::string(ext);
        entry.Generation = m_nextGeneration++;
    }
    // Loaded prevents repeated reads: once the file was read or found missing, nothing is done
    // until OnDownloaded clears the flag, so a missing picture returns null without touching the
    // disk.
    if (!entry.Image && !entry.Loaded)
        LoadEntry(entry, refresh, false);
    return entry.Image;
}

std::shared_ptr<const TPicture> TImageManager::ReloadImage(std::int64_t id)
{
    const auto it = m_entries.find(id);
    if (it == m_entries.end())
        return nullptr;
    TImageData& entry = it->second;
    // The new generation is taken first, so the TPicture made below carries it and Reject ignores
    // reports about the previous picture. decode true also runs the installed acceptor.
    entry.Generation = m_nextGeneration++;
    LoadEntry(entry, false, true);
    // The icon is remade only when one already exists, so reloading a jpg updates that icon
    // without creating icons nobody asked for.
    if (entry.Image && entry.Ext == "jpg" && fs::exists(IconFile(id)))
        MakeIconFile(id);
    return entry.Image;
}

void TImageManager::Reject(std::int64_t id, std::uint64_t generation)
{
    const auto it = m_entries.find(id);
    // Only a report about the picture the entry currently holds counts. A late report for
    // generation 3, after a reload moved the entry to 4, is ignored.
    if (it == m_entries.end() || !it->second.Image || it->second.Image->Generation != generation)
        return;
    TImageData& entry = it->second;
    QbLogFmt("TImageManager: %s cannot be decoded; it is removed and asked for again",
             PictureFile(id, entry.Ext).filename().c_str());
    std::error_code ec;
    fs::remove(PictureFile(id, entry.Ext), ec);
    entry.Image.reset();
    entry.Generation = m_nextGeneration++;
    // Loaded stays true so GetImage does not read the removed file again. RequestPicture does
    // nothing if this run already asked for the id, so a rejected picture is fetched at most once
    // per run.
    entry.Loaded = true;
    RequestPicture(entry, {});
}

bool TImageManager::Acceptable(std::string_view bytes, std::optional<TPictureInfo>& info) const
{
    info = SniffPicture(bytes);
    return info && (!m_accept || m_accept(bytes, *info));
}

void TImageManager::LoadEntry(TImageData& entry, bool refresh, bool decode)
{
    entry.Image.reset();
    const fs::path file = PictureFile(entry.ID, entry.Ext);
    std::error_code ec;
    // With an error code, status does not throw; a failed query reads as not existing and leads to
    // a request.
    const fs::file_status status = fs::status(file, ec);
    if (!fs::exists(status))
    {
        entry.Loaded = true;
        RequestPicture(entry, {});
        return;
    }
    std::string bytes;
    // The size is checked before reading, so a huge file is never loaded. Only a regular file
    // whose size query succeeded counts as too large, and it is then handled like an undecodable
    // one.
    const bool tooLarge = fs::is_regular_file(status) && fs::file_size(file, ec) > kMaxPictureBytes && !ec;
    if (!tooLarge && !ReadFileBytes(file, bytes, kMaxPictureBytes))
    {
        // Perhaps only for now (a full disk, a share that is away): tried again at the next
        // request for the picture, and nothing is fetched over it.
        QbLogFmt("TImageManager: %s cannot be read", file.filename().c_str());
        return;
    }
    // From here on the file has been read, so a broken picture is removed and requested instead of
    // being read again.
    entry.Loaded = true;
    std::optional<TPictureInfo> info;
    // GetImage passes decode false and only the header is checked; ReloadImage passes true, so the
    // installed acceptor is asked as well.
    if (tooLarge || !(decode ? Acceptable(bytes, info) : (info = SniffPicture(bytes)).has_value()))
    {
        QbLogFmt("TImageManager: %s is no picture that can be shown; it is removed and asked for again",
                 file.filename().c_str());
        fs::remove(file, ec);
        RequestPicture(entry, {});
        return;
    }
    // The hash of the cached bytes is computed only for a refresh, and the request sends it so the
    // server can answer 304 when nothing changed.
    const std::string md5 = refresh ? HashToText(MD5Buffer(bytes.data(), bytes.size())) : std::string();
    // The picture carries the entry's current generation, which is the one Reject compares
    // against.
    entry.Image = std::make_shared<const TPicture>(TPicture{std::move(bytes), *info, entry.Generation});
    if (refresh)
        RequestPicture(entry, md5);
}

void TImageManager::RequestPicture(TImageData& entry, const std::string& md5)
{
    // Requested is never reset, so each id is asked for at most once per run.
    if (entry.Requested || m_downloader == nullptr)
        return;
    entry.Requested = true;
    TServerRequest request = m_api.Request(TServerKind::Api, kIconPath);
    request.Add("id", entry.ID).Add("ext", entry.Ext).Add("md5", md5).Add("ClientVer", kClientVersion);
    TDownRec rec;
    rec.Mode = kDownQueued;
    rec.Url = request.Url();
    rec.Owner = this;
    rec.Stream = std::make_shared<std::string>();
    rec.MaxStreamBytes = kMaxPictureBytes;
    // The handlers capture id and ext by value and look the entry up again, instead of holding a
    // reference into m_entries.
    const std::int64_t id = entry.ID;
    const std::string ext = entry.Ext;
    rec.OnDone = [this, id, ext](TInternetDownloader&, const TDownNotification& n)
    {
        const bool stored = OnDownloaded(id, ext, n.Stream ? *n.Stream : std::string());
        if (OnRequestDone)
            OnRequestDone(id, stored);
    };
    rec.OnFail = [this, id, ext](TInternetDownloader&, const TDownNotification& n)
    {
        // A 304 answer to a refresh means the cached picture is current; it still counts as
        // nothing stored.
        if (n.Status == kNotModified)
            QbLogFmt("TImageManager: %lld.%s is up to date", static_cast<long long>(id), ext.c_str());
        else
            QbLogFmt("TImageManager: %lld.%s not fetched (status %ld, %s)", static_cast<long long>(id), ext.c_str(),
                     n.Status, n.Error.c_str());
        if (OnRequestDone)
            OnRequestDone(id, false);
    };
    m_downloader->AddTask(std::move(rec));
}

bool TImageManager::OnDownloaded(std::int64_t id, const std::string& ext, const std::string& body)
{
    const fs::path file = PictureFile(id, ext);
    std::optional<TPictureInfo> info;
    // The server's bytes must pass the header check and the installed acceptor before they replace
    // the cached file; otherwise that file is left untouched.
    if (!Acceptable(body, info))
    {
        QbLogFmt("TImageManager: the answer for %s (%zu bytes) is no picture that can be shown; the cached one stays",
                 file.filename().c_str(), body.size());
        return false;
    }
    std::string error;
    if (!WriteFileAtomic(file, body, &error))
    {
        QbLogFmt("TImageManager: %s cannot be written: %s", file.filename().c_str(), error.c_str());
        return false;
    }
    // A jpg that already has an icon file gets its icon redrawn from the new picture.
    if (ext == "jpg" && fs::exists(IconFile(id)))
        MakeIconFile(id);
    // A picture for an id with no entry is still stored. Otherwise the entry is reset, so the next
    // GetImage reads the new file under a new generation.
    const auto it = m_entries.find(id);
    if (it == m_entries.end())
        return true;
    it->second.Image.reset();
    it->second.Loaded = false;
    it->second.Generation = m_nextGeneration++;
    if (OnIconChanged)
        OnIconChanged(id);
    return true;
}

fs::path TImageManager::GetIconFile(std::int64_t id)
{
    const fs::path icon = IconFile(id);
    std::error_code ec;
    // An existing icon file is returned as it is; otherwise it is drawn now, and an empty path
    // means drawing failed.
    if (fs::is_regular_file(icon, ec) || MakeIconFile(id))
        return icon;
    return {};
}

bool TImageManager::MakeIconFile(std::int64_t id)
{
    if (!m_render)
        return false;
    std::string bytes;
    // Icons are drawn only from the jpg picture, whatever ext the entry uses.
    if (!ReadFileBytes(PictureFile(id, "jpg"), bytes, kMaxPictureBytes))
        return false;
    const auto info = SniffPicture(bytes);
    if (!info)
        return false;
    const auto png = m_render(bytes, *info);
    std::string error;
    // A renderer answer of nullopt or zero bytes is refused, so no empty PNG is written.
    if (!png || png->empty())
    {
        QbLogFmt("TImageManager: no icon can be drawn from %lld.jpg", static_cast<long long>(id));
        return false;
    }
    if (!WriteFileAtomic(IconFile(id), *png, &error))
    {
        QbLogFmt("TImageManager: the icon file of %lld cannot be written: %s", static_cast<long long>(id),
                 error.c_str());
        return false;
    }
    return true;
}
