#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <QColor>
#include <QEvent>
#include <QImage>
#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include <pugixml.hpp>

#include "skin/Skin.h"

class TSkinManager;

// Sent to every registered component when the skin changes; Full() means the positions and
// pictures may have changed (a reload), not only the colours.
class TSkinChangedEvent final : public QEvent
{
public:
    TSkinChangedEvent(TSkinManager& manager, bool full) : QEvent(EventType()), m_manager(manager), m_full(full) {}

    // Registered once, asking for the toolkit's own message number 0xB80B.
    static QEvent::Type EventType();

    TSkinManager& Manager() const { return m_manager; }
    bool Full() const { return m_full; }

private:
    TSkinManager& m_manager;
    bool m_full;
};

// The skin attributes of one control: its element in the current skin and, for pictures and
// child lists, the same element of the base skin. Valid until the next skin change.
class TSkinItem final
{
public:
    TSkinItem() = default;
    TSkinItem(pugi::xml_node primary, pugi::xml_node fallback, const TSkinManager& manager)
        : m_primary(primary), m_fallback(fallback), m_manager(&manager)
    {
    }

    explicit operator bool() const { return static_cast<bool>(m_primary); }
    pugi::xml_node Primary() const { return m_primary; }
    pugi::xml_node Fallback() const { return m_fallback; }

    bool Has(const char* name) const;
    std::optional<QString> Text(const char* name) const;
    std::optional<int> Integer(const char* name) const;
    // The integer form's reading where the caller asks for a plain integer: -1 when absent.
    int IntegerOrNone(const char* name) const { return Integer(name).value_or(-1); }
    std::optional<bool> Boolean(const char* name) const;
    // Passes through the colour map unless raw.
    std::optional<QColor> Colour(const char* name, bool raw = false) const;
    std::optional<QRect> Rectangle(const char* name) const;
    // A rectangle read as left, top, right and bottom widths.
    std::optional<QMargins> Margins(const char* name) const;
    // Each value passes through the colour map unless raw.
    std::optional<std::vector<int>> IntegerList(const char* name, std::size_t maxCount, bool raw = false) const;
    std::optional<int> Anchors(const char* name) const;
    // The package picture the attribute names (primary, else fallback); null when none.
    QImage Picture(const char* name, bool raw = false) const;
    // Children named element, each giving keyAttribute and valueAttribute; the fallback's
    // entries only for keys the primary does not have.
    std::vector<std::pair<QString, QString>> ChildList(const char* element, const char* keyAttribute,
                                                       const char* valueAttribute) const;

private:
    pugi::xml_node m_primary;
    pugi::xml_node m_fallback;
    const TSkinManager* m_manager = nullptr;
};

// The process's skin manager: loads the packages, answers every control's request for its
// attributes and pictures, and tells the registered forms and controls when the skin
// changes. Main thread only.
class TSkinManager final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TSkinManager)

public:
    enum TState
    {
        ssIdle = 0,
        ssApplying = 1,
        ssLoaded = 2,
        ssDestroying = 3,
    };

    TSkinManager();
    ~TSkinManager() override;

    TState State() const { return m_state; }
    const QString& SkinName() const { return m_skinName; }
    // The current package's SkinID; 0 when none is loaded.
    int SkinID() const;
    const TSkin* CurrentSkin() const { return m_current; }
    const TSkin* BaseSkin() const;

    // Loads the base package (a folder, or a ZIP file). Asserts when one is loaded already.
    // A package that fails the checks leaves the manager idle; false, logged with the reason.
    bool LoadSkin(const QString& skinName, const std::filesystem::path& path);
    // Adds a further package for SelectSkin; returns its SkinID, 0 when it is refused.
    int AddSkin(const std::filesystem::path& path);
    void RemoveSkin(int skinId);
    // Registers a form, frame or control once; it is forgotten when it is destroyed.
    void RegisterComponent(QObject* component, bool applyNow);
    // skinId 0 = the base package. Does nothing for an unknown or unusable package.
    void SelectSkin(int skinId, int variant, bool force, bool colourMapOn, std::uint32_t colourMapValue);

    // No item when there is no current skin, or neither the walk nor "Common" finds one.
    TSkinItem GetSkinItem(const QObject* control, const QString& styleName = {}) const;
    TSkinItem GetCommonItem(const QString& name) const;
    QImage GetPicture(const QString& name, bool raw = false) const;
    QColor MapColour(const QColor& colour, double weight) const;
    bool ColourMapOn() const { return m_colourMapOn; }

    // The "Common" entries asked for and missing, kept when ZENLA_SKIN_DEBUG=1 (each is
    // logged once) or when SetRecordMissing(true) was called.
    void SetRecordMissing(bool record) { m_recordMissing = record; }
    const std::set<QString>& MissingCommon() const { return m_missingCommon; }

signals:
    void OnBeforeChange();
    void OnAfterChange();

private:
    struct TCachedPicture
    {
        QImage Picture;
        QImage Mapped;
    };

    std::unique_ptr<TSkin> OpenPackage(const std::filesystem::path& path) const;
    void Apply(bool full);
    void Notify(bool full);
    pugi::xml_node SkinNode(const pugi::xml_document& document) const;
    const pugi::xml_document* BaseDocument() const;
    TSkinItem CommonItem(const QString& name) const;

    TState m_state = ssIdle;
    QString m_skinName;
    TSkinList m_skins;
    int m_baseSkinId = 0;
    std::filesystem::path m_basePath;
    TSkin* m_current = nullptr;
    int m_variant = 0;
    bool m_colourMapOn = false;
    QColor m_colourMap;
    std::unique_ptr<pugi::xml_document> m_document;
    mutable std::unique_ptr<pugi::xml_document> m_baseDocument;
    mutable std::map<QString, TCachedPicture> m_pictures; // by name in lower case
    std::vector<QPointer<QObject>> m_components;
    bool m_recordMissing = false;
    mutable std::set<QString> m_missingCommon;
};
