#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "hosting/HostRecords.h"

class TCoreManager;
class THostChannel;
class THostProcessWatch;
class QLabel;
class QPushButton;

// Kind of a running game (the catalogue's game type).
enum class TGameKind : std::uint8_t
{
    Flash = 1,
    Web = 5,
};

// The web game's support, forum, pay and home pages.
struct TServiceUrls
{
    QString Support;
    QString Forum;
    QString Pay;
    QString Home;
};

// What a game object is started with; kept so that an ended game can be started again.
struct TVantorParams
{
    TGameKind Kind = TGameKind::Web;
    std::int64_t HostId = 0;
    std::int64_t GameId = 0;
    QString Title;
    QString Url;
    int UserId = 0;
    bool TempUser = false;
    TServiceUrls ServiceUrls;
    int DesignWidth = -1;
    int DesignHeight = -1;
};

// The host's scale mode (0 show all, 2 exact fit, 3 no scale) for the user's choice
// (0 keep proportions, 1 stretch, 2 design size); 0 for any other choice.
std::uint32_t HostScaleMode(int choice);

// One running web or Flash game inside a game panel: fills the panel, is the X parent of
// its host's game window, and turns the main window's actions into host records.
//
// Life: created -> StartHost (process running, window unknown; commands wait in order) ->
// ready (record 200: the window is known, the waiting commands are sent) -> Flash only:
// paused <-> running -> closed (CloseHost). A host that dies or drops its channel is
// noticed at once: the game shows that it ended, with a button that starts it again.
class TVantor final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TVantor)

public:
    enum class TState
    {
        Created,  // no host yet, or it could not be started
        Starting, // the host runs; its window is not known yet
        Ready,
        Ended, // the host died or dropped its channel without being told to close
        Closed,
    };

    // When a paused game is shown darkened: black at alpha 0x70.
    static constexpr QRgb kPauseShade = 0x70000000;
    // Behind the words of a game that ended.
    static constexpr QRgb kEndedBackground = 0xff2b2b2b;
    // How long a closed host may take to end before it is killed.
    static constexpr int kCloseGraceMs = 2000;

    TVantor(TCoreManager& manager, QWidget* panel, TVantorParams params);
    ~TVantor() override;

    const TVantorParams& Params() const { return m_params; }
    std::int64_t HostId() const { return m_params.HostId; }
    std::int64_t GameId() const { return m_params.GameId; }
    TGameKind Kind() const { return m_params.Kind; }
    int UserId() const { return m_params.UserId; }
    bool TempUser() const { return m_params.TempUser; }
    TState State() const { return m_state; }
    // The host's game window; 0 while not known.
    std::uint64_t HostWindow() const { return m_hostWindow; }
    bool IsHostOpen() const { return m_state == TState::Starting || m_state == TState::Ready; }
    bool HostStarted() const { return m_hostStarted; }
    bool Muted() const { return m_muted; }
    bool Paused() const { return m_paused; }
    int ScaleMode() const { return m_scaleMode; }
    pid_t ProcessId() const;
    const QImage& Snapshot() const { return m_snapshot; }
    // Commands waiting for the host's window.
    std::size_t QueuedCommands() const { return m_queue.size(); }

    // Starts the host process; a process that cannot be started leaves the game without
    // a host (State Created) and its panel empty.
    void StartHost();
    void CloseHost();
    void Reload();
    void SetSound(bool on);
    void SetAudible(bool audible);
    void SetGameVisible(bool visible);
    void FocusGame();
    void BlockInput(bool block);
    void SendResize(const QRect& rect);
    // Moves the game, with its X window and the host's window inside it, into another
    // panel (the full-screen window and back), filling it; shown as it was.
    void MoveToPanel(QWidget* panel);
    int SetScaleMode(int choice);
    // Flash games: a darkened picture of the game stays in its place; the host leaves the
    // panel and stops its movie and page until Resume.
    void Pause();
    void Resume();
    void ResumeAndRestore();

signals:
    void OnStateChanged(TVantor* game);
    // The "start again" button of an ended game.
    void OnRestartRequested(TVantor* game);
    void OnResized(TVantor* game);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class TCoreManager;
    // Sends now when the host's window is known, keeps it in order until then, drops it
    // once the host is closed or gone.
    void SendCommand(std::uint32_t id, const TBytes& payload = {});
    void OnRecord(quint32 id, const QByteArray& payload);
    void OnHostGone(const QString& reason);
    void SetState(TState state);
    void TakeSnapshot();
    void ShowEnded(bool show);
    // The host's window leaves ours for the root window, so it outlives our window.
    void ReleaseHostWindow();

    TCoreManager& m_manager;
    TVantorParams m_params;
    TState m_state = TState::Created;
    std::uint64_t m_hostWindow = 0;
    bool m_hostStarted = false;
    bool m_muted = false;
    bool m_paused = false;
    int m_scaleMode = 0;
    std::uint32_t m_startTick = 0;
    QImage m_snapshot;
    std::deque<std::pair<std::uint32_t, TBytes>> m_queue;
    THostChannel* m_channel = nullptr;
    QPointer<THostProcessWatch> m_process;
    QWidget* m_endedView = nullptr;
};
