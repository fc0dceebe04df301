#include <QtTest>
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "record/RecordingCore.h"
#include "record/SettlingTracker.h"
#include "record/StabilityMeter.h"
#include "record/StabilityWindow.h"
#include "testing/ManualTime.h"

// The stability window, the settling after a setpoint change and the meter that feeds both from
// the recording core. Synthetic series are checked against figures worked out the slow way: every
// point of the window looked at again for every new point.

namespace {

constexpr double kMinute = 1.0 / (24 * 60);
constexpr double kSecond = kMinute / 60;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Sample {
  double x;
  double y;
};
using Series = std::vector<Sample>;

// Deterministic noise in [-amplitude, amplitude].
class Noise {
 public:
  double operator()(double amplitude) {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return amplitude * (double(state_ >> 11) / double(1ULL << 53) * 2 - 1);
  }

 private:
  unsigned long long state_ = 42;
};

// `minutes` of a poll every `periodSeconds`, the temperature at minute t given by `f`.
Series Make(double minutes, double periodSeconds, const std::function<double(double)>& f) {
  Series s;
  for (double t = 0; t <= minutes * 60 + 1e-9; t += periodSeconds)
    s.push_back({45000 + t * kSecond, f(t / 60)});
  return s;
}

// A first-order approach from `from` to `to` with a damped swing past it.
double Overshooting(double t, double from, double to, double swing) {
  return to + (from - to) * std::exp(-t / 3) * std::cos(t / 2) +
         swing * std::exp(-t / 6) * std::sin(t / 2);
}

struct Reference {
  bool full = false;
  qsizetype count = 0;
  double min = kNaN, max = kNaN, mean = kNaN, sd = kNaN;
};

// The window at points[last], worked out from every point in it.
Reference SlowWindow(const Series& points, size_t last, double length) {
  Reference r;
  const double newest = points[last].x;
  r.full = newest - points[0].x >= length;
  std::vector<double> in;
  for (size_t i = 0; i <= last; ++i)
    if (points[i].x > newest - length && std::isfinite(points[i].y)) in.push_back(points[i].y);
  r.count = qsizetype(in.size());
  if (in.empty()) return r;
  r.min = *std::min_element(in.begin(), in.end());
  r.max = *std::max_element(in.begin(), in.end());
  double sum = 0;
  for (double v : in) sum += v;
  r.mean = sum / double(in.size());
  if (in.size() > 1) {
    double squares = 0;
    for (double v : in) squares += (v - r.mean) * (v - r.mean);
    r.sd = std::sqrt(squares / double(in.size() - 1));
  }
  return r;
}

bool Same(double a, double b, double tolerance) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::fabs(a - b) <= tolerance;
}

struct Settled {
  bool settled = false;
  double time = kNaN;
  double overshoot = 0;
};

// Settling worked out the slow way: the first point from which every point up to one at least
// `hold` later is finite and inside the band; the overshoot over every point up to that one.
Settled SlowSettling(const Series& points, double changeX, double from, double to, double band,
                     double hold) {
  const double direction = to > from ? 1 : -1;
  Settled r;
  for (size_t i = 0; i < points.size(); ++i) {
    size_t j = i;
    bool inside = true;
    for (; j < points.size(); ++j) {
      const double y = points[j].y;
      if (!std::isfinite(y) || std::fabs(y - to) > band + 1e-9) {
        inside = false;
        break;
      }
      if (points[j].x - points[i].x >= hold - 1e-9) break;
    }
    if (inside && j < points.size()) {
      r.settled = true;
      r.time = points[i].x - changeX;
      for (size_t k = 0; k <= j; ++k)
        if (std::isfinite(points[k].y))
          r.overshoot = std::max(r.overshoot, direction * (points[k].y - to));
      return r;
    }
  }
  for (const Sample& p : points)
    if (std::isfinite(p.y)) r.overshoot = std::max(r.overshoot, direction * (p.y - to));
  return r;
}

