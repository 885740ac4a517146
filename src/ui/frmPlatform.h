#pragma once

#include <cstdint>

#include <QPointer>
#include <QWidget>

#include "skin/LumPanel.h"

class QScreen;

// The full-screen window of a game: frameless, over a whole screen, a window of its own
// (no parent, its own task bar entry). The game's host lives in the game area above a
// 47 px bottom panel that holds the game's bars, each centred.
//
// The game moves in with its X window as it is: a native widget reparented by the toolkit
// keeps its X window, so the host's window (another program's X child of it) comes along.
class TfrmPlatform final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfrmPlatform)

public:
    static constexpr int kBottomHeight = 47;

    // The owner registers the window with the skin manager once its bars are in.
    TfrmPlatform();
    ~TfrmPlatform() override;

    // The game shown; the window is kept and used again for the next game.
    std::int64_t GameId() const { return m_gameId; }
    void SetGameId(std::int64_t gameId) { m_gameId = gameId; }
    // The parent of the game in full screen: a native window filling all but the bottom.
    QWidget* GameArea() const { return m_gameArea; }
    QWidget* BottomPanel() const { return m_bottom; }

    // Covers the whole of the screen (panels included).
    void CoverScreen(QScreen* screen);

    // The bars of web games and of Flash games, created by their owner; they move into the
    // bottom panel and are centred there. Either may be null.
    void SetBars(QWidget* webBar, QWidget* flashBar);
    // Shows the web games' bar when web is true, else the Flash games' bar.
    void ShowBar(bool web);

signals:
    // The window was closed (by the user or the window manager): its owner takes the game
    // back and shows the main window.
    void OnClosed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void PlaceParts();
    void PlaceBars();

    std::int64_t m_gameId = 0;
    QWidget* m_gameArea = nullptr;
    TLumPanel* m_bottom = nullptr;
    QPointer<QWidget> m_webBar;
    QPointer<QWidget> m_flashBar;
};
