/*
 * Decides from two stored counters whether the game tip is shown, and builds the tip window from a
 * fixed key table. The caller checks GameToolTipDue, shows the tip with ShowAt and stores the
 * counters AfterGameToolTip returns. The tip hides itself after kShowMs or when its close button
 * is clicked.
 */
#include "ui/dialogs/GameToolTip.h"

#include <QTimer>

#include "skin/LumButton.h"
#include "skin/LumLabel.h"
#include "skin/SkinManager.h"
#include "ui/dialogs/LumDialog.h"

namespace
{
constexpr int kMaxRuns = 4; // off when the count exceeds it: five runs in all

struct TKeyLine
{
    const char16_t* Key;
    const char16_t* Action;
};
constexpr TKeyLine kKeys[] = {
    {u"F11", u"全屏/退出全屏"},
    {u"Esc", u"退出全屏"},
    {u"F3 / F4", u"切换到上一个/下一个标签"},
    {u"Alt+B", u"老板键：隐藏/显示游戏盒"},
};
} // namespace

bool GameToolTipDue(const TToolTipCounters& counters, bool shownThisRun)
{
    return counters.DoToolTip && !shownThisRun;
}

TToolTipCounters AfterGameToolTip(TToolTipCounters counters)
{
    // Example: starting from 0, runs one to four leave the tip on; the fifth makes ToolTipTime 5,
    // which exceeds 4 and turns it off.
    ++counters.ToolTipTime;
    if (counters.ToolTipTime > kMaxRuns)
        counters.DoToolTip = false;
    return counters;
}

TGameToolTip::TGameToolTip(QWidget* owner, TSkinManager* skins) : QWidget(owner, kTipWindowFlags)
{
    SetupTipWindow(this, QStringLiteral("frmGameToolTip"));
    auto* title = new TLumLabel(this);
    title->setObjectName(QStringLiteral("lblTitle"));
    title->SetCaption(QStringLiteral("游戏快捷键"));
    title->setGeometry(12, 8, 200, 20);
    // Each key row adds 22 px from y 32, so the four rows end at 120 and the window is 128 px
    // high.
    int y = 32;
    for (const TKeyLine& line : kKeys)
    {
        auto* key = new TLumLabel(this);
        key->setObjectName(QStringLiteral("lblKey"));
        key->SetCaption(QString::fromUtf16(line.Key));
        key->setGeometry(12, y, 64, 20);
        auto* action = new TLumLabel(this);
        action->setObjectName(QStringLiteral("lblKeyAction"));
        action->SetStyleName(QStringLiteral("Secondary"));
        action->SetCaption(QString::fromUtf16(line.Action));
        action->setGeometry(80, y, 168, 20);
        y += 22;
    }
    auto* close = new TLumButton(this);
    close->setObjectName(QStringLiteral("btnClose"));
    close->SetCaption(QStringLiteral("X"));
    close->setGeometry(232, 8, 20, 20);
    connect(close, &TLumButton::OnClick, this, &QWidget::hide);
    resize(260, y + 8);
    // Without a skin manager the tip keeps its unskinned look.
    if (skins)
        skins->RegisterComponent(this, true);
}

QRect TGameToolTip::TipRect(const QRect& pageAreaOnScreen, QSize tip)
{
    QRect bounds(QPoint(), tip);
    // Only the corners are matched, so a tip larger than the area reaches past the area's top or
    // left.
    bounds.moveBottomRight(pageAreaOnScreen.bottomRight());
    return bounds;
}

void TGameToolTip::ShowAt(const QRect& pageAreaOnScreen)
{
    setGeometry(TipRect(pageAreaOnScreen, size()));
    show();
    raise();
    // The timer is tied to this widget and does nothing once the tip is destroyed.
    QTimer::singleShot(kShowMs, this, &QWidget::hide);
}
