#pragma once

#include <QPolygonF>
#include <vector>

#include "PointStore.h"

// A linear mapping from plot coordinates to pixels: pixel = pixelAtOrigin + (v - origin) * scale.
struct AxisMapping {
  double origin = 0;
  double pixelAtOrigin = 0;
  double scale = 1;
  double Pixel(double v) const { return pixelAtOrigin + (v - origin) * scale; }
  double Coord(double pixel) const { return origin + (pixel - pixelAtOrigin) / scale; }
  bool operator==(const AxisMapping&) const = default;
};

// What draws a series between the key pixels [leftPixel, rightPixel] (key axis horizontal,
// growing to the right), in pixels. A pixel column with one point joins the polylines; a column
// with more becomes a bar from its smallest to its largest Y, which covers the same pixels as
// drawing every point while reading O(columns × log N) values. A point with a non-finite X or Y
// breaks the line; a polyline of one point is an isolated point.
struct DecimatedLine {
  struct Bar {
    double x;    // centre of the column
    double min;  // pixel of the column's smallest and largest Y
    double max;
    double joinY;  // pixel Y of the point before the column, NaN when there is none: the bar
                   // reaches it so that the line stays continuous
  };
  std::vector<QPolygonF> polylines;
  std::vector<Bar> bars;
};

DecimatedLine DecimateLine(const PointStore& points, const AxisMapping& keyMap,
                           const AxisMapping& valueMap, double leftPixel, double rightPixel);
// The same into result, whose memory is reused: a redraw after redraw takes none afresh.
void DecimateLine(const PointStore& points, const AxisMapping& keyMap, const AxisMapping& valueMap,
                  double leftPixel, double rightPixel, DecimatedLine& result);
