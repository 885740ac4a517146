#pragma once

#include <functional>

#include <QImage>
#include <QJsonObject>
#include <QStringList>
#include <QWidget>

class TLumAnimation;
class TLumHeader;
class TLumScrollBar;
class TLumTreeList;
class TSkinManager;

// The gallery's page of the list controls: a skinned window "dlgTreeGallery" (at 520,40,
// over the gallery form, shown only when asked) with a tree list of rows of several
// heights driven by an external scroll bar (hints give the row's text), an empty list with
// EmptyInfo, one with the loading sign, scroll bars and a header. Commands:
//
//   tree                     logs the list's rows, scroll position and bar (screen coordinates)
//   tree-hint                logs whether the hint window shows and its text
class TTreeGalleryPage final
{
public:
    using TLog = std::function<void(const QJsonObject&)>;
    using TSave = std::function<void(const QString& name, const QImage& image)>;

    TTreeGalleryPage(TSkinManager& skins, TLog log);
    ~TTreeGalleryPage();

    void Show();
    // True when the command was this page's.
    bool Execute(const QStringList& words);
    // Each control in each state, made with the events a user's mouse would cause.
    void WriteScreenshots(const TSave& save);

private:
    QJsonObject Describe() const;

    TLog m_log;
    QWidget m_window;
    TLumTreeList* m_list = nullptr;
    TLumScrollBar* m_bar = nullptr;
    TLumTreeList* m_empty = nullptr;
    TLumTreeList* m_loading = nullptr;
    TLumScrollBar* m_vbars[4] = {};
    TLumScrollBar* m_hbars[4] = {};
    TLumHeader* m_header = nullptr;
    TLumHeader* m_disabledHeader = nullptr;
};
