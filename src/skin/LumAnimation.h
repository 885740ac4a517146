#pragma once

#include <QImage>
#include <QTimer>

#include "skin/LumControl.h"

// A small looping picture (the loading sign of an empty list): square frames side by side
// in one picture, "Common" -> "TLumAnimation" -> "Image" (the package's "Loading"), played
// every "Interval" milliseconds while the control is shown. Without a picture it draws a
// turning arc of its own.
class TLumAnimation : public TLumControl
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TLumAnimation)

public:
    static constexpr int kSide = 32;
    static constexpr int kDefaultIntervalMs = 80;
    static constexpr int kBuiltInFrames = 12;

    explicit TLumAnimation(QWidget* parent);

    int FrameCount() const;
    int Frame() const { return m_frame; }
    void SetFrame(int frame);
    bool Playing() const { return m_timer.isActive(); }
    void SetFrames(const QImage& strip);

    void SaveSkinSchema(TSkinSchema& schema) const override;

protected:
    void ApplySkin(const TSkinItem& item, bool full) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QImage m_strip;
    int m_frame = 0;
    QTimer m_timer;
};
