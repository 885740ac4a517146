/*
 * Implements a check box or radio button as a 16-pixel mark followed by its caption. The hover and
 * press state is derived like a button's. The mark is a column of an eight-column strip, or else a
 * drawn square with a filled centre when checked. A left release inside the control, or Space,
 * calls Toggle, which goes through SetChecked. SetChecked emits OnChange on every real change and,
 * for a radio, unchecks the radio siblings under the same parent.
 */
#include "skin/LumCheckBox.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

TLumCheckBox::TLumCheckBox(QWidget* parent) : TLumControl(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setFont(SkinFont(QStringLiteral("宋体"), 9));
}

void TLumCheckBox::SetCaption(const QString& caption)
{
    m_caption = caption;
    update();
}

void TLumCheckBox::SetChecked(bool checked)
{
    // Returning on no change avoids a redundant signal and ends the recursion when siblings
    // uncheck each other.
    if (checked == m_checked)
        return;
    m_checked = checked;
    // Only radio boxes that are direct children of the same parent form a group; the one that was
    // checked emits OnChange(false).
    if (checked && m_radio && parentWidget())
        for (TLumCheckBox* sibling : parentWidget()->findChildren<TLumCheckBox*>(QString(), Qt::FindDirectChildrenOnly))
            if (sibling != this && sibling->m_radio)
                sibling->SetChecked(false);
    update();
    emit OnChange(checked);
}

void TLumCheckBox::SetRadio(bool radio)
{
    m_radio = radio;
    // The "Radio" style name makes the skin look up a separate common entry for radio buttons.
    SetStyleName(radio ? QStringLiteral("Radio") : QString());
}

TLumState TLumCheckBox::State() const
{
    if (!isEnabled())
        return TLumState::Disabled;
    if (m_pressed && m_hot)
        return TLumState::Pressed;
    return m_hot ? TLumState::Hot : TLumState::Normal;
}

void TLumCheckBox::ApplySkin(const TSkinItem& item, bool)
{
    if (!item)
        return;
    m_marks = SkinDrawable(item.Picture("Image"));
    // A missing colour keeps the current one, unlike the button, which resets to its built-in
    // colours.
    m_textColor = item.Colour("TextColor").value_or(m_textColor);
    m_disabledColor = item.Colour("DisabledTextColor").value_or(m_disabledColor);
}

void TLumCheckBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The mark is centred vertically: in a 24-pixel-high control it starts at y = 4.
    const QRect mark(0, (height() - kMarkSide) / 2, kMarkSide, kMarkSide);
    // Unchecked states use columns 0 to 3 and checked states 4 to 7: checked and hot gives column
    // 5.
    const int column = (m_checked ? 4 : 0) + static_cast<int>(State());
    if (!m_marks.isNull())
        painter.drawImage(mark, StateColumn(m_marks, column, 8));
    else
    {
        painter.setPen(m_textColor);
        painter.drawRect(mark.adjusted(1, 1, -2, -2));
        if (m_checked)
            painter.fillRect(mark.adjusted(4, 4, -4, -4), m_textColor);
    }
    painter.setPen(isEnabled() ? m_textColor : m_disabledColor);
    painter.drawText(rect().adjusted(kMarkSide + kGap, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     m_caption);
    if (hasFocus())
    {
        painter.setPen(QPen(m_textColor, 1, Qt::DotLine));
        // The focus rectangle starts 2 pixels left of the caption, so the mark stays outside it.
        painter.drawRect(rect().adjusted(kMarkSide + kGap - 2, 0, -1, -1));
    }
}

void TLumCheckBox::enterEvent(QEnterEvent* event)
{
    m_hot = true;
    update();
    TLumControl::enterEvent(event);
}

void TLumCheckBox::leaveEvent(QEvent* event)
{
    m_hot = false;
    update();
    TLumControl::leaveEvent(event);
}

void TLumCheckBox::mousePressEvent(QMouseEvent* event)
{
    // Ignored presses pass on to the parent widget.
    if (event->button() != Qt::LeftButton)
        return event->ignore();
    m_pressed = true;
    m_hot = true;
    update();
}

void TLumCheckBox::mouseReleaseEvent(QMouseEvent* event)
{
    // A release without a press that started here is passed on and toggles nothing.
    if (!m_pressed)
        return event->ignore();
    m_pressed = false;
    if (rect().contains(event->position().toPoint()))
        Toggle();
    update();
}

void TLumCheckBox::keyPressEvent(QKeyEvent* event)
{
    // Only a plain Space toggles; Space with a modifier, and any other key, go to the base class.
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier)
        Toggle();
    else
        TLumControl::keyPressEvent(event);
}

void TLumCheckBox::Toggle()
{
    // A radio button is unchecked only by checking another.
    SetChecked(m_radio ? true : !m_checked);
}
