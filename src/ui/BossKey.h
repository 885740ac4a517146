#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

#include "common/GlobalFunc.h"

// The boss key: a key combination grabbed on the whole X display, so that it hides or
// shows the program whichever window has the focus.
class TBossKey final : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TBossKey)

public:
    static constexpr int kHotKeyId = 1001;

    explicit TBossKey(QObject* parent = nullptr);
    ~TBossKey() override;

    // Grabs the key of an X key symbol with the hot key's modifiers. False when the display
    // does not allow it (another program holds it, the key is missing, or there is no X
    // display).
    bool Register(unsigned long keySym, const THotKey& hotKey);
    void Unregister();
    bool Registered() const { return m_keyCode != 0; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    void OnPressed();

private:
    unsigned m_keyCode = 0;   // X key code grabbed, 0 when none
    unsigned m_modifiers = 0; // X modifier mask
};
