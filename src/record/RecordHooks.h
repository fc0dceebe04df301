#pragma once

#include <QString>

#include "core/Hook.h"
#include "record/RecordObserver.h"

// The record's state as an owner that wires its components connects it, one call at a time (the
// main window, in its wiring block): what is not connected is not told.
struct RecordHooks : RecordObserver {
  Hook<void(const QString& text)> OnTemperatureRead;
  Hook<void(bool recording)> OnRecordingChanged;

  void TemperatureRead(const QString& text) override { OnTemperatureRead(text); }
  void RecordingChanged(bool recording) override { OnRecordingChanged(recording); }
};
