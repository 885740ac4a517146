/*
 * Hooks one plain window (never a TLumWinControl) through an event filter and records itself in a
 * window property, so Of finds the redirector of a window. SetAttached frees the window from any
 * other redirector first, so a window answers to at most one. On a skin-change event it reads the
 * background picture, split and colour from the window's skin item, emits signals around the
 * common skin routine, then repaints. On paint it draws that background under the window's own
 * painting, and when transparent it ignores presses so they reach what lies below.
 */
#include "skin/MessageRedirector.h"

#include <QMouseEvent>
#include <QPainter>

#include "common/QbExceptionLog.h"

namespace
{
constexpr const char* kRedirectorProperty = "_lumRedirector";
}

TMessageRedirector::TMessageRedirector(QObject* owner) : QObject(owner)
{
}

TMessageRedirector::~TMessageRedirector()
{
    if (m_attached)
        Detach(m_attached);
}

// Gives null for a null window, or when the property is missing or holds no redirector.
TMessageRedirector* TMessageRedirector::Of(const QWidget* window)
{
    if (!window)
        return nullptr;
    return qobject_cast<TMessageRedirector*>(window->property(kRedirectorProperty).value<QObject*>());
}

void TMessageRedirector::SetAttached(QWidget* window)
{
    if (window == m_attached)
        return;
    QbAssert(!qobject_cast<TLumWinControl*>(window), "TMessageRedirector Can not attach to TLumWinControl.");
    if (m_attached)
        Detach(m_attached);
    if (!window)
        return;
    // Without this the earlier redirector would keep filtering the window while the property names
    // only the new one.
    if (TMessageRedirector* previous = Of(window))
        previous->SetAttached(nullptr);
    Attach(window);
}

void TMessageRedirector::Attach(QWidget* window)
{
    m_attached = window;
    window->setProperty(kRedirectorProperty, QVariant::fromValue<QObject*>(this));
    window->installEventFilter(this);
    // The skin's pictures are drawn for 96 pixels per inch: the text keeps its height.
    QFont font = window->font();
    font.setFamily(MapSkinFontFamily(font.family()));
    if (font.pointSize() > 0)
        font.setPixelSize(SkinPointsToPixels(font.pointSize()));
    window->setFont(font);
    m_placement = TLumPlacement::Of(window);
    if (!m_placement)
        m_placement = new TLumPlacement(window);
    // Clears the pointer when the window dies, so the destructor never calls Detach on a freed
    // widget.
    connect(window, &QObject::destroyed, this, [this] { m_attached = nullptr; });
}

void TMessageRedirector::Detach(QWidget* window)
{
    window->removeEventFilter(this);
    window->setProperty(kRedirectorProperty, QVariant());
    // Drops this object's connections to the window's destroyed signal, including the lambda set
    // in Attach.
    disconnect(window, &QObject::destroyed, this, nullptr);
    m_attached = nullptr;
    window->update();
}

void TMessageRedirector::SetTransparent(bool transparent)
{
    m_transparent = transparent;
    if (m_attached)
        m_attached->update();
}

bool TMessageRedirector::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_attached)
        return false;
    // The event is consumed, so the window sees skin changes only through OnSkinChanged and
    // OnSkinChangeAfter.
    if (event->type() == TSkinChangedEvent::EventType())
    {
        SkinChanged(*static_cast<TSkinChangedEvent*>(event));
        return true;
    }
    switch (event->type())
    {
    case QEvent::Paint:
    {
        QPainter painter(m_attached);
        PaintBackground(painter);
        emit OnPaint(painter);
        return false; // the window paints its own content on top
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // A transparent frame lets presses on its background through to what lies below.
        if (m_transparent)
        {
            event->ignore();
            return true;
        }
        return false;
    default: return false;
    }
}

void TMessageRedirector::ReadBackground(const TSkinItem& item, bool full)
{
    if (full)
        m_picture = {};
    m_forceOriginalImage = item.Boolean("ForceOrignalImage").value_or(false);
    m_forceOriginalColor = item.Boolean("ForceOrignalColor").value_or(false);
    m_picture = SkinDrawable(item.Picture("Image", m_forceOriginalImage));
    m_split.X = item.Integer("SeperateX").value_or(0);
    m_split.Y = item.Integer("SeperateY").value_or(0);
    // The fallback is the window's own palette background with its alpha dropped, so it always
    // paints opaque.
    const QColor own = m_attached->palette().color(m_attached->backgroundRole());
    m_backColor = item.Colour("BackColor", m_forceOriginalColor).value_or(QColor(own.rgb()));
}

void TMessageRedirector::SkinChanged(const TSkinChangedEvent& change)
{
    const TSkinItem item = change.Manager().GetSkinItem(m_attached, m_commonName);
    if (item)
    {
        ReadBackground(item, change.Full());
        // Margins change only when the item holds them; otherwise the window keeps its current
        // ones.
        if (const auto margins = item.Margins("Margins"))
            m_attached->setContentsMargins(*margins);
    }
    emit OnSkinChanged(change.Manager(), item, change.Full());
    RunCommonSkinRoutine(m_attached, item, change, *m_placement);
    emit OnSkinChangeAfter();
    m_attached->update();
}

void TMessageRedirector::PaintBackground(QPainter& painter)
{
    // A picture wins over the colour; without one, a transparent frame paints no background at
    // all.
    if (!m_picture.isNull())
        DrawNinePart(painter, m_attached->rect(), m_picture, m_split);
    else if (!m_transparent && m_backColor.isValid())
        painter.fillRect(m_attached->rect(), m_backColor);
}
