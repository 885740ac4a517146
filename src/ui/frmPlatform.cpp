#include "ui/frmPlatform.h"

#include <QCloseEvent>
#include <QScreen>

#include <algorithm>

#include "skin/LumPanel.h"

TfrmPlatform::TfrmPlatform() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("frmPlatform"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    // Keys reach the window itself when no control has the focus (F11 and Escape).
    setFocusPolicy(Qt::StrongFocus);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Qt::black);
    setPalette(colours);
    setAutoFillBackground(true);

    // The game's X parent: a native window of its own, without making its ancestors (the
    // bottom panel's skinned controls) native too.
    m_gameArea = new QWidget(this);
    m_gameArea->setObjectName(QStringLiteral("pnlGame"));
    m_gameArea->setAttribute(Qt::WA_NativeWindow);
    m_gameArea->setAttribute(Qt::WA_DontCreateNativeAncestors);
    m_gameArea->setPalette(colours);
    m_gameArea->setAutoFillBackground(true);

    m_bottom = new TLumPanel(this);
    m_bottom->setObjectName(QStringLiteral("pnlBottom"));
    PlaceParts();
}

TfrmPlatform::~TfrmPlatform() = default;

void TfrmPlatform::CoverScreen(QScreen* screen)
{
    if (!screen)
        return;
    setScreen(screen);
    setGeometry(screen->geometry());
    // A hidden window gets its resize event only when shown: its parts are placed now.
    PlaceParts();
}

void TfrmPlatform::SetBars(QWidget* webBar, QWidget* flashBar)
{
    m_webBar = webBar;
    m_flashBar = flashBar;
    for (QWidget* bar : {webBar, flashBar})
        if (bar)
        {
            bar->setParent(m_bottom);
            bar->hide();
        }
    PlaceBars();
}

void TfrmPlatform::ShowBar(bool web)
{
    if (m_webBar)
        m_webBar->setVisible(web);
    if (m_flashBar)
        m_flashBar->setVisible(!web);
    PlaceBars();
}

void TfrmPlatform::PlaceBars()
{
    for (QWidget* bar : {m_webBar.data(), m_flashBar.data()})
        if (bar)
        {
            const int height = std::min(bar->height(), kBottomHeight);
            bar->move((m_bottom->width() - bar->width()) / 2, (kBottomHeight - height) / 2);
        }
}

void TfrmPlatform::PlaceParts()
{
    m_gameArea->setGeometry(0, 0, width(), std::max(0, height() - kBottomHeight));
    m_bottom->setGeometry(0, height() - kBottomHeight, width(), kBottomHeight);
    PlaceBars();
}

void TfrmPlatform::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    PlaceParts();
}

void TfrmPlatform::closeEvent(QCloseEvent* event)
{
    // The owner decides: it takes the game back before this window goes.
    event->ignore();
    emit OnClosed();
}
