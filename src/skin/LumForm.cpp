/*
 * Gives a top-level window a skinned frame: TLumForm watches the window's events, and icon,
 * caption and close controls are placed in its top padding. On attach the window becomes frameless
 * and the three controls are created once. Resizes rebuild the window mask, drop the cached frame
 * image and re-place the controls. A left press on the border starts a system resize. Elsewhere it
 * starts a system move or, when group, snap or drag handlers are connected, an own move loop. In
 * that loop MouseMove steps through Snapped and DragTo and release ends it. SkinChanged reads the
 * frame, margins and colours and may resize the window around its client area.
 */
#include "skin/LumForm.h"

#include <algorithm>

#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include "common/QbExceptionLog.h"

namespace
{
// The icon's square side, also used to centre it vertically in the top padding.
constexpr int kIconSide = 16;
// The caption text starts this many pixels right of the caption strip's left edge.
constexpr int kCaptionIndent = 3;
} // namespace

TLumFormIcon::TLumFormIcon(QWidget* form) : TLumControl(form)
{
    SetSkinEnabled(false); // drawn by the form's skin
    resize(kIconSide, kIconSide);
}

void TLumFormIcon::SetPicture(const QImage& picture)
{
    m_picture = picture;
    update();
}

void TLumFormIcon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect target(0, 0, kIconSide, kIconSide);
    // Without a skin picture the application's window icon is drawn in the same square.
    if (!m_picture.isNull())
        painter.drawImage(target, m_picture);
    else
        QGuiApplication::windowIcon().paint(&painter, target);
}

void TLumFormIcon::mousePressEvent(QMouseEvent* event)
{
    // An ignored press goes on to the parent form, where the form's filter can start a drag from
    // the icon.
    if (m_menu && event->button() == Qt::LeftButton)
        m_menu->popup(mapToGlobal(QPoint(0, height())));
    else
        event->ignore();
}

TLumFormCaption::TLumFormCaption(QWidget* form) : TLumControl(form)
{
    SetSkinEnabled(false);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFont(SkinFont(QStringLiteral("宋体"), 9));
}

void TLumFormCaption::SetColour(const QColor& colour)
{
    m_colour = colour;
    update();
}

void TLumFormCaption::paintEvent(QPaintEvent*)
{
    // PlaceSystemControls never gives this an invalid colour on its own; SkinChanged sets one when
    // the skin has no usable caption colour, and then no title is drawn.
    if (!m_colour.isValid())
        return;
    QPainter painter(this);
    painter.setPen(m_colour);
    const QRect text = rect().adjusted(kCaptionIndent, 0, 0, 0);
    // The window's title is cut with an ellipsis to the strip's width less the indent.
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     fontMetrics().elidedText(window()->windowTitle(), Qt::ElideRight, text.width()));
}

TLumForm::TLumForm(QWidget* form) : TMessageRedirector(form)
{
    SetCommonName(QStringLiteral("Form"));
    SetAttached(form);
}

void TLumForm::Attach(QWidget* window)
{
    QbAssert(window->isWindow(), "uLumForm: a skin form attaches only to a top-level window");
    TMessageRedirector::Attach(window);
    // Changing window flags hides a visible window in Qt, so the window is shown again afterwards.
    const bool visible = window->isVisible();
    // Only the window type bits are kept; all other old hints are replaced by frameless, min/max
    // and system menu.
    window->setWindowFlags((window->windowFlags() & Qt::WindowType_Mask) | Qt::FramelessWindowHint |
                           Qt::WindowMinMaxButtonsHint | Qt::WindowSystemMenuHint);
    // Tracking sends MouseMove without a pressed button, which UpdateCursor needs to show sizing
    // cursors at the border.
    window->setMouseTracking(true);
    // The window's own margins before skinning, added to the skin's margins in SkinChanged when
    // ExcludePadding is set.
    m_ownPadding = window->contentsMargins();
    if (!m_icon)
    {
        m_icon = new TLumFormIcon(window);
        m_close = new TLumButton(window);
        m_close->setObjectName(QStringLiteral("btnSysClose"));
        m_close->SetSkinEnabled(false);
        m_caption = new TLumFormCaption(window);
        // The close is queued so the click handling returns before the window closes.
        connect(m_close, &TLumButton::OnClick, window,
                [window] { QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection); });
    }
    PlaceSystemControls();
    if (visible)
        window->show();
}

