#pragma once

#include <QColor>
#include <QImage>
#include <QMenu>

#include "skin/NinePart.h"

// A pop-up menu drawn from the skin ("Common" -> "TLumPopupMenu"): a nine-part "Image"
// behind the items, "ItemImage" (normal and hot columns) behind each item, "TextColor",
// "HotTextColor", "DisabledTextColor". Qt keeps the menu's behaviour (keys, sub-menus).
class TLumPopupMenu final : public QMenu
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TLumPopupMenu)

public:
    explicit TLumPopupMenu(QWidget* parent);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_background;
    TNineSplit m_split;
    QImage m_item;
    QColor m_textColor{0xE8, 0xEA, 0xF0};
    QColor m_hotTextColor{0xFF, 0xFF, 0xFF};
    QColor m_disabledColor{0x97, 0x9D, 0xA9};
    QColor m_backColor{0x23, 0x28, 0x33};
};
