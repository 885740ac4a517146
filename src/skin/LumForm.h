#pragma once

#include <QPoint>
#include <QPointer>
#include <QRect>

#include "skin/LumButton.h"
#include "skin/MessageRedirector.h"

#include <QMenu>

// The form's icon: its skin picture or the application's icon at 16 x 16; a press opens its
// menu below it.
class TLumFormIcon final : public TLumControl
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TLumFormIcon)

public:
    explicit TLumFormIcon(QWidget* form);

    void SetPicture(const QImage& picture);
    void SetMenu(QMenu* menu) { m_menu = menu; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QImage m_picture;
    QPointer<QMenu> m_menu;
};

// The form's caption: its title on one line in the skin's caption colour. Transparent to
// the mouse, so the form is dragged through it.
class TLumFormCaption final : public TLumControl
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TLumFormCaption)

public:
    explicit TLumFormCaption(QWidget* form);

    void SetColour(const QColor& colour);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_colour;
};

// The skin of a top-level window: a frameless window drawn from the frame picture, shaped by
// the picture's transparent corners, with its own icon, caption and close button, moved by
// a drag on its client area and sized by its 5-pixel border.
class TLumForm final : public TMessageRedirector
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TLumForm)

public:
    static constexpr int kBorder = 5;
    // How near an edge of a snapping form must come to be pulled onto it.
    static constexpr int kSnapDistance = 10;

    // Attaches to form, which must be a window.
    explicit TLumForm(QWidget* form);

    bool CanMove() const;
    void SetCanMove(bool can) { m_canMove = can; }
    bool CanSize() const;
    void SetCanSize(bool can) { m_canSize = can; }
    bool ShowIcon() const { return m_showIcon; }
    void SetShowIcon(bool show);
    bool ShowClose() const { return m_showClose; }
    void SetShowClose(bool show);
    bool ShowCaption() const { return m_showCaption; }
    void SetShowCaption(bool show);
    bool ExcludePadding() const { return m_excludePadding; }
    void SetExcludePadding(bool exclude) { m_excludePadding = exclude; }
    // With GroupMove, forms touching the group forms that touch this one move too.
    bool GroupMove() const { return m_groupMove; }
    void SetGroupMove(bool groupMove) { m_groupMove = groupMove; }
    void SetIconMenu(QMenu* menu) { m_icon->SetMenu(menu); }
    TLumButton& CloseButton() const { return *m_close; }
    TLumFormCaption& CaptionStrip() const { return *m_caption; }
    TLumFormIcon& Icon() const { return *m_icon; }
    // The sizing edges under a point of the form (none: client area).
    Qt::Edges HitTest(QPoint position) const;

signals:
    // The skin's "Position" for the form; a handler may change it.
    void OnChangSkinPos(QRect& bounds);
    // Forms that move with this one while it is dragged, when they touch it.
    void OnGetGroupForm(QList<QWidget*>& forms);
    // Forms whose edges pull the dragged form within kSnapDistance.
    void OnGetSnapedForm(QList<QWidget*>& forms);
    // Each step of a drag: the form's new position, which a handler may change or refuse.
    void OnDraging(QPoint& position, bool& allow);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void Attach(QWidget* window) override;
    void SkinChanged(const TSkinChangedEvent& change) override;
    void PaintBackground(QPainter& painter) override;

private:
    void PlaceSystemControls();
    void RebuildRegion();
    void UpdateCursor(QPoint position);
    bool StartDragOrSize(QMouseEvent* event);
    bool NeedsOwnMoveLoop() const;
    void CollectGroup();
    QPoint Snapped(QPoint position) const;
    void DragTo(QPoint globalMouse);

    TLumFormIcon* m_icon = nullptr;
    TLumButton* m_close = nullptr;
    TLumFormCaption* m_caption = nullptr;
    QMargins m_ownPadding;
    QMargins m_skinMargins;
    QImage m_closePicture;
    QImage m_cache; // the frame drawn at the form's size
    int m_captionOffset = 0;
    bool m_abnormal = false;
    bool m_canMove = true;
    bool m_canSize = true;
    bool m_showIcon = true;
    bool m_showClose = true;
    bool m_showCaption = true;
    bool m_excludePadding = true;
    bool m_groupMove = false;
    // Our own move loop, when the window manager does not move the window for us.
    bool m_dragging = false;
    QPoint m_dragStart;
    QPoint m_windowStart;
    QList<QPointer<QWidget>> m_group; // forms moving along in this drag
};
