#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "services/PictureHeader.h"

class TInternetDownloader;
class TServerApi;

// One picture as read from the icon folder: its bytes (header checked), their format and
// size, and the generation under which the entry holds it. A new picture of the same id
// comes with a new generation, so whoever decodes pictures can keep one decoded copy per
// (id, ext, generation).
struct TPicture
{
    std::string Bytes;
    TPictureInfo Info;
    std::uint64_t Generation = 0;
};

// Supplies the pictures of games from the icon folder ("jpgs/" in the data folder), asks
// the API server for missing and newer ones, and makes the icon files of desktop entries.
// Pictures are checked here (size, PNG or JPEG header) and decoded only by the user
// interface, which installs its decoder: a picture from the server is stored only when
// that decoder accepts it, and the decoder reports a stored picture that it cannot decode
// (Reject). Main thread only; download results arrive through the downloader's callbacks.
class TImageManager final
{
public:
    // True when the decoder can decode the picture.
    using TAcceptor = std::function<bool(std::string_view bytes, const TPictureInfo& info)>;
    // The PNG bytes of the 72 x 72 icon drawn from a picture; nullopt when it cannot be made.
    using TRenderer = std::function<std::optional<std::string>(std::string_view bytes, const TPictureInfo& info)>;

    // Icon file side in pixels.
    static constexpr int kIconSide = 72;

    // The folder is created when missing. Without a downloader nothing is requested.
    TImageManager(std::filesystem::path folder, const TServerApi& api, TInternetDownloader* downloader);
    ~TImageManager();
    TImageManager(const TImageManager&) = delete;
    TImageManager& operator=(const TImageManager&) = delete;

    void SetDecoder(TAcceptor accept, TRenderer render);

    // The picture of the id: read from the folder at the first call (and again after a new
    // one arrived); a missing one is requested from the server once per run, with refresh
    // also an existing one (the server answers 304 when it has nothing newer). Null when
    // there is none (yet), and for an ext that is not 1 to 8 lower-case letters or digits.
    std::shared_ptr<const TPicture> GetImage(std::string_view ext, bool refresh, std::int64_t id);
    // Reads the picture of a known id again from the folder, checked as a download is (it
    // was put there by someone else, such as a package's preview); null for an unknown id.
    std::shared_ptr<const TPicture> ReloadImage(std::int64_t id);
    // The decoder could not decode the picture of this generation: it is removed and asked
    // for again (once per run).
    void Reject(std::int64_t id, std::uint64_t generation);

    // The icon file of the id ("<id>.icon.png": desktop entries take PNG icons), made from
    // its "jpg" picture when missing; empty when there is no picture or no renderer.
    std::filesystem::path GetIconFile(std::int64_t id);
    // (Re)makes the icon file from the "jpg" picture; false when it cannot be made.
    bool MakeIconFile(std::int64_t id);

    const std::filesystem::path& Folder() const { return m_folder; }
    // "<id>.<ext>" in the folder; empty for an ext that cannot form a file name.
    std::filesystem::path PictureFile(std::int64_t id, std::string_view ext) const;
    std::filesystem::path IconFile(std::int64_t id) const;
    static bool IsValidExt(std::string_view ext);

    // A new picture of an id that was asked for arrived (on the main thread).
    std::function<void(std::int64_t id)> OnIconChanged;
    // A request for a picture has ended; stored: a new picture was written.
    std::function<void(std::int64_t id, bool stored)> OnRequestDone;

private:
    struct TImageData
    {
        std::int64_t ID = 0;
        std::string Ext;
        std::shared_ptr<const TPicture> Image;
        bool Loaded = false;    // the file was read or found missing since the last change
        bool Requested = false; // a download was requested in this run
        std::uint64_t Generation = 0;
    };

    void LoadEntry(TImageData& entry, bool refresh, bool decode);
    void RequestPicture(TImageData& entry, const std::string& md5);
    // True when the answer was stored as the new picture.
    bool OnDownloaded(std::int64_t id, const std::string& ext, const std::string& body);
    // Header check, then the installed decoder when there is one.
    bool Acceptable(std::string_view bytes, std::optional<TPictureInfo>& info) const;

    std::filesystem::path m_folder;
    const TServerApi& m_api;
    TInternetDownloader* m_downloader;
    TAcceptor m_accept;
    TRenderer m_render;
    std::unordered_map<std::int64_t, TImageData> m_entries;
    std::uint64_t m_nextGeneration = 1;
};
