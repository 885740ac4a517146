/*
 * Builds the strip that lies over a web game tab and switches it between its kinds. ShowKind is
 * the only method that changes the kind. It turns unknown or unusable kinds into 0, fills the
 * text, creates the registration frame through the factory on first need, chooses which children
 * show, sizes the strip to the parent's width and the kind's height, and lays the children out.
 * Layout runs again on each resize. The close button goes through ShowKind(0) before OnClosed is
 * emitted.
 */
#include "ui/OperateTip.h"

#include <QPalette>

#include "skin/LumButton.h"
#include "skin/LumLabel.h"
#include "web/fmWeb.h"

namespace
{
constexpr int kCloseSize = 20;
constexpr int kMargin = 6;
constexpr QRgb kStripColour = 0xfffff4d6;
} // namespace

TfmOperateTip::TfmOperateTip(TFrameFactory frames, QWidget* parent) : QWidget(parent), m_frames(std::move(frames))
{
    setObjectName(QStringLiteral("fmOperateTip"));
    // Above the host's X window, which is a native child beside it.
    setAttribute(Qt::WA_NativeWindow);
    // Only this widget gets a native window; without this attribute Qt would make its ancestors
    // native too.
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor::fromRgb(kStripColour));
    setPalette(colours);
    // Without auto-fill the palette's Window colour set above would not be painted behind the
    // children.
    setAutoFillBackground(true);
    m_text = new TLumLabel(this);
    m_text->setObjectName(QStringLiteral("lbTipText"));
    m_text->SetSkinEnabled(false);
    m_save = new TLumLabel(this);
    m_save->setObjectName(QStringLiteral("lbTipSave"));
    m_save->SetSkinEnabled(false);
    m_save->SetLink(true);
    m_save->SetCaption(QStringLiteral("保存"));
    m_close = new TLumButton(this);
    m_close->setObjectName(QStringLiteral("btnTipClose"));
    m_close->SetCaption(QStringLiteral("X"));
    connect(m_close, &TLumButton::OnClick, this,
            [this]
            {
                // Hiding first means listeners of OnClosed already see kind 0 and a hidden frame.
                ShowKind(0);
                emit OnClosed();
            });
    // The link only forwards the signal; showing kind 1 is left to whoever listens.
    connect(m_save, &TLumLabel::OnClick, this, &TfmOperateTip::OnSaveClicked);
    hide();
}

int TfmOperateTip::HeightOf(int kind)
{
    switch (kind)
    {
    case 1: return kRegistrationHeight;
    case 2:
    case 3: return kLineHeight;
    default: return 0;
    }
}

void TfmOperateTip::ShowKind(int kind, const QString& userName, const QString& gameName, const QUrl& registration)
{
    // Example: kind 1 with an invalid URL becomes 0 and hides the strip, and kind 7 has height 0
    // and is hidden as well.
    if (HeightOf(kind) == 0 || (kind == 1 && !registration.isValid()))
        kind = 0;
    m_kind = kind;
    if (kind == 2)
        m_text->SetCaption(userName + QStringLiteral("用户，您在玩的是") + gameName +
                           QStringLiteral("，祝您游戏愉快！"));
    else if (kind == 3)
        m_text->SetCaption(QStringLiteral("您现在使用的是试玩账号，要保存当前游戏记录吗？"));
    if (kind == 1)
    {
        // The frame is made once and kept for later kind-1 shows; with no factory it stays null
        // and kind 1 shows an empty 250 px strip.
        if (!m_frame && m_frames)
        {
            m_frame = m_frames(this);
            m_frame->setObjectName(QStringLiteral("fmRegistration"));
        }
        if (m_frame)
        {
            m_frame->SetURL(registration);
            m_frame->show();
            m_frame->Refresh(false);
        }
    }
    else if (m_frame)
        m_frame->hide();
    m_text->setVisible(kind == 2 || kind == 3);
    m_save->setVisible(kind == 3);
    m_close->setVisible(kind == 2 || kind == 3);
    // Without a parent the size is left as it was.
    if (parentWidget())
        resize(parentWidget()->width(), HeightOf(kind));
    Layout();
    setVisible(kind != 0);
    // Raised on each show so that it stays above sibling windows such as the game's host.
    if (kind != 0)
        raise();
}

QString TfmOperateTip::Text() const
{
    // Kinds 0 and 1 give an empty text, even though the label keeps its last caption.
    return m_kind == 2 || m_kind == 3 ? m_text->Caption() : QString();
}

void TfmOperateTip::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Layout();
}

void TfmOperateTip::Layout()
{
    const int line = kLineHeight;
    const int closeLeft = width() - kMargin - kCloseSize;
    m_close->setGeometry(closeLeft, (line - kCloseSize) / 2, kCloseSize, kCloseSize);
    // The text width is padded by 8 and capped before the close button. Example: a 400 px strip
    // has closeLeft 374, so a caption measuring 200 px gets min(208, 362) = 208 px.
    const int textWidth = m_text->fontMetrics().horizontalAdvance(m_text->Caption()) + 8;
    m_text->setGeometry(kMargin, 0, std::min(textWidth, std::max(0, closeLeft - 2 * kMargin)), line);
    // QRect::right() is the last pixel, so the link starts 5 px past the label's end.
    m_save->setGeometry(m_text->geometry().right() + 4, 0, 40, line);
    // The frame covers the whole strip; in kind 1 the other children are hidden.
    if (m_frame)
        m_frame->setGeometry(rect());
}