struct MeterFixture {
  MeterFixture() : time(EncodeDateTime(2026, 12, 31, 9, 0)), core(time, dot, dot), meter(core) {
    meter.OnChanged = [this] { ++changes; };
  }
  // One inner temperature, then `seconds` on.
  void Poll(const char* value, int seconds = 2) {
    core.AddValue(QString::fromLatin1(value), 1);
    time.Advance(seconds * 1000);
  }
  void PollFor(int seconds, const char* value) {
    for (int t = 0; t < seconds; t += 2) Poll(value);
  }

  FormatSettings dot = MakeDotFormat(FormatSettings{});
  ManualTime time;
  RecordingCore core;
  StabilityMeter meter;
  int changes = 0;
};

}  // namespace

class TestStability : public QObject {
  Q_OBJECT
 private slots:
  void window_data();
  void window();
  void outlandishReadingLeavesNoTrace();
  void settling_data();
  void settling();
  void settlingStaysUntilTheHoldEnds();
  void setPointRepliesAreChanges();
  void rampsHaveNoSettling();
  void changeWhileNotRecordingCountsFromTheNextPoint();
  void holdsOfTheRecord();
  void clearStartsAfresh();
  void pickedWindow();
};

void TestStability::window_data() {
  QTest::addColumn<Series>("points");
  QTest::addColumn<double>("minutes");
  Noise noise;
  QTest::newRow("steady bath with noise")
      << Make(75, 2, [&](double) { return 37 + noise(0.02); }) << 30.0;
  QTest::newRow("ramp") << Make(70, 2, [](double t) { return 20 + 0.5 * t; }) << 30.0;
  QTest::newRow("overshoot and settle")
      << Make(90, 2, [&](double t) { return Overshooting(t, 20, 60, 1.5) + noise(0.005); }) << 30.0;
  QTest::newRow("never settles") << Make(80, 2, [](double t) {
    return 50 + 0.4 * std::sin(t * 1.3);
  }) << 30.0;
  {
    Series s = Make(70, 2, [&](double) { return 25 + noise(0.03); });
    for (size_t i = 300; i < 420; ++i) s[i].y = kNaN;    // a sensor that read nothing
    for (size_t i = 1500; i < 1510; ++i) s[i].y = kInf;  // and one out of range
    s[1700].y = -kInf;
    QTest::newRow("NaN and INF gaps") << s << 30.0;
  }
  {
    Series s = Make(40, 2, [](double) { return 25; });
    for (size_t i = 0; i < 900; ++i) s[i].y = kNaN;
    QTest::newRow("a window of gaps alone") << s << 30.0;
  }
  QTest::newRow("window shorter than the data")
      << Make(30, 2, [&](double t) { return 80 - t / 10 + noise(0.01); }) << 5.0;
  QTest::newRow("data shorter than the window")
      << Make(20, 2, [&](double) { return 25 + noise(0.01); }) << 30.0;
  QTest::newRow("uneven polls") << [&] {
    Series s;
    double x = 45000;
    for (int i = 0; i < 2500; ++i, x += (2 + std::fabs(noise(5))) * kSecond)
      s.push_back({x, 30 + noise(0.1)});
    return s;
  }() << 10.0;
}

void TestStability::window() {
  QFETCH(Series, points);
  QFETCH(double, minutes);
  StabilityWindow w(minutes * kMinute);
  for (size_t i = 0; i < points.size(); ++i) {
    w.Add(points[i].x, points[i].y);
    const Reference r = SlowWindow(points, i, minutes * kMinute);
    const QByteArray at = QByteArray::number(qulonglong(i));
    QVERIFY2(w.Full() == r.full, at);
    QVERIFY2(w.Count() == r.count, at);
    QVERIFY2(Same(w.Min(), r.min, 0), at);
    QVERIFY2(Same(w.Max(), r.max, 0), at);
    QVERIFY2(Same(w.Stability(), (r.max - r.min) / 2, 1e-12), at);
    QVERIFY2(Same(w.Mean(), r.mean, 1e-9), at);
    QVERIFY2(Same(w.StandardDeviation(), r.sd, 1e-7), at);
  }
}

