#pragma once

#include <cstdint>
#include <functional>

#include <QImage>
#include <QPainterPath>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

// What a balloon shows and where (ShowBalloonTip). Colours are ARGB.
struct TBalloonParams
{
    QPoint Point;              // screen point the pointer's tip touches
    QWidget* Anchor = nullptr; // its window is followed; none: the balloon stays put
    bool CloseButton = true;
    QRgb Border = 0xFF000000;
    QRgb TitleBack = 0xAA232244; // 0: the title strip is not filled
    QRgb TitleText = 0xFFFFFFFF;
    QRgb Back = 0xAAFCFE84;
    int TextWidth = 400;          // where the body text wraps
    int AutoCloseMs = 0;          // > 0: closes itself after this time
    std::uint8_t AnchorFlags = 3; // 4: follow the anchor's right edge, 8: its bottom edge
    QString Title;                // empty: no title strip
    QString Text;
    std::uint8_t Pointer = 0; // 0..5, see TBalloonTips::WindowRect
};

// The balloon's sizes, apart from any window so that they can be checked alone.
struct TBalloonLayout
{
    QSize WindowSize;
    QRect Body; // inside the window
};

// A self-drawn balloon tip: a rounded body with a pointer whose tip touches a screen point,
// an optional title strip, an optional close picture and an optional timer. It is a
// frameless tool window shown without taking the focus, drawn with per-pixel alpha when a
// compositing manager runs and cut to its outline otherwise. It keeps its place relative
// to its anchor's window while that moves or is resized (flags 4 and 8 follow the right and
// bottom edges), and closes on a click (on the close picture when there is one), its timer,
// the anchor's end, or the next balloon. At most one exists in the program.
class TBalloonTips final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TBalloonTips)

public:
    static constexpr int kOuterMarginH = 10; // left and right; top and bottom are 0
    static constexpr int kInnerMarginH = 3;
    // Room between the text and the inner margin, and between the close picture and the
    // body's edge, so that neither touches the border. The text wraps that much earlier,
    // the body keeps its size for a wrapped text.
    static constexpr int kTextPadding = 5;
    static constexpr int kClosePadding = 4;
    static constexpr int kPointerOffset = 20;
    static constexpr int kPointerWidth = 20;
    static constexpr int kPointerHeight = 20;
    static constexpr int kTitleHeight = 22;
    static constexpr int kMinWidth = 200;
    static constexpr int kCornerDiameter = 10;
    static constexpr QRgb kBodyTextColour = 0xFE111111;

    // Replaces the measuring of the body text (tests, callers that draw their own text).
    using TMeasure = std::function<QSizeF(const QString& text, int wrapWidth)>;

    explicit TBalloonTips(const TBalloonParams& params, TMeasure measure = {});
    ~TBalloonTips() override;

    // Sizes from the measured text (before rounding) and whether there is a title.
    static TBalloonLayout Layout(QSizeF textSize, bool hasTitle, std::uint8_t pointer);
    // The window's screen rectangle for a pointer position:
    //   0 bottom near the left, 1 bottom near the right, 2 top near the left,
    //   3 top near the right, 4 left side near the top, 5 right side near the top.
    static QRect WindowRect(QPoint point, QSize windowSize, std::uint8_t pointer);
    // The balloon's outline in window coordinates: the rounded body and the pointer.
    static QPainterPath Outline(const TBalloonLayout& layout, QPoint tip, std::uint8_t pointer);

    // Shows the balloon at its place without taking the focus.
    void Popup();
    const TBalloonParams& Params() const { return m_params; }
    QRect CloseRect() const { return m_closeRect; }
    // Whether it is drawn with per-pixel alpha (a compositing manager runs) or cut to shape.
    bool Translucent() const { return m_translucent; }

    // The body and title fonts: the menu font's face at 9 and 10.5 points.
    static QFont BodyFont();
    static QFont TitleFont();

signals:
    void OnClosed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Render();
    void FollowAnchor(bool resized);
    QPoint AnchorOrigin() const;

    TBalloonParams m_params;
    TBalloonLayout m_layout;
    QRect m_windowRect;
    QImage m_image;
    QRect m_closeRect;
    bool m_translucent = false;
    QPointer<QWidget> m_anchorWindow;
    QPoint m_anchorOffset;
    QSize m_anchorSize;
};

// The program's one balloon: the current one closes first. Returns the new balloon.
TBalloonTips* ShowBalloonTip(const TBalloonParams& params);
// Closes the current balloon, if any.
void CloseBalloonTip();
TBalloonTips* CurrentBalloonTip();

// Whether a compositing manager runs on the X display (_NET_WM_CM_S<screen> has an owner).
bool CompositingManagerRuns();
