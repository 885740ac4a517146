#pragma once

#include <QColor>
#include <QImage>
#include <QLineEdit>

#include "skin/LumControl.h"
#include "skin/NinePart.h"

// A one-line text field: a QLineEdit without frame or fill inside a frame drawn from the
// skin ("Image": normal, hot, focused, disabled columns, split at "SeperateX"/
// "SeperateY"; "Margins" place the text inside it; "TextColor", "DisabledTextColor",
// "SelectionColor", "BackColor" when there is no picture).
class TLumEdit : public TLumWinControl
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TLumEdit)

public:
    explicit TLumEdit(QWidget* parent);

    QLineEdit& Editor() const { return *m_editor; }
    QString Text() const { return m_editor->text(); }
    void SetText(const QString& text) { m_editor->setText(text); }

protected:
    void ApplySkin(const TSkinItem& item, bool full) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void ApplyColours();

    QLineEdit* m_editor;
    QImage m_frame;
    TNineSplit m_split;
    QColor m_backColor{0x24, 0x29, 0x33};
    QColor m_textColor{0xE8, 0xEA, 0xF0};
    QColor m_disabledColor{0x97, 0x9D, 0xA9};
    QColor m_selectionColor{0x3D, 0x8B, 0xFD};
    bool m_hot = false;
};
