#pragma once

#include <QString>

// Steps of the entry sequence that belong to services built elsewhere.

// Runs a downloaded upgrade installer that is waiting; true when one was started (the
// program then ends without starting up).
bool UpgradeHandOff();
// Shows the one-time tip next to the desktop icon after the program has closed, and
// waits until it is closed.
void ShowDesktopTip(const QString& caption);
