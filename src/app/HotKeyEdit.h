#pragma once

#include "skin/LumEdit.h"

class QKeyEvent;

// The boss key's field: takes one key pressed with any of Shift, Ctrl and Alt and keeps it
// as a shortcut value (key code in the low byte, 0x2000 Shift, 0x4000 Ctrl, 0x8000 Alt).
// Backspace or Delete alone clear it. The text shows the combination ("Alt+B").
class THotKeyEdit final : public TLumEdit
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(THotKeyEdit)

public:
    explicit THotKeyEdit(QWidget* parent);

    unsigned ShortCut() const { return m_shortCut; }
    void SetShortCut(unsigned shortCut);
    // The shortcut value of a key press; 0 for a modifier alone or a key without a code.
    static unsigned ShortCutOf(const QKeyEvent& event);

signals:
    void OnChange(unsigned shortCut);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    unsigned m_shortCut = 0;
};
