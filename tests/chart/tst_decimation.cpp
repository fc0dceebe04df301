#include <QThreadPool>
#include <QtTest>
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <span>
#include <vector>

#include "chart/LineDecimation.h"
#include "chart/PointStore.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kSecond = 1.0 / 86400;
constexpr double kToday = 46371;  // a day number of the chart's X

struct Extent {
  double min = kInf, max = -kInf;
  void Add(double v) {
    min = std::min(min, v);
    max = std::max(max, v);
  }
  bool operator==(const Extent&) const = default;
};

// The same points bit for bit, the same extremes and the same spans over random ranges.
void CompareStores(const PointStore& got, const PointStore& want, unsigned seed, int trials) {
  QCOMPARE(got.Count(), want.Count());
  for (int i = 0; i < got.Count(); ++i) {
    if (std::bit_cast<quint64>(got.X(i)) != std::bit_cast<quint64>(want.X(i)) ||
        std::bit_cast<quint64>(got.Y(i)) != std::bit_cast<quint64>(want.Y(i)))
      QFAIL(qPrintable(QStringLiteral("point %1 differs").arg(i)));
  }
  QCOMPARE(got.MinX(), want.MinX());
  QCOMPARE(got.MaxX(), want.MaxX());
  QCOMPARE(got.MinY(), want.MinY());
  QCOMPARE(got.MaxY(), want.MaxY());
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> index(0, got.Count());
  for (int trial = 0; trial < trials; ++trial) {
    int a = index(rng), b = index(rng);
    if (a > b) std::swap(a, b);
    const PointStore::Span span = got.YSpan(a, b), expected = want.YSpan(a, b);
    QCOMPARE(span.any, expected.any);
    QCOMPARE(span.min, expected.min);
    QCOMPARE(span.max, expected.max);
  }
}

}  // namespace

class TestDecimation : public QObject {
  Q_OBJECT

 private slots:
  void addOrder_data();
  void addOrder();
  void extremesSkipGaps_data();
  void extremesSkipGaps();
  void spanMatchesScan();
  void batchMatchesOneByOne_data();
  void batchMatchesOneByOne();
  void longBatchMatchesStableSort_data();
  void longBatchMatchesStableSort();
  void valuesComeBackExactly_data();
  void valuesComeBackExactly();
  void compactValuesTakeLessMemory();
  void pixelExtent_data();
  void pixelExtent();
  void gapsBreakTheLine();
};

void TestDecimation::addOrder_data() {
  QTest::addColumn<QList<double>>("xs");
  QTest::addColumn<QList<int>>("indices");  // returned by each Add
  QTest::addColumn<QList<int>>("order");    // final order, as positions in xs

  QTest::newRow("in time order") << QList<double>{1, 2, 3} << QList<int>{0, 1, 2}
                                 << QList<int>{0, 1, 2};
  QTest::newRow("equal X goes after")
      << QList<double>{1, 2, 2, 2} << QList<int>{0, 1, 2, 3} << QList<int>{0, 1, 2, 3};
  QTest::newRow("earlier X goes after its equals")
      << QList<double>{1, 3, 2, 2, 1} << QList<int>{0, 1, 1, 2, 1} << QList<int>{0, 4, 2, 3, 1};
  QTest::newRow("before the first") << QList<double>{5, 4} << QList<int>{0, 0} << QList<int>{1, 0};
  QTest::newRow("NaN X sorts last")
      << QList<double>{kNaN, 1, kInf, kNaN} << QList<int>{0, 0, 1, 3} << QList<int>{1, 2, 0, 3};
}

void TestDecimation::addOrder() {
  QFETCH(QList<double>, xs);
  QFETCH(QList<int>, indices);
  QFETCH(QList<int>, order);
  PointStore store;
  for (int i = 0; i < xs.size(); ++i) QCOMPARE(store.Add(xs[i], i), indices[i]);
  QCOMPARE(store.Count(), int(xs.size()));
  for (int i = 0; i < order.size(); ++i) QCOMPARE(store.Y(i), double(order[i]));
}

