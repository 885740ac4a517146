#pragma once

#include <QWidget>

class QPushButton;

// The game panel of the main window: a row of game actions above the area in which the
// running games' windows live (one shown at a time). A stand-in until the main window's
// game tabs and game bar exist; the owner wires the actions to the shown game.
class TGamePanel final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TGamePanel)

public:
    explicit TGamePanel(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

    // The parent of the games' windows.
    QWidget* Area() const { return m_area; }
    void SetMuteAll(bool mute);
    // Whether the shown game can be paused (Flash games), and whether it is.
    void SetPauseState(bool pausable, bool paused);

signals:
    void OnMuteAll(bool mute);
    void OnPause();
    void OnResume();
    void OnCloseGame();
    void OnBackToPortal();

private:
    QWidget* m_area = nullptr;
    QPushButton* m_mute = nullptr;
    QPushButton* m_pause = nullptr;
    QPushButton* m_resume = nullptr;
};
