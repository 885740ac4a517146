#pragma once

#include <array>

#include <QColor>
#include <QImage>

#include "skin/LumControl.h"
#include "skin/NinePart.h"

class QPainter;

// The four looks of a toolkit control's state picture, its columns from left to right.
enum class TLumState
{
    Normal = 0,
    Hot = 1,
    Pressed = 2,
    Disabled = 3,
};

// One column of a picture made of equal columns (a state strip).
QImage StateColumn(const QImage& strip, int column, int columns = 4);

// A push button drawn from a state strip ("Image": normal, hot, pressed, disabled, each
// stretched as a nine-part picture split at "SeperateX"/"SeperateY") with its caption
// centred in "TextColors" (four colours, one per state). A press and a release inside it
// click it.
class TLumButton : public TLumControl
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TLumButton)

public:
    explicit TLumButton(QWidget* parent);

    const QString& Caption() const { return m_caption; }
    void SetCaption(const QString& caption);
    TLumState State() const;
    // A picture set by code (not from the skin); the skin's picture replaces it on a change.
    void SetPicture(const QImage& strip, const TNineSplit& split = {});
    void SaveSkinSchema(TSkinSchema& schema) const override;

signals:
    void OnClick();

protected:
    void ApplySkin(const TSkinItem& item, bool full) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Draws what lies on the button's background: its caption in the state's colour.
    virtual void DrawContent(QPainter& painter, TLumState state);

private:
    QString m_caption;
    QImage m_strip;
    TNineSplit m_split;
    std::array<QColor, 4> m_textColors;
    bool m_hot = false;
    bool m_pressed = false;
};
