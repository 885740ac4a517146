/*
 * A one-line text field whose typing is done by a child QLineEdit and whose frame is painted by
 * this control. The editor has no frame and a transparent base, fills the contents rectangle and
 * takes focus for the control. Because focus and typing belong to the child, this control filters
 * the editor's focus events and tracks enter, leave and enabled changes to repaint its frame. The
 * frame is drawn in the disabled, focused, hot or normal state. ApplySkin reads pictures, colours
 * and margins, then reapplies the palette and the editor's geometry.
 */
#include "skin/LumEdit.h"

#include <QPainter>

#include "skin/LumButton.h"

TLumEdit::TLumEdit(QWidget* parent) : TLumWinControl(parent), m_editor(new QLineEdit(this))
{
    SetTransparent(true);
    setContentsMargins(8, 0, 8, 0);
    m_editor->setFrame(false);
    // With QPalette::Base set transparent in ApplyColours, the frame painted behind the editor
    // shows through it.
    m_editor->setAttribute(Qt::WA_TranslucentBackground);
    m_editor->setFont(SkinFont(QStringLiteral("宋体"), 9));
    // Focus goes to the editor, not to this control, so focus changes are only seen through this
    // filter.
    m_editor->installEventFilter(this);
    setFocusProxy(m_editor);
    ApplyColours();
}

void TLumEdit::ApplySkin(const TSkinItem& item, bool)
{
    if (!item)
        return;
    m_frame = SkinDrawable(item.Picture("Image"));
    m_split = {item.Integer("SeperateX").value_or(0), item.Integer("SeperateY").value_or(0), 1, 1};
    m_backColor = item.Colour("BackColor").value_or(m_backColor);
    m_textColor = item.Colour("TextColor").value_or(m_textColor);
    m_disabledColor = item.Colour("DisabledTextColor").value_or(m_disabledColor);
    m_selectionColor = item.Colour("SelectionColor").value_or(m_selectionColor);
    if (const auto margins = item.Margins("Margins"))
        setContentsMargins(*margins);
    ApplyColours();
    // The skin's margins may have changed the contents rectangle, so the editor is fitted to it
    // again here as well as on resize.
    m_editor->setGeometry(contentsRect());
}

void TLumEdit::ApplyColours()
{
    QPalette colours = m_editor->palette();
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Text, m_textColor);
    colours.setColor(QPalette::Disabled, QPalette::Text, m_disabledColor);
    colours.setColor(QPalette::Highlight, m_selectionColor);
    colours.setColor(QPalette::HighlightedText, Qt::white);
    colours.setColor(QPalette::PlaceholderText, m_disabledColor);
    m_editor->setPalette(colours);
}

void TLumEdit::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Disabled wins over focus, and focus wins over hover: a focused field stays in its pressed
    // look while the mouse passes over it.
    const TLumState state = !isEnabled()           ? TLumState::Disabled
                            : m_editor->hasFocus() ? TLumState::Pressed
                            : m_hot                ? TLumState::Hot
                                                   : TLumState::Normal;
    // Without a frame picture the whole control is filled with the back colour instead.
    if (m_frame.isNull())
        painter.fillRect(rect(), m_backColor);
    else
        DrawNinePart(painter, rect(), StateColumn(m_frame, static_cast<int>(state)), m_split);
}

void TLumEdit::resizeEvent(QResizeEvent* event)
{
    m_editor->setGeometry(contentsRect());
    TLumWinControl::resizeEvent(event);
}

bool TLumEdit::eventFilter(QObject* watched, QEvent* event)
{
    // The frame's state depends on the editor's focus, so it is repainted when that focus changes;
    // the event still goes on to the base filter.
    if (watched == m_editor && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    return TLumWinControl::eventFilter(watched, event);
}

void TLumEdit::enterEvent(QEnterEvent* event)
{
    m_hot = true;
    update();
    TLumWinControl::enterEvent(event);
}

void TLumEdit::leaveEvent(QEvent* event)
{
    m_hot = false;
    update();
    TLumWinControl::leaveEvent(event);
}

void TLumEdit::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange)
        update();
    TLumWinControl::changeEvent(event);
}
