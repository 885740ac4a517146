#pragma once

#include <functional>
#include <string>

class TOptions;

// What the settings dialog shows: one field per control, apart from the widgets so that
// the rules of loading, comparing and saving hold without a display.
struct TOptionControls
{
    bool AutoStart = false;
    bool CloseToTray = true;
    bool CloseTabTip = true;    // hidden control
    bool AutoCreateLink = true; // hidden and disabled control
    bool DisableFlashNet = true;
    bool BossKeyEnabled = true;
    unsigned BossKeyShortCut = 32833; // the field's own initial value, replaced from the options
    std::string ScreenSavePath;
    std::string GamePath;
    int DownItem = 6; // "全局下载速度": 15, 30, 50, 100, 150, 200, 不限制
    int UpItem = 3;   // "P2P共享": 15, 30, 50, 不限制

    static TOptionControls FromOptions(const TOptions& options);
    // Whether saving would change a setting. The lists compare by the value they stand for
    // (a stored 120 shows as 150 and so differs); folders compare exactly once a trailing
    // '/' is dropped, since Linux file names are case-sensitive.
    bool DiffersFrom(const TOptions& options) const;
};

// What saving needs beyond the options themselves.
struct TOptionSaveHooks
{
    // The transfer limits in KB/s (-1: none), applied to transfers at once. Absent until the
    // transfer manager exists.
    std::function<void(int down, int up)> ApplyLimits;
    // Writes or removes the autostart entry; false when that failed.
    std::function<bool(bool on)> SetAutoStart;
};

struct TOptionSaveResult
{
    bool Written = false;          // the options file was written
    bool ScreenSavePathSet = true; // false: that folder could not be created, the old one stays
    bool GamePathSet = true;
    bool AutoStartSet = true;
    std::string Error;
};

// Copies the controls into the options (NotifyExit turns on again when CloseToTray
// changes), sets the folders through their setters, applies the limits and the autostart
// entry, and writes the options file at once, so that a crash later loses nothing.
TOptionSaveResult SaveOptionControls(const TOptionControls& controls, TOptions& options, const TOptionSaveHooks& hooks);

// The text of a folder as compared and shown: without a trailing '/' (except the root).
std::string FolderWithoutTrailingSlash(std::string folder);