void TestDecimation::extremesSkipGaps_data() {
  QTest::addColumn<QList<double>>("xs");
  QTest::addColumn<QList<double>>("ys");
  QTest::addColumn<QList<double>>("expected");  // min X, max X, min Y, max Y

  QTest::newRow("empty") << QList<double>{} << QList<double>{} << QList<double>{0, 0, 0, 0};
  QTest::newRow("only gaps") << QList<double>{1, 2} << QList<double>{kNaN, kInf}
                             << QList<double>{1, 2, 0, 0};
  QTest::newRow("mixed") << QList<double>{-kInf, 1, 2, 3, kNaN}
                         << QList<double>{7, kNaN, 5, -kInf, 9} << QList<double>{1, 3, 5, 9};
  QTest::newRow("negative") << QList<double>{10, 11} << QList<double>{-3, -1}
                            << QList<double>{10, 11, -3, -1};
}

void TestDecimation::extremesSkipGaps() {
  QFETCH(QList<double>, xs);
  QFETCH(QList<double>, ys);
  QFETCH(QList<double>, expected);
  PointStore store;
  for (int i = 0; i < xs.size(); ++i) store.Add(xs[i], ys[i]);
  QCOMPARE(store.MinX(), expected[0]);
  QCOMPARE(store.MaxX(), expected[1]);
  QCOMPARE(store.MinY(), expected[2]);
  QCOMPARE(store.MaxY(), expected[3]);
  store.Clear();
  QCOMPARE(store.Count(), 0);
  QVERIFY(!store.HasFiniteX() && !store.HasFiniteY());
}

// The block summaries must stay right through appends, inserts out of order and gaps.
void TestDecimation::spanMatchesScan() {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> value(-100, 100);
  PointStore store;
  for (int i = 0; i < 70000; ++i) {
    const double y = (i % 97 == 0) ? kNaN : value(rng);
    // Every thousandth point arrives late and goes into the middle.
    store.Add(i % 1000 == 999 ? i / 2.0 : double(i), y);
  }
  std::uniform_int_distribution<int> index(0, store.Count());
  for (int trial = 0; trial < 300; ++trial) {
    int a = index(rng), b = index(rng);
    if (a > b) std::swap(a, b);
    Extent scan;
    for (int i = a; i < b; ++i)
      if (std::isfinite(store.Y(i))) scan.Add(store.Y(i));
    const PointStore::Span span = store.YSpan(a, b);
    QCOMPARE(span.any, scan.min <= scan.max);
    if (span.any) {
      QCOMPARE(span.min, scan.min);
      QCOMPARE(span.max, scan.max);
    }
  }
}

void TestDecimation::batchMatchesOneByOne_data() {
  QTest::addColumn<QList<double>>("xs");
  QTest::addColumn<bool>("decimals");  // Y with two decimals, as a device gives them
  const double day = 1, second = 1.0 / 86400;
  QList<double> midnight, restarts, shuffled, ties;
  // A previous-version record begun at 10:00 that passes midnight three times: each day's times
  // of day start again from 0.
  for (int i = 0; i < 15000; ++i) midnight.append(std::fmod(10.0 / 24 + i * 20 * second, day));
  // A current-format record whose day number restarts at 1 after 5,000 lines.
  for (int i = 0; i < 12000; ++i) restarts.append((i % 5000) * 2 * second);
  std::mt19937 rng(3);
  for (int i = 0; i < 5000; ++i) shuffled.append(i);
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  // Equal times (the three values of a line) and gaps among late points.
  for (int i = 0; i < 9000; ++i) ties.append(i % 3 == 0 ? kNaN : double((i / 3) % 500));
  ties.insert(100, kInf);
  ties.insert(5000, -kInf);
  QTest::newRow("in order") << QList<double>{1, 2, 2, 3, kNaN, kNaN} << false;
  QTest::newRow("late point first") << QList<double>{5, 1, 2, 3} << false;
  QTest::newRow("passing midnight") << midnight << false;
  QTest::newRow("passing midnight, two decimals") << midnight << true;
  QTest::newRow("day restarts") << restarts << false;
  QTest::newRow("shuffled") << shuffled << false;
  QTest::newRow("shuffled, two decimals") << shuffled << true;
  QTest::newRow("ties and gaps") << ties << false;
}

