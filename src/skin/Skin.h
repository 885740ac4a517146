#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QImage>
#include <QString>

#include "skin/SkinValues.h"

namespace pugi
{
class xml_document;
}

// Bounds of what a package may hand the manager.
constexpr std::size_t kMaxSkinFiles = 10000;
constexpr std::uint64_t kMaxSkinFileBytes = 64ull * 1024 * 1024;
constexpr int kMaxSkinPictureSide = 8192;

constexpr const char* kSkinDefinitionName = "SkinResDef.xml";

// Decodes a picture file; the size is checked before the pixels are decoded. A failure is
// logged with the name and yields a null image.
QImage DecodeSkinPicture(const QByteArray& data, const QString& name);

// One skin package: a folder or a ZIP file holding "SkinResDef.xml", an optional
// "Preview.jpg" and picture files. A file is found by its name in the package's own listing
// (ignoring case), never by joining the name into a path, so no name reaches outside it.
class TSkin
{
public:
    using TPictureCollector = std::function<void(const QString& name, const QImage& picture)>;

    virtual ~TSkin() = default;
    TSkin(const TSkin&) = delete;
    TSkin& operator=(const TSkin&) = delete;

    const std::vector<TKeyValue>& Attributes() const { return m_attributes; }
    int SkinID() const { return m_skinId; }

    const QImage& Preview() const { return m_preview; }
    virtual QString Location() const = 0;
    virtual bool IsValid() const { return m_valid; }
    // The bytes of a package file found by name ignoring case; nothing when there is none
    // or it cannot be read.
    std::optional<QByteArray> ReadFile(const QString& name) const;
    // Parses the whole definition document into document; false (and logged) when it is
    // missing or malformed.
    bool LoadDocument(pugi::xml_document& document) const;
    // Every other file of the package that decodes as a picture of non-zero size.
    void EnumPictures(const TPictureCollector& collector) const;
    // Re-reads the header and the preview. A header with another SkinID, or none, marks the
    // package invalid.
    void Reload();
    // Marks the package unusable (its definition does not parse).
    void Invalidate() { m_valid = false; }

protected:
    TSkin() = default;
    // Reads the header; false when the package is no skin package.
    bool Open(std::string* error);
    // Reads the package's listing again before a reload (a ZIP file may have changed).
    virtual bool Reopen(std::string*) { return true; }
    // The package's file names, as stored.
    virtual std::vector<QString> ListFiles() const = 0;
    // The bytes of a file named as ListFiles() names it.
    virtual std::optional<QByteArray> ReadListedFile(const QString& listedName) const = 0;

private:
    std::optional<QString> FindFile(const QString& name) const;

    std::vector<TKeyValue> m_attributes;
    int m_skinId = 0;
    bool m_valid = false;
    QImage m_preview;
};

// A package that is a folder; its files are the regular files directly inside it.
class TFolderSkin final : public TSkin
{
public:
    // Nothing (with the reason in error) when the folder holds no skin package.
    static std::unique_ptr<TFolderSkin> Open(const std::filesystem::path& folder, std::string* error);

    QString Location() const override;
    bool IsValid() const override;

protected:
    std::vector<QString> ListFiles() const override;
    std::optional<QByteArray> ReadListedFile(const QString& listedName) const override;

private:
    explicit TFolderSkin(std::filesystem::path folder) : m_folder(std::move(folder)) {}

    std::filesystem::path m_folder;
};

// A package that is a ZIP file, read whole into memory when it is opened. Its files are
// the archive's entries other than folders, by their stored names.
class TZipSkin final : public TSkin
{
public:
    // Nothing (with the reason in error) when the file is no ZIP archive we read or holds
    // no skin package.
    static std::unique_ptr<TZipSkin> Open(const std::filesystem::path& archive, std::string* error);
    ~TZipSkin() override;

    QString Location() const override;
    bool IsValid() const override;

protected:
    bool Reopen(std::string* error) override;
    std::vector<QString> ListFiles() const override;
    std::optional<QByteArray> ReadListedFile(const QString& listedName) const override;

private:
    explicit TZipSkin(std::filesystem::path archive);

    struct TArchive;
    std::filesystem::path m_path;
    std::unique_ptr<TArchive> m_archive;
};

// The packages the manager knows; tells it when one is removed.
class TSkinList final
{
public:
    std::function<void(const TSkin&)> OnRemove;

    TSkin& Add(std::unique_ptr<TSkin> skin);
    void Remove(const TSkin& skin);
    TSkin* Find(int skinId) const;
    void Clear();

private:
    std::vector<std::unique_ptr<TSkin>> m_skins;
};
