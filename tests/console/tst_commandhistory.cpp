/*
 * Checks which commands CommandHistory hands back as Up and Down presses walk through it. Each
 * test builds its own history, fills it through Add and compares the recalled texts, with Recall
 * turning a string of key letters into calls. The expected lists fit a single position that is
 * read first and moved afterwards, wrapping at both ends.
 */
#include <QtTest>

#include "console/CommandHistory.h"

namespace {

// Any letter other than 'U' counts as Down.
QStringList Recall(CommandHistory& history, const QString& keys) {
  QStringList shown;
  for (QChar k : keys) shown << (k == u'U' ? history.RecallUp() : history.RecallDown());
  return shown;
}

}  // namespace

class TestCommandHistory : public QObject {
  Q_OBJECT

 private slots:
  void recall_data();
  void recall();
  void emptyHistoryRecallsNothing();
  void keepsTheTenNewest();
  void addStartsAgainAtTheNewest();
};

void TestCommandHistory::recall_data() {
  QTest::addColumn<QString>("keys");
  QTest::addColumn<QStringList>("shown");
  // Commands A, B, C entered in this order.
  QTest::newRow("up wraps to the newest") << "UUUUU" << QStringList{"C", "B", "A", "C", "B"};
  QTest::newRow("down wraps to the oldest") << "DDDD" << QStringList{"C", "A", "B", "C"};
  // Up shows C and moves on to B, Up shows B and moves on to A, and Down shows A before stepping
  // back.
  QTest::newRow("up up down") << "UUD" << QStringList{"C", "B", "A"};
  QTest::newRow("down up") << "DU" << QStringList{"C", "A"};
}

void TestCommandHistory::recall() {
  QFETCH(QString, keys);
  QFETCH(QStringList, shown);
  CommandHistory history;
  for (const char* c : {"A", "B", "C"}) history.Add(QString::fromLatin1(c));
  QCOMPARE(Recall(history, keys), shown);
}

void TestCommandHistory::emptyHistoryRecallsNothing() {
  CommandHistory history;
  QCOMPARE(history.RecallUp(), QString());
  QCOMPARE(history.RecallDown(), QString());
  QCOMPARE(history.Index(), 0);
}

void TestCommandHistory::keepsTheTenNewest() {
  CommandHistory history;
  for (int i = 1; i <= 11; ++i) history.Add(QStringLiteral("c%1").arg(i));
  QCOMPARE(history.Entries().size(), CommandHistory::kMaxEntries);
  QStringList expected;
  // With eleven commands added, c1 has dropped out: ten Ups show c11 down to c2, and the eleventh
  // wraps to c11.
  for (int i = 11; i >= 2; --i) expected << QStringLiteral("c%1").arg(i);
  expected << QStringLiteral("c11");
  QCOMPARE(Recall(history, QStringLiteral("UUUUUUUUUUU")), expected);
}

void TestCommandHistory::addStartsAgainAtTheNewest() {
  CommandHistory history;
  history.Add(QStringLiteral("A"));
  history.Add(QStringLiteral("A"));
  history.Add(QStringLiteral("B"));
  // These recalls move the position off the newest entry, so that the index of 0 below can only
  // come from Add.
  Recall(history, QStringLiteral("UU"));
  history.Add(QStringLiteral("C"));
  QCOMPARE(history.Index(), 0);
  // The same command entered twice is kept twice.
  QCOMPARE(Recall(history, QStringLiteral("UUUU")), (QStringList{"C", "B", "A", "A"}));
}

QTEST_GUILESS_MAIN(TestCommandHistory)
#include "tst_commandhistory.moc"
