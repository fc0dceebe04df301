// The demo's main window on the real clock and timers, with the two virtual thermostats plugged
// in and a settings file of its own, for the pictures taken on a virtual X display.
#pragma once

#include <QApplication>
#include <QTemporaryDir>

#include "app/QtDialogs.h"
#include "app/TMainFrm.h"
#include "core/Clock.h"
#include "core/Timer.h"
#include "sim/SimDemo.h"
#include "sim/SimHidController.h"

struct DemoWindow {
  explicit DemoWindow(QApplication* app)
      : timers(app),
        plugged((PlugDemoThermostats(controller, clock, timers), true)),
        frm(&controller, &dialogs, &clock, &timers,
            settings.filePath(QStringLiteral("Vestaplot.ini"))) {
    dialogs.SetParent(&frm);
    frm.show();
  }
  ~DemoWindow() { dialogs.SetParent(nullptr); }
  DemoWindow(const DemoWindow&) = delete;
  DemoWindow& operator=(const DemoWindow&) = delete;

  const QTemporaryDir settings;
  SystemClock clock;
  QtTimerFactory timers;
  SimHidController controller;
  const bool plugged;
  QtDialogs dialogs;
  TMainFrm frm;
};