bool TLumForm::CanMove() const
{
    // A maximized window is never moved by a drag.
    return m_canMove && Attached() && !Attached()->isMaximized();
}

bool TLumForm::CanSize() const
{
    // Abnormal skins also turn off sizing, and PlaceSystemControls hides the system controls for
    // them.
    return m_canSize && !m_abnormal && Attached() && !Attached()->isMaximized();
}

void TLumForm::SetShowIcon(bool show)
{
    m_showIcon = show;
    PlaceSystemControls();
}

void TLumForm::SetShowClose(bool show)
{
    m_showClose = show;
    PlaceSystemControls();
}

void TLumForm::SetShowCaption(bool show)
{
    m_showCaption = show;
    PlaceSystemControls();
}

// For a 300 x 200 form a point (297, 2) gives RightEdge | TopEdge, because 297 >= 295 and 2 < 5. A
// point in the client area gives no edges, as does any point when sizing is off.
Qt::Edges TLumForm::HitTest(QPoint position) const
{
    const QWidget* form = Attached();
    if (!form || !CanSize())
        return {};
    Qt::Edges edges;
    if (position.x() < kBorder)
        edges |= Qt::LeftEdge;
    else if (position.x() >= form->width() - kBorder)
        edges |= Qt::RightEdge;
    if (position.y() < kBorder)
        edges |= Qt::TopEdge;
    else if (position.y() >= form->height() - kBorder)
        edges |= Qt::BottomEdge;
    return edges;
}

void TLumForm::UpdateCursor(QPoint position)
{
    const Qt::Edges edges = HitTest(position);
    QWidget* form = Attached();
    // Opposite corners share a diagonal cursor; a single edge gives a horizontal or vertical one.
    if (edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge))
        form->setCursor(Qt::SizeFDiagCursor);
    else if (edges == (Qt::RightEdge | Qt::TopEdge) || edges == (Qt::LeftEdge | Qt::BottomEdge))
        form->setCursor(Qt::SizeBDiagCursor);
    else if (edges & (Qt::LeftEdge | Qt::RightEdge))
        form->setCursor(Qt::SizeHorCursor);
    else if (edges & (Qt::TopEdge | Qt::BottomEdge))
        form->setCursor(Qt::SizeVerCursor);
    else
        form->unsetCursor();
}

bool TLumForm::StartDragOrSize(QMouseEvent* event)
{
    QWidget* form = Attached();
    QWindow* window = form->windowHandle();
    // The border is tested first, so a press there always sizes and never drags. It is consumed
    // even when no window handle exists to size.
    const Qt::Edges edges = HitTest(event->position().toPoint());
    if (edges)
    {
        if (window)
            window->startSystemResize(edges);
        return true;
    }
    if (!CanMove())
        return false;
    // A press that reached the form through a frame drawn by a non-transparent redirector
    // was on that frame's own surface: no drag. Controls and transparent frames let it be.
    for (QWidget* under = form->childAt(event->position().toPoint()); under && under != form;
         under = under->parentWidget())
        if (const TMessageRedirector* redirector = TMessageRedirector::Of(under);
            redirector && !redirector->Transparent())
            return false;
    // The window manager moves the window when it can, unless other forms take part in the
    // move; otherwise we follow the mouse.
    if (!NeedsOwnMoveLoop() && window && window->startSystemMove())
        return true;
    // The own loop works from the press point and window position at the start, so each step is an
    // absolute offset and errors do not add up.
    m_dragging = true;
    m_dragStart = event->globalPosition().toPoint();
    m_windowStart = form->pos();
    CollectGroup();
    return true;
}

bool TLumForm::NeedsOwnMoveLoop() const
{
    // A window manager move would never emit these signals, so any connected handler forces the
    // own move loop.
    return isSignalConnected(QMetaMethod::fromSignal(&TLumForm::OnGetGroupForm)) ||
           isSignalConnected(QMetaMethod::fromSignal(&TLumForm::OnGetSnapedForm)) ||
           isSignalConnected(QMetaMethod::fromSignal(&TLumForm::OnDraging));
}

