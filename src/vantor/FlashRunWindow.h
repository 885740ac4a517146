#pragma once

#include <cstdint>
#include <filesystem>

#include <QRect>
#include <QUrl>

#include "vantor/GameRunWindow.h"

class CFlashScheme;
class CNetworkSwitch;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

// A Flash game: the movie plays in the Flash Player emulator inside a web view. The page
// that holds the player is the host's own (its origin is the movie's, so the movie and
// whatever it loads are same-origin requests, as with a movie embedded in its site); the
// player's files come from the host's URL scheme and never from the network. A movie from
// a local file is served from that scheme too.
//
// The player element takes the place of the Flash control: its rectangle follows the
// scale mode (FlashLayout), and the commands map to the player's load, suspend, resume
// and volume, the page's audio mute and the request interceptor.
class CFlashRunWindow final : public CGameRunWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CFlashRunWindow)

public:
    // The player's element before the first layout, as the control was created.
    static constexpr int kInitialControlSize = 300;

    // playerFolder: the emulator's files (empty: the game window stays black).
    CFlashRunWindow(const HostConfig& config, std::filesystem::path playerFolder);
    ~CFlashRunWindow() override;

    bool Init() override;
    void Uninit() override;

    // The movie's address for a "url" or "pathfile" value: http(s) as is, a local file
    // (absolute path or file: URL) through the host's scheme. movieFolder receives the
    // local file's folder. Empty when the value names neither.
    static QUrl MovieUrl(const std::string& value, std::filesystem::path& movieFolder);

    // A message of the page for the log: the query and fragment of every address in it are
    // cut, since a movie's address may carry a login.
    static QString LoggableMessage(QString message);

protected:
    void OnCreate() override;
    void OnCopyData(quint32 id, const QByteArray& payload) override;
    bool PreTranslateMessage(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void LoadPage();
    void Layout();
    // The movie, its rectangle, scale mode, volume and suspension for the page.
    QString StateJson() const;
    void ApplyState();
    void SetSound(bool on);
    void Reload();
    void Detach();
    void Attach();
    void Close();

    const std::filesystem::path m_playerFolder;
    std::filesystem::path m_movieFolder;
    QUrl m_movie;
    QWebEngineProfile* m_profile = nullptr;
    QWebEnginePage* m_page = nullptr;
    QWebEngineView* m_view = nullptr;
    CFlashScheme* m_scheme = nullptr;
    CNetworkSwitch* m_netSwitch = nullptr;
    std::uint32_t m_scaleMode = 0; // show all until the main program says otherwise
    QRect m_control{0, 0, kInitialControlSize, kInitialControlSize};
    bool m_soundOn = true;
    bool m_detached = false;
    bool m_loadStarted = false;
    bool m_pageReady = false;
};
