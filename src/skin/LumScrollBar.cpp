/*
 * Holds a scroll range, page and position set by the control it serves, and turns mouse and wheel
 * input into new positions. Its geometry is worked out on demand from size and range. ArrowRect,
 * TrackRect and ThumbRect feed both painting and PartAt, which sorts a point into arrow, page area
 * or thumb. A press records the part, then either starts a thumb drag or steps once and arms the
 * repeat timer. Every user move goes through UserMove, which clamps and emits OnScroll only on a
 * real change; SetParams and SetPosition stay silent.
 */
#include "skin/LumScrollBar.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

namespace
{
// The built-in look: the default package's palette.
const std::array<QColor, 4> kBuiltInThumb = {QColor(0x4C, 0x56, 0x6A), QColor(0x61, 0x6E, 0x88),
                                             QColor(0x3D, 0x8B, 0xFD), QColor(0x2A, 0x2E, 0x36)};
const std::array<QColor, 4> kBuiltInArrow = {QColor(0x9A, 0xA3, 0xB2), QColor(0xE8, 0xEA, 0xF0),
                                             QColor(0x3D, 0x8B, 0xFD), QColor(0x4C, 0x56, 0x6A)};
} // namespace

TLumScrollBar::TLumScrollBar(QWidget* parent, Qt::Orientation orientation)
    : TLumWinControl(parent), m_orientation(orientation)
{
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    resize(orientation == Qt::Vertical ? QSize(kThickness, 100) : QSize(100, kThickness));
    // The timer first fires after the longer delay set on press, then switches itself to the short
    // interval. A held arrow therefore steps once, waits, then steps steadily.
    connect(&m_repeat, &QTimer::timeout, this,
            [this]
            {
                m_repeat.setInterval(kRepeatIntervalMs);
                Step();
            });
}

void TLumScrollBar::SetOrientation(Qt::Orientation orientation)
{
    m_orientation = orientation;
    update();
}

void TLumScrollBar::SetParams(int min, int max, int page, int position)
{
    m_min = min;
    // max is raised to at least min and the page is kept non-negative, so MaxPosition and
    // ThumbRect never see a reversed range.
    m_max = std::max(min, max);
    m_page = std::max(0, page);
    // The position is clamped after the range is stored because MaxPosition reads the new fields.
    // With min 0, max 100 and page 30, a position of 90 becomes 70.
    m_position = std::clamp(position, m_min, MaxPosition());
    update();
}

void TLumScrollBar::SetPosition(int position)
{
    const int clamped = std::clamp(position, m_min, MaxPosition());
    // An unchanged position skips the repaint, and UserMove relies on the unchanged value to skip
    // OnScroll.
    if (clamped == m_position)
        return;
    m_position = clamped;
    update();
}

void TLumScrollBar::UserMove(int position)
{
    const int before = m_position;
    SetPosition(position);
    if (m_position != before)
        emit OnScroll(m_position);
}

int TLumScrollBar::ArrowLength() const
{
    // Two arrows never take more than the bar's length.
    const int thickness = m_orientation == Qt::Vertical ? width() : height();
    // Example: a vertical bar 16 wide and 20 high gets arrows 10 long that meet in the middle,
    // leaving no track.
    return std::min(thickness, Length() / 2);
}

QRect TLumScrollBar::ArrowRect(bool second) const
{
    const int arrow = ArrowLength();
    if (m_orientation == Qt::Vertical)
        return second ? QRect(0, height() - arrow, width(), arrow) : QRect(0, 0, width(), arrow);
    return second ? QRect(width() - arrow, 0, arrow, height()) : QRect(0, 0, arrow, height());
}

QRect TLumScrollBar::TrackRect() const
{
    const int arrow = ArrowLength();
    if (m_orientation == Qt::Vertical)
        return QRect(0, arrow, width(), std::max(0, height() - 2 * arrow));
    return QRect(arrow, 0, std::max(0, width() - 2 * arrow), height());
}

QRect TLumScrollBar::ThumbRect() const
{
    // A range no longer than the page has no thumb. When scrollable, the range exceeds the page,
    // so range and span below are both at least 1 and the divisions are safe.
    if (!Scrollable())
        return {};
    const QRect track = TrackRect();
    const int trackLength = m_orientation == Qt::Vertical ? track.height() : track.width();
    const qint64 range = qint64(m_max) - m_min;
    // The thumb's length is the page's share of the track, at least kMinThumb and at most the
    // whole track. Track 168, range 1000 and page 250 give 42. 64-bit products keep large ranges
    // from overflowing.
    const int thumb = std::min(trackLength, std::max(kMinThumb, int(qint64(trackLength) * m_page / range)));
    const int travel = trackLength - thumb;
    const int span = MaxPosition() - m_min;
    // The position maps onto the thumb's travel. Travel 126, span 750 and position 375 above min
    // put the thumb 63 pixels down the track.
    const int offset = span > 0 ? int(qint64(travel) * (m_position - m_min) / span) : 0;
    if (m_orientation == Qt::Vertical)
        return QRect(0, track.top() + offset, width(), thumb);
    return QRect(track.left() + offset, 0, thumb, height());
}

