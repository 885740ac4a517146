#pragma once

#include <QColor>

#include "skin/LumControl.h"

// A line of text; as a link ("Link" style, or SetLink) it shows the pointing hand, takes the
// "HotColor" under the mouse and clicks on release. Skin: "TextColor", "HotColor",
// "DisabledTextColor", "Underline" (Boolean: underlined under the mouse).
class TLumLabel : public TLumControl
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TLumLabel)

public:
    explicit TLumLabel(QWidget* parent);

    const QString& Caption() const { return m_caption; }
    void SetCaption(const QString& caption);
    bool IsLink() const { return m_link; }
    void SetLink(bool link);
    void SetAlignment(Qt::Alignment alignment);
    // Sizes the label to its text after a skin change.
    void SetAutoSize(bool autoSize) { m_autoSize = autoSize; }
    bool IsHot() const { return m_hot; }
    void SaveSkinSchema(TSkinSchema& schema) const override;

signals:
    void OnClick();

protected:
    void ApplySkin(const TSkinItem& item, bool full) override;
    void ReAdjust() override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString m_caption;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
    QColor m_textColor{0xE8, 0xEA, 0xF0};
    QColor m_hotColor{0x7A, 0xB0, 0xFF};
    QColor m_disabledColor{0x97, 0x9D, 0xA9};
    bool m_underline = true;
    bool m_link = false;
    bool m_autoSize = false;
    bool m_hot = false;
    bool m_pressed = false;
};
