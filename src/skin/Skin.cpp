/*
 * Reads skin packages from a folder or a ZIP archive through one interface. TSkin does the shared
 * work: it finds a file by matching the name against ListFiles ignoring case, reads it with
 * ReadListedFile, checks the definition header in Open and loads the preview. The subclasses
 * supply only the listing and the raw bytes. A ZIP package builds its entry index in Reopen, which
 * has to run before TSkin::Open. TSkinList owns the opened packages and calls OnRemove before
 * destroying one.
 */
#include "skin/Skin.h"

#include <fstream>
#include <system_error>

#include <QBuffer>
#include <QImageReader>

#include <pugixml.hpp>

#include "common/QbLog.h"
#include "common/ZipFile.h"

QImage DecodeSkinPicture(const QByteArray& data, const QString& name)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The size comes from the reader before any pixels are decoded, so an oversized picture is
    // refused without allocating it; data whose size cannot be determined is refused as no
    // picture.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
    {
        QbLogFmt("Skin: \"%s\" is no picture", name.toUtf8().constData());
        return {};
    }
    // Example: 8193 by 10 is refused, while 8192 by 8192 passes.
    if (size.width() > kMaxSkinPictureSide || size.height() > kMaxSkinPictureSide)
    {
        QbLogFmt("Skin: picture \"%s\" is %dx%d, larger than %d a side", name.toUtf8().constData(), size.width(),
                 size.height(), kMaxSkinPictureSide);
        return {};
    }
    QImage picture = reader.read();
    if (picture.isNull())
        QbLogFmt("Skin: picture \"%s\" does not decode: %s", name.toUtf8().constData(),
                 reader.errorString().toUtf8().constData());
    return picture;
}

std::optional<QString> TSkin::FindFile(const QString& name) const
{
    // A linear scan; if two files differ only in case, the one listed first wins.
    for (const QString& listed : ListFiles())
        if (listed.compare(name, Qt::CaseInsensitive) == 0)
            return listed;
    return std::nullopt;
}

std::optional<QByteArray> TSkin::ReadFile(const QString& name) const
{
    const auto listed = FindFile(name);
    if (!listed)
        return std::nullopt;
    // The stored name, not the caller's spelling, is what ReadListedFile receives.
    return ReadListedFile(*listed);
}

bool TSkin::Open(std::string* error)
{
    const auto definition = ReadFile(QString::fromLatin1(kSkinDefinitionName));
    if (!definition)
    {
        if (error)
            *error = "no SkinResDef.xml";
        return false;
    }
    // Attributes and SkinID are taken only after the header check passes. The package is marked
    // valid before the preview is read, so a missing or undecodable Preview.jpg leaves it valid
    // with a null preview.
    const auto header = CheckSkinHeader(std::string_view(definition->constData(), definition->size()), error);
    if (!header)
        return false;
    m_attributes = header->Attributes;
    m_skinId = header->SkinID;
    m_valid = true;
    if (const auto preview = ReadFile(QStringLiteral("Preview.jpg")))
        m_preview = DecodeSkinPicture(*preview, QStringLiteral("Preview.jpg"));
    return true;
}

void TSkin::Reload()
{
    // Saved before Open overwrites m_skinId, so the new id can be compared with it.
    const int skinId = m_skinId;
    std::string error;
    // Reopen runs first so that a ZIP listing is rebuilt before the header is read again; if it
    // fails, Open is not called.
    if (!Reopen(&error) || !Open(&error))
    {
        QbLogFmt("Skin: %s no longer loads: %s", Location().toUtf8().constData(), error.c_str());
        m_valid = false;
        return;
    }
    if (m_skinId != skinId)
    {
        QbLogFmt("Skin: %s now carries SkinID %d instead of %d", Location().toUtf8().constData(), m_skinId, skinId);
        // The old id is restored so that lookups by SkinID still find this package under the id it
        // was registered with, though it is now invalid.
        m_skinId = skinId;
        m_valid = false;
    }
}

bool TSkin::LoadDocument(pugi::xml_document& document) const
{
    const auto definition = ReadFile(QString::fromLatin1(kSkinDefinitionName));
    if (!definition)
    {
        QbLogFmt("Skin: %s has no SkinResDef.xml", Location().toUtf8().constData());
        return false;
    }
    // The buffer is always parsed as UTF-8, whatever the document declares.
    const pugi::xml_parse_result parsed =
        document.load_buffer(definition->constData(), definition->size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed)
    {
        QbLogFmt("Skin: SkinResDef.xml of %s does not parse: %s at byte %lld", Location().toUtf8().constData(),
                 parsed.description(), static_cast<long long>(parsed.offset));
        return false;
    }
    return true;
}

void TSkin::EnumPictures(const TPictureCollector& collector) const
{
    for (const QString& name : ListFiles())
    {
        // Every other file is read and fully decoded, Preview.jpg included; files that cannot be
        // read or decoded are skipped, and a decode failure is logged.
        if (name.compare(QString::fromLatin1(kSkinDefinitionName), Qt::CaseInsensitive) == 0)
            continue;
        const auto data = ReadListedFile(name);
        if (!data)
            continue;
        const QImage picture = DecodeSkinPicture(*data, name);
        if (!picture.isNull())
            collector(name, picture);
    }
}

std::unique_ptr<TFolderSkin> TFolderSkin::Open(const std::filesystem::path& folder, std::string* error)
{
    // Constructed with new because the constructor is private.
    std::unique_ptr<TFolderSkin> skin(new TFolderSkin(folder));
    // The qualification is needed because this static Open hides the base class Open.
    if (!skin->TSkin::Open(error))
        return nullptr;
    return skin;
}

QString TFolderSkin::Location() const
{
    return QString::fromStdString(m_folder.string());
}

