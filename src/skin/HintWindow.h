#pragma once

#include <QImage>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include "skin/NinePart.h"

class TSkinManager;

// The toolkit's hint window: shown below the mouse after a pause over a skinned control
// with a hint, drawn from "Common" -> "HintWindow" ("Image", "SeperateX", "SeperateY",
// "BackColor", "TextColor", "Margins"; built-in colours without them). One per process;
// register it with the skin manager to follow skin changes.
class THintWindow final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(THintWindow)

public:
    static constexpr int kDefaultPauseMs = 500;

    static THintWindow& Instance();

    int Pause() const { return m_pauseMs; }
    void SetPause(int milliseconds) { m_pauseMs = milliseconds; }
    // Shows text for control after the pause, unless the mouse leaves it first.
    void Schedule(QWidget* control, const QString& text);
    void ShowNow(QWidget* control, const QString& text, const QPoint& globalPos);
    void Cancel(QWidget* control);
    const QString& Text() const { return m_text; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    THintWindow();

    int m_pauseMs = kDefaultPauseMs;
    QTimer m_timer;
    QPointer<QWidget> m_control;
    QString m_text;
    QImage m_picture;
    TNineSplit m_split;
    QColor m_backColor{0x2A, 0x2F, 0x3A};
    QColor m_textColor{0xE8, 0xEA, 0xF0};
    QMargins m_margins{8, 5, 8, 5};
};
