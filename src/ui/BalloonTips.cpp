/*
 * Draws and manages one balloon tip: a frameless top-level widget with a rounded body and a
 * pointer triangle whose tip sits at a given screen point. The constructor measures the text,
 * sizes the body and window with Layout, places the window with WindowRect and paints once into
 * m_image through Render. paintEvent only copies that image. With a compositing manager the
 * image's alpha shows through; without one, a mask taken from the image cuts the outline.
 * ShowBalloonTip and CloseBalloonTip keep at most one tip current through g_current. A tip tied to
 * an anchor follows that window as it moves or resizes.
 */
#include "ui/BalloonTips.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <QApplication>
#include <QBitmap>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QTimer>
#include <QWindow>

#include <xcb/xcb.h>

#include "common/Folders.h"

namespace
{
// QPointer becomes null by itself when its tip is destroyed, so a deleted tip is never taken as
// current.
QPointer<TBalloonTips> g_current;

QColor Argb(QRgb value)
{
    return QColor::fromRgba(value);
}

QString ClosePicturePath()
{
    return QString::fromStdString((GetResourceFolder() / "Images" / "TipsCloseBtn.png").string());
}
} // namespace

// A compositing manager owns the selection _NET_WM_CM_S<n> for its screen n. n is read from
// DISPLAY, after the last dot that follows the colon. Example: :0.1 gives 1, while :0, or a host
// with dots only before the colon, gives 0.
bool CompositingManagerRuns()
{
    const auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    int screen = 0;
    if (const char* display = std::getenv("DISPLAY"))
        if (const char* dot = std::strrchr(display, '.'); dot && std::strchr(display, ':') < dot)
            screen = std::atoi(dot + 1);
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
    auto* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(name.size()), name.constData()), nullptr);
    if (!atom)
        return false;
    const xcb_atom_t selection = atom->atom;
    std::free(atom);
    if (selection == XCB_ATOM_NONE)
        return false;
    auto* owner = xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    const bool owned = owner && owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
    return owned;
}

QFont TBalloonTips::BodyFont()
{
    QFont font(QApplication::font("QMenu").family());
    font.setPointSizeF(9.0);
    return font;
}

QFont TBalloonTips::TitleFont()
{
    QFont font(QApplication::font("QMenu").family());
    font.setPointSizeF(10.5);
    font.setBold(true);
    return font;
}

TBalloonLayout TBalloonTips::Layout(QSizeF textSize, bool hasTitle, std::uint8_t pointer)
{
    // Width is the measured text plus 2, rounded up, plus both inner margins, and at least
    // kMinWidth. Height adds 15 and, with a title, the title strip. Example: text 100.3 by 30 with
    // no title gives width 103 plus the margins and height 47.
    int width = static_cast<int>(std::ceil(textSize.width() + 2)) + 2 * kInnerMarginH;
    int height = static_cast<int>(std::ceil(textSize.height() + 2)) + 15;
    if (hasTitle)
        height += kTitleHeight;
    width = std::max(width, kMinWidth);

    TBalloonLayout layout;
    layout.Body = QRect(kOuterMarginH, 0, width, height);
    layout.WindowSize = QSize(width + 2 * kOuterMarginH, height);
    // Pointer 4 adds kPointerHeight to the width and shifts the body right past the triangle.
    // Every other value adds it to the height, and 2 and 3 also shift the body down.
    if (pointer == 4)
    {
        layout.WindowSize.rwidth() += kPointerHeight;
        layout.Body.translate(kPointerHeight, 0);
    }
    else
        layout.WindowSize.rheight() += kPointerHeight;
    if (pointer == 2 || pointer == 3)
        layout.Body.translate(0, kPointerHeight);
    return layout;
}

// Places the window so the pointer's tip lands on point. 0 and 1 put the window above the point
// and 2 and 3 below it, with the tip kPointerOffset from the left edge for 0 and 2 and from the
// right edge for 1 and 3. 4 puts the window right of the point, the default left of it, with the
// tip kPointerOffset below the top.
QRect TBalloonTips::WindowRect(QPoint point, QSize size, std::uint8_t pointer)
{
    const int x = point.x();
    const int y = point.y();
    const int o = kPointerOffset;
    const int w = size.width();
    const int h = size.height();
    switch (pointer)
    {
    case 0: return QRect(x - o, y - h, w, h);
    case 1: return QRect(x + o - w, y - h, w, h);
    case 2: return QRect(x - o, y, w, h);
    case 3: return QRect(x + o - w, y, w, h);
    case 4: return QRect(x, y - o, w, h);
    default: return QRect(x - w, y - o, w, h);
    }
}

