/*
 * Decodes game pictures for the views and plugs that decoding into the image manager. The
 * constructor loads the default picture and hands the manager a decode check and RenderIcon; the
 * destructor takes both back, so the manager must outlive this object. GetImage asks the manager
 * for a picture's bytes and reuses the stored image while its generation matches, else decodes and
 * stores it again. A picture that fails to decode is dropped and rejected back to the manager.
 */
#include "ui/images/GameImageCache.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QImageWriter>

#include "common/QbLog.h"
#include "services/ImageManager.h"

// Resources of a static library are registered by hand (outside any namespace).
static void RegisterResources()
{
    Q_INIT_RESOURCE(images);
}

TGameImageCache::TGameImageCache(TImageManager& manager) : m_manager(manager)
{
    RegisterResources();
    if (!m_default.load(QStringLiteral(":/images/DefaultImage.png"), "png"))
        QbLog().Log("TGameImageCache: the default picture cannot be read; games without a picture show none");
    m_manager.SetDecoder(
        [](std::string_view bytes, const TPictureInfo& info) { return Decode(bytes, info).has_value(); }, RenderIcon);
}

TGameImageCache::~TGameImageCache()
{
    m_manager.SetDecoder({}, {});
}

std::optional<QImage> TGameImageCache::Decode(std::string_view bytes, const TPictureInfo& info)
{
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    // The reader only tries the format the header named, because format detection is turned off on
    // the next line.
    QImageReader reader(&buffer, PictureFormatName(info.Format));
    reader.setAutoDetectImageFormat(false);
    // The header said how large the picture is; a decoder that sees another size reads
    // something else.
    if (reader.size() != QSize(info.Width, info.Height))
        return std::nullopt;
    QImage image;
    if (!reader.read(&image) || image.isNull() || image.size() != QSize(info.Width, info.Height))
        return std::nullopt;
    // The bytes belong to the caller: the image must not point into them.
    image.detach();
    return image;
}

std::optional<std::string> TGameImageCache::RenderIcon(std::string_view bytes, const TPictureInfo& info)
{
    const auto picture = Decode(bytes, info);
    if (!picture)
        return std::nullopt;
    // The second conversion keeps the written pixels ARGB32 even if smooth scaling returns another
    // format.
    const QImage icon =
        picture->convertToFormat(QImage::Format_ARGB32)
            .scaled(TImageManager::kIconSide, TImageManager::kIconSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_ARGB32);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(icon))
        return std::nullopt;
    return png.toStdString();
}

QImage TGameImageCache::GetImage(const std::string& ext, bool refresh, std::int64_t id)
{
    const auto picture = m_manager.GetImage(ext, refresh, id);
    const auto key = std::make_pair(id, ext);
    if (picture)
    {
        const auto it = m_decoded.find(key);
        // A refresh that brings a new generation misses here and is decoded again.
        if (it != m_decoded.end() && it->second.Generation == picture->Generation)
            return it->second.Image;
        if (auto image = Decode(picture->Bytes, picture->Info))
        {
            m_decoded[key] = {picture->Generation, *image};
            return *image;
        }
        // The stale entry goes first so that an older image is not served after the manager drops
        // the bytes.
        m_decoded.erase(key);
        m_manager.Reject(id, picture->Generation);
    }
    // For example, id 5 without a picture gets the default picture, and id 0 gets a null image.
    return id > 0 ? m_default : QImage();
}
