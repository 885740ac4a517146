#pragma once

#include <QImage>
#include <QRect>
#include <QRegion>
#include <QSize>

class QPainter;

// How a skin picture is stretched over a larger area: split at (X, Y), the four corner parts
// keep their size and the band of Width columns at X and Height rows at Y is stretched over
// the rest.
struct TNineSplit
{
    int X = 0;
    int Y = 0;
    int Width = 1;
    int Height = 1;
};

// A picture without an alpha channel keys magenta (0xFF00FF) as transparent; a picture with
// one is taken as it is. The result is premultiplied ARGB, ready to draw.
QImage SkinDrawable(const QImage& picture);

// Draws picture (already SkinDrawable) over target, split as given.
void DrawNinePart(QPainter& painter, const QRect& target, const QImage& picture, const TNineSplit& split);
// The picture drawn at size, on a transparent image.
QImage RenderNinePart(const QImage& picture, QSize size, const TNineSplit& split);

// The window region of a frame drawn at size: the whole rectangle minus the transparent
// pixels (alpha below 128) of the four corner parts. An empty region when nothing is cut.
QRegion FrameRegion(const QImage& picture, QSize size, const TNineSplit& split);
