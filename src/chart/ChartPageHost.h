#pragma once

#include <QString>

#include "core/Hook.h"
#include "core/StatusPanel.h"

// What the chart page hands on to the window around it; the window connects each call to what
// acts on it and keeps this record as long as the page. What the page records goes to the
// recording core, which the window observes itself.
struct ChartPageHost {
  // The status bar's message panel holds the point read-out.
  Hook<void(StatusPanel panel, const QString& text)> SetStatusPanelText;
};
