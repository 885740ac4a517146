#pragma once

#include <QImage>
#include <QStringList>
#include <vector>

#include "skin/LumControl.h"

// A picture: the skin's "Image", or one set by code; drawn at its size in the middle, or
// stretched over the control with "Stretch".
class TLumImage : public TLumControl
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TLumImage)

public:
    explicit TLumImage(QWidget* parent);

    const QImage& Picture() const { return m_picture; }
    void SetPicture(const QImage& picture);
    void SetStretch(bool stretch);

protected:
    void ApplySkin(const TSkinItem& item, bool full) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QImage m_picture;
    bool m_stretch = false;
};

// A non-visual list of named pictures taken from the skin: its element's attribute of each
// name is a picture of the package. Follows skin changes through its owner.
class TLumImageList final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TLumImageList)

public:
    TLumImageList(QObject* owner, QStringList names);

    const QStringList& Names() const { return m_names; }
    // Null when the skin has no picture of that name.
    QImage Picture(const QString& name) const;

signals:
    void OnChange();

protected:
    bool event(QEvent* event) override;

private:
    QStringList m_names;
    std::vector<QImage> m_pictures;
};
