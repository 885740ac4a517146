#include "ui/BrowserCleanup.h"

#include <QMessageBox>
#include <QWidget>

#include "hosting/IEHelper.h"
#include "ui/BalloonTips.h"

namespace
{
// The colours and sizes of the program's balloons at a button of the game bar: no title,
// no close button, 280 wide, pointing down near their right end, keeping their place
// relative to the bottom-right of the window while it moves or is resized.
TBalloonParams ButtonBalloon(QWidget* button, const QString& text, int autoCloseMs)
{
    TBalloonParams params;
    params.Point = button->mapToGlobal(QPoint(button->width() / 2, 0));
    params.Anchor = button;
    params.CloseButton = false;
    params.Border = 0xFF8282FC;
    params.TitleBack = 0;
    params.TitleText = 0xFF363640;
    params.Back = 0xE6E4EAF7;
    params.TextWidth = 280;
    params.AutoCloseMs = autoCloseMs;
    params.AnchorFlags = 12;
    params.Text = text;
    params.Pointer = 1;
    return params;
}
} // namespace

TBrowserCleanup::TBrowserCleanup(THelperSource helper, QObject* parent) : QObject(parent), m_source(std::move(helper))
{
}

TBrowserCleanup::~TBrowserCleanup()
{
    if (m_box)
        delete m_box.data();
}

TIEHelper& TBrowserCleanup::Helper()
{
    if (!m_helper)
    {
        m_helper = &m_source();
        connect(m_helper, &TIEHelper::OnFinished, this, &TBrowserCleanup::Finished);
    }
    return *m_helper;
}

TBrowserCleanup::TRequest TBrowserCleanup::Request(QWidget* button)
{
    TIEHelper& helper = Helper();
    if (!helper.Available())
    {
        // The binding logged why when it was made.
        if (button)
            ShowBalloon(button, UnavailableText(), kUnavailableCloseMs);
        return TRequest::Unavailable;
    }
    if (!helper.CleanNow())
        return TRequest::Ignored;
    emit OnStatCounter(kStatCounter);
    m_owner = button ? button->window() : nullptr;
    if (button)
        m_waiting = ShowBalloon(button, WaitingText(), -1);
    return TRequest::Started;
}

TBalloonTips* TBrowserCleanup::ShowBalloon(QWidget* button, const QString& text, int autoCloseMs)
{
    TBalloonTips* tip = ShowBalloonTip(ButtonBalloon(button, text, autoCloseMs));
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
    if (m_box)
        delete m_box.data();
    m_box = new QMessageBox(QMessageBox::Information, BoxCaption(), text, QMessageBox::Ok, m_owner);
    m_box->setAttribute(Qt::WA_DeleteOnClose);
    m_box->setObjectName(QStringLiteral("cleanupFinished"));
    m_box->open();
    emit OnFinished(text);
}
