#pragma once

#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <cstddef>

class QMenu;
class QPushButton;
class QStackedLayout;
class QWebEngineLoadingInfo;
class QWebEngineNewWindowRequest;
class QWebEngineProfile;
class QWebEngineView;
class TWebCallExternal;
class TWebFramePage;

// The failure panel of a frame: the failure picture centred, the refresh button beside
// it; without pictures a line of text and a button.
class TWebFailurePanel final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TWebFailurePanel)

public:
    static constexpr QRgb kBackground = 0xFFECF2FF;

    explicit TWebFailurePanel(QWidget* parent = nullptr);

    // failure: painted in the middle; refresh: four states side by side (normal, hot,
    // pressed, disabled), the button shows the first quarter. Null pictures: text.
    void SetPictures(const QPixmap& failure, const QPixmap& refresh);
    QPushButton* RefreshButton() const { return m_refresh; }

signals:
    void OnRefresh();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void PlaceButton();

    QPixmap m_failure;
    QPixmap m_refreshPicture;
    QPushButton* m_refresh = nullptr;
};

// What every frame of a program shares: who gets window.external and what it answers.
struct TWebFrameSettings
{
    // The documents that get window.external (browser form, see TWebCallExternal::OriginOf).
    QStringList AllowedOrigins;
    // What GetParentID answers.
    int ParentId = 0;
    // The longest pair of DoWebCall parameters taken, in UTF-16 units together.
    std::size_t MaxParamChars = 0;
};

// One embedded browser for an operator page: the page gets window.external (documents of
// the operator's origins only), leaves it only by web addresses, opens no windows of its
// own (they are handed to the owner) and downloads nothing. A page that fails to load is
// replaced by the failure panel until a load succeeds.
class TfmWeb final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfmWeb)

public:
    // The command of a page that sets the caption of its frame; the frame handles it.
    static constexpr int kTitleCommand = 104;

    // profile: the profile of the program's frames, which outlives them.
    TfmWeb(QWebEngineProfile* profile, const TWebFrameSettings& settings, QWidget* parent = nullptr);
    ~TfmWeb() override;

    // Shows url: hides the failure panel, forgets an earlier failure and loads it.
    void Navigate(const QUrl& url);
    // Stores url without loading it, unless it equals the stored one apart from letter case.
    void SetURL(const QUrl& url);
    // Loads the stored address when it has not been loaded since it was set, or with force.
    void Refresh(bool force);
    void SetScrollBars(bool on);
    // The page said ReadyNotify(true), and no new document started since.
    bool IsReady() const { return m_ready; }
    // Calls the page's DownloadInfo(code, rate, percent) when the page is ready and is the
    // operator's; a missing or failing function is ignored.
    void CallDownloadInfo(int code, double rate, double percent);
    // A menu for right clicks; without one the page shows none.
    void SetPopupMenu(QMenu* menu);

    const QUrl& URL() const { return m_url; }
    bool Failed() const { return m_failedShown; }
    QWebEngineView* View() const { return m_wb1; }
    TWebFailurePanel* FailurePanel() const { return m_pnlFailure; }

signals:
    void OnLoaded(const QUrl& url);
    // Command 104: the caption the page wants for its tab.
    void OnTitle(const QString& title);
    // The document's own title changed.
    void OnWebTitle(const QString& title);
    // Every other DoWebCall of the page.
    void OnCommand(int cmdId, const QString& param);
    // A page wanted a new window for url; the frame opened none.
    void OnNewWindow(const QString& url);
    // A "zenla:" link was clicked.
    void OnOpenLink(const QString& link);
    void OnFailedChanged(bool failed);

private:
    void OnLoadingChanged(const QWebEngineLoadingInfo& info);
    void OnNewWindowRequested(QWebEngineNewWindowRequest& request);
    void OnWebCall(int cmdId, const QString& param, const QString& param2);
    void ShowFailure(bool failed);
    bool TopIsOperators() const;

    QStringList m_allowedOrigins;
    QStackedLayout* m_stack = nullptr;
    QWebEngineView* m_wb1 = nullptr;
    TWebFramePage* m_page = nullptr;
    TWebFailurePanel* m_pnlFailure = nullptr;
    TWebCallExternal* m_external = nullptr;
    QPointer<QMenu> m_popupMenu;
    QUrl m_url;
    bool m_navigated = false;
    QUrl m_failedUrl;
    bool m_failed = false;
    bool m_failedShown = false;
    bool m_ready = false;
};
