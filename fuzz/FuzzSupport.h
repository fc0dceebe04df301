#pragma once

// What the fuzz targets share: a check that stops the run with a message (libFuzzer then keeps
// the input that broke it), and small stand-ins for the program's hosts and seams.

#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

#include "core/Clock.h"
#include "core/Dialogs.h"
#include "hid/HidDevice.h"
#include "link/ExchangeHost.h"

#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (false)

// A file of the run, in memory where the system offers it, named after the process so that
// targets run at once keep apart; removed when the run ends. `name` holds "%1" for the pid.
struct ScratchFile {
  explicit ScratchFile(const char* name)
      : path(QDir(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm")
                                                            : QDir::tempPath())
                 .filePath(QString::fromLatin1(name).arg(::getpid()))) {}
  ~ScratchFile() { QFile::remove(path); }
  const QString path;
};

// Bit-for-bit equality of two reading results, NaN equal to NaN.
inline bool SameNumber(double a, double b) {
  if (a != a || b != b) return a != a && b != b;
  return a == b && std::signbit(a) == std::signbit(b);
}

// A clock that stands still.
class FixedClock : public Clock {
 public:
  explicit FixedClock(double now) : now_(now) {}
  double Now() const override { return now_; }
  std::int64_t ElapsedMs() const override { return 0; }
  // The same moment taken as UTC (25569 is 1970-01-01 in the program's date-times).
  std::int64_t UnixMs() const override { return std::llround((now_ - 25569) * 86400000.0); }

 private:
  double now_;
};

// Dialogs that answer everything at once and count what was shown.
class NullDialogs : public Dialogs {
 public:
  void Error(const QString&) override { ++shown; }
  void Information(const QString&) override { ++shown; }
  Answer Warning(const QString&, Answer) override { return ++shown, Answer::No; }
  Answer Confirmation(const QString&, Answer) override { return ++shown, Answer::No; }
  std::optional<QString> OpenFile(const FileDialog&) override { return std::nullopt; }
  std::optional<SaveChoice> SaveFile(const FileDialog&) override { return std::nullopt; }
  bool Print(QPrinter&) override { return false; }
  int shown = 0;
};

// A HID device with fixed strings that checks the length of every report written to it.
class FuzzDevice : public HidDevice {
 public:
  FuzzDevice(int outputLength, QString vendor = QStringLiteral("Kalvor"),
             QString product = QStringLiteral("Lab Thermostat"))
      : length_(outputLength), vendor_(std::move(vendor)), product_(std::move(product)) {}
  QString VendorName() const override { return vendor_; }
  QString ProductName() const override { return product_; }
  QString SerialNumber() const override { return QStringLiteral("KV-1"); }
  int OutputReportByteLength() const override { return length_; }
  bool WriteReport(const QByteArray& report) override {
    FUZZ_CHECK(report.size() == length_);
    ++writes;
    last = report;
    // Enough for the longest command the targets send; a long run must not grow without end.
    if (reports.size() < 512) reports.push_back(report);
    return true;
  }
  void Deliver(const QByteArray& data) { DeliverData(0, data); }

  int writes = 0;
  QByteArray last;
  std::vector<QByteArray> reports;

 private:
  int length_;
  QString vendor_;
  QString product_;
};

// Counts the calls out of the exchange; `whileBoxOpen` runs inside an error box, the way timer
// ticks get through a modal box.
class CountingHost : public ExchangeHost {
 public:
  CountingHost() {
    AddValue = [this](const QString&, int series) {
      FUZZ_CHECK(series >= 1 && series <= 3);
      ++calls;
    };
    ShowSetPoint = ShowReady = ShowAlarm = EchoReply = [this](const QString&) { ++calls; };
    SetStatusPanelText = [this](StatusPanel panel, const QString&) {
      FUZZ_CHECK(panel == StatusPanel::Device || panel == StatusPanel::Power ||
                 panel == StatusPanel::Message);
      ++calls;
    };
    ShowErrorBox = [this](const QString&) {
      ++calls;
      ++boxes;
      if (whileBoxOpen) whileBoxOpen();
    };
  }
  CountingHost(const CountingHost&) = delete;
  CountingHost& operator=(const CountingHost&) = delete;

  int calls = 0;
  int boxes = 0;
  std::function<void()> whileBoxOpen;
};
