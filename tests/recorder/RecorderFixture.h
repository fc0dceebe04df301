#pragma once

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "LoopbackHttp.h"
#include "core/Clock.h"
#include "core/Helper.h"
#include "files/DataFileReader.h"
#include "files/DataFileSink.h"
#include "recorder/Metrics.h"
#include "recorder/Recorder.h"
#include "recorder/RecorderLog.h"
#include "sim/SimHidController.h"
#include "sim/SimHidDevice.h"
#include "sim/VirtualThermostat.h"
#include "testing/ManualTime.h"
#include "testing/ScriptedDialogs.h"

// A data file as the window's reader opens it: its lines and the points of its three series.
struct ReadBack : DataFileSink {
  void AddLine(QByteArrayView utf8) override { lines.append(QString::fromUtf8(utf8)); }
  void AddPoint(int seriesNumber, double x, double y) override {
    xs[size_t(seriesNumber - 1)].append(x);
    ys[size_t(seriesNumber - 1)].append(y);
  }
  QStringList DataLines() const {
    QStringList data;
    for (const QString& l : lines)
      if (!l.startsWith(u'>')) data.append(l);
    return data;
  }
  QStringList lines;
  std::array<QList<double>, 3> xs, ys;
  DataFileReader::Result result;
};

inline ReadBack ReadRecord(const QString& path) {
  ReadBack back;
  ScriptedDialogs dialogs;  // a file of the previous version would show a box: none is expected
  ManualTime now;
  DataFileReader reader(back, dialogs, now, MakeDateFormat(RegionalFormatSettings()));
  back.result = reader.Read(path);
  return back;
}

inline QByteArray FileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The value of one sample of a rendered scrape, by metric name and serial number.
inline std::optional<double> MetricValue(const QByteArray& scrape, const QString& name,
                                         const QString& serial, const QString& extra = {}) {
  for (const QByteArray& line : scrape.split('\n')) {
    const QString text = QString::fromUtf8(line);
    if (!text.startsWith(name + u'{') ||
        !text.contains(QStringLiteral("serial=\"%1\"").arg(serial)))
      continue;
    if (!extra.isEmpty() && !text.contains(extra)) continue;
    return text.section(u' ', -1).toDouble();
  }
  return std::nullopt;
}

// A recorder over virtual thermostats on manual time, writing into a temporary folder.
struct RecorderRig {
  explicit RecorderRig(double start = EncodeDateTime(2026, 12, 15, 10, 0, 0)) : time(start) {}

  SimHidDevice* Plug(const QString& serial,
                     const QString& product = QStringLiteral("Lab Thermostat"),
                     SimFraming framing = SimFraming::Direct, double setPoint = 37.0,
                     const QString& vendor = QStringLiteral("Kalvor"),
                     const QString& usbPath = {}) {
    SimDeviceConfig config;
    config.usbPath = usbPath;
    config.vendorName = vendor;
    config.productName = product;
    config.serialNumber = serial;
    config.framing = framing;
    return controller.Plug(std::make_unique<SimHidDevice>(
        config, std::make_unique<VirtualThermostat>(time, 20.0, setPoint), time, &controller));
  }

  Recorder& Start(Recorder::Options options = {}) {
    if (options.outputDir == QLatin1String(".")) options.outputDir = folder;
    options.writerThreads = writerThreads;
    recorder = std::make_unique<Recorder>(controller, time, time, log, metrics, options);
    recorder->Start();
    return *recorder;
  }

  QString PathOf(const QString& serial) const {
    for (const Recorder::Entry& e : recorder->Entries())
      if (e.serial == serial) return e.path;
    return {};
  }
  // The data file of the thermostat at a place on the bus.
  QString PathAt(const QString& usbPath) const {
    for (const Recorder::Entry& e : recorder->Entries())
      if (e.usbPath == usbPath) return e.path;
    return {};
  }

  QByteArray Scrape() const { return metrics.Render(MetricsRegistry::Format::Prometheus); }

  QStringList LogWith(const QString& part) const { return logLines.filter(part); }

  QTemporaryDir dir;
  QString folder = dir.filePath(QStringLiteral("records"));
  ManualTime time;
  SimHidController controller;
  QStringList logLines;
  RecorderLog log{[this](int priority, const QString& text) {
    logLines.append(QStringLiteral("<%1>%2").arg(priority).arg(text));
  }};
  MetricsRegistry metrics;
  // Files are written at once on the test's thread unless a test asks for writer threads.
  int writerThreads = 0;
  std::unique_ptr<Recorder> recorder;
};
