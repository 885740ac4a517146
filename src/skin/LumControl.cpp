/*
 * Implements placement and skin propagation for the toolkit's controls. Each control base owns a
 * TLumPlacement that filters events on the widget and on its current parent. When the parent
 * changes, the filter moves to the new parent. When the parent is resized, the placement either
 * docks the aligned siblings again or moves and stretches the widget by its anchors. A skin change
 * reaches a control's event, which reads its item and applies its own attributes.
 * RunCommonSkinRoutine then sets Position, forwards the change to the children, and applies
 * Anchors and Hide, after which a ReAdjust is queued. Hints go to the shared hint window on enter
 * and are cancelled on leave, press or hide.
 */
#include "skin/LumControl.h"

#include <QCoreApplication>
#include <QEvent>
#include <QResizeEvent>

#include "skin/HintWindow.h"

// Parenting the helper to the widget ties its lifetime to the widget's.
TLumPlacement::TLumPlacement(QWidget* widget) : QObject(widget), m_widget(widget)
{
    widget->installEventFilter(this);
    Watch(widget->parentWidget());
}

TLumPlacement* TLumPlacement::Of(const QWidget* widget)
{
    // The helper is looked up among the widget's direct children; a null widget gives null.
    return widget ? widget->findChild<TLumPlacement*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void TLumPlacement::SetAlign(TAlign align)
{
    m_align = align;
    // Changing one widget's alignment docks all of the parent's aligned children again, because
    // each one's place depends on those before it.
    if (m_parent)
        AlignChildren(m_parent);
}

void TLumPlacement::Rebase()
{
    if (m_parent)
        m_parentSize = m_parent->size();
}

void TLumPlacement::Watch(QWidget* parent)
{
    // Watching the same parent again is skipped, so the filter is never installed twice.
    if (m_parent == parent)
        return;
    if (m_parent)
        m_parent->removeEventFilter(this);
    m_parent = parent;
    if (m_parent)
    {
        m_parent->installEventFilter(this);
        // The current size becomes the baseline for the next resize difference.
        m_parentSize = m_parent->size();
    }
}

bool TLumPlacement::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_widget && event->type() == QEvent::ParentChange)
        Watch(m_widget->parentWidget());
    else if (watched == m_parent && event->type() == QEvent::Resize)
    {
        // The parent's own size, not the event's old size: a hidden parent gets one resize
        // event for all the resizes made while it was hidden.
        const QSize size = static_cast<QResizeEvent*>(event)->size();
        if (m_align != TAlign::alNone)
            AlignChildren(m_parent);
        else
            FollowParentResize(m_parentSize, size);
        // The new size becomes the baseline, so each resize moves the widget by only its own
        // change.
        m_parentSize = size;
    }
    // Returning false lets the widget and its parent still handle every event.
    return false;
}

void TLumPlacement::FollowParentResize(QSize oldSize, QSize newSize)
{
    // Example: a parent growing from 800 to 900 wide gives dw = 100, so a left-and-right anchored
    // widget 200 wide becomes 300, and a right-only one moves 100 to the right.
    const int dw = newSize.width() - oldSize.width();
    const int dh = newSize.height() - oldSize.height();
    QRect bounds = m_widget->geometry();
    // An edge anchored on both sides stretches; anchored only on the far side, it moves.
    if (m_anchors & akRight)
    {
        if (m_anchors & akLeft)
            bounds.setWidth(std::max(0, bounds.width() + dw));
        else
            bounds.translate(dw, 0);
    }
    if (m_anchors & akBottom)
    {
        if (m_anchors & akTop)
            bounds.setHeight(std::max(0, bounds.height() + dh));
        else
            bounds.translate(0, dh);
    }
    if (bounds != m_widget->geometry())
        m_widget->setGeometry(bounds);
}

void TLumPlacement::AlignChildren(QWidget* parent)
{
    // The free area shrinks as each aligned child takes an edge, in the order of the parent's
    // children. Example: in 400x300 contents, a top child 30 high gets 0,0,400x30 and leaves 270
    // rows for the children after it.
    QRect free = parent->contentsRect();
    for (QObject* child : parent->children())
    {
        auto* widget = qobject_cast<QWidget*>(child);
        const TLumPlacement* placement = widget ? Of(widget) : nullptr;
        // Hidden children and children without alignment take no space.
        if (!placement || placement->m_align == TAlign::alNone || widget->isHidden())
            continue;
        const QRect old = widget->geometry();
        QRect bounds;
        switch (placement->m_align)
        {
        case TAlign::alTop:
            bounds = QRect(free.left(), free.top(), free.width(), old.height());
            free.setTop(free.top() + old.height());
            break;
        case TAlign::alBottom:
            // QRect::bottom is inclusive, hence the +1 when placing from the bottom edge.
            bounds = QRect(free.left(), free.bottom() + 1 - old.height(), free.width(), old.height());
            free.setBottom(free.bottom() - old.height());
            break;
        case TAlign::alLeft:
            bounds = QRect(free.left(), free.top(), old.width(), free.height());
            free.setLeft(free.left() + old.width());
            break;
        case TAlign::alRight:
            bounds = QRect(free.right() + 1 - old.width(), free.top(), old.width(), free.height());
            free.setRight(free.right() - old.width());
            break;
        case TAlign::alClient:
        case TAlign::alNone: bounds = free; break;
        }
        // Once the free area is used up, sizes can go negative; normalized turns such a rectangle
        // into a valid one.
        widget->setGeometry(bounds.normalized());
    }
}

