/*
 * Checks the nine-part helpers. RenderNinePart must stretch a picture's middle row and column to a
 * target size while keeping the corners. SkinDrawable must make exact magenta transparent in an
 * RGB32 picture but not in an ARGB32 one. FrameRegion must leave out a picture's transparent
 * corners at any size and return an empty region when nothing is transparent.
 */
#include <gtest/gtest.h>

#include <QPainter>

#include "SkinFixture.h"
#include "skin/NinePart.h"

namespace
{
// A 10 x 10 picture whose nine parts split at (4, 4) each have their own colour: columns
// 0-3, 4 and 5-9, rows likewise.
QImage NineColours()
{
    QImage picture(10, 10, QImage::Format_ARGB32);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
        {
            // Each part gets its own colour, so the probes can tell which source part landed
            // where; for example, pixel (4, 7) is column 1, row 2 and reads (100, 200, 50).
            const int column = x < 4 ? 0 : x == 4 ? 1 : 2;
            const int row = y < 4 ? 0 : y == 4 ? 1 : 2;
            picture.setPixelColor(x, y, QColor(column * 100, row * 100, 50));
        }
    return picture;
}

// Rounded corners of radius 3: the pixels outside the arc are transparent.
QImage RoundedFrame(int side)
{
    QImage picture(side, side, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(40, 44, 52));
    painter.drawRoundedRect(QRectF(0, 0, side, side), 3, 3);
    return picture;
}
} // namespace

TEST(NinePartTest, SplitAt4x4DrawnAt30x20)
{
    // The source's right and bottom parts are 5 pixels (columns and rows 5-9), so at 30 x 20 the
    // stretched middle spans 30 - 4 - 5 = 21 columns and 20 - 4 - 5 = 11 rows.
    const QImage drawn = RenderNinePart(SkinDrawable(NineColours()), QSize(30, 20), {4, 4, 1, 1});
    // Target columns: 0-3 left, 4-24 stretched, 25-29 right; rows: 0-3, 4-14, 15-19.
    struct TProbe
    {
        int X, Y, Column, Row;
    };
    // Probes sit on the first and last pixel of each target part, so an off-by-one in the split
    // shows up as a neighbouring part's colour.
    const TProbe probes[] = {{0, 0, 0, 0},   {3, 3, 0, 0},  {4, 0, 1, 0},   {24, 3, 1, 0},
                             {25, 0, 2, 0},  {29, 3, 2, 0}, {0, 4, 0, 1},   {15, 10, 1, 1},
                             {29, 14, 2, 1}, {0, 15, 0, 2}, {24, 19, 1, 2}, {29, 19, 2, 2}};
    for (const TProbe& p : probes)
        EXPECT_EQ(drawn.pixelColor(p.X, p.Y), QColor(p.Column * 100, p.Row * 100, 50)) << p.X << "," << p.Y;
}

TEST(NinePartTest, MagentaIsKeyedOnlyWithoutAlpha)
{
    // Only exact (255, 0, 255) in RGB32 loses its alpha; the ARGB32 copy keeps its colour, and one
    // unit less red stays opaque.
    const QImage opaque = SkinDrawable(FilledPicture(2, 2, QColor(255, 0, 255), QImage::Format_RGB32));
    EXPECT_EQ(qAlpha(opaque.pixel(0, 0)), 0);
    const QImage withAlpha = SkinDrawable(FilledPicture(2, 2, QColor(255, 0, 255), QImage::Format_ARGB32));
    EXPECT_EQ(withAlpha.pixelColor(0, 0), QColor(255, 0, 255));
    const QImage other = SkinDrawable(FilledPicture(2, 2, QColor(254, 0, 255), QImage::Format_RGB32));
    EXPECT_EQ(qAlpha(other.pixel(0, 0)), 255);
}

TEST(NinePartTest, RoundedCornersAreCutFromTheRegionAtEverySize)
{
    const QImage frame = SkinDrawable(RoundedFrame(20));
    for (const QSize size : {QSize(20, 20), QSize(57, 31), QSize(300, 200)})
    {
        SCOPED_TRACE(QString("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        // At every size the outermost corner pixels must fall outside the region, while points 3
        // pixels in and the stretched edges' midpoints stay inside, so the radius-3 arcs are
        // neither stretched nor lost.
        const QRegion region = FrameRegion(frame, size, {10, 10, 1, 1});
        const int right = size.width() - 1;
        const int bottom = size.height() - 1;
        for (const QPoint corner : {QPoint(0, 0), QPoint(right, 0), QPoint(0, bottom), QPoint(right, bottom)})
            EXPECT_FALSE(region.contains(corner)) << corner.x() << "," << corner.y();
        for (const QPoint inside :
             {QPoint(3, 3), QPoint(right - 3, 3), QPoint(3, bottom - 3), QPoint(right - 3, bottom - 3),
              QPoint(size.width() / 2, 0), QPoint(0, size.height() / 2)})
            EXPECT_TRUE(region.contains(inside)) << inside.x() << "," << inside.y();
    }
    // Nothing cut away: no region at all.
    EXPECT_TRUE(FrameRegion(FilledPicture(20, 20, Qt::gray), QSize(50, 50), {10, 10, 1, 1}).isEmpty());
}
