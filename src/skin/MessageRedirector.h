#pragma once

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include "skin/LumControl.h"
#include "skin/NinePart.h"

class QPainter;

// Gives a form or frame that is no toolkit control its skinned look: it watches the events
// of the window it is attached to, paints the window's background from the skin (a
// nine-part "Image" or "BackColor"), applies "Margins" as the window's contents margins and
// runs the common skin routine for it. It is a child of its form or frame.
class TMessageRedirector : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TMessageRedirector)

public:
    explicit TMessageRedirector(QObject* owner);
    ~TMessageRedirector() override;

    // Attaches to window (nullptr detaches). Refuses a toolkit windowed control; a window
    // that had another redirector loses it.
    void SetAttached(QWidget* window);
    QWidget* Attached() const { return m_attached; }
    // The redirector attached to window, if any.
    static TMessageRedirector* Of(const QWidget* window);

    const QString& CommonName() const { return m_commonName; }
    void SetCommonName(const QString& name) { m_commonName = name; }
    bool Transparent() const { return m_transparent; }
    void SetTransparent(bool transparent);
    TLumPlacement* Placement() const { return m_placement; }

signals:
    void OnPaint(QPainter& painter);
    void OnSkinChanged(TSkinManager& manager, const TSkinItem& item, bool full);
    void OnSkinChangeAfter();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    virtual void Attach(QWidget* window);
    virtual void Detach(QWidget* window);
    virtual void SkinChanged(const TSkinChangedEvent& change);
    virtual void PaintBackground(QPainter& painter);
    // Reads the background attributes shared with the skin form.
    void ReadBackground(const TSkinItem& item, bool full);

    QImage m_picture;
    TNineSplit m_split;
    QColor m_backColor;
    bool m_forceOriginalImage = false;
    bool m_forceOriginalColor = false;

private:
    QPointer<QWidget> m_attached;
    TLumPlacement* m_placement = nullptr;
    QString m_commonName = QStringLiteral("Frame");
    bool m_transparent = false;
};
