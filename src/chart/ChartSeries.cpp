/*
 * Ties a point store to the plottable that draws it: the points live here, while title, pen and
 * visibility are kept only in the plottable. Point, pen and visibility edits made here finish by
 * calling changed_, so the callback already sees the new state.
 */
#include "ChartSeries.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "FastLinePlottable.h"

ChartSeries::ChartSeries(int index, FastLinePlottable* plottable, std::function<void()> changed)
    : index_(index), plottable_(plottable), changed_(std::move(changed)) {
  // The plottable reads points_ through this address, so the series must not move while it is
  // drawn.
  plottable_->SetPoints(&points_);
}

ChartSeries::~ChartSeries() = default;

int ChartSeries::AddXY(double x, double y) {
  // With X values 1 and 3 stored, adding 2 outside a batch returns 1, not the last index.
  const int index = points_.Add(x, y);
  changed_();
  return index;
}

void ChartSeries::EndBatch() {
  points_.EndBatch();
  changed_();
}

void ChartSeries::Clear() {
  points_.Clear();
  changed_();
}

double ChartSeries::XValue(int index) const {
  if (index < 0 || index >= points_.Count()) return std::numeric_limits<double>::quiet_NaN();
  return points_.X(index);
}

double ChartSeries::YValue(int index) const {
  if (index < 0 || index >= points_.Count()) return std::numeric_limits<double>::quiet_NaN();
  return points_.Y(index);
}

QString ChartSeries::Title() const {
  return plottable_->name();
}

void ChartSeries::SetTitle(const QString& title) {
  plottable_->setName(title);
}

QColor ChartSeries::Color() const {
  return plottable_->pen().color();
}

void ChartSeries::SetColor(const QColor& color) {
  QPen pen = plottable_->pen();
  pen.setColor(color);
  plottable_->setPen(pen);
  changed_();
}

int ChartSeries::PenWidth() const {
  return plottable_->pen().width();
}

void ChartSeries::SetPenWidth(int width) {
  QPen pen = plottable_->pen();
  // Negative widths become 0, Qt's cosmetic one-pixel pen; draw likewise gives bars at least one
  // pixel.
  pen.setWidth(std::max(0, width));
  plottable_->setPen(pen);
  changed_();
}

bool ChartSeries::Active() const {
  return plottable_->visible();
}

void ChartSeries::SetActive(bool active) {
  plottable_->setVisible(active);
  changed_();
}
