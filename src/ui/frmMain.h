#pragma once

#include <QMainWindow>
#include <QString>
#include <QUrl>

class QWebEngineProfile;
class TfmWeb;
class TGamePanel;
struct TWebFrameSettings;

// A request that arrived on the command line, kept until it can be carried out. Each new
// command line overwrites all six fields.
struct TPendingRequest
{
    qint64 GameId = 0;
    int GameType = 0;
    QString GameName;
    QString OpenLink; // decoded from Base64
    QString InnerUrl;
    QString AdUrl;
};

// The main window. Requests it cannot carry out itself (opening games, links and pages)
// leave it as signals; the global manager wires them to the launch operations.
class TfrmMain final : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfrmMain)

public:
    // profile: the web profile of the portal's pages (their cookies are the login session);
    // frame: what the window's portal frame offers its pages.
    TfrmMain(const QString& title, const QUrl& home, QWebEngineProfile* profile, const TWebFrameSettings& frame);

    // Overwrites the pending request from a key:value| text; with execute, carries it out.
    void ApplyCommandLine(const QString& text, bool execute);
    // Carries out the pending request: the game, then the link, then the inner or ad page.
    void ExecutePendingRequest();
    const TPendingRequest& PendingRequest() const { return m_request; }

    // hide = false restores, shows and activates the window; true minimises and hides it.
    void ShowMainWindow(bool hide);
    bool IsMainWindowHidden() const;

    // The portal page of the window.
    TfmWeb& WebFrame() const { return *m_view; }

    // The window in which games run; shown above the main window, or hidden.
    TGamePanel& GamePanel() const { return *m_gamePanel; }
    void ShowGamePanel(bool show);

    void ToggleFullScreen();
    void LeaveFullScreen();

    // A web page for game gameId (0: none) under a caption. Until the main window has its
    // tab strip the page takes the place of the current one in the main view.
    void OpenPageTab(const QString& title, const QUrl& url, qint64 gameId, bool activate);

    // Closes the window for good; the only close it accepts (the program is quitting).
    void CloseForQuit();

signals:
    void OnOpenGameById(qint64 gameId, int gameType, const QString& name);
    void OnOpenLink(const QString& link);
    void OnOpenPage(const QString& url);
    void OnPageLoaded(bool ok, const QString& url, const QString& title);
    void OnPageTabOpened(const QString& title, const QUrl& url, qint64 gameId);
    void OnFirstShow();
    // Shown and not minimised, or not.
    void OnVisibleChanged(bool visible);
    // The close box or the window manager's close command; the window stays open, and
    // the owner decides between the tray and quitting.
    void OnCloseBox();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    TfmWeb* m_view = nullptr;
    TGamePanel* m_gamePanel = nullptr;
    TPendingRequest m_request;
    bool m_shownOnce = false;
    bool m_requestDone = false; // the pending request has been carried out
    bool m_quitting = false;    // CloseForQuit was called
    Qt::WindowStates m_stateBeforeFullScreen = Qt::WindowNoState;
};