namespace
{
bool Touches(const QWidget* a, const QWidget* b)
{
    // Growing a by one pixel makes forms that only share an edge touch: a's right at 99 and b's
    // left at 100 intersect.
    return a->frameGeometry().adjusted(-1, -1, 1, 1).intersects(b->frameGeometry());
}
} // namespace

void TLumForm::CollectGroup()
{
    m_group.clear();
    QList<QWidget*> candidates;
    // Handlers fill the list of possible group members; with none connected the group stays empty.
    emit OnGetGroupForm(candidates);
    QList<QWidget*> joined = {Attached()};
    // Forms touching the form; with GroupMove also forms touching those, and so on.
    for (bool added = true; added;)
    {
        added = false;
        for (QWidget* candidate : candidates)
        {
            if (!candidate || !candidate->isVisible() || joined.contains(candidate))
                continue;
            const bool touches = m_groupMove ? std::any_of(joined.begin(), joined.end(),
                                                           [candidate](QWidget* j) { return Touches(j, candidate); })
                                             : Touches(Attached(), candidate);
            if (touches)
            {
                joined.append(candidate);
                m_group.append(candidate);
                added = true;
            }
        }
    }
}

// position is the proposed top-left. Each snapping form in turn may pull the moved rectangle, so a
// later form can undo an earlier pull. With target right at 199 and a proposed left of 205, |205 -
// 200| = 5 <= 10 pulls the left to 200, flush against the target.
QPoint TLumForm::Snapped(QPoint position) const
{
    QList<QWidget*> snapping;
    // The signal is not const, so it is emitted through a non-const pointer to this form.
    emit const_cast<TLumForm*>(this)->OnGetSnapedForm(snapping);
    QRect moving(position, Attached()->frameGeometry().size());
    for (QWidget* other : snapping)
    {
        // Group members move with this form, so they are not snapped to.
        if (!other || !other->isVisible() || other == Attached() || m_group.contains(other))
            continue;
        const QRect target = other->frameGeometry();
        // A side pull only applies when the forms overlap, within the snap distance, along that
        // side.
        const bool besideVertically =
            moving.top() <= target.bottom() + kSnapDistance && moving.bottom() >= target.top() - kSnapDistance;
        const bool besideHorizontally =
            moving.left() <= target.right() + kSnapDistance && moving.right() >= target.left() - kSnapDistance;
        bool snappedX = false;
        bool snappedY = false;
        // QRect's right() is left + width - 1, so target.right() + 1 is the first column just past
        // the target.
        if (besideVertically && std::abs(moving.left() - (target.right() + 1)) <= kSnapDistance)
        {
            moving.moveLeft(target.right() + 1);
            snappedX = true;
        }
        else if (besideVertically && std::abs(moving.right() + 1 - target.left()) <= kSnapDistance)
        {
            moving.moveRight(target.left() - 1);
            snappedX = true;
        }
        if (besideHorizontally && std::abs(moving.top() - (target.bottom() + 1)) <= kSnapDistance)
        {
            moving.moveTop(target.bottom() + 1);
            snappedY = true;
        }
        else if (besideHorizontally && std::abs(moving.bottom() + 1 - target.top()) <= kSnapDistance)
        {
            moving.moveBottom(target.top() - 1);
            snappedY = true;
        }
        // Pulled onto a side, the form also lines up with that side's ends when they are near.
        if (snappedX && !snappedY)
        {
            if (std::abs(moving.top() - target.top()) <= kSnapDistance)
                moving.moveTop(target.top());
            else if (std::abs(moving.bottom() - target.bottom()) <= kSnapDistance)
                moving.moveBottom(target.bottom());
        }
        if (snappedY && !snappedX)
        {
            if (std::abs(moving.left() - target.left()) <= kSnapDistance)
                moving.moveLeft(target.left());
            else if (std::abs(moving.right() - target.right()) <= kSnapDistance)
                moving.moveRight(target.right());
        }
    }
    return moving.topLeft();
}

void TLumForm::DragTo(QPoint globalMouse)
{
    QWidget* form = Attached();
    // Example: window started at (100, 100) and the press at (150, 110); with the mouse now at
    // (170, 130) the proposed position is (120, 120) before snapping.
    QPoint position = Snapped(m_windowStart + globalMouse - m_dragStart);
    bool allow = true;
    emit OnDraging(position, allow);
    // A refused step leaves the form where it was; the next step is computed again from the start,
    // so the drag picks up later.
    if (!allow)
        return;
    // The group moves by the form's real step after snapping and handler changes, not by the
    // mouse's step.
    const QPoint delta = position - form->pos();
    form->move(position);
    for (const QPointer<QWidget>& member : m_group)
        if (member)
            member->move(member->pos() + delta);
}

