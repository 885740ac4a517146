/*
 * Paints a single line of text whose colour follows the enabled, link and hover state. When the
 * label is a link, a left press followed by a release inside the label becomes OnClick. Hover is
 * tracked in the enter and leave events, which repaint only for links because a plain label looks
 * the same either way. With auto size on, the label resizes to its caption on every caption change
 * and on ReAdjust.
 */
#include "skin/LumLabel.h"

#include <QMouseEvent>
#include <QPainter>

TLumLabel::TLumLabel(QWidget* parent) : TLumControl(parent)
{
    setFont(SkinFont(QStringLiteral("宋体"), 9));
}

void TLumLabel::SetCaption(const QString& caption)
{
    m_caption = caption;
    if (m_autoSize)
        ReAdjust();
    update();
}

void TLumLabel::SetLink(bool link)
{
    m_link = link;
    if (link)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

void TLumLabel::SetAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

void TLumLabel::SaveSkinSchema(TSkinSchema& schema) const
{
    TLumControl::SaveSkinSchema(schema);
    schema.Attributes << QStringLiteral("TextColor") << QStringLiteral("HotColor")
                      << QStringLiteral("DisabledTextColor") << QStringLiteral("Underline");
}

void TLumLabel::ApplySkin(const TSkinItem& item, bool)
{
    if (!item)
        return;
    // Each value falls back to its current one, so a skin that names only some of these attributes
    // leaves the rest as they were.
    m_textColor = item.Colour("TextColor").value_or(m_textColor);
    m_hotColor = item.Colour("HotColor").value_or(m_hotColor);
    m_disabledColor = item.Colour("DisabledTextColor").value_or(m_disabledColor);
    m_underline = item.Boolean("Underline").value_or(m_underline);
}

void TLumLabel::ReAdjust()
{
    // The width is the text's advance plus two pixels, so a caption 50 pixels wide gives a label
    // 52 wide and one font line high.
    if (m_autoSize)
        resize(fontMetrics().horizontalAdvance(m_caption) + 2, fontMetrics().height());
}

void TLumLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QFont font = this->font();
    if (m_link && m_hot && m_underline)
        font.setUnderline(true);
    painter.setFont(font);
    // Disabled takes precedence over hover: a disabled link under the mouse still draws in the
    // disabled colour.
    painter.setPen(!isEnabled() ? m_disabledColor : (m_link && m_hot) ? m_hotColor : m_textColor);
    painter.drawText(rect(), static_cast<int>(m_alignment) | Qt::TextSingleLine, m_caption);
}

void TLumLabel::enterEvent(QEnterEvent* event)
{
    m_hot = true;
    if (m_link)
        update();
    TLumControl::enterEvent(event);
}

void TLumLabel::leaveEvent(QEvent* event)
{
    m_hot = false;
    if (m_link)
        update();
    TLumControl::leaveEvent(event);
}

void TLumLabel::mousePressEvent(QMouseEvent* event)
{
    // A plain label lets the press through to its form (a drag on the form's text moves it).
    if (!m_link || event->button() != Qt::LeftButton)
        return event->ignore();
    // The press is only recorded here; the click waits for the matching release.
    m_pressed = true;
}

void TLumLabel::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_pressed)
        return event->ignore();
    m_pressed = false;
    // A release outside the label cancels the click, but the pressed flag is cleared either way.
    if (rect().contains(event->position().toPoint()))
        emit OnClick();
}
