#pragma once

#include <QRect>
#include <QWidget>

class TSkinManager;

// The settings that limit the game tool tip to a few runs of the program.
struct TToolTipCounters
{
    bool DoToolTip = true;
    int ToolTipTime = 0; // runs in which the tip was shown

    bool operator==(const TToolTipCounters&) const = default;
};

// Whether a newly added Flash game tab shows the tip: the option is on and the tip has not
// been shown in this run.
bool GameToolTipDue(const TToolTipCounters& counters, bool shownThisRun);
// The counters after the tip was shown: one more run, and off once it was shown in five.
TToolTipCounters AfterGameToolTip(TToolTipCounters counters);

// The game tool tip: the keys that work in a game, in a small window at the bottom-right
// corner of the page area. A window of its own, so that it shows above the game's window.
class TGameToolTip final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TGameToolTip)

public:
    static constexpr int kShowMs = 15000;

    TGameToolTip(QWidget* owner, TSkinManager* skins);

    // Shown with its bottom-right corner on that of the page area (screen coordinates).
    void ShowAt(const QRect& pageAreaOnScreen);
    static QRect TipRect(const QRect& pageAreaOnScreen, QSize tip);
};
