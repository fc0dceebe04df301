#pragma once

#include <cmath>
#include <limits>

#include "files/TemperatureFigures.h"

// One setpoint held during a record made in this run, as the workbook's summary lists it.
struct SetPointHold {
  static constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

  double setPoint = kNone;  // °C
  // Wall-clock date-times of its first and last point.
  double start = kNone;
  double end = kNone;
  // The inner temperature while it was held.
  TemperatureFigures figures;
  // ±(max − min) / 2 over its last 30 minutes; not a number when it was held for less.
  double stability = kNone;
  // Days from the change to the moment the temperature entered the band for good, and the
  // overshoot in K; not numbers when it followed no change or did not settle while it was held.
  double settlingTime = kNone;
  double overshoot = kNone;
};
