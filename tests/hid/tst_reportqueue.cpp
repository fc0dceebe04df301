#include <QEventLoop>
#include <QTimer>
#include <QtTest>
#include <memory>
#include <stdexcept>
#include <thread>

#include "hid/ReportQueue.h"

namespace {

QByteArray Payload(int n) {
  return QByteArray::number(n);
}

// Reports pushed from a reader thread of its own, as the device layer does.
void PushFromReader(ReportQueue& queue, int first, int count) {
  std::thread reader([&] {
    for (int i = first; i < first + count; ++i)
      queue.PushFromThread(static_cast<quint8>(i), Payload(i));
  });
  reader.join();
}

// Counts the wake-ups the queue gets from the event loop.
class WakeUpCounter : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MetaCall) ++count;
    return false;
  }
  int count = 0;
};

// Delivers what is waiting, one event-loop turn after another.
void DeliverAll(ReportQueue& queue) {
  for (int turn = 0; turn < 1000 && queue.Pending() > 0; ++turn) QCoreApplication::processEvents();
}

}  // namespace

class TestReportQueue : public QObject {
  Q_OBJECT
 private slots:
  void nestedLoopHoldsBackNextReport();
  void bufferedReportsInOrder_data();
  void bufferedReportsInOrder();
  void floodIsDeliveredInBatches();
  void queueDestroyedInsideDelivery();
  void handlerThrows();
};

void TestReportQueue::nestedLoopHoldsBackNextReport() {
  QList<int> delivered;
  int ticks = 0;
  int deliveredWhenLoopEnded = -1;
  ReportQueue queue([&](quint8, const QByteArray& data) {
    delivered << data.toInt();
    if (delivered.size() != 1) return;
    // What a modal message box does: a nested event loop, here left after a few timer ticks.
    PushFromReader(queue, 2, 1);
    QEventLoop modal;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      if (++ticks == 3) modal.quit();
    });
    timer.start(0);
    modal.exec();
    deliveredWhenLoopEnded = delivered.size();
  });

  PushFromReader(queue, 1, 1);
  QTRY_COMPARE(delivered.size(), 2);
  QCOMPARE(ticks, 3);
  QCOMPARE(deliveredWhenLoopEnded, 1);
  QCOMPARE(delivered, QList<int>({1, 2}));
  QCOMPARE(queue.Pending(), 0);
}

void TestReportQueue::bufferedReportsInOrder_data() {
  QTest::addColumn<int>("pushed");
  QTest::addColumn<int>("firstDelivered");
  QTest::newRow("128 fill the buffer") << 128 << 0;
  QTest::newRow("130 drop the two oldest") << 130 << 2;
}

void TestReportQueue::bufferedReportsInOrder() {
  QFETCH(int, pushed);
  QFETCH(int, firstDelivered);
  QList<int> delivered;
  ReportQueue queue([&](quint8, const QByteArray& data) { delivered << data.toInt(); });
  // The GUI thread is busy: nothing is delivered until its event loop runs again.
  PushFromReader(queue, 0, pushed);
  QCOMPARE(queue.Pending(), qMin(pushed, 128));
  QVERIFY(delivered.isEmpty());

  DeliverAll(queue);
  QCOMPARE(delivered.size(), 128);
  for (int i = 0; i < delivered.size(); ++i) QCOMPARE(delivered[i], firstDelivered + i);
}

// A device that sends faster than its reports are handled: every report handled brings two more.
// Each turn of the event loop delivers one batch and leaves one wake-up behind it, so other events
// get their turn and neither the queue nor the event queue grows.
void TestReportQueue::floodIsDeliveredInBatches() {
  constexpr int kFlood = 20000;
  int delivered = 0;
  int pushed = 1;
  int mostPending = 0;
  std::unique_ptr<ReportQueue> queue;
  queue = std::make_unique<ReportQueue>([&](quint8, const QByteArray&) {
    ++delivered;
    for (int i = 0; i < 2 && pushed < kFlood; ++i, ++pushed) queue->PushFromThread(0, Payload(i));
    mostPending = qMax(mostPending, queue->Pending());
  });
  WakeUpCounter wakeUps;
  queue->installEventFilter(&wakeUps);
  queue->PushFromThread(0, Payload(0));
  bool otherEvent = false;
  QTimer::singleShot(0, [&] { otherEvent = true; });

  int turns = 0;
  while (queue->Pending() > 0 && turns < kFlood) {
    const int before = delivered;
    const int wakeUpsBefore = wakeUps.count;
    QCoreApplication::processEvents();
    ++turns;
    QVERIFY2(delivered - before <= ReportQueue::kBatch, qPrintable(QString::number(delivered)));
    QCOMPARE_LE(wakeUps.count - wakeUpsBefore, 1);
  }
  QVERIFY(otherEvent);
  QCOMPARE(pushed, kFlood);
  QCOMPARE_LE(mostPending, queue->Capacity());
  // Whatever the cap dropped, the rest arrived, a batch a turn.
  QCOMPARE_GE(delivered, kFlood / 2);
  QCOMPARE_LE(wakeUps.count, turns);
}

void TestReportQueue::queueDestroyedInsideDelivery() {
  // The device (and its queue) is removed while its handler runs; the rest is never delivered.
  int delivered = 0;
  std::unique_ptr<ReportQueue> queue;
  queue = std::make_unique<ReportQueue>([&](quint8, const QByteArray&) {
    ++delivered;
    queue.reset();
  });
  PushFromReader(*queue, 0, 3);
  QCoreApplication::processEvents();
  QCOMPARE(delivered, 1);
  QVERIFY(!queue);
}

void TestReportQueue::handlerThrows() {
  // An exception leaves the handler for the application's own handler; the queue must go on.
  QList<int> delivered;
  ReportQueue queue([&](quint8, const QByteArray& data) {
    delivered << data.toInt();
    if (delivered.size() == 1) throw std::runtime_error("handler failed");
  });
  PushFromReader(queue, 0, 3);
  QVERIFY_THROWS_EXCEPTION(std::runtime_error, queue.Push(3, Payload(3)));
  QCOMPARE(delivered, QList<int>({0}));
  DeliverAll(queue);
  QCOMPARE(delivered, QList<int>({0, 1, 2, 3}));
}

QTEST_GUILESS_MAIN(TestReportQueue)
#include "tst_reportqueue.moc"