bool TFolderSkin::IsValid() const
{
    std::error_code failed;
    // The error_code overload turns a vanished folder into false instead of an exception.
    return TSkin::IsValid() && std::filesystem::is_directory(m_folder, failed);
}

std::vector<QString> TFolderSkin::ListFiles() const
{
    std::vector<QString> names;
    std::error_code failed;
    // Only the folder itself is listed, not subfolders; an iteration error ends the listing and
    // keeps the names gathered so far.
    for (std::filesystem::directory_iterator it(m_folder, failed), end; !failed && it != end; it.increment(failed))
    {
        std::error_code statFailed;
        if (!it->is_regular_file(statFailed))
            continue;
        // At most kMaxSkinFiles names are returned; the first regular file beyond that is logged
        // and ends the listing.
        if (names.size() == kMaxSkinFiles)
        {
            QbLogFmt("Skin: %s holds more than %zu files; the rest are ignored", m_folder.c_str(), kMaxSkinFiles);
            break;
        }
        names.push_back(QString::fromStdString(it->path().filename().string()));
    }
    return names;
}

std::optional<QByteArray> TFolderSkin::ReadListedFile(const QString& listedName) const
{
    // Only names taken from ListFiles reach here, so the join names a file directly inside the
    // folder.
    const std::filesystem::path file = m_folder / listedName.toStdString();
    std::error_code failed;
    const std::uintmax_t size = std::filesystem::file_size(file, failed);
    // The size is checked before allocating; anything over 64 MiB, or whose size cannot be read,
    // gives nothing.
    if (failed || size > kMaxSkinFileBytes)
    {
        QbLogFmt("Skin: %s is unreadable or larger than %llu bytes", file.c_str(),
                 static_cast<unsigned long long>(kMaxSkinFileBytes));
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    QByteArray data(static_cast<qsizetype>(size), Qt::Uninitialized);
    // A file that cannot be opened, or that shrank after its size was read, makes the read fail
    // and gives nothing.
    if (!in.read(data.data(), static_cast<std::streamsize>(size)))
        return std::nullopt;
    return data;
}

struct TZipSkin::TArchive
{
    TZipFile Zip;
    // Indices point into Zip's entries, so the listing stays tied to the TZipFile it was built
    // from.
    std::vector<std::pair<QString, std::size_t>> Files; // listed name -> entry index
};

TZipSkin::TZipSkin(std::filesystem::path archive) : m_path(std::move(archive))
{
}

TZipSkin::~TZipSkin() = default;

std::unique_ptr<TZipSkin> TZipSkin::Open(const std::filesystem::path& archive, std::string* error)
{
    std::unique_ptr<TZipSkin> skin(new TZipSkin(archive));
    // Reopen has to come first: without an archive ListFiles is empty and the definition cannot be
    // found.
    if (!skin->Reopen(error) || !skin->TSkin::Open(error))
        return nullptr;
    return skin;
}

bool TZipSkin::Reopen(std::string* error)
{
    try
    {
        // The new archive replaces the old one only after the whole listing is built; on an
        // EZipFileError the old archive is dropped too, so IsValid turns false and ListFiles
        // returns nothing.
        auto archive = std::make_unique<TArchive>(TArchive{TZipFile(m_path), {}});
        for (std::size_t i = 0; i < archive->Zip.Count(); ++i)
            if (!archive->Zip.Entry(i).IsFolder)
                archive->Files.emplace_back(QString::fromStdString(archive->Zip.Entry(i).Name), i);
        m_archive = std::move(archive);
        return true;
    }
    catch (const EZipFileError& failed)
    {
        if (error)
            *error = failed.what();
        m_archive.reset();
        return false;
    }
}

QString TZipSkin::Location() const
{
    return QString::fromStdString(m_path.string());
}

bool TZipSkin::IsValid() const
{
    return TSkin::IsValid() && m_archive;
}

std::vector<QString> TZipSkin::ListFiles() const
{
    std::vector<QString> names;
    if (m_archive)
        for (const auto& [name, index] : m_archive->Files)
            names.push_back(name);
    return names;
}

std::optional<QByteArray> TZipSkin::ReadListedFile(const QString& listedName) const
{
    if (!m_archive)
        return std::nullopt;
    // Names are compared exactly, since FindFile has already resolved case; if stored names
    // repeat, the first entry is extracted.
    for (const auto& [name, index] : m_archive->Files)
    {
        if (name != listedName)
            continue;
        try
        {
            const std::vector<std::uint8_t> data = m_archive->Zip.Extract(index);
            return QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
        }
        catch (const EZipFileError& failed)
        {
            QbLogFmt("Skin: %s in %s: %s", listedName.toUtf8().constData(), m_path.c_str(), failed.what());
            return std::nullopt;
        }
    }
    return std::nullopt;
}

TSkin& TSkinList::Add(std::unique_ptr<TSkin> skin)
{
    m_skins.push_back(std::move(skin));
    // The reference stays valid as the list grows, because the vector moves the owning pointers,
    // not the packages.
    return *m_skins.back();
}

void TSkinList::Remove(const TSkin& skin)
{
    for (auto it = m_skins.begin(); it != m_skins.end(); ++it)
    {
        if (it->get() != &skin)
            continue;
        // OnRemove runs while the package is still alive, before it is erased; a package not in
        // the list is ignored.
        if (OnRemove)
            OnRemove(skin);
        m_skins.erase(it);
        return;
    }
}

TSkin* TSkinList::Find(int skinId) const
{
    for (const auto& skin : m_skins)
        if (skin->SkinID() == skinId)
            return skin.get();
    return nullptr;
}

void TSkinList::Clear()
{
    // Removing from the back through Remove fires OnRemove once for each package.
    while (!m_skins.empty())
        Remove(*m_skins.back());
}