TLumScrollBar::TPart TLumScrollBar::PartAt(QPoint point) const
{
    if (!rect().contains(point))
        return sbNone;
    if (ArrowRect(false).contains(point))
        return sbLineUp;
    if (ArrowRect(true).contains(point))
        return sbLineDown;
    const QRect thumb = ThumbRect();
    // Without a thumb, the track area between the arrows hits nothing.
    if (thumb.isEmpty())
        return sbNone;
    if (thumb.contains(point))
        return sbThumb;
    const int along = Along(point);
    // Points beside the thumb split at its leading edge: before it pages up, after it pages down.
    // Step compares the mouse against the same rule while repeating.
    return along < (m_orientation == Qt::Vertical ? thumb.top() : thumb.left()) ? sbPageUp : sbPageDown;
}

void TLumScrollBar::Step()
{
    switch (m_pressed)
    {
    case sbLineUp: UserMove(m_position - m_lineStep); break;
    case sbLineDown: UserMove(m_position + m_lineStep); break;
    // A page moves by the page size, at least 1 so that a zero page still moves. The sign comes
    // from which side of the thumb was pressed.
    case sbPageUp:
    case sbPageDown:
        // Paging stops once the thumb has reached the mouse.
        if (PartAt(m_mouse) == m_pressed)
            UserMove(m_position + (m_pressed == sbPageUp ? -1 : 1) * std::max(1, m_page));
        break;
    default: break;
    }
}

TLumState TLumScrollBar::PartState(TPart part) const
{
    // Every part shows disabled while there is nothing to scroll, even on an enabled widget.
    // Pressed is checked before hot.
    if (!isEnabled() || !Scrollable())
        return TLumState::Disabled;
    if (m_pressed == part)
        return TLumState::Pressed;
    return m_hot == part ? TLumState::Hot : TLumState::Normal;
}

void TLumScrollBar::SaveSkinSchema(TSkinSchema& schema) const
{
    TLumWinControl::SaveSkinSchema(schema);
    schema.Attributes << QStringLiteral("UpImage") << QStringLiteral("DownImage") << QStringLiteral("LeftImage")
                      << QStringLiteral("RightImage") << QStringLiteral("ThumbImage") << QStringLiteral("SeperateX")
                      << QStringLiteral("SeperateY") << QStringLiteral("HThumbImage") << QStringLiteral("HSeperateX")
                      << QStringLiteral("HSeperateY") << QStringLiteral("TrackColor");
}

void TLumScrollBar::ApplySkin(const TSkinItem& item, bool)
{
    if (!item)
        return;
    // The index order up, down, left, right matches paintEvent's lookup: vertical bars use 0 and
    // 1, horizontal bars use 2 and 3.
    const char* arrows[4] = {"UpImage", "DownImage", "LeftImage", "RightImage"};
    for (int i = 0; i < 4; ++i)
        m_arrows[i] = SkinDrawable(item.Picture(arrows[i]));
    m_thumb = SkinDrawable(item.Picture("ThumbImage"));
    m_hthumb = SkinDrawable(item.Picture("HThumbImage"));
    m_thumbSplit = {item.Integer("SeperateX").value_or(0), item.Integer("SeperateY").value_or(0), 1, 1};
    m_hthumbSplit = {item.Integer("HSeperateX").value_or(0), item.Integer("HSeperateY").value_or(0), 1, 1};
    // The pictures above reset when absent, but the track colour keeps its last value.
    m_trackColor = item.Colour("TrackColor").value_or(m_trackColor);
}

void TLumScrollBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // A track colour with zero alpha skips the fill and leaves the parent showing.
    if (m_trackColor.alpha() != 0)
        painter.fillRect(rect(), m_trackColor);
    const bool vertical = m_orientation == Qt::Vertical;
    for (const bool second : {false, true})
    {
        const QRect area = ArrowRect(second);
        // The same state number picks both the strip column and the built-in colour.
        const int state = static_cast<int>(PartState(second ? sbLineDown : sbLineUp));
        const QImage& strip = m_arrows[(vertical ? 0 : 2) + (second ? 1 : 0)];
        if (!strip.isNull())
        {
            const QImage column = StateColumn(strip, state);
            // The column is centred in the arrow area, shifted one pixel down and right of plain
            // centring. A 16 by 16 area at the origin has centre (7,7), so a 9-pixel column lands
            // at (4,4).
            painter.drawImage(area.center() - QPoint(column.width() / 2 - 1, column.height() / 2 - 1), column);
            continue;
        }
        // A small triangle pointing away from the track.
        const QPointF c = QRectF(area).center();
        QPolygonF arrow;
        if (vertical)
            arrow << QPointF(c.x() - 4, c.y() + (second ? -2 : 2)) << QPointF(c.x() + 4, c.y() + (second ? -2 : 2))
                  << QPointF(c.x(), c.y() + (second ? 2 : -2));
        else
            arrow << QPointF(c.x() + (second ? -2 : 2), c.y() - 4) << QPointF(c.x() + (second ? -2 : 2), c.y() + 4)
                  << QPointF(c.x() + (second ? 2 : -2), c.y());
        // Antialiasing is turned back off after each triangle, so the flat thumb fill drawn later
        // is not smoothed.
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(kBuiltInArrow[state]);
        painter.drawPolygon(arrow);
        painter.setRenderHint(QPainter::Antialiasing, false);
    }
    const QRect thumb = ThumbRect();
    if (thumb.isEmpty())
        return;
    const int state = static_cast<int>(PartState(sbThumb));
    const QImage& strip = vertical ? m_thumb : m_hthumb;
    // Without a picture, the thumb is a flat bar inset 3 pixels from the sides and 1 from the
    // ends.
    if (strip.isNull())
        painter.fillRect(vertical ? thumb.adjusted(3, 1, -3, -1) : thumb.adjusted(1, 3, -1, -3), kBuiltInThumb[state]);
    else
        DrawNinePart(painter, thumb, StateColumn(strip, state), vertical ? m_thumbSplit : m_hthumbSplit);
}

