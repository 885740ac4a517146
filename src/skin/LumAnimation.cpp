/*
 * Plays a looping animation in a 32-pixel square centred in the control. The frames come from a
 * horizontal strip of square frames, or a built-in turning arc is drawn. A repeating timer
 * advances the frame modulo FrameCount and runs only while the control is shown: it starts on show
 * and stops on hide. A skin change replaces the strip, restarts at frame 0 and sets a clamped
 * interval.
 */
#include "skin/LumAnimation.h"

#include <QMouseEvent>
#include <QPainter>

#include "skin/NinePart.h"

TLumAnimation::TLumAnimation(QWidget* parent) : TLumControl(parent)
{
    resize(kSide, kSide);
    m_timer.setInterval(kDefaultIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { SetFrame((m_frame + 1) % FrameCount()); });
}

int TLumAnimation::FrameCount() const
{
    // With no strip, or one with no height, the built-in arc's 12 frames are used.
    if (m_strip.isNull() || m_strip.height() <= 0)
        return kBuiltInFrames;
    // Each frame is as wide as the strip is high: a 384x32 strip gives 12 frames, and a strip
    // narrower than its height still counts as one.
    return std::max(1, m_strip.width() / m_strip.height());
}

void TLumAnimation::SetFrame(int frame)
{
    // Clamping keeps the index inside the current frame count, whatever the caller passes.
    m_frame = std::clamp(frame, 0, FrameCount() - 1);
    update();
}

void TLumAnimation::SetFrames(const QImage& strip)
{
    m_strip = SkinDrawable(strip);
    m_frame = 0;
    update();
}

void TLumAnimation::SaveSkinSchema(TSkinSchema& schema) const
{
    TLumControl::SaveSkinSchema(schema);
    schema.Attributes << QStringLiteral("Image") << QStringLiteral("Interval");
}

void TLumAnimation::ApplySkin(const TSkinItem& item, bool)
{
    if (!item)
        return;
    SetFrames(item.Picture("Image"));
    // A missing Interval gives 80 ms, and any value is held between 10 and 10000 ms.
    m_timer.setInterval(std::clamp(item.Integer("Interval").value_or(kDefaultIntervalMs), 10, 10000));
}

void TLumAnimation::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect area((width() - kSide) / 2, (height() - kSide) / 2, kSide, kSide);
    if (!m_strip.isNull())
    {
        const int side = m_strip.height();
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The source square for frame 3 of a 32-pixel strip starts at x = 96.
        painter.drawImage(area, m_strip, QRect(m_frame * side, 0, side, side));
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x3D, 0x8B, 0xFD), 3, Qt::SolidLine, Qt::RoundCap));
    // Angles are in sixteenths of a degree, so each of the 12 frames moves the 270-degree arc's
    // start by 30 degrees; frame 3 gives -1440, that is -90 degrees.
    const int start = -m_frame * 360 * 16 / kBuiltInFrames;
    painter.drawArc(QRectF(area).adjusted(4, 4, -4, -4), start, 270 * 16);
}

void TLumAnimation::showEvent(QShowEvent* event)
{
    m_timer.start();
    TLumControl::showEvent(event);
}

void TLumAnimation::hideEvent(QHideEvent* event)
{
    m_timer.stop();
    TLumControl::hideEvent(event);
}

void TLumAnimation::mousePressEvent(QMouseEvent* event)
{
    event->ignore(); // part of the surface of the control that shows it
}