void TestStability::outlandishReadingLeavesNoTrace() {
  // A reply of 1e308 is a finite number: once it has left the window, the figures are those of
  // what is in it again.
  Noise noise;
  Series s = Make(45, 2, [&](double) { return 25 + noise(0.02); });
  s[10].y = 1e308;
  s[11].y = -1e308;
  StabilityWindow w(30 * kMinute);
  for (const Sample& p : s) w.Add(p.x, p.y);
  const Reference r = SlowWindow(s, s.size() - 1, 30 * kMinute);
  QCOMPARE(w.Count(), r.count);
  QCOMPARE(w.Stability(), (r.max - r.min) / 2);
  QVERIFY2(Same(w.Mean(), r.mean, 1e-9), QByteArray::number(w.Mean()));
  QVERIFY2(Same(w.StandardDeviation(), r.sd, 1e-7), QByteArray::number(w.StandardDeviation()));
}

void TestStability::settling_data() {
  QTest::addColumn<Series>("points");
  QTest::addColumn<double>("from");
  QTest::addColumn<double>("to");
  Noise noise;
  QTest::newRow("heating with overshoot")
      << Make(60, 2, [&](double t) { return Overshooting(t, 20, 60, 1.5) + noise(0.01); }) << 20.0
      << 60.0;
  QTest::newRow("cooling with undershoot")
      << Make(60, 2, [&](double t) { return Overshooting(t, 60, 20, -1.2) + noise(0.01); }) << 60.0
      << 20.0;
  QTest::newRow("approach from below, no overshoot")
      << Make(60, 2, [](double t) { return 40 - 15 * std::exp(-t / 4); }) << 25.0 << 40.0;
  QTest::newRow("never settles") << Make(60, 2, [](double t) {
    return 50 + 0.15 * std::sin(t * 2);
  }) << 40.0 << 50.0;
  QTest::newRow("leaves the band before five minutes") << Make(40, 2, [](double t) {
    return t < 10 ? 30.05 : t < 14 ? 30.2 : 30.02;
  }) << 20.0 << 30.0;
  {
    Series s = Make(40, 2, [](double) { return 30.0; });
    for (size_t i = 60; i < 63; ++i) s[i].y = kNaN;
    s[200].y = kInf;
    QTest::newRow("gaps break the hold") << s << 20.0 << 30.0;
  }
  QTest::newRow("on the band's edge")
      << Make(20, 2, [](double t) { return t < 1 ? 29 : 30.1; }) << 20.0 << 30.0;
  QTest::newRow("just outside the edge")
      << Make(20, 2, [](double t) { return t < 1 ? 29 : 30.11; }) << 20.0 << 30.0;
}

void TestStability::settling() {
  QFETCH(Series, points);
  QFETCH(double, from);
  QFETCH(double, to);
  // The change came a little before the first point.
  const double changeX = points[0].x - 1.5 * kSecond;
  SettlingTracker t;
  t.Start(changeX, from, to);
  for (const Sample& p : points) t.Add(p.x, p.y);
  const Settled r = SlowSettling(points, changeX, from, to, SettlingTracker::kDefaultBand,
                                 SettlingTracker::kDefaultHold);
  QCOMPARE(t.Settled(), r.settled);
  QVERIFY(Same(t.SettlingTime(), r.time, 1e-12));
  QVERIFY(Same(t.Overshoot(), r.overshoot, 1e-12));
}

void TestStability::settlingStaysUntilTheHoldEnds() {
  // In the band from the first point: settled five minutes later, counted from the change.
  SettlingTracker t;
  t.Start(100, 25, 30);
  t.Add(100 + 10 * kSecond, 30.4);
  for (int s = 12; s < 12 + 300; s += 2) {
    t.Add(100 + s * kSecond, 30.05);
    QVERIFY(!t.Settled());
    QCOMPARE(t.InsideSince(), 100 + 12 * kSecond);
  }
  t.Add(100 + 312 * kSecond, 30.05);
  QVERIFY(t.Settled());
  QVERIFY(Same(t.SettlingTime(), 12 * kSecond, 1e-12));
  QVERIFY(Same(t.Overshoot(), 0.4, 1e-12));
  // Settled is kept: what comes after is not its business.
  t.Add(100 + 320 * kSecond, 35);
  QVERIFY(t.Settled());
  QVERIFY(Same(t.Overshoot(), 0.4, 1e-12));
}

