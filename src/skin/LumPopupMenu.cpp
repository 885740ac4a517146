/*
 * Keeps Qt's menu behaviour and replaces only its painting with the skin's look. The skin arrives
 * as a skin-changed event, which reloads pictures and colours and repaints. paintEvent draws the
 * background, then walks the menu's actions in order, placing each one in the geometry Qt laid out
 * for it and drawing separators, highlight, text and check mark.
 */
#include "skin/LumPopupMenu.h"

#include <QPaintEvent>
#include <QPainter>

#include "skin/LumButton.h"
#include "skin/SkinManager.h"

TLumPopupMenu::TLumPopupMenu(QWidget* parent) : QMenu(parent)
{
    setFont(SkinFont(QStringLiteral("宋体"), 9));
}

bool TLumPopupMenu::event(QEvent* event)
{
    if (event->type() != TSkinChangedEvent::EventType())
        return QMenu::event(event);
    const auto& change = *static_cast<TSkinChangedEvent*>(event);
    const TSkinItem item = change.Manager().GetSkinItem(this);
    // Pictures are replaced outright, so a skin without them returns to the plain fill and the
    // plain highlight. The colours keep their former values when absent.
    m_background = SkinDrawable(item.Picture("Image"));
    m_split = {item.Integer("SeperateX").value_or(0), item.Integer("SeperateY").value_or(0), 1, 1};
    m_item = SkinDrawable(item.Picture("ItemImage"));
    m_textColor = item.Colour("TextColor").value_or(m_textColor);
    m_hotTextColor = item.Colour("HotTextColor").value_or(m_hotTextColor);
    m_disabledColor = item.Colour("DisabledTextColor").value_or(m_disabledColor);
    update();
    return true;
}

void TLumPopupMenu::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_background.isNull())
        painter.fillRect(rect(), m_backColor);
    else
        DrawNinePart(painter, rect(), m_background, m_split);
    // The item strip holds two state columns side by side, so a quarter of its width is the middle
    // of one column. For example, a 64 by 20 strip splits each 32-wide column at x 16 and y 10.
    const TNineSplit itemSplit{m_item.width() / 4, m_item.height() / 2, 1, 1};
    for (QAction* action : actions())
    {
        const QRect bounds = actionGeometry(action);
        if (bounds.isEmpty() || !action->isVisible())
            continue;
        if (action->isSeparator())
        {
            // A separator is a one-pixel line across the middle of its row, inset 8 pixels on each
            // side. For a row 8 high at y 100, both edges meet at y 104.
            painter.fillRect(bounds.adjusted(8, bounds.height() / 2, -8, -bounds.height() / 2 + 1), m_disabledColor);
            continue;
        }
        // A disabled action under the mouse or keyboard gets no highlight.
        const bool hot = action == activeAction() && action->isEnabled();
        if (hot)
        {
            const QRect item = bounds.adjusted(2, 0, -2, 0);
            if (m_item.isNull())
                painter.fillRect(item, QColor(0x25, 0x63, 0xC9));
            else
                DrawNinePart(painter, item, StateColumn(m_item, 1, 2), itemSplit);
        }
        painter.setPen(!action->isEnabled() ? m_disabledColor : hot ? m_hotTextColor : m_textColor);
        QString text = action->text();
        // Mnemonic ampersands are dropped instead of being drawn as underlines.
        text.remove(QLatin1Char('&'));
        // Text starts 24 pixels in, leaving room for the check mark drawn at 8.
        painter.drawText(bounds.adjusted(24, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
        if (action->isCheckable() && action->isChecked())
            painter.drawText(bounds.adjusted(8, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("✓"));
    }
}