QPainterPath TBalloonTips::Outline(const TBalloonLayout& layout, QPoint tip, std::uint8_t pointer)
{
    // Half a pixel in, so that the 1-pixel border lies on whole pixels.
    const QRectF body = QRectF(layout.Body).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(body, kCornerDiameter / 2.0, kCornerDiameter / 2.0);
    // A tip lying on the far edge is pulled in one pixel so that it stays inside the image.
    // Example: pointer 0 gives tip.y equal to the window height.
    const QPointF t(tip.x() + 0.5 - (tip.x() >= layout.WindowSize.width() ? 1 : 0),
                    tip.y() + 0.5 - (tip.y() >= layout.WindowSize.height() ? 1 : 0));
    QPolygonF triangle;
    const double w = kPointerWidth;
    switch (pointer)
    {
    case 0: triangle << t << QPointF(t.x(), body.bottom() - 1) << QPointF(t.x() + w, body.bottom() - 1); break;
    case 1: triangle << t << QPointF(t.x() - w, body.bottom() - 1) << QPointF(t.x(), body.bottom() - 1); break;
    case 2: triangle << t << QPointF(t.x(), body.top() + 1) << QPointF(t.x() + w, body.top() + 1); break;
    case 3: triangle << t << QPointF(t.x() - w, body.top() + 1) << QPointF(t.x(), body.top() + 1); break;
    case 4: triangle << t << QPointF(body.left() + 1, t.y()) << QPointF(body.left() + 1, t.y() + w); break;
    default: triangle << t << QPointF(body.right() - 1, t.y()) << QPointF(body.right() - 1, t.y() + w); break;
    }
    QPainterPath pointerPath;
    pointerPath.addPolygon(triangle);
    pointerPath.closeSubpath();
    // The union merges the triangle and the body into one outline, so the border is not drawn
    // across their join.
    return path.united(pointerPath).simplified();
}

TBalloonTips::TBalloonTips(const TBalloonParams& params, TMeasure measure)
    : QWidget(params.Anchor ? params.Anchor->window() : nullptr,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                  Qt::NoDropShadowWindowHint),
      m_params(params)
{
    // Values above 5 are clamped to 5, which WindowRect and Outline handle as their default case.
    m_params.Pointer = std::min<std::uint8_t>(m_params.Pointer, 5);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    // Padding is taken off both sides, and the wrap width never drops below 1.
    const int wrapWidth = std::max(m_params.TextWidth - 2 * kTextPadding, 1);
    QSizeF text;
    if (measure)
        text = measure(m_params.Text, wrapWidth);
    else
        text = QFontMetricsF(BodyFont())
                   .boundingRect(QRectF(0, 0, wrapWidth, 1e6), Qt::TextWordWrap, m_params.Text)
                   .size();
    text.rwidth() += 2 * kTextPadding;
    m_layout = Layout(text, !m_params.Title.isEmpty(), m_params.Pointer);
    m_windowRect = WindowRect(m_params.Point, m_layout.WindowSize, m_params.Pointer);
    // This is decided once, here: a compositing manager started or stopped later does not change
    // how this tip draws.
    m_translucent = CompositingManagerRuns();
    if (m_translucent)
        setAttribute(Qt::WA_TranslucentBackground);
    // Render must come before setMask, since the mask is built from m_image's alpha.
    Render();
    setFixedSize(m_layout.WindowSize);
    move(m_windowRect.topLeft());
    if (!m_translucent)
        setMask(QRegion(QBitmap::fromImage(m_image.createAlphaMask(Qt::ThresholdAlphaDither))));

    // The timer is tied to this object, so it cannot fire after deletion. It does nothing for a
    // tip that is no longer current.
    if (m_params.AutoCloseMs > 0)
        QTimer::singleShot(m_params.AutoCloseMs, this,
                           [this]
                           {
                               if (g_current == this)
                                   CloseBalloonTip();
                           });
    if (params.Anchor)
    {
        m_anchorWindow = params.Anchor->window();
        // The offset from the anchor window's origin is kept so that FollowAnchor can move the tip
        // by as much as the window moves.
        m_anchorOffset = m_windowRect.topLeft() - AnchorOrigin();
        m_anchorSize = m_anchorWindow->size();
        m_anchorWindow->installEventFilter(this);
    }
}

TBalloonTips::~TBalloonTips()
{
    if (m_anchorWindow)
        m_anchorWindow->removeEventFilter(this);
}

QPoint TBalloonTips::AnchorOrigin() const
{
    return m_anchorWindow ? m_anchorWindow->mapToGlobal(QPoint(0, 0)) : QPoint();
}

