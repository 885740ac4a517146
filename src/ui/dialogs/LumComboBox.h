#pragma once

#include <QStringList>

#include "skin/LumEdit.h"

class TLumPopupMenu;

// A drop-down list: the skin's edit frame showing the chosen item and an arrow; a click
// opens the items in a skinned pop-up menu; Up and Down step through them.
class TLumComboBox final : public TLumEdit
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TLumComboBox)

public:
    explicit TLumComboBox(QWidget* parent);

    void SetItems(const QStringList& items);
    const QStringList& Items() const { return m_items; }
    int ItemIndex() const { return m_index; }
    void SetItemIndex(int index);
    // The menu of the items, built when it opens.
    TLumPopupMenu* Menu() const { return m_menu; }
    void DropDown();

signals:
    void OnChange(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QStringList m_items;
    int m_index = -1;
    TLumPopupMenu* m_menu;
};