void TestStability::setPointRepliesAreChanges() {
  MeterFixture f;
  f.core.SetRecording(true);
  f.PollFor(60, "25.00");
  // The first reply after a selection has nothing before it.
  f.meter.SetPointRead(25);
  QVERIFY(!f.meter.Settling().Active());
  f.PollFor(60, "25.00");
  // The same value read again, and a reply that is not a number, are no change.
  f.meter.SetPointRead(25);
  f.meter.SetPointRead(kNaN);
  QVERIFY(!f.meter.Settling().Active());
  // A different one is, whoever set it; it counts from the moment of the reply.
  const double at = f.core.CurrentX();
  f.meter.SetPointRead(30);
  QVERIFY(f.meter.Settling().Active());
  QCOMPARE(f.meter.Settling().ChangeX(), at);
  QCOMPARE(f.meter.Settling().From(), 25.0);
  f.PollFor(120, "29.50");
  f.PollFor(300, "30.05");
  QVERIFY(!f.meter.Settling().Settled());
  f.Poll("30.05");
  QVERIFY(f.meter.Settling().Settled());
  QVERIFY(Same(f.meter.Settling().SettlingTime(), 120 * kSecond, 1e-9));
  // Another thermostat's first setpoint is no change either.
  f.meter.ThermostatChanged();
  QVERIFY(!f.meter.Settling().Active());
  f.meter.SetPointRead(80);
  QVERIFY(!f.meter.Settling().Active());
}

void TestStability::rampsHaveNoSettling() {
  MeterFixture f;
  f.core.SetRecording(true);
  f.meter.SetPointRead(20);
  f.PollFor(60, "20.00");
  f.meter.SetPointChanged(20.5, true);
  QVERIFY(f.meter.Ramping());
  f.PollFor(30, "20.40");
  // The ramp's read-backs are its way, not changes.
  f.meter.SetPointRead(20.5);
  f.meter.SetPointChanged(21, true);
  f.meter.SetPointRead(21);
  f.PollFor(30, "20.90");
  QVERIFY(!f.meter.Settling().Active());
  // The ramp's end is the change, from where the ramp began: heating, so the overshoot is above.
  f.meter.SetPointChanged(22, false);
  QVERIFY(!f.meter.Ramping());
  QVERIFY(f.meter.Settling().Active());
  QCOMPARE(f.meter.Settling().From(), 20.0);
  QCOMPARE(f.meter.Settling().SetPoint(), 22.0);
  f.PollFor(20, "22.30");
  f.PollFor(302, "22.00");
  QVERIFY(f.meter.Settling().Settled());
  QVERIFY(Same(f.meter.Settling().Overshoot(), 0.3, 1e-9));
  // The read-back of the end is no new change.
  f.meter.SetPointRead(22);
  QVERIFY(f.meter.Settling().Settled());
  // A program's step without a ramp is a change like a reply.
  f.meter.SetPointChanged(15, false);
  QVERIFY(f.meter.Settling().Active() && !f.meter.Settling().Settled());
  QCOMPARE(f.meter.Settling().From(), 22.0);
}

void TestStability::changeWhileNotRecordingCountsFromTheNextPoint() {
  MeterFixture f;
  f.meter.SetPointRead(20);
  f.meter.SetPointRead(30);
  QVERIFY(f.meter.Settling().Active());
  QVERIFY(std::isnan(f.meter.Settling().ChangeX()));
  f.time.Advance(60000);
  f.core.SetRecording(true);
  const double first = f.core.CurrentX();
  f.Poll("25.00");
  QCOMPARE(f.meter.Settling().ChangeX(), first);
}