void TBalloonTips::Render()
{
    // tip is the pointer's target point in window coordinates.
    const QPoint tip = m_params.Point - m_windowRect.topLeft();
    m_image = QImage(m_layout.WindowSize, QImage::Format_ARGB32_Premultiplied);
    m_image.fill(Qt::transparent);
    QPainter painter(&m_image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QPainterPath outline = Outline(m_layout, tip, m_params.Pointer);
    painter.fillPath(outline, Argb(m_params.Back));
    painter.setPen(QPen(Argb(m_params.Border), 1));
    painter.drawPath(outline);

    const QRect body = m_layout.Body;
    const int textInset = kInnerMarginH + kTextPadding;
    QRect textArea = body.adjusted(textInset, 0, -textInset, 0);
    QRect titleStrip;
    if (!m_params.Title.isEmpty())
    {
        titleStrip = QRect(body.left(), body.top(), body.width(), kTitleHeight);
        // A TitleBack of 0 leaves the strip unfilled, and the title text is drawn on the body's
        // colour.
        if (m_params.TitleBack != 0)
        {
            QPainterPath strip;
            strip.addRoundedRect(QRectF(titleStrip).adjusted(0.5, 0.5, -0.5, 0), kCornerDiameter / 2.0,
                                 kCornerDiameter / 2.0);
            painter.fillPath(strip, Argb(m_params.TitleBack));
        }
        painter.setFont(TitleFont());
        painter.setPen(Argb(m_params.TitleText));
        painter.drawText(titleStrip.adjusted(5, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, m_params.Title);
        // The body text is then centred vertically in the space below the title.
        textArea.setTop(titleStrip.bottom() + 1);
    }
    painter.setFont(BodyFont());
    painter.setPen(Argb(kBodyTextColour));
    painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, m_params.Text);

    m_closeRect = QRect();
    // If the picture cannot be loaded, m_closeRect stays empty. With CloseButton set,
    // mousePressEvent then finds no hit, so clicks do not close the tip.
    if (m_params.CloseButton)
    {
        const QImage picture(ClosePicturePath());
        if (!picture.isNull())
        {
            const int right = body.left() + body.width() - kClosePadding;
            int top = body.top() + kClosePadding;
            // With a title the picture is centred vertically in the strip; without one it sits
            // kClosePadding below the body's top.
            if (titleStrip.isValid())
                top = titleStrip.top() + (kTitleHeight - picture.height()) / 2;
            m_closeRect = QRect(QPoint(right - picture.width(), top), picture.size());
            painter.drawImage(m_closeRect.topLeft(), picture);
        }
    }
}

void TBalloonTips::Popup()
{
    show();
    raise();
}

void TBalloonTips::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_translucent)
    {
        // Source mode copies the image's alpha unchanged instead of blending it with what the
        // window held before.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(0, 0, m_image);
        return;
    }
    // Without a compositing manager nothing shows through: the body's colour, made opaque,
    // lies under the picture, and the mask cuts the outline.
    QColor back = Argb(m_params.Back);
    back.setAlpha(255);
    painter.fillRect(rect(), back);
    painter.drawImage(0, 0, m_image);
}

void TBalloonTips::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // With a close button only a click on it closes the tip; without one, a left click anywhere
    // closes it.
    if (m_params.CloseButton && !m_closeRect.contains(event->position().toPoint()))
        return;
    // A tip that is no longer current is only deleted, without emitting OnClosed.
    if (g_current == this)
        CloseBalloonTip();
    else
        deleteLater();
}

void TBalloonTips::mouseMoveEvent(QMouseEvent* event)
{
    if (m_params.CloseButton)
        setCursor(m_closeRect.contains(event->position().toPoint()) ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

bool TBalloonTips::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_anchorWindow)
    {
        // A resize while the anchor is minimized is ignored and changes neither the kept offset
        // nor the kept size.
        if (event->type() == QEvent::Move)
            FollowAnchor(false);
        else if (event->type() == QEvent::Resize && !m_anchorWindow->isMinimized())
            FollowAnchor(true);
    }
    return QWidget::eventFilter(watched, event);
}

void TBalloonTips::FollowAnchor(bool resized)
{
    if (!m_anchorWindow)
        return;
    if (resized)
    {
        const QSize size = m_anchorWindow->size();
        // Bits 4 and 8 keep the tip at a fixed distance from the anchor's right and bottom edges.
        // Example: with bit 4 set and the window widened from 800 to 900, the tip moves 100 px
        // right.
        if (m_params.AnchorFlags & 4)
            m_anchorOffset.rx() += size.width() - m_anchorSize.width();
        if (m_params.AnchorFlags & 8)
            m_anchorOffset.ry() += size.height() - m_anchorSize.height();
        m_anchorSize = size;
    }
    move(AnchorOrigin() + m_anchorOffset);
    // A current tip that is hidden is shown again once its anchor window is visible.
    if (m_anchorWindow->isVisible() && !isVisible() && g_current == this)
        Popup();
}

TBalloonTips* ShowBalloonTip(const TBalloonParams& params)
{
    // Only one tip is current at a time: the previous one is closed, emitting its OnClosed, before
    // the new one is made.
    CloseBalloonTip();
    auto* balloon = new TBalloonTips(params);
    // Without an anchor the tip has no parent, so WA_DeleteOnClose frees it when it is closed. An
    // anchored tip is a child of the anchor's window and is destroyed with it.
    if (!params.Anchor)
        balloon->setAttribute(Qt::WA_DeleteOnClose);
    g_current = balloon;
    balloon->Popup();
    return balloon;
}

void CloseBalloonTip()
{
    if (!g_current)
        return;
    // g_current is cleared before OnClosed is emitted, so slots see no current tip. deleteLater
    // keeps the object alive until those slots return.
    TBalloonTips* balloon = g_current;
    g_current = nullptr;
    balloon->hide();
    emit balloon->OnClosed();
    balloon->deleteLater();
}

TBalloonTips* CurrentBalloonTip()
{
    return g_current;
}
