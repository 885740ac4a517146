#pragma once

#include <functional>
#include <optional>

// What the main window does when the user closes it.
enum class TCloseAction
{
    Nothing,    // the question was cancelled
    Quit,       // end the program
    HideToTray, // hide the window; the tray icon brings it back
    Minimise,   // minimise the window (also in place of hiding when there is no tray icon)
};

// The two settings that decide the close box.
struct TCloseSettings
{
    bool NotifyExit = true;  // ask before acting
    bool CloseToTray = true; // the tray, not quitting

    bool operator==(const TCloseSettings&) const = default;
};

// The user's answer in the close question.
struct TCloseAnswer
{
    bool ToTray = true;    // " 最小化到系统托盘" chosen, else " 退出程序"
    bool Remember = false; // " 记住我的选择"
};

struct TCloseOutcome
{
    TCloseAction Action = TCloseAction::Nothing;
    TCloseSettings Settings; // to store; equal to the input unless the question was answered
};

// The close box. Shift quits at once. With NotifyExit the question is asked (ask returns
// no answer when it is cancelled) and its answer becomes the settings: NotifyExit = not
// remembered, CloseToTray = the tray chosen. Without the question CloseToTray decides.
// Hiding needs a tray icon to bring the window back: without one the window is minimised,
// so the program never runs on with neither window nor tray icon.
TCloseOutcome DecideCloseBox(bool shift, const TCloseSettings& settings, bool trayPresent,
                             const std::function<std::optional<TCloseAnswer>()>& ask);

// The window manager's close command (Alt+F4): CloseToTray minimises, else the program
// quits. No question is asked.
TCloseAction DecideSystemClose(bool closeToTray);

// Hiding to the tray where there may be no tray icon.
TCloseAction HideOrMinimise(bool trayPresent);
