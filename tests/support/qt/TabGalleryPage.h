#pragma once

#include <functional>

#include <QImage>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QWidget>

class TLumTabControl;
class TSkinManager;

// The gallery's tab strips, in a skinned dialog "dlgTabs" of their own (at 10,360): "tabMain" with close buttons and
// AutoWidth (the second tab selected; a click on a close button removes its tab and logs "tab-closed"; the hint is the
// tab's caption), "tabOverflow" with more tabs than fit, and "tabIndex" showing only the selected caption.
class TTabGalleryPage final
{
public:
    using TLog = std::function<void(const QJsonObject&)>;
    using TSave = std::function<void(const QString& name, const QImage& image)>;

    TTabGalleryPage(TSkinManager& skins, TLog log);
    ~TTabGalleryPage();
    TTabGalleryPage(const TTabGalleryPage&) = delete;
    TTabGalleryPage& operator=(const TTabGalleryPage&) = delete;

    void Show();
    // Commands of the gallery's standard input this page answers; false when not its own.
    bool Execute(const QStringList& words);
    // One PNG of each state, each made with the events a user's mouse would cause.
    void WriteScreenshots(const TSave& save);

private:
    QJsonObject Describe(const TLumTabControl& strip) const;

    TLog m_log;
    QWidget m_dialog;
    TLumTabControl* m_main = nullptr;
    TLumTabControl* m_overflow = nullptr;
    TLumTabControl* m_index = nullptr;
};