bool TLumForm::eventFilter(QObject* watched, QEvent* event)
{
    QWidget* form = Attached();
    // Other watched objects, skin change events and paint events are handled by the base
    // redirector.
    if (watched != form || event->type() == TSkinChangedEvent::EventType() || event->type() == QEvent::Paint)
        return TMessageRedirector::eventFilter(watched, event);
    switch (event->type())
    {
    case QEvent::Resize:
        // The cached frame image is for the old size, and the mask and control places depend on
        // the size too.
        m_cache = {};
        RebuildRegion();
        PlaceSystemControls();
        break;
    case QEvent::WindowStateChange: PlaceSystemControls(); break;
    case QEvent::WindowTitleChange:
    case QEvent::ActivationChange: m_caption->update(); break;
    case QEvent::MouseMove:
    {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (m_dragging)
        {
            DragTo(mouse->globalPosition().toPoint());
            return true;
        }
        // The cursor is only updated with no button down, so it is not changed during a system
        // resize.
        if (mouse->buttons() == Qt::NoButton)
            UpdateCursor(mouse->position().toPoint());
        break;
    }
    case QEvent::Leave:
        if (!m_dragging)
            form->unsetCursor();
        break;
    case QEvent::MouseButtonPress:
    {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && StartDragOrSize(mouse))
        {
            mouse->accept();
            return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease:
        // The own loop ends on release and forgets its group; a system move or resize never sets
        // m_dragging.
        if (m_dragging)
        {
            m_dragging = false;
            m_group.clear();
            return true;
        }
        break;
    case QEvent::KeyPress:
    {
        auto* key = static_cast<QKeyEvent*>(event);
        // Escape with no modifiers acts as a click on the close button, which closes the window
        // through the queued connection, but only while the button is visible and enabled.
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier && m_close->isVisible() &&
            m_close->isEnabled())
        {
            emit m_close->OnClick();
            return true;
        }
        break;
    }
    default: break;
    }
    // Events handled above without returning still go on to the form itself.
    return false;
}

void TLumForm::SkinChanged(const TSkinChangedEvent& change)
{
    QWidget* form = Attached();
    const TSkinItem item = change.Manager().GetSkinItem(form, CommonName());
    // A partial change, or a skin with no item for this form, is passed on to the children without
    // rebuilding the frame.
    if (!change.Full() || !item)
    {
        emit OnSkinChanged(change.Manager(), item, change.Full());
        PassSkinChange(form, change);
        emit OnSkinChangeAfter();
        form->update();
        return;
    }
    // Rebuilt out of sight.
    const bool visible = form->isVisible();
    // The window is hidden while its frame, margins and size change.
    if (visible)
        form->hide();
    ReadBackground(item, true);
    m_split.Width = item.Integer("SeperateWidth").value_or(1);
    m_split.Height = item.Integer("SeperateHeight").value_or(1);
    m_closePicture = SkinDrawable(item.Picture("CloseImage"));
    m_close->SetPicture(m_closePicture);
    m_icon->SetPicture(item.Picture("Icon"));
    const auto captionColour = item.Colour("Caption", true);
    m_caption->SetColour(captionColour && captionColour->rgba() != 0 ? *item.Colour("Caption") : QColor());
    m_captionOffset = item.Integer("CaptionOffSet").value_or(0);
    m_abnormal = item.Boolean("Abnormal").value_or(false);
    m_cache = {};

    const QMargins oldMargins = form->contentsMargins();
    m_skinMargins = item.Margins("Margins").value_or(QMargins());
    // Example: skin margins with top 30 and the window's own top padding of 4 give a top margin of
    // 34.
    const QMargins margins = m_excludePadding ? m_skinMargins + m_ownPadding : m_skinMargins;
    form->setContentsMargins(margins);
    // The minimum size grows to at least the frame picture's size.
    form->setMinimumSize(form->minimumSize().expandedTo(m_picture.size()));
    // A skin position is offered to handlers, which may change it, before it is applied.
    if (auto position = item.Rectangle("Position"))
    {
        emit OnChangSkinPos(*position);
        form->setGeometry(*position);
    }
    else if (margins != oldMargins)
    {
        // The form was designed by its client area: the frame grows around it.
        const QMargins delta = margins - oldMargins;
        // Example: margins going from zero to (5, 30, 5, 5) widen the window by 10 and heighten it
        // by 35. Each child moves by (5, 30), so the client area keeps its size and layout. The
        // system controls and child windows are not moved.
        form->resize(form->width() + delta.left() + delta.right(), form->height() + delta.top() + delta.bottom());
        for (QObject* child : form->children())
        {
            auto* widget = qobject_cast<QWidget*>(child);
            if (widget && !widget->isWindow() && widget != m_icon && widget != m_close && widget != m_caption)
                widget->move(widget->pos() + QPoint(delta.left(), delta.top()));
        }
    }
    // Handlers run before the children get the change, and the controls and mask are placed after
    // both, since handlers and children may still resize the window.
    emit OnSkinChanged(change.Manager(), item, true);
    PassSkinChange(form, change);
    PlaceSystemControls();
    RebuildRegion();
    emit OnSkinChangeAfter();
    if (visible)
        form->show();
    form->update();
}