void TLumScrollBar::mousePressEvent(QMouseEvent* event)
{
    // Other buttons, or a bar with nothing to scroll, pass the press on to the parent.
    if (event->button() != Qt::LeftButton || !Scrollable())
        return event->ignore();
    m_mouse = event->position().toPoint();
    m_pressed = PartAt(m_mouse);
    // The pressed part is also made hot so it draws pressed at once. mouseMoveEvent leaves hot
    // alone during a press.
    m_hot = m_pressed;
    if (m_pressed == sbThumb)
    {
        const QRect thumb = ThumbRect();
        // m_grab keeps the point where the thumb was taken, so a drag moves the thumb with the
        // mouse instead of snapping its edge to the pointer.
        m_grab = Along(m_mouse) - (m_orientation == Qt::Vertical ? thumb.top() : thumb.left());
    }
    else if (m_pressed != sbNone)
    {
        // One step happens at once; the timer adds more only if the button stays down past
        // kRepeatDelayMs.
        Step();
        m_repeat.start(kRepeatDelayMs);
    }
    update();
}

void TLumScrollBar::mouseMoveEvent(QMouseEvent* event)
{
    m_mouse = event->position().toPoint();
    if (m_pressed == sbThumb)
    {
        const QRect track = TrackRect();
        const QRect thumb = ThumbRect();
        const int trackLength = m_orientation == Qt::Vertical ? track.height() : track.width();
        const int thumbLength = m_orientation == Qt::Vertical ? thumb.height() : thumb.width();
        const int travel = trackLength - thumbLength;
        const int start = m_orientation == Qt::Vertical ? track.top() : track.left();
        // The thumb's new offset is the mouse position less the track start and the grab point,
        // held within the travel.
        const int offset = std::clamp(Along(m_mouse) - start - m_grab, 0, std::max(0, travel));
        const int span = MaxPosition() - m_min;
        if (travel > 0)
            UserMove(m_min + int((qint64(offset) * span + travel / 2) / travel));
        return;
    }
    // While an arrow or the track is held, hot stays on the pressed part. Otherwise hot follows
    // the mouse and repaints only when it changes.
    if (m_pressed != sbNone)
        return;
    const TPart hot = PartAt(m_mouse);
    if (hot != m_hot)
    {
        m_hot = hot;
        update();
    }
}

void TLumScrollBar::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return event->ignore();
    // Releasing anywhere ends the repeat and the press. No further signal follows, because every
    // move already went out through UserMove.
    m_repeat.stop();
    m_pressed = sbNone;
    m_hot = PartAt(event->position().toPoint());
    update();
}

void TLumScrollBar::leaveEvent(QEvent* event)
{
    // During a press the hot part is kept, so a dragged thumb still draws pressed after the mouse
    // leaves the bar.
    if (m_pressed == sbNone && m_hot != sbNone)
    {
        m_hot = sbNone;
        update();
    }
    TLumWinControl::leaveEvent(event);
}

void TLumScrollBar::wheelEvent(QWheelEvent* event)
{
    // The horizontal delta is used only when the vertical delta is zero.
    const int delta = event->angleDelta().y() != 0 ? event->angleDelta().y() : event->angleDelta().x();
    if (!Scrollable() || delta == 0)
        return event->ignore();
    // One wheel notch is 120 units. With 3 lines per notch and a line step of 16, a notch forward
    // moves the position 48 back.
    UserMove(m_position - delta * QApplication::wheelScrollLines() * m_lineStep / 120);
}

void TLumScrollBar::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange)
    {
        // Enabling or disabling stops the repeat and drops the press, so no stepping continues
        // across the change.
        m_repeat.stop();
        m_pressed = sbNone;
        update();
    }
    TLumWinControl::changeEvent(event);
}