void PassSkinChange(QObject* component, const TSkinChangedEvent& change)
{
    const QObjectList children = component->children();
    for (QObject* child : children)
    {
        // Placement helpers are skipped because they are not components that take skin changes.
        if (qobject_cast<TLumPlacement*>(child))
            continue;
        // Each child gets its own event object, built from the same manager and full flag.
        TSkinChangedEvent event(change.Manager(), change.Full());
        // Only widgets that did not take the event pass it down; a non-widget child ends there.
        if (!QCoreApplication::sendEvent(child, &event) && child->isWidgetType())
            PassSkinChange(child, change);
    }
}

void RunCommonSkinRoutine(QWidget* window, const TSkinItem& item, const TSkinChangedEvent& change,
                          TLumPlacement& placement)
{
    // Without an item the window keeps its geometry, and only its children are skinned.
    if (!item)
    {
        PassSkinChange(window, change);
        return;
    }
    // A partial change only forwards to the children and repaints; position, anchors and Hide are
    // left alone.
    if (!change.Full())
    {
        PassSkinChange(window, change);
        window->update();
        return;
    }
    if (const auto position = item.Rectangle("Position"))
    {
        window->setGeometry(*position);
        // Rebasing after the move makes anchored distances count from the skin's position.
        placement.Rebase();
    }
    // Children are skinned after this window is placed, so their own placement sees the new parent
    // size.
    PassSkinChange(window, change);
    // Anchors are read only for unaligned windows; alignment decides the place of aligned ones.
    if (placement.Align() == TAlign::alNone)
        if (const auto anchors = item.Anchors("Anchors"))
            placement.SetAnchors(*anchors);
    if (const auto hide = item.Boolean("Hide"))
    {
        if (*hide)
        {
            // Out of sight rather than hidden: the program may show and hide the control
            // itself, and a skin that wants it gone must win over that.
            window->setGeometry(-1, -1, 0, 0);
            // Resetting the anchors to left and top stops a later parent resize from moving or
            // stretching the hidden window back into view.
            placement.SetAnchors(akLeft | akTop);
            return;
        }
        // "Hide" set to false shows the window even if the program had hidden it.
        window->setVisible(true);
    }
}

TLumControlBase::TLumControlBase(QWidget* parent) : QWidget(parent), m_placement(new TLumPlacement(this))
{
}

void TLumControlBase::SaveSkinSchema(TSkinSchema& schema) const
{
    schema.Name = objectName();
    // Without a style name, the class name picks the "Common" entry.
    schema.CommonName = m_styleName.isEmpty() ? QString::fromLatin1(metaObject()->className()) : m_styleName;
    schema.Kind = QString::fromLatin1(metaObject()->className());
    schema.Attributes << QStringLiteral("Position") << QStringLiteral("Anchors") << QStringLiteral("Hide");
}

bool TLumControlBase::event(QEvent* event)
{
    if (event->type() == TSkinChangedEvent::EventType())
    {
        OnSkinChanged(*static_cast<TSkinChangedEvent*>(event));
        return true;
    }
    switch (event->type())
    {
    // Taking the event keeps the platform's own tool tip from appearing as well.
    case QEvent::ToolTip:
        // The toolkit's hint window stands in for the platform's tool tip.
        return true;
    case QEvent::Enter:
        if (m_showHint && !m_hint.isEmpty())
            THintWindow::Instance().Schedule(this, m_hint);
        break;
    case QEvent::Leave:
    case QEvent::MouseButtonPress:
    case QEvent::Hide: THintWindow::Instance().Cancel(this); break;
    default: break;
    }
    return QWidget::event(event);
}

void TLumControlBase::ApplySkin(const TSkinItem&, bool)
{
}

void TLumControlBase::OnSkinChanged(const TSkinChangedEvent& change)
{
    // A control with skinning off still passes the change to its children.
    if (!m_skinEnabled)
    {
        PassSkinChange(this, change);
        return;
    }
    const TSkinItem item = change.Manager().GetSkinItem(this, m_styleName);
    ApplySkin(item, change.Full());
    RunCommonSkinRoutine(this, item, change, *m_placement);
    // ReAdjust is queued so it runs after the whole skin change has finished; it is skipped when
    // the skin hides the control.
    if (item && change.Full() && !item.Boolean("Hide").value_or(false))
        QMetaObject::invokeMethod(
            this, [this] { ReAdjust(); }, Qt::QueuedConnection);
    update();
}

TLumControl::TLumControl(QWidget* parent) : TLumControlBase(parent)
{
    // Leaf controls never take the keyboard focus.
    setFocusPolicy(Qt::NoFocus);
}

TLumWinControl::TLumWinControl(QWidget* parent) : TLumControlBase(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
}

void TLumWinControl::SetTransparent(bool transparent)
{
    m_transparent = transparent;
    // Turning off the background fill lets the parent show through a transparent control.
    setAutoFillBackground(!transparent);
    update();
}
