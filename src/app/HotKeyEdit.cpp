/*
 * Turns key presses into one stored shortcut value and shows that value as text. eventFilter
 * catches the editor's key presses, and ShortCutOf maps each one to a virtual key plus modifier
 * bits. SetShortCut then stores the value, refreshes the text and emits OnChange only when the
 * value really changed.
 */
#include "app/HotKeyEdit.h"

#include <QKeyEvent>

#include "app/Options.h"
#include "common/GlobalFunc.h"

THotKeyEdit::THotKeyEdit(QWidget* parent) : TLumEdit(parent)
{
    Editor().setReadOnly(true);
    Editor().setContextMenuPolicy(Qt::NoContextMenu);
}

void THotKeyEdit::SetShortCut(unsigned shortCut)
{
    // Setting the same value again still rewrites the text but emits nothing; 0 shows an empty
    // text.
    const bool changed = shortCut != m_shortCut;
    m_shortCut = shortCut;
    SetText(QString::fromStdString(ShortCutToText(shortCut)));
    if (changed)
        emit OnChange(shortCut);
}

unsigned THotKeyEdit::ShortCutOf(const QKeyEvent& event)
{
    // On X11 the native key is the key symbol; elsewhere letters and digits are their own.
    unsigned keySym = event.nativeVirtualKey();
    // Fallback when the platform gives no native key: Qt codes below 0x100 are Latin-1, so
    // Qt::Key_A (0x41) maps to virtual key 0x41.
    if (keySym == 0 && event.key() > 0 && event.key() < 0x100)
        keySym = static_cast<unsigned>(event.key());
    const unsigned virtualKey = KeySymToVirtualKey(keySym);
    if (virtualKey == 0)
        return 0;
    unsigned shortCut = virtualKey;
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    if (modifiers & Qt::ShiftModifier)
        shortCut |= kShortCutShift;
    if (modifiers & Qt::ControlModifier)
        shortCut |= kShortCutCtrl;
    if (modifiers & Qt::AltModifier)
        shortCut |= kShortCutAlt;
    return shortCut;
}

bool THotKeyEdit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &Editor() && event->type() == QEvent::KeyPress)
    {
        const auto& key = static_cast<const QKeyEvent&>(*event);
        // Tab and Escape keep their meaning in the dialog.
        if ((key.key() == Qt::Key_Tab || key.key() == Qt::Key_Backtab || key.key() == Qt::Key_Escape) &&
            key.modifiers() == Qt::NoModifier)
            return TLumEdit::eventFilter(watched, event);
        if ((key.key() == Qt::Key_Backspace || key.key() == Qt::Key_Delete) && key.modifiers() == Qt::NoModifier)
            SetShortCut(0);
        else if (const unsigned shortCut = ShortCutOf(key))
            SetShortCut(shortCut);
        // Consumed even when ShortCutOf gave 0 (a lone modifier), so the editor never gets the key
        // and the previous shortcut stays.
        return true;
    }
    return TLumEdit::eventFilter(watched, event);
}