void TestStability::holdsOfTheRecord() {
  MeterFixture f;
  f.core.SetRecording(true);
  // Points before any setpoint is known belong to no hold.
  f.PollFor(20, "18.00");
  f.meter.SetPointRead(25);
  const double start = f.time.Now();
  std::vector<double> held;
  Noise noise;
  for (int s = 0; s < 40 * 60; s += 2) {
    const double y = std::round((25 + noise(0.03)) * 100) / 100;
    held.push_back(y);
    f.Poll(QByteArray::number(y, 'f', 2).constData());
  }
  const double end = f.time.Now() - 2 * kSecond;
  const double standard = f.meter.StandardWindow().Stability();
  f.meter.SetPointRead(30);
  f.PollFor(60, "29.00");
  f.PollFor(302, "30.02");
  // A ramp is no hold; its end begins one.
  f.meter.SetPointChanged(31, true);
  f.PollFor(20, "30.50");
  f.meter.SetPointChanged(32, false);
  f.PollFor(10, "31.00");

  const std::vector<SetPointHold> holds = f.meter.Holds();
  QCOMPARE(holds.size(), size_t(3));
  const SetPointHold& first = holds[0];
  QCOMPARE(first.setPoint, 25.0);
  QVERIFY(Same(first.start, start, 1e-9));
  QVERIFY(Same(first.end, end, 1e-9));
  QCOMPARE(first.figures.Count(), qsizetype(held.size()));
  QCOMPARE(first.figures.Min(), *std::min_element(held.begin(), held.end()));
  QCOMPARE(first.figures.Max(), *std::max_element(held.begin(), held.end()));
  double sum = 0;
  for (double v : held) sum += v;
  QVERIFY(Same(first.figures.Mean(), sum / double(held.size()), 1e-9));
  // Held for 40 minutes: its stability is that of its last 30; it followed no change.
  QCOMPARE(first.stability, standard);
  QVERIFY(std::isnan(first.settlingTime) && std::isnan(first.overshoot));

  const SetPointHold& second = holds[1];
  QCOMPARE(second.setPoint, 30.0);
  QVERIFY(Same(second.settlingTime, 60 * kSecond, 1e-9));
  QVERIFY(Same(second.overshoot, 0.02, 1e-9));
  QVERIFY(std::isnan(second.stability));  // held for 6 minutes
  QCOMPARE(holds[2].setPoint, 32.0);
  QVERIFY(std::isnan(holds[2].settlingTime));  // the current one, not settled yet
  QVERIFY(holds[2].overshoot == 0);
}

void TestStability::clearStartsAfresh() {
  MeterFixture f;
  f.core.SetRecording(true);
  f.meter.SetPointRead(25);
  f.PollFor(31 * 60, "25.00");
  f.meter.SetPointRead(26);
  QVERIFY(f.meter.StandardWindow().Full());
  f.core.ClearRecord();
  QVERIFY(!f.meter.StandardWindow().Full());
  QCOMPARE(f.meter.StandardWindow().Count(), qsizetype(0));
  QVERIFY(!f.meter.Settling().Active());
  QVERIFY(f.meter.Holds().empty());
  // The setpoint is still known: the record goes on holding it.
  f.Poll("26.00");
  QCOMPARE(f.meter.Holds().size(), size_t(1));
  QCOMPARE(f.meter.Holds()[0].setPoint, 26.0);
}

void TestStability::pickedWindow() {
  MeterFixture f;
  f.core.SetRecording(true);
  QCOMPARE(&f.meter.Window(), &f.meter.StandardWindow());
  for (int minutes : {5, 10, 60, 30}) {
    f.meter.SetWindowMinutes(minutes);
    QCOMPARE(f.meter.WindowMinutes(), minutes);
    QVERIFY(Same(f.meter.Window().Length(), minutes * kMinute, 1e-15));
  }
  // Only the lengths offered; the standard window stays at 30 minutes whatever is picked.
  f.meter.SetWindowMinutes(7);
  f.meter.SetWindowMinutes(0);
  QCOMPARE(f.meter.WindowMinutes(), 30);
  f.meter.SetWindowMinutes(5);
  f.PollFor(6 * 60, "25.00");
  QVERIFY(f.meter.Window().Full());
  QVERIFY(!f.meter.StandardWindow().Full());
  QVERIFY(f.changes > 0);
}

QTEST_GUILESS_MAIN(TestStability)
#include "tst_stability.moc"
