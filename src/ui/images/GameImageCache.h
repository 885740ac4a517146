#pragma once

#include <QImage>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "services/PictureHeader.h"

class TImageManager;

// The decoded game pictures of the views. The icon cache hands over checked bytes; they
// are decoded here with the format the header named and no other (no image plugin is
// ever chosen by content), once per (id, ext, generation). A picture that does not decode
// is reported back to the cache, which removes it and asks for it again. Games without a
// picture get the default picture; special pictures (ids of 0 and below) get none.
//
// Constructing it installs the decoder in the icon cache (downloads are stored only when
// they decode; icon files are drawn here); destroying it removes the decoder again.
// Images handed out stay valid however the cache changes later (QImage shares its data).
class TGameImageCache final
{
public:
    explicit TGameImageCache(TImageManager& manager);
    ~TGameImageCache();
    TGameImageCache(const TGameImageCache&) = delete;
    TGameImageCache& operator=(const TGameImageCache&) = delete;

    // The picture of a game as the views draw it; a null image when there is none.
    QImage GetImage(const std::string& ext, bool refresh, std::int64_t id);
    const QImage& DefaultImage() const { return m_default; }

    // The picture decoded as the format its header named; nullopt when it does not decode
    // or its decoded size is not the one its header gave.
    static std::optional<QImage> Decode(std::string_view bytes, const TPictureInfo& info);
    // The 72 x 72 ARGB PNG of an icon file: the picture stretched to the square whatever
    // its aspect.
    static std::optional<std::string> RenderIcon(std::string_view bytes, const TPictureInfo& info);

private:
    struct TDecoded
    {
        std::uint64_t Generation = 0;
        QImage Image;
    };

    TImageManager& m_manager;
    QImage m_default;
    std::map<std::pair<std::int64_t, std::string>, TDecoded> m_decoded;
};