// A batch gives the same points in the same order, with the same summaries, as adding one by one;
// so do points appended many at a time, in a batch and outside one, and runs of points filled in
// stores of their own in a batch and appended whole (their blocks moved over where the store ends
// on a chunk, else point by point), and points written into room kept aside among appended ones.
void TestDecimation::batchMatchesOneByOne() {
  QFETCH(QList<double>, xs);
  QFETCH(bool, decimals);
  struct P {
    double x, y;
  };
  std::vector<P> points;
  for (int i = 0; i < xs.size(); ++i) {
    double y = i % 11 == 5 ? kNaN : std::sin(i * 0.01) * 50 + i % 7;
    if (decimals) y = std::round(y * 100) / 100;
    points.push_back({xs[i], y});
  }
  PointStore oneByOne;
  for (const P& p : points) oneByOne.Add(p.x, p.y);
  for (const int way : {0, 1, 2, 3, 4}) {
    PointStore batch;
    if (way != 2) batch.BeginBatch();
    if (way == 0) {
      for (const P& p : points) batch.Add(p.x, p.y);
    } else if (way == 4) {
      // The first points appended, the rest written into room kept aside in pieces, the last
      // few appended behind them.
      const size_t head = std::min<size_t>(100, points.size());
      const size_t tail = points.size() > 200 ? 50 : 0;
      batch.Append(std::span<const P>(points).first(head));
      for (size_t i = head; i < points.size() - tail; i += 97) {
        const size_t n = std::min<size_t>(97, points.size() - tail - i);
        PointStore::Point* const room = batch.KeepAsideRoom(n);
        QVERIFY(room);
        for (size_t j = 0; j < n; ++j) room[j] = {points[i + j].x, points[i + j].y};
      }
      batch.Append(std::span<const P>(points).last(tail));
    } else if (way == 3) {
      // Whole chunks, two at once, a run that leaves the store off a chunk's end, whole again.
      const int runSizes[] = {PointStore::kChunkPoints, 2 * PointStore::kChunkPoints, 1000,
                              PointStore::kChunkPoints};
      batch.Reserve(int(points.size()));
      for (size_t i = 0, r = 0; i < points.size(); ++r) {
        const size_t n = std::min<size_t>(size_t(runSizes[r % 4]), points.size() - i);
        PointStore run;
        run.BeginBatch();
        run.Append(std::span<const P>(points).subspan(i, n));
        batch.AppendStore(std::move(run));
        QCOMPARE(run.Count(), 0);
        i += n;
      }
    } else {
      for (size_t i = 0; i < points.size(); i += 97)
        batch.Append(
            std::span<const P>(points).subspan(i, std::min<size_t>(97, points.size() - i)));
    }
    if (way != 2) batch.EndBatch();
    CompareStores(batch, oneByOne, 5, 200);
    if (QTest::currentTestFailed()) return;
    // After the batch, adding goes on as before.
    PointStore again;
    for (const P& p : points) again.Add(p.x, p.y);
    const int at = batch.Add(-1, 0);
    QVERIFY(at >= 0);
    QCOMPARE(batch.X(at), -1.0);
    QCOMPARE(at, again.Add(-1, 0));
  }
}

void TestDecimation::longBatchMatchesStableSort_data() {
  QTest::addColumn<QList<double>>("xs");
  QTest::addColumn<QList<double>>("ys");
  const double second = 1.0 / 86400;
  auto decimals = [](int n) {
    QList<double> ys;
    for (int i = 0; i < n; ++i) ys.append(std::round((25 + 10 * std::sin(i * 0.001)) * 100) / 100);
    return ys;
  };
  // A week begun at 10:00, a line every 6 s: the times of day start again seven times.
  QList<double> week;
  for (int i = 0; i < 7 * 14400; ++i) week.append(std::fmod(10.0 / 24 + i * 6 * second, 1.0));
  QTest::newRow("a week passing midnight") << week << decimals(int(week.size()));
  // A day from 00:00, then half a day again from noon: the late points go among the later half
  // of those stored, from the middle of a block on.
  QList<double> noon;
  for (int i = 0; i < 43200; ++i) noon.append(i * 2 * second);
  for (int i = 0; i < 43200; ++i) noon.append(0.5 + 7 * second + i * second);
  QTest::newRow("late points from noon") << noon << decimals(int(noon.size()));
  // Day numbers that restart every 4,000 lines: more runs than one merge takes.
  QList<double> restarts;
  for (int i = 0; i < 100000; ++i) restarts.append((i % 4000) * 2 * second);
  QTest::newRow("many restarts") << restarts << decimals(int(restarts.size()));
  // Gaps, infinities, both zeros and values that are no short decimal among the late points.
  QList<double> odd = week, oddYs = decimals(int(week.size()));
  for (int i = 0; i < odd.size(); i += 997) {
    const double xs[] = {kNaN, kInf, -kInf, -0.0, 0.0};
    odd[i] = xs[(i / 997) % 5];
  }
  for (int i = 20000; i < 30000; ++i) oddYs[i] = std::sin(i) * 1e6;
  for (int i = 50000; i < oddYs.size(); i += 13) oddYs[i] = i % 2 ? kNaN : -0.0;
  QTest::newRow("gaps, infinities and wide values") << odd << oddYs;
}

