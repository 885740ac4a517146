/*
 * Turns the skin's edit box into a read-only drop-down list. The items and the selected index live
 * here. SetItemIndex is the one place that changes the index and shows its text, and the popup
 * menu, the arrow keys and SetItems all go through it. eventFilter takes over the editor's mouse
 * and keys, and paintEvent draws the arrow over the edit.
 */
#include "ui/dialogs/LumComboBox.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "skin/LumPopupMenu.h"

namespace
{
constexpr int kArrowWidth = 20;
}

TLumComboBox::TLumComboBox(QWidget* parent) : TLumEdit(parent), m_menu(new TLumPopupMenu(this))
{
    SetStyleName(QStringLiteral("TLumEdit"));
    Editor().setReadOnly(true);
    Editor().setCursor(Qt::ArrowCursor);
    Editor().setContextMenuPolicy(Qt::NoContextMenu);
    setFocusPolicy(Qt::StrongFocus);
}

void TLumComboBox::SetItems(const QStringList& items)
{
    m_items = items;
    // Keeps the index where it still fits. Example: index 5 over a new list of three becomes 2, -1
    // over a non-empty list becomes 0, and an empty list gives -1.
    SetItemIndex(items.isEmpty() ? -1 : qBound(0, m_index, int(items.size()) - 1));
}

void TLumComboBox::SetItemIndex(int index)
{
    // Indexes out of range are ignored, and -1 clears the text.
    if (index < -1 || index >= m_items.size())
        return;
    const bool changed = index != m_index;
    m_index = index;
    SetText(index >= 0 ? m_items[index] : QString());
    // The text is set even when the index is unchanged, so new items under the same index still
    // show; OnChange fires only for a new index.
    if (changed)
        emit OnChange(index);
}

void TLumComboBox::DropDown()
{
    // The menu is rebuilt on every drop-down, so it lists the current items, and each action
    // captures its own index.
    m_menu->clear();
    for (int i = 0; i < m_items.size(); ++i)
    {
        QAction* action = m_menu->addAction(m_items[i]);
        connect(action, &QAction::triggered, this, [this, i] { SetItemIndex(i); });
    }
    m_menu->setMinimumWidth(width());
    m_menu->popup(mapToGlobal(QPoint(0, height())));
}

void TLumComboBox::paintEvent(QPaintEvent* event)
{
    TLumEdit::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The arrow is centred 12 px from the right edge: half of 20, plus 2.
    const QPointF centre(width() - kArrowWidth / 2.0 - 2, height() / 2.0);
    QPainterPath arrow;
    arrow.moveTo(centre + QPointF(-4, -2));
    arrow.lineTo(centre + QPointF(4, -2));
    arrow.lineTo(centre + QPointF(0, 3));
    arrow.closeSubpath();
    painter.fillPath(arrow,
                     Editor().palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
}

bool TLumComboBox::eventFilter(QObject* watched, QEvent* event)
{
    // Applies only while enabled; a disabled box leaves the editor's events to the base filter.
    if (watched == &Editor() && isEnabled())
    {
        if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        {
            DropDown();
            return true;
        }
        if (event->type() == QEvent::MouseButtonDblClick)
            return true;
        if (event->type() == QEvent::KeyPress)
        {
            const int key = static_cast<QKeyEvent*>(event)->key();
            // Down and Up stop at the ends of the list without wrapping; keys not handled here go
            // to the base filter.
            if (key == Qt::Key_Down && m_index + 1 < m_items.size())
                SetItemIndex(m_index + 1);
            else if (key == Qt::Key_Up && m_index > 0)
                SetItemIndex(m_index - 1);
            else if (key == Qt::Key_Space || key == Qt::Key_F4)
                DropDown();
            else
                return TLumEdit::eventFilter(watched, event);
            return true;
        }
    }
    return TLumEdit::eventFilter(watched, event);
}