void TLumForm::PlaceSystemControls()
{
    QWidget* form = Attached();
    if (!form || !m_icon)
        return;
    const QMargins padding = form->contentsMargins();
    const bool shown = !m_abnormal;
    // Without a close picture the button is a square as high as the top padding; with one it is a
    // quarter of the picture's width by its full height.
    const QSize closeSize = m_closePicture.isNull() ? QSize(padding.top(), padding.top())
                                                    : QSize(m_closePicture.width() / 4, m_closePicture.height());
    m_close->setGeometry(form->width() - padding.right() - closeSize.width(),
                         std::max(0, (padding.top() - closeSize.height()) / 2), closeSize.width(), closeSize.height());
    // With no picture and no top padding the size is empty and the button stays hidden.
    m_close->setVisible(shown && m_showClose && !closeSize.isEmpty());
    m_icon->move(padding.left(), std::max(0, (padding.top() - kIconSide) / 2));
    m_icon->setVisible(shown && m_showIcon);
    // The caption runs from the icon's right edge, or the left padding when the icon is hidden,
    // plus the skin's offset, to the close button or the right padding.
    const int captionLeft =
        (m_icon->isVisibleTo(form) ? m_icon->geometry().right() + 1 : padding.left()) + m_captionOffset;
    const int captionRight = m_close->isVisibleTo(form) ? m_close->x() : form->width() - padding.right();
    m_caption->setGeometry(captionLeft, 0, std::max(0, captionRight - captionLeft), padding.top());
    m_caption->setVisible(shown && m_showCaption);
    // Raising keeps the system controls above the window's own child widgets.
    for (QWidget* control :
         {static_cast<QWidget*>(m_icon), static_cast<QWidget*>(m_close), static_cast<QWidget*>(m_caption)})
        control->raise();
}

void TLumForm::RebuildRegion()
{
    QWidget* form = Attached();
    if (!form)
        return;
    const QRegion region = FrameRegion(m_picture, form->size(), m_split);
    // An empty region clears the mask, so the whole window rectangle shows.
    if (region.isEmpty())
        form->clearMask();
    else
        form->setMask(region);
}

void TLumForm::PaintBackground(QPainter& painter)
{
    QWidget* form = Attached();
    if (m_picture.isNull())
    {
        painter.fillRect(form->rect(), m_backColor.isValid() ? m_backColor : form->palette().color(QPalette::Window));
        return;
    }
    // The frame is drawn once per size; Resize and SkinChanged empty the cache to force a redraw.
    if (m_cache.size() != form->size())
    {
        m_cache = QImage(form->size(), QImage::Format_ARGB32_Premultiplied);
        // Filling first lets the back colour show through the picture's transparent parts.
        m_cache.fill(m_backColor.isValid() ? m_backColor : QColor(Qt::transparent));
        QPainter cachePainter(&m_cache);
        DrawNinePart(cachePainter, m_cache.rect(), m_picture, m_split);
    }
    painter.drawImage(0, 0, m_cache);
}