// A batch long enough to be put in place in parts on several threads gives the points of a
// stable sort, the same on one thread, with or without room taken for them ahead, and the same
// when a reader writes them into that room itself.
void TestDecimation::longBatchMatchesStableSort() {
  QFETCH(QList<double>, xs);
  QFETCH(QList<double>, ys);
  struct P {
    double x, y;
  };
  std::vector<P> points;
  for (int i = 0; i < xs.size(); ++i) points.push_back({xs[i], ys[i]});
  std::vector<P> sorted = points;
  std::stable_sort(sorted.begin(), sorted.end(), [](const P& a, const P& b) {
    return !std::isnan(a.x) && (std::isnan(b.x) || a.x < b.x);
  });
  PointStore want;
  for (const P& p : sorted) want.Add(p.x, p.y);
  QThreadPool& pool = *QThreadPool::globalInstance();
  const int threads = pool.maxThreadCount();
  // Appended on many threads and on one, and written into room taken and touched ahead.
  for (const int way : {0, 1, 2}) {
    const bool oneThread = way == 1;
    pool.setMaxThreadCount(oneThread ? 1 : std::max(threads, 4));
    PointStore batch;
    batch.BeginBatch();
    if (!oneThread) batch.ExpectPoints(qsizetype(points.size()));
    if (way == 2) batch.TouchLateRoom();
    for (size_t i = 0; i < points.size(); i += 2000) {
      const size_t n = std::min<size_t>(2000, points.size() - i);
      if (way != 2) {
        batch.Append(std::span<const P>(points).subspan(i, n));
        continue;
      }
      PointStore::Point* const room = batch.KeepAsideRoom(n);
      QVERIFY(room);
      for (size_t j = 0; j < n; ++j) room[j] = {points[i + j].x, points[i + j].y};
    }
    batch.EndBatch();
    pool.setMaxThreadCount(threads);
    CompareStores(batch, want, 11, 300);
    if (QTest::currentTestFailed()) return;
  }
}

void TestDecimation::valuesComeBackExactly_data() {
  QTest::addColumn<QList<double>>("xs");
  QTest::addColumn<QList<double>>("ys");
  auto record = [](int n, auto y, double start = kToday, double step = 2 * kSecond) {
    QList<double> xs, ys;
    for (int i = 0; i < n; ++i) {
      xs.append(start + i * step);
      ys.append(y(i));
    }
    return std::pair(xs, ys);
  };
  auto row = [](const char* name, const std::pair<QList<double>, QList<double>>& points) {
    QTest::newRow(name) << points.first << points.second;
  };
  row("two decimals", record(300, [](int i) { return std::round(2500 + 40 * std::sin(i)) / 100; }));
  row("whole numbers, then more digits in a block", record(200, [](int i) {
        return i < 70 ? 20.0 + i % 3 : i < 100 ? 20.5 : i < 130 ? 20.37 : 20.375 + i % 2;
      }));
  row("a value that is not k / 10^d", record(200, [](int i) { return i == 90 ? 0.1 + 0.2 : 0.3; }));
  row("a step too wide for 16 bits",
      record(200, [](int i) { return i % 64 == 40 ? 400.0 : 0.01; }));
  row("-0.0, gaps and infinities", record(200, [](int i) {
        const double odd[] = {-0.0, kNaN, kInf, -kInf, 0.0, -kNaN};
        return i % 37 == 3 ? odd[i % 6] : 12.5;
      }));
  row("beyond 32 bits of k", record(130, [](int i) {
        return i % 3 == 0 ? 3e9 + i : i % 3 == 1 ? 1e300 : 5e-324;
      }));
  row("a block that turns wide at its end",
      record(128, [](int i) { return i == 63 ? kNaN : i * 0.25; }));
  // Days counted in doubles: 2^15 days is the border of two binades.
  row("X into the next binade", record(
                                    200, [](int) { return 1.0; }, 32768 - 100 * kSecond));
  row("a 45-minute jump", [&] {
    auto points = record(200, [](int i) { return i * 0.5; });
    for (int i = 100; i < 200; ++i) points.first[i] += 46 * 60 * kSecond;
    return points;
  }());
  row("X around zero", record(
                           8, [](int i) { return i; }, -3 * 0.5, 0.5));
  row("-0.0 X", std::pair(QList<double>{-1, -0.0, 0.0, 5e-324, 1}, QList<double>{1, 2, 3, 4, 5}));
  row("NaN X last", std::pair(QList<double>{1, 2, kNaN, kNaN}, QList<double>{1, 2, 3, 4}));
}

