#pragma once

#include <QColor>
#include <QImage>

#include "skin/LumButton.h"

// A check box, or a radio button (SetRadio: style "Radio", and checking one unchecks its
// radio siblings). Its mark comes from "Image": eight 16-pixel columns, unchecked then
// checked, each normal, hot, pressed, disabled; the caption follows in "TextColor"
// ("DisabledTextColor" when disabled). Space toggles it when it has the focus.
class TLumCheckBox : public TLumControl
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TLumCheckBox)

public:
    static constexpr int kMarkSide = 16;
    static constexpr int kGap = 4;

    explicit TLumCheckBox(QWidget* parent);

    const QString& Caption() const { return m_caption; }
    void SetCaption(const QString& caption);
    bool Checked() const { return m_checked; }
    void SetChecked(bool checked);
    bool Radio() const { return m_radio; }
    void SetRadio(bool radio);
    TLumState State() const;

signals:
    void OnChange(bool checked);

protected:
    void ApplySkin(const TSkinItem& item, bool full) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Toggle();

    QString m_caption;
    QImage m_marks;
    QColor m_textColor{0xE8, 0xEA, 0xF0};
    QColor m_disabledColor{0x97, 0x9D, 0xA9};
    bool m_checked = false;
    bool m_radio = false;
    bool m_hot = false;
    bool m_pressed = false;
};
