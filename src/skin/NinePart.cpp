/*
 * Stretches a skin picture over an area in nine parts and derives a window shape from the result.
 * SkinDrawable prepares a picture once. DrawNinePart gets the column and row boundaries from Spans
 * and copies each of the nine source rectangles to its target rectangle. RenderNinePart draws onto
 * a transparent image, and FrameRegion reads such a render to cut transparent corner pixels out of
 * the full rectangle.
 */
#include "skin/NinePart.h"

#include <algorithm>

#include <QPainter>

namespace
{
// It is compared with the pixel's alpha byte masked off, so the key matches whatever alpha the
// converted pixel carries.
constexpr QRgb kKeyColour = 0xFF00FF;

// The three column (or row) spans of the source and the target along one axis.
struct TSpans
{
    // Four boundaries of three spans (start, split, end of band, full length); span i runs from
    // [i] to [i + 1], in Source and in Target alike.
    int Source[4];
    int Target[4];
};

// Example: source 30, target 100, split 10, band 5 gives tail 15 and middle 75, so Source
// {0,10,15,30} and Target {0,10,85,100}; the 10 and 15 pixel ends keep their size and the 5 pixel
// band stretches to 75.
TSpans Spans(int sourceLength, int targetLength, int split, int band)
{
    // Clamping keeps a split or band from the skin inside the picture, so no span is negative or
    // reaches past the edge.
    split = std::clamp(split, 0, sourceLength);
    band = std::clamp(band, 0, sourceLength - split);
    const int tail = sourceLength - split - band;
    // A target shorter than both fixed ends gives a middle of 0 and a last boundary beyond
    // targetLength; the clip in DrawNinePart cuts off that overflow.
    const int middle = std::max(0, targetLength - split - tail);
    return {{0, split, split + band, sourceLength}, {0, split, split + middle, split + middle + tail}};
}
} // namespace

QImage SkinDrawable(const QImage& picture)
{
    if (picture.isNull())
        return {};
    if (picture.hasAlphaChannel())
        return picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The straight format lets each pixel's RGB bits be tested directly, and writing 0 makes a
    // keyed pixel fully transparent.
    QImage keyed = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < keyed.height(); ++y)
    {
        auto* line = reinterpret_cast<QRgb*>(keyed.scanLine(y));
        for (int x = 0; x < keyed.width(); ++x)
            if ((line[x] & 0xFFFFFF) == kKeyColour)
                line[x] = 0;
    }
    return keyed.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void DrawNinePart(QPainter& painter, const QRect& target, const QImage& picture, const TNineSplit& split)
{
    if (picture.isNull() || target.isEmpty())
        return;
    const TSpans columns = Spans(picture.width(), target.width(), split.X, split.Width);
    const TSpans rows = Spans(picture.height(), target.height(), split.Y, split.Height);
    painter.save();
    // Without smoothing the stretched band keeps hard pixel edges and does not blend across the
    // part borders.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // Intersected with any clip already set; save and restore undo this and the render hint for
    // the caller.
    painter.setClipRect(target, Qt::IntersectClip);
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
        {
            const QRect source(columns.Source[column], rows.Source[row],
                               columns.Source[column + 1] - columns.Source[column],
                               rows.Source[row + 1] - rows.Source[row]);
            const QRect to(target.x() + columns.Target[column], target.y() + rows.Target[row],
                           columns.Target[column + 1] - columns.Target[column],
                           rows.Target[row + 1] - rows.Target[row]);
            // A zero-width span (band 0, or a middle of 0 on a small target) yields an empty
            // rectangle, which is skipped.
            if (!source.isEmpty() && !to.isEmpty())
                painter.drawImage(to, picture, source);
        }
    painter.restore();
}

QImage RenderNinePart(const QImage& picture, QSize size, const TNineSplit& split)
{
    // The transparent fill makes any pixel the picture does not cover count as transparent in
    // FrameRegion.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    DrawNinePart(painter, QRect(QPoint(0, 0), size), picture, split);
    return image;
}

QRegion FrameRegion(const QImage& picture, QSize size, const TNineSplit& split)
{
    if (picture.isNull() || size.isEmpty())
        return {};
    // Alpha is read from a real render, so the corners are tested exactly where DrawNinePart puts
    // them, clipping included.
    const QImage drawn = RenderNinePart(picture, size, split);
    const TSpans columns = Spans(picture.width(), size.width(), split.X, split.Width);
    const TSpans rows = Spans(picture.height(), size.height(), split.Y, split.Height);
    // The corner parts at the new size: left/right columns by top/bottom rows.
    const QRect corners[] = {
        QRect(0, 0, columns.Target[1], rows.Target[1]),
        QRect(columns.Target[2], 0, columns.Target[3] - columns.Target[2], rows.Target[1]),
        QRect(0, rows.Target[2], columns.Target[1], rows.Target[3] - rows.Target[2]),
        QRect(columns.Target[2], rows.Target[2], columns.Target[3] - columns.Target[2],
              rows.Target[3] - rows.Target[2]),
    };
    QRegion cut;
    for (const QRect& corner : corners)
    {
        // A corner's target can reach past size when size is smaller than the fixed ends;
        // intersecting keeps the scan inside the image.
        const QRect inside = corner.intersected(drawn.rect());
        for (int y = inside.top(); y <= inside.bottom(); ++y)
        {
            const auto* line = reinterpret_cast<const QRgb*>(drawn.constScanLine(y));
            int runStart = -1;
            // The loop runs one past the right edge, where transparent is forced false, so a run
            // that reaches the edge is closed. Example: pixels T T O T give runs at x 0 (width 2)
            // and x 3 (width 1).
            for (int x = inside.left(); x <= inside.right() + 1; ++x)
            {
                const bool transparent = x <= inside.right() && qAlpha(line[x]) < 128;
                if (transparent && runStart < 0)
                    runStart = x;
                else if (!transparent && runStart >= 0)
                {
                    // Each run is added as a one-pixel-high rectangle.
                    cut += QRect(runStart, y, x - runStart, 1);
                    runStart = -1;
                }
            }
        }
    }
    if (cut.isEmpty())
        return {};
    return QRegion(QRect(QPoint(0, 0), size)).subtracted(cut);
}