// Whatever the values, the store gives back the very doubles it was given, and its spans and
// extremes are those of a plain scan; so does it with the points appended many at a time, kept
// as compactly as one by one.
void TestDecimation::valuesComeBackExactly() {
  QFETCH(QList<double>, xs);
  QFETCH(QList<double>, ys);
  Extent x, y;
  struct P {
    double x, y;
  };
  std::vector<P> points;
  for (int i = 0; i < xs.size(); ++i) {
    points.push_back({xs[i], ys[i]});
    if (std::isfinite(xs[i])) x.Add(xs[i]);
    if (std::isfinite(ys[i])) y.Add(ys[i]);
  }
  std::size_t oneByOneBytes = 0;
  for (const bool bulk : {false, true}) {
    PointStore store;
    if (!bulk) {
      for (int i = 0; i < xs.size(); ++i) QCOMPARE(store.Add(xs[i], ys[i]), i);
      oneByOneBytes = store.MemoryBytes();
    } else {
      for (std::size_t i = 0; i < points.size(); i += 29)
        store.Append(
            std::span<const P>(points).subspan(i, std::min<std::size_t>(29, points.size() - i)));
      QCOMPARE(store.Count(), int(xs.size()));
      QCOMPARE(store.MemoryBytes(), oneByOneBytes);
    }
    for (int i = 0; i < xs.size(); ++i) {
      QCOMPARE(std::bit_cast<quint64>(store.X(i)), std::bit_cast<quint64>(xs[i]));
      QCOMPARE(std::bit_cast<quint64>(store.Y(i)), std::bit_cast<quint64>(ys[i]));
    }
    QCOMPARE(store.HasFiniteX(), x.min <= x.max);
    QCOMPARE(store.HasFiniteY(), y.min <= y.max);
    if (x.min <= x.max) QCOMPARE((Extent{store.MinX(), store.MaxX()}), x);
    if (y.min <= y.max) QCOMPARE((Extent{store.MinY(), store.MaxY()}), y);
    for (int a = 0; a <= store.Count(); a += 3) {
      Extent scan;
      for (int b = a; b <= store.Count(); ++b) {
        const PointStore::Span span = store.YSpan(a, b);
        QCOMPARE(span.any, scan.min <= scan.max);
        if (span.any) QCOMPARE((Extent{span.min, span.max}), scan);
        if (b < store.Count() && std::isfinite(ys[b])) scan.Add(ys[b]);
      }
    }
    // The searches decode the same X: the first point not before each X is its first equal.
    for (int i = 0; i < xs.size(); ++i) {
      if (std::isnan(xs[i])) continue;
      int first = i;
      while (first > 0 && xs[first - 1] == xs[i]) --first;
      QCOMPARE(store.LowerBound(xs[i]), first);
    }
  }
}

// A recording's values (times two seconds apart, readings with two decimals) take less than
// half of what the same number of arbitrary doubles takes.
void TestDecimation::compactValuesTakeLessMemory() {
  PointStore readings, arbitrary;
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> noise(-1, 1);
  for (int i = 0; i < 100000; ++i) {
    const double x = 46371 + i * 2.0 / 86400;
    readings.Add(x, std::round(2500 + 300 * noise(rng)) / 100);
    arbitrary.Add(46371 + i, noise(rng));
  }
  QVERIFY2(readings.MemoryBytes() * 2 < arbitrary.MemoryBytes(),
           qPrintable(QStringLiteral("%1 against %2 bytes")
                          .arg(readings.MemoryBytes())
                          .arg(arbitrary.MemoryBytes())));
}

