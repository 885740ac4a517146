/*
 * Draws one picture, either centred at its own size or stretched over the control, and keeps a
 * named set of skin pictures for other controls to use. TLumImage takes its picture and stretch
 * flag from the skin item or from the setters, and each setter repaints. TLumImageList answers a
 * skin-changed event by reloading the picture for every name from its own skin item, then emits
 * OnChange so its users can re-measure and repaint.
 */
#include "skin/LumImage.h"

#include <QMouseEvent>
#include <QPainter>

TLumImage::TLumImage(QWidget* parent) : TLumControl(parent)
{
}

void TLumImage::SetPicture(const QImage& picture)
{
    m_picture = picture;
    update();
}

void TLumImage::SetStretch(bool stretch)
{
    m_stretch = stretch;
    update();
}

void TLumImage::ApplySkin(const TSkinItem& item, bool)
{
    if (!item)
        return;
    // A skin without "Image" keeps whatever picture code or an earlier skin set.
    if (const QImage picture = item.Picture("Image"); !picture.isNull())
        m_picture = picture;
    m_stretch = item.Boolean("Stretch").value_or(m_stretch);
}

void TLumImage::paintEvent(QPaintEvent*)
{
    if (m_picture.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, m_stretch);
    // Centring example: a 40-pixel-wide picture in a 100-pixel-wide control starts at x (100 - 40)
    // / 2 = 30. A picture larger than the control gets a negative offset and is clipped on both
    // sides.
    if (m_stretch)
        painter.drawImage(rect(), m_picture);
    else
        painter.drawImage((width() - m_picture.width()) / 2, (height() - m_picture.height()) / 2, m_picture);
}

void TLumImage::mousePressEvent(QMouseEvent* event)
{
    event->ignore(); // a picture is part of its form's surface
}

// The vector starts with one null picture per name, so Picture can index it by the name's position
// before any skin has arrived.
TLumImageList::TLumImageList(QObject* owner, QStringList names)
    : QObject(owner), m_names(std::move(names)), m_pictures(m_names.size())
{
}

QImage TLumImageList::Picture(const QString& name) const
{
    const qsizetype index = m_names.indexOf(name);
    return index < 0 ? QImage() : m_pictures[static_cast<std::size_t>(index)];
}

bool TLumImageList::event(QEvent* event)
{
    if (event->type() != TSkinChangedEvent::EventType())
        return QObject::event(event);
    const auto& change = *static_cast<TSkinChangedEvent*>(event);
    const TSkinItem item = change.Manager().GetSkinItem(this);
    // Every slot is overwritten, so a name the new skin lacks goes back to a null picture instead
    // of keeping the old one.
    for (qsizetype i = 0; i < m_names.size(); ++i)
        m_pictures[static_cast<std::size_t>(i)] = item.Picture(m_names[i].toUtf8().constData());
    emit OnChange();
    return true;
}
