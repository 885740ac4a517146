/*
 * Runs a browser cleanup from the game bar's cleanup button. The helper is bound on the first
 * Request and its OnFinished is connected to Finished once. Request either shows a self-closing
 * balloon when the helper is unavailable, or starts the cleanup and shows a waiting balloon.
 * Finished closes that balloon if it is still the current one and opens a non-blocking box owned
 * by the bar's window.
 */
#include "ui/BrowserCleanup.h"

#include <QMessageBox>
#include <QWidget>

#include "hosting/IEHelper.h"
#include "hosting/Vantor.h"
#include "ui/BalloonTips.h"
#include "ui/fmBottom.h"

TBrowserCleanup::TBrowserCleanup(THelperSource helper, QObject* parent) : QObject(parent), m_source(std::move(helper))
{
}

TBrowserCleanup::~TBrowserCleanup()
{
    // The box deletes itself when closed, which leaves the guarded pointer null.
    if (m_box)
        delete m_box.data();
}

TIEHelper& TBrowserCleanup::Helper()
{
    if (!m_helper)
    {
        // Bound and connected once, so each finish reaches Finished only once.
        m_helper = &m_source();
        connect(m_helper, &TIEHelper::OnFinished, this, &TBrowserCleanup::Finished);
    }
    return *m_helper;
}

TBrowserCleanup::TRequest TBrowserCleanup::Request(TfmBottom* bar)
{
    TIEHelper& helper = Helper();
    if (!helper.Available())
    {
        // The binding logged why when it was made.
        ShowBalloon(bar, UnavailableText(), kUnavailableCloseMs);
        return TRequest::Unavailable;
    }
    if (!helper.CleanNow())
        return TRequest::Ignored;
    m_owner = bar ? bar->window() : nullptr;
    // A negative time arms no timer; the waiting balloon stays until Finished closes it.
    m_waiting = ShowBalloon(bar, WaitingText(), -1);
    return TRequest::Started;
}

// Without a close button, 280 wide, pointing down near its right end.
TBalloonTips* TBrowserCleanup::ShowBalloon(TfmBottom* bar, const QString& text, int autoCloseMs)
{
    if (!bar)
        return nullptr;
    // Pointer position 1 puts the pointer at the bottom near the right end.
    TBalloonTips* tip = bar->ShowBarTip(TfmBottom::TipPoint(bar->btnClear()), false, 280, autoCloseMs, 1, {}, text);
    if (tip)
        emit OnBalloon(text);
    return tip;
}

void TBrowserCleanup::Finished()
{
    // Only the waiting balloon: another one shown since (a screenshot's) stays.
    if (m_waiting && CurrentBalloonTip() == m_waiting)
        CloseBalloonTip();
    m_waiting = nullptr;
    const QString text = m_helper->FinishedText();
    // A box still open from an earlier cleanup is replaced.
    if (m_box)
        delete m_box.data();
    m_box = new QMessageBox(QMessageBox::Information, BoxCaption(), text, QMessageBox::Ok, m_owner);
    m_box->setAttribute(Qt::WA_DeleteOnClose);
    m_box->setObjectName(QStringLiteral("cleanupFinished"));
    m_box->open();
    emit OnFinished(text);
}
