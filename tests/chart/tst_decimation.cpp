#include <QtTest>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <random>

#include "chart/LineDecimation.h"
#include "chart/PointStore.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Extent {
  double min = kInf, max = -kInf;
  void Add(double v) {
    min = std::min(min, v);
    max = std::max(max, v);
  }
  bool operator==(const Extent&) const = default;
};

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
  QTest::newRow("in order") << QList<double>{1, 2, 2, 3, kNaN, kNaN};
  QTest::newRow("late point first") << QList<double>{5, 1, 2, 3};
  QTest::newRow("passing midnight") << midnight;
  QTest::newRow("day restarts") << restarts;
  QTest::newRow("shuffled") << shuffled;
  QTest::newRow("ties and gaps") << ties;
}

// A batch gives the same points in the same order, with the same summaries, as adding one by one.
void TestDecimation::batchMatchesOneByOne() {
  QFETCH(QList<double>, xs);
  PointStore oneByOne, batch;
  batch.BeginBatch();
  for (int i = 0; i < xs.size(); ++i) {
    const double y = i % 11 == 5 ? kNaN : std::sin(i * 0.01) * 50 + i % 7;
    oneByOne.Add(xs[i], y);
    batch.Add(xs[i], y);
  }
  batch.EndBatch();
  QCOMPARE(batch.Count(), oneByOne.Count());
  for (int i = 0; i < batch.Count(); ++i) {
    QCOMPARE(std::bit_cast<quint64>(batch.X(i)), std::bit_cast<quint64>(oneByOne.X(i)));
    QCOMPARE(std::bit_cast<quint64>(batch.Y(i)), std::bit_cast<quint64>(oneByOne.Y(i)));
  }
  QCOMPARE(batch.MinX(), oneByOne.MinX());
  QCOMPARE(batch.MaxX(), oneByOne.MaxX());
  QCOMPARE(batch.MinY(), oneByOne.MinY());
  QCOMPARE(batch.MaxY(), oneByOne.MaxY());
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> index(0, batch.Count());
  for (int trial = 0; trial < 200; ++trial) {
    int a = index(rng), b = index(rng);
    if (a > b) std::swap(a, b);
    const PointStore::Span got = batch.YSpan(a, b), want = oneByOne.YSpan(a, b);
    QCOMPARE(got.any, want.any);
    QCOMPARE(got.min, want.min);
    QCOMPARE(got.max, want.max);
  }
  // After the batch, adding goes on as before.
  const int at = batch.Add(-1, 0);
  QVERIFY(at >= 0);
  QCOMPARE(batch.X(at), -1.0);
  QCOMPARE(at, oneByOne.Add(-1, 0));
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