void TestDecimation::pixelExtent_data() {
  QTest::addColumn<int>("points");
  QTest::addColumn<double>("visibleFraction");  // of the record, ending at its last point
  QTest::addColumn<int>("gapEvery");            // 0: no gaps

  QTest::newRow("fewer points than columns") << 300 << 1.0 << 0;
  QTest::newRow("about one per column") << 900 << 1.0 << 0;
  QTest::newRow("a few per column") << 3000 << 1.0 << 0;
  QTest::newRow("many per column") << 200000 << 1.0 << 0;
  QTest::newRow("many, with gaps") << 200000 << 1.0 << 101;
  QTest::newRow("window inside the record") << 200000 << 0.01 << 0;
  QTest::newRow("window with gaps") << 200000 << 0.05 << 7;
}

// Every pixel column must reach exactly as high and as low as the full data does there.
void TestDecimation::pixelExtent() {
  QFETCH(int, points);
  QFETCH(double, visibleFraction);
  QFETCH(int, gapEvery);
  const double start = 45000, step = 2.0 / 86400;
  std::mt19937 rng(points);
  std::normal_distribution<double> noise(0, 0.3);
  PointStore store;
  double y = 20;
  for (int i = 0; i < points; ++i) {
    y += noise(rng);
    store.Add(start + i * step, gapEvery && i % gapEvery == 3 ? kNaN : y);
  }
  const double left = 40, right = 940;
  const double keyHi = start + (points - 1) * step;
  const double keyLo = keyHi - (points - 1) * step * visibleFraction;
  const AxisMapping keyMap{keyLo, left, (right - left) / (keyHi - keyLo)};
  const AxisMapping valueMap{store.MinY(), 500, -480 / (store.MaxY() - store.MinY())};

  std::map<int, Extent> full, drawn;
  for (int i = 0; i < store.Count(); ++i) {
    const double px = keyMap.Pixel(store.X(i));
    if (px < left || px > right || !std::isfinite(store.Y(i))) continue;
    full[int(std::floor(px))].Add(valueMap.Pixel(store.Y(i)));
  }
  const DecimatedLine line = DecimateLine(store, keyMap, valueMap, left, right);
  qsizetype vertices = 0;
  for (const QPolygonF& polyline : line.polylines) {
    vertices += polyline.size();
    for (const QPointF& p : polyline)
      if (p.x() >= left && p.x() <= right) drawn[int(std::floor(p.x()))].Add(p.y());
  }
  for (const DecimatedLine::Bar& bar : line.bars) {
    vertices += 2;
    drawn[int(std::floor(bar.x))].Add(bar.min);
    drawn[int(std::floor(bar.x))].Add(bar.max);
  }
  QCOMPARE(drawn.size(), full.size());
  for (const auto& [column, extent] : full) {
    QVERIFY2(drawn.count(column), qPrintable(QString::number(column)));
    QCOMPARE(drawn[column].min, extent.min);
    QCOMPARE(drawn[column].max, extent.max);
  }
  QVERIFY(vertices <= 4 * (right - left + 3));
}

void TestDecimation::gapsBreakTheLine() {
  PointStore store;
  const QList<double> ys{1, 2, kNaN, 3, 4, kInf, 5, kNaN};
  for (int i = 0; i < ys.size(); ++i) store.Add(i, ys[i]);
  const auto lines =
      DecimateLine(store, AxisMapping{0, 0, 100}, AxisMapping{0, 0, 1}, 0, 700).polylines;
  QCOMPARE(lines.size(), size_t(3));
  QCOMPARE(lines[0], QPolygonF({QPointF(0, 1), QPointF(100, 2)}));
  QCOMPARE(lines[1], QPolygonF({QPointF(300, 3), QPointF(400, 4)}));
  QCOMPARE(lines[2], QPolygonF({QPointF(600, 5)}));  // an isolated point
}

QTEST_GUILESS_MAIN(TestDecimation)
#include "tst_decimation.moc"
