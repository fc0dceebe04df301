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
};

// The polylines that draw a series between the key pixels [leftPixel, rightPixel] (key axis
// horizontal, growing to the right). Where a pixel column holds more than a few points it is
// drawn as its first point, the column's smallest and largest Y and its last point, which covers
// the same pixels as drawing every point while reading O(columns × log N) values. A point with a
// non-finite X or Y breaks the line; a polyline of one point is an isolated point.
std::vector<QPolygonF> DecimatedPolylines(const PointStore& points, const AxisMapping& keyMap,
                                          const AxisMapping& valueMap, double leftPixel,
                                          double rightPixel);
