#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include <QByteArray>
#include <QEvent>
#include <QWidget>

#include "vantor/HostConfig.h"

class CParentWatch;
class QKeyEvent;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;
class QWindow;
class THostChannel;

// Exit code of a host whose parent window disappeared or whose channel to the main program
// closed; the process status the parent sees keeps its low byte, 0xAD (173).
constexpr int kExitParentGone = 57005;
// How often the host looks for its parent window.
constexpr int kParentCheckMs = 3000;

// The game window of a host: an X11 child of the main program's window, with the record
// channel to the main program. A game kind derives from it and supplies the game.
//
// Life: Init (prepare the kind) -> Create (window made as a hidden child of the parent,
// channel opened, OnCreate) -> ShowGame -> event loop -> Uninit.
class CGameRunWindow : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CGameRunWindow)

public:
    explicit CGameRunWindow(const HostConfig& config);
    ~CGameRunWindow() override;

    virtual bool Init() { return true; }
    virtual void Uninit() {}
    // false when the parent window or the channel is not usable (the start then ends).
    bool Create();
    void ShowGame();

protected:
    // The window exists and is a child of the parent: size it, start the game, announce it.
    virtual void OnCreate() = 0;
    // A record from the main program.
    virtual void OnCopyData(quint32 id, const QByteArray& payload) = 0;
    // Every input event for the game window, before it is delivered; false drops it.
    virtual bool PreTranslateMessage(QEvent* event)
    {
        (void)event;
        return true;
    }

    // Shows page in a view that fills this window and takes its focus; no context menu.
    QWebEngineView* EmbedView(QWebEnginePage* page);

    // Keyboard, mouse, wheel, touch and tablet events.
    static bool IsInputEvent(QEvent::Type type);
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

    const HostConfig& Config() const { return m_config; }
    bool SendRecord(std::uint32_t id, std::span<const std::uint8_t> payload = {});
    void SendReady();
    // Record 122: clears what the main program asks of the game's profile and page and
    // answers with record 123.
    void AnswerClearBrowserData(QWebEngineProfile* profile, QWebEnginePage* page, const QByteArray& payload);
    // Takes every record the main program queued before the host started.
    void ReadPendingRecords();
    void SizeToParent();
    void StartLivenessCheck();
    // Hidden and reparented to the root window, so the game no longer shows in the parent.
    void DetachFromParent();
    // Back inside the parent at its top-left corner, at the size it had, and shown.
    void AttachToParent();
    // The main program's close command: the window leaves the parent and the host ends
    // with 0 once the event loop runs again.
    void CloseGame();
    // Sends a press of a key that the main program handles itself (Escape, F3, F4, F11) as
    // record 201; other keys are left alone.
    void ForwardKey(const QKeyEvent* key);

private:
    const HostConfig m_config;
    THostChannel* m_channel = nullptr;
    std::unique_ptr<QWindow> m_parentWindow;
    std::unique_ptr<CParentWatch> m_watch;
    bool m_attached = false;
    bool m_closing = false;
};
