#include <QScreen>

#include "common/QbLog.h"
#include "ui/fmBottom.h"
#include "ui/frmMain.h"

TScreenShotTarget TfrmMain::ScreenShotTarget()
{
    TScreenShotTarget target;
    target.Window = this;
    if (TVantor* game = SelectedGame())
    {
        if (game->Paused() && !game->Snapshot().isNull())
            target.Snapshot = game->Snapshot();
        else if (game->State() == TVantor::TState::Ready && game->HostWindow() != 0)
            target.HostWindow = static_cast<WId>(game->HostWindow());
        else // starting or ended: what the tab shows in the host's place
            target.Area = QRect(game->mapTo(this, QPoint(0, 0)), game->size());
    }
    else if (const TPageObj* page = PageTabIndex() >= 0 ? SelectedPage() : nullptr; page && page->Frame())
        target.Area = QRect(page->Frame()->mapTo(this, QPoint(0, 0)), page->Frame()->size());
    return target;
}

void TfrmMain::TakeScreenShot(const QString& folder)
{
    ::TakeScreenShot(
        this, [this] { return ScreenShotTarget(); }, folder,
        [this](const TScreenShotSaved& saved)
        {
            if (saved.Ok())
                QbLog().Log("Screenshot saved: " + saved.Path.toStdString());
            else
                QbLog().Log("Screenshot failed: " + saved.Error.toStdString());
            if (TfmBottom* bar = ShownBottomBar())
            {
                const QPoint point = TfmBottom::TipPoint(bar->btnPrint());
                const TBalloonTips* tip =
                    bar->ShowBarTip(point, true, 280, 1500, 1, QStringLiteral("   "), ScreenShotText(saved));
                // Pointing from its right end it would leave the screen on the left: it points
                // from its left end instead, so that the whole path can be read.
                if (tip && tip->screen() && tip->geometry().left() < tip->screen()->availableGeometry().left())
                    bar->ShowBarTip(point, true, 280, 1500, 0, QStringLiteral("   "), ScreenShotText(saved));
            }
            if (TVantor* game = SelectedGame())
                game->FocusGame();
        });
}
