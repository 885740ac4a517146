/*
 * Draws a push button from a four-column state strip, stretching the column as a nine-part
 * picture, or uses built-in fills when there is no picture. The caption is centred in the state's
 * text colour. Enter, leave, press, move and release events keep two flags, hot and pressed, from
 * which State picks the column. OnClick is emitted only when a left press is followed by a left
 * release inside the button. A skin change replaces the strip, the split and the text colours.
 */
#include "skin/LumButton.h"

#include <QMouseEvent>
#include <QPainter>

namespace
{
// The built-in look, used when the skin has nothing for the control: the default
// package's palette.
const std::array<QColor, 4> kBuiltInFill = {QColor(0x2E, 0x34, 0x40), QColor(0x3A, 0x42, 0x52),
                                            QColor(0x24, 0x29, 0x33), QColor(0x2A, 0x2E, 0x36)};
// Both arrays are indexed by the TLumState value, so their order must match the strip's columns.
const std::array<QColor, 4> kBuiltInText = {QColor(0xE8, 0xEA, 0xF0), QColor(0xFF, 0xFF, 0xFF),
                                            QColor(0xE8, 0xEA, 0xF0), QColor(0x8A, 0x90, 0x9C)};
} // namespace

QImage StateColumn(const QImage& strip, int column, int columns)
{
    // A null strip or a non-positive column count yields a null image, which DrawNinePart receives
    // as is.
    if (strip.isNull() || columns <= 0)
        return {};
    // Integer division drops leftover pixels: a 130-pixel strip in 4 columns gives 32-pixel
    // columns, and the last 2 pixels are never drawn.
    const int width = strip.width() / columns;
    return strip.copy(width * column, 0, width, strip.height());
}

TLumButton::TLumButton(QWidget* parent) : TLumControl(parent), m_textColors(kBuiltInText)
{
    setFont(SkinFont(QStringLiteral("宋体"), 9));
}

void TLumButton::SetCaption(const QString& caption)
{
    m_caption = caption;
    update();
}

TLumState TLumButton::State() const
{
    if (!isEnabled())
        return TLumState::Disabled;
    // Pressed but dragged outside, the button is neither hot nor pressed, so it shows Normal.
    if (m_pressed && m_hot)
        return TLumState::Pressed;
    return m_hot ? TLumState::Hot : TLumState::Normal;
}

void TLumButton::SetPicture(const QImage& strip, const TNineSplit& split)
{
    m_strip = SkinDrawable(strip);
    m_split = split;
    update();
}

void TLumButton::SaveSkinSchema(TSkinSchema& schema) const
{
    TLumControl::SaveSkinSchema(schema);
    schema.Attributes << QStringLiteral("Image") << QStringLiteral("SeperateX") << QStringLiteral("SeperateY")
                      << QStringLiteral("TextColors");
}

void TLumButton::ApplySkin(const TSkinItem& item, bool)
{
    if (!item)
        return;
    // The skin's picture replaces one set by SetPicture; the repaint comes from the skin-change
    // handler, which updates afterwards.
    m_strip = SkinDrawable(item.Picture("Image"));
    m_split = {item.Integer("SeperateX").value_or(0), item.Integer("SeperateY").value_or(0), 1, 1};
    // Resetting to the built-in colours first stops a skin without TextColors from keeping the
    // previous skin's colours.
    m_textColors = kBuiltInText;
    if (const auto colours = item.IntegerList("TextColors", 4))
        for (std::size_t i = 0; i < colours->size(); ++i)
            m_textColors[i] = SkinValue::ToQColor(static_cast<std::uint32_t>((*colours)[i]));
}

void TLumButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The state's integer value selects both the strip column and the built-in fill.
    const int state = static_cast<int>(State());
    if (m_strip.isNull())
        painter.fillRect(rect(), kBuiltInFill[state]);
    else
        DrawNinePart(painter, rect(), StateColumn(m_strip, state), m_split);
    // DrawContent is virtual, so a subclass can draw other content on the same background.
    DrawContent(painter, State());
}

void TLumButton::DrawContent(QPainter& painter, TLumState state)
{
    if (m_caption.isEmpty())
        return;
    painter.setPen(m_textColors[static_cast<int>(state)]);
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, m_caption);
}

void TLumButton::enterEvent(QEnterEvent* event)
{
    m_hot = true;
    update();
    TLumControl::enterEvent(event);
}

void TLumButton::leaveEvent(QEvent* event)
{
    m_hot = false;
    update();
    TLumControl::leaveEvent(event);
}

void TLumButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return TLumControl::mousePressEvent(event);
    m_pressed = true;
    // The press happened inside the button, so it is hot even if no enter event came first.
    m_hot = true;
    update();
}

void TLumButton::mouseReleaseEvent(QMouseEvent* event)
{
    // A release with no matching left press goes to the base class and never clicks.
    if (event->button() != Qt::LeftButton || !m_pressed)
        return TLumControl::mouseReleaseEvent(event);
    m_pressed = false;
    // Where the mouse is released decides the click: releasing outside cancels it.
    m_hot = rect().contains(event->position().toPoint());
    update();
    if (m_hot)
        emit OnClick();
}

void TLumButton::mouseMoveEvent(QMouseEvent* event)
{
    // While pressed the button keeps the mouse: it looks pressed only while the mouse is
    // over it.
    if (m_pressed && m_hot != rect().contains(event->position().toPoint()))
    {
        m_hot = !m_hot;
        update();
    }
    TLumControl::mouseMoveEvent(event);
}

void TLumButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange)
    {
        // Dropping the press on an enable change means a later release cannot click a button that
        // was disabled mid-press.
        m_pressed = false;
        update();
    }
    TLumControl::changeEvent(event);
}
