/*
 * Turns the close box, the system close command and whether a tray icon exists into one action,
 * returned together with the settings to store.
 */
#include "ui/dialogs/CloseDecision.h"

TCloseAction HideOrMinimise(bool trayPresent)
{
    return trayPresent ? TCloseAction::HideToTray : TCloseAction::Minimise;
}

TCloseOutcome DecideCloseBox(bool shift, const TCloseSettings& settings, bool trayPresent,
                             const std::function<std::optional<TCloseAnswer>()>& ask)
{
    TCloseOutcome outcome{TCloseAction::Nothing, settings};
    if (shift)
    {
        outcome.Action = TCloseAction::Quit;
        return outcome;
    }
    bool toTray = settings.CloseToTray;
    if (settings.NotifyExit)
    {
        // A missing ask function counts as a cancel, giving Nothing with the settings unchanged.
        const std::optional<TCloseAnswer> answer = ask ? ask() : std::nullopt;
        if (!answer)
            return outcome;
        // Example: tray chosen and remembered gives NotifyExit false and CloseToTray true, then
        // HideToTray, or Minimise without a tray icon.
        outcome.Settings.NotifyExit = !answer->Remember;
        outcome.Settings.CloseToTray = answer->ToTray;
        toTray = answer->ToTray;
    }
    outcome.Action = toTray ? HideOrMinimise(trayPresent) : TCloseAction::Quit;
    return outcome;
}

TCloseAction DecideSystemClose(bool closeToTray)
{
    return closeToTray ? TCloseAction::Minimise : TCloseAction::Quit;
}
