#include "app/StartupHooks.h"

#include "common/QbLog.h"

bool UpgradeHandOff()
{
    // Self-upgrade is not part of this build yet, so no installer can be waiting.
    QbLog().Log("UpgradeHandOff: self-upgrade not available in this build; nothing to hand off");
    return false;
}

void ShowDesktopTip(const QString& caption)
{
    QbLogFmt("ShowDesktopTip: desktop tips not available in this build; no tip for '%s'", qPrintable(caption));
}
