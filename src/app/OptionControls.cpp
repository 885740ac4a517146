/*
 * Moves settings between the options and a display-free copy of the dialog's controls. FromOptions
 * maps stored speeds to list items and drops trailing slashes from folders, and DiffersFrom maps
 * the items back to speeds before comparing. SaveOptionControls copies the fields back, sets the
 * folders through their checked setters, runs the optional hooks and writes the file, reporting
 * each part's outcome.
 */
#include "app/OptionControls.h"

#include "app/Options.h"

std::string FolderWithoutTrailingSlash(std::string folder)
{
    // Strips every trailing '/' but keeps a lone "/": "/data//" gives "/data", and "/" stays "/".
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

TOptionControls TOptionControls::FromOptions(const TOptions& options)
{
    TOptionControls controls;
    const TGeneralOption& general = options.General;
    controls.AutoStart = general.AutoStart;
    controls.CloseToTray = general.CloseToTray;
    controls.CloseTabTip = general.CloseTabTip;
    controls.AutoCreateLink = general.AutoCreateLink;
    controls.DisableFlashNet = general.DisableFlashNet;
    controls.BossKeyEnabled = options.Hotkey.BossKeyEnabled;
    controls.BossKeyShortCut = options.Hotkey.BossKeyShortCut;
    controls.ScreenSavePath = FolderWithoutTrailingSlash(options.Paths.ScreenSavePath());
    controls.GamePath = FolderWithoutTrailingSlash(options.Paths.GamePath());
    controls.DownItem = DownSpeedToItem(options.Down.DownMaxSpeed);
    controls.UpItem = UpSpeedToItem(options.Down.UpMaxSpeed);
    return controls;
}

bool TOptionControls::DiffersFrom(const TOptions& options) const
{
    const TGeneralOption& general = options.General;
    return AutoStart != general.AutoStart || CloseToTray != general.CloseToTray || CloseTabTip != general.CloseTabTip ||
           AutoCreateLink != general.AutoCreateLink || DisableFlashNet != general.DisableFlashNet ||
           BossKeyEnabled != options.Hotkey.BossKeyEnabled || BossKeyShortCut != options.Hotkey.BossKeyShortCut ||
           FolderWithoutTrailingSlash(ScreenSavePath) != FolderWithoutTrailingSlash(options.Paths.ScreenSavePath()) ||
           FolderWithoutTrailingSlash(GamePath) != FolderWithoutTrailingSlash(options.Paths.GamePath()) ||
           DownItemToSpeed(DownItem) != options.Down.DownMaxSpeed || UpItemToSpeed(UpItem) != options.Down.UpMaxSpeed;
}

TOptionSaveResult SaveOptionControls(const TOptionControls& controls, TOptions& options, const TOptionSaveHooks& hooks)
{
    TOptionSaveResult result;
    TGeneralOption& general = options.General;
    // Checked before CloseToTray is overwritten, since the comparison needs the old value.
    if (controls.CloseToTray != general.CloseToTray)
        general.NotifyExit = true;
    general.AutoStart = controls.AutoStart;
    general.CloseToTray = controls.CloseToTray;
    general.CloseTabTip = controls.CloseTabTip;
    general.AutoCreateLink = controls.AutoCreateLink;
    general.DisableFlashNet = controls.DisableFlashNet;
    options.Hotkey.BossKeyEnabled = controls.BossKeyEnabled;
    options.Hotkey.BossKeyShortCut = controls.BossKeyShortCut;
    // A folder that cannot be created leaves the stored one unchanged and shows up as false in the
    // result.
    result.ScreenSavePathSet = options.Paths.SetScreenSavePath(controls.ScreenSavePath);
    result.GamePathSet = options.Paths.SetGamePath(controls.GamePath);
    options.Down.DownMaxSpeed = DownItemToSpeed(controls.DownItem);
    options.Down.UpMaxSpeed = UpItemToSpeed(controls.UpItem);
    // Handed the stored speeds, so the transfers get the same values the file will hold, with -1
    // for the "no limit" item.
    if (hooks.ApplyLimits)
        hooks.ApplyLimits(options.Down.DownMaxSpeed, options.Down.UpMaxSpeed);
    if (hooks.SetAutoStart)
        result.AutoStartSet = hooks.SetAutoStart(general.AutoStart);
    // Written even when a folder or the autostart hook failed.
    result.Written = options.Save(&result.Error);
    return result;
}
