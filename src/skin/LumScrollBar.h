#pragma once

#include <QImage>
#include <QTimer>

#include "skin/LumButton.h"
#include "skin/LumControl.h"
#include "skin/NinePart.h"

// A skinned scroll bar, vertical or horizontal, that another control drives (a list sets
// its range, page and position) and listens to (OnScroll). Two arrows with auto-repeat, a
// track that pages on a click, and a thumb sized by the page and dragged. Pictures from
// "Common" -> "TLumScrollBar": "UpImage", "DownImage", "LeftImage", "RightImage" (arrows,
// four state columns: normal, hot, pressed, disabled), "ThumbImage" / "HThumbImage" (the
// thumb, four columns, each drawn nine-part split at "SeperateX"/"SeperateY" and
// "HSeperateX"/"HSeperateY"), "TrackColor".
class TLumScrollBar : public TLumWinControl
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TLumScrollBar)

public:
    enum TPart
    {
        sbNone = 0,
        sbLineUp,
        sbLineDown,
        sbPageUp,
        sbPageDown,
        sbThumb,
    };

    static constexpr int kThickness = 16;
    static constexpr int kMinThumb = 12;
    static constexpr int kRepeatDelayMs = 400;
    static constexpr int kRepeatIntervalMs = 50;

    explicit TLumScrollBar(QWidget* parent, Qt::Orientation orientation = Qt::Vertical);

    Qt::Orientation Orientation() const { return m_orientation; }
    void SetOrientation(Qt::Orientation orientation);
    int Min() const { return m_min; }
    int Max() const { return m_max; }
    int PageSize() const { return m_page; }
    int Position() const { return m_position; }
    int LineStep() const { return m_lineStep; }
    void SetLineStep(int step) { m_lineStep = std::max(1, step); }
    // The greatest position: the end of the range less one page.
    int MaxPosition() const { return std::max(m_min, m_max - m_page); }
    // Whether there is anything to scroll: the range is longer than a page.
    bool Scrollable() const { return m_max - m_min > m_page; }

    // Set by the driving control; raises no OnScroll.
    void SetParams(int min, int max, int page, int position);
    void SetPosition(int position);

    QRect ArrowRect(bool second) const;
    QRect TrackRect() const;
    QRect ThumbRect() const;
    TPart PartAt(QPoint point) const;
    TPart HotPart() const { return m_hot; }
    TPart PressedPart() const { return m_pressed; }

    void SaveSkinSchema(TSkinSchema& schema) const override;

signals:
    // The user moved the bar (arrows, track, thumb, wheel) to position.
    void OnScroll(int position);

protected:
    void ApplySkin(const TSkinItem& item, bool full) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int Along(QPoint point) const { return m_orientation == Qt::Vertical ? point.y() : point.x(); }
    int Length() const { return m_orientation == Qt::Vertical ? height() : width(); }
    int ArrowLength() const;
    void Step();
    void UserMove(int position);
    TLumState PartState(TPart part) const;

    Qt::Orientation m_orientation;
    int m_min = 0;
    int m_max = 0;
    int m_page = 0;
    int m_position = 0;
    int m_lineStep = 16;
    TPart m_hot = sbNone;
    TPart m_pressed = sbNone;
    int m_grab = 0; // where on the thumb it was taken, along the bar
    QPoint m_mouse;
    QTimer m_repeat;
    QImage m_arrows[4]; // up, down, left, right
    QImage m_thumb;
    QImage m_hthumb;
    TNineSplit m_thumbSplit{0, 0, 1, 1};
    TNineSplit m_hthumbSplit{0, 0, 1, 1};
    QColor m_trackColor{0x1B, 0x1F, 0x27};
};
