#include <QApplication>
#include <QClipboard>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

#include "files/LineStore.h"
#include "record/ValuesModel.h"
#include "chart/ValuesView.h"

class TestValues : public QObject {
  Q_OBJECT
 private slots:
  void storeEdits_data();
  void storeEdits();
  void storeSelfReference();
  void modelSignals();
  void longLineShownCut_data();
  void longLineShownCut();
  void viewSetup();
  void followsLastLineAtBottom();
  void hiddenViewCatchesUpWhenShown();
  void copySelectedLines();
  void selectAllAndCopy();
  void paintsTheLinesAfterChanges_data();
  void paintsTheLinesAfterChanges();
  void keysAndDragSelect();
};

namespace {

QStringList Lines(const LineStore& store) {
  QStringList out;
  for (qsizetype i = 0; i < store.Count(); ++i) out << store.Line(i);
  return out;
}

}  // namespace

void TestValues::storeEdits_data() {
  QTest::addColumn<QStringList>("ops");  // "+text" append, "=text" replace last, "&text" extend
  QTest::addColumn<QStringList>("lines");
  QTest::newRow("append") << QStringList{"+a", "+", "+Tвнутр °C"}
                          << QStringList{"a", "", "Tвнутр °C"};
  QTest::newRow("replace last") << QStringList{"+a", "+b", "=longer line", "=x"}
                                << QStringList{"a", "x"};
  QTest::newRow("extend last") << QStringList{"+1;00:00:01; 1.00", "&; 2.00", "&; 3.00"}
                               << QStringList{"1;00:00:01; 1.00; 2.00; 3.00"};
  QTest::newRow("edits of an empty store do nothing") << QStringList{"=a", "&b"} << QStringList{};
  QTest::newRow("empty last line replaced")
      << QStringList{"+a", "+", "=b", "+c"} << QStringList{"a", "b", "c"};
}

void TestValues::storeEdits() {
  QFETCH(QStringList, ops);
  QFETCH(QStringList, lines);
  LineStore store;
  for (const QString& op : ops) {
    const QString text = op.mid(1);
    if (op[0] == '+') store.Append(text);
    if (op[0] == '=') store.ReplaceLast(text);
    if (op[0] == '&') store.AppendToLast(text);
  }
  QCOMPARE(Lines(store), lines);
  QCOMPARE(store.LastLine(), lines.isEmpty() ? QString() : lines.last());
  store.Clear();
  QCOMPARE(store.Count(), 0);
  QCOMPARE(store.ByteSize(), 0);
}

// The main window builds a line's new text from the line itself.
void TestValues::storeSelfReference() {
  LineStore store;
  store.Append(u"first");
  store.Append(u"1;00:00:01; 1.00");
  store.ReplaceLastUtf8(store.LineUtf8(1).first(4));
  store.AppendToLastUtf8(store.LineUtf8(0));
  store.AppendToLastUtf8(store.LineUtf8(1));
  QCOMPARE(Lines(store), (QStringList{"first", "1;00first1;00first"}));
}

void TestValues::modelSignals() {
  ValuesModel model;
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

  model.ReplaceLastLine("x");
  model.AppendToLastLine("x");
  QCOMPARE(changed.count(), 0);

  model.AppendLine(">15/03/2024 10:00:00");
  model.AppendLine("1;00:00:00; 25.31");
  QCOMPARE(inserted.count(), 2);
  QCOMPARE(inserted.last().at(1).toInt(), 1);
  model.AppendToLastLine("; 24.90");
  QCOMPARE(changed.count(), 1);
  QCOMPARE(changed.last().at(0).value<QModelIndex>().row(), 1);
  QCOMPARE(model.data(model.index(1)).toString(), QString("1;00:00:00; 25.31; 24.90"));
  QCOMPARE(model.rowCount(), 2);
  QVERIFY(!(model.flags(model.index(0)) & Qt::ItemIsEditable));

  LineStore loaded;
  for (int i = 0; i < 1000; ++i) loaded.Append(QString::number(i));
  model.SetLines(std::move(loaded));
  QCOMPARE(reset.count(), 1);
  QCOMPARE(model.rowCount(), 1000);
  QCOMPARE(model.LastLine(), QString("999"));
  model.Clear();
  QCOMPARE(model.rowCount(), 0);
  QCOMPARE(reset.count(), 2);
}

void TestValues::longLineShownCut_data() {
  QTest::addColumn<QString>("line");
  QTest::addColumn<bool>("cut");
  const qsizetype max = ValuesModel::kMaxShownChars;
  QTest::newRow("at the limit") << QString(max, u'7') << false;
  QTest::newRow("just over") << QString(max + 1, u'7') << true;
  QTest::newRow("Cyrillic, within the limit in characters") << QString(max, u'Ж') << false;
  QTest::newRow("Cyrillic, over") << QString(max * 3, u'Ж') << true;
  QTest::newRow("a million semicolons") << QString(1'000'000, u';') << true;
}

void TestValues::longLineShownCut() {
  QFETCH(QString, line);
  QFETCH(bool, cut);
  ValuesModel model;
  model.AppendLine(line);
  const QString shown = model.data(model.index(0)).toString();
  if (cut) {
    QCOMPARE(shown.size(), ValuesModel::kMaxShownChars + 1);
    QCOMPARE(shown.back(), QChar(0x2026));
    QVERIFY(line.startsWith(shown.chopped(1)));
  } else {
    QCOMPARE(shown, line);
  }
  QCOMPARE(model.JoinedLines({{0, 0}}), line);  // copying gives the whole line
}

void TestValues::viewSetup() {
  ValuesView view;
  QCOMPARE(view.objectName(), QString("Memo"));
  QCOMPARE(view.editTriggers(), QAbstractItemView::NoEditTriggers);
  QCOMPARE(view.selectionMode(), QAbstractItemView::ExtendedSelection);
  QCOMPARE(view.selectionBehavior(), QAbstractItemView::SelectRows);
  QCOMPARE(view.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

namespace {

// The view on screen over a model of `lines` numbered lines; false when it never got exposed.
bool ShowWithLines(ValuesView& view, ValuesModel& model, int lines) {
  view.setModel(&model);
  view.resize(300, 200);
  view.show();
  if (!QTest::qWaitForWindowExposed(&view)) return false;
  for (int i = 0; i < lines; ++i) model.AppendLine(QString::number(i));
  return true;
}

}  // namespace

void TestValues::followsLastLineAtBottom() {
  ValuesModel model;
  ValuesView view;
  QVERIFY(ShowWithLines(view, model, 200));
  QScrollBar* bar = view.verticalScrollBar();
  QVERIFY(bar->maximum() > 0);
  QCOMPARE(bar->value(), bar->maximum());

  // Scrolled up: new lines leave the view where the user put it.
  bar->setValue(10);
  model.AppendLine("new");
  QCOMPARE(bar->value(), 10);
  QVERIFY(bar->value() < bar->maximum());

  // Back at the bottom: following resumes.
  view.scrollToBottom();
  model.AppendLine("newer");
  QCOMPARE(bar->value(), bar->maximum());
  model.ReplaceLastLine("replaced");
  QCOMPARE(bar->value(), bar->maximum());
}

void TestValues::hiddenViewCatchesUpWhenShown() {
  ValuesModel model;
  ValuesView view;
  QVERIFY(ShowWithLines(view, model, 200));
  QScrollBar* bar = view.verticalScrollBar();

  // Hidden at the bottom (another page chosen): shown again, it is at the newest line.
  view.hide();
  for (int i = 0; i < 500; ++i) model.AppendLine(QStringLiteral("hidden"));
  view.show();
  QVERIFY(QTest::qWaitForWindowExposed(&view));
  QCOMPARE(bar->value(), bar->maximum());

  // Hidden while scrolled up: it stays where the user left it.
  bar->setValue(10);
  view.hide();
  model.AppendLine(QStringLiteral("later"));
  view.show();
  QVERIFY(QTest::qWaitForWindowExposed(&view));
  QCOMPARE(bar->value(), 10);
}

void TestValues::copySelectedLines() {
  ValuesModel model;
  for (int i = 0; i < 10; ++i) model.AppendLine(QStringLiteral("line %1").arg(i));
  ValuesView view;
  view.setModel(&model);
  view.show();
  QVERIFY(QTest::qWaitForWindowExposed(&view));
  QApplication::clipboard()->clear();

  // Picked out of order with Ctrl held: copied in text order.
  view.selectionModel()->select(model.index(7), QItemSelectionModel::Select);
  view.selectionModel()->select(model.index(2), QItemSelectionModel::Select);
  view.selectionModel()->select(model.index(3), QItemSelectionModel::Select);
  view.setFocus();
  QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
  QCOMPARE(QApplication::clipboard()->text(), QString("line 2\nline 3\nline 7"));

  // Keyboard selection: Shift+Down from the current line.
  view.clearSelection();
  view.setCurrentIndex(model.index(4));
  QTest::keyClick(&view, Qt::Key_Down, Qt::ShiftModifier);
  view.CopyAction()->trigger();  // the context menu's entry
  QCOMPARE(QApplication::clipboard()->text(), QString("line 4\nline 5"));

  // Mouse: a click and a Shift+click select the lines between.
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(model.index(1)).center());
  QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ShiftModifier,
                    view.visualRect(model.index(3)).center());
  QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
  QCOMPARE(QApplication::clipboard()->text(), QString("line 1\nline 2\nline 3"));
  QTest::keyClick(&view, Qt::Key_Down, Qt::ShiftModifier);
  QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
  QCOMPARE(QApplication::clipboard()->text(), QString("line 1\nline 2\nline 3\nline 4"));

  // Nothing selected: the clipboard keeps what it had.
  view.clearSelection();
  QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
  QCOMPARE(QApplication::clipboard()->text(), QString("line 1\nline 2\nline 3\nline 4"));
}

void TestValues::selectAllAndCopy() {
  ValuesModel model;
  LineStore lines;
  for (int i = 0; i < 100'000; ++i) lines.Append(QString::number(i));
  model.SetLines(std::move(lines));
  ValuesView view;
  view.setModel(&model);
  view.show();
  QVERIFY(QTest::qWaitForWindowExposed(&view));
  view.setFocus();
  QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
  QCOMPARE(view.selectionModel()->selection().size(), 1);
  QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
  const QString text = QApplication::clipboard()->text();
  QVERIFY(text.startsWith("0\n1\n2\n"));
  QVERIFY(text.endsWith("\n99998\n99999"));
  QCOMPARE(text.count('\n'), 99'999);
  QVERIFY(view.SelectAllAction()->shortcut() == QKeySequence::SelectAll);
}

void TestValues::paintsTheLinesAfterChanges_data() {
  QTest::addColumn<int>("scrolledTo");  // -1: at the bottom, following
  QTest::newRow("following") << -1;
  QTest::newRow("scrolled up") << 3;
}

// The view keeps the shaped text of the lines on screen and moves the picture when it follows:
// after appends, a replaced and an extended last line and a selection it must show exactly what
// a view given the final text at once shows.
void TestValues::paintsTheLinesAfterChanges() {
  QFETCH(int, scrolledTo);
  ValuesModel model;
  ValuesView view;
  QVERIFY(ShowWithLines(view, model, 30));
  if (scrolledTo >= 0) view.verticalScrollBar()->setValue(scrolledTo);
  QCoreApplication::processEvents();
  for (int i = 0; i < 3; ++i) {
    model.AppendLine(QStringLiteral("appended %1").arg(i));
    QCoreApplication::processEvents();
  }
  model.ReplaceLastLine(QStringLiteral("replaced"));
  QCoreApplication::processEvents();
  model.AppendToLastLine(QStringLiteral("; 24,10"));
  model.ReplaceLastLine(QStringLiteral("a line much longer than the view is wide ") +
                        QString(200, u'x'));
  view.selectionModel()->select(QItemSelection(model.index(5), model.index(7)),
                                QItemSelectionModel::Select);
  view.selectionModel()->select(model.index(31), QItemSelectionModel::Select);
  QCoreApplication::processEvents();
  const int top = view.TopRow();
  QCOMPARE(top, scrolledTo >= 0 ? scrolledTo
                                : model.rowCount() - view.viewport()->height() / view.RowHeight());
  // What is on screen: the moved picture and the rows painted into it.
  auto shown = [&] { return view.screen()->grabWindow(view.winId()).toImage(); };
  const QImage changed = shown();

  ValuesModel fresh;
  LineStore lines = model.Lines();
  fresh.SetLines(std::move(lines));
  view.setModel(&fresh);
  view.verticalScrollBar()->setValue(top);
  view.selectionModel()->select(QItemSelection(fresh.index(5), fresh.index(7)),
                                QItemSelectionModel::Select);
  view.selectionModel()->select(fresh.index(31), QItemSelectionModel::Select);
  QCoreApplication::processEvents();
  QCOMPARE(shown(), changed);
}

void TestValues::keysAndDragSelect() {
  ValuesModel model;
  ValuesView view;
  QVERIFY(ShowWithLines(view, model, 100));
  view.setFocus();
  QApplication::clipboard()->clear();
  auto copied = [&] {
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    return QApplication::clipboard()->text();
  };

  // Ctrl+Home to the first line, then Shift+Page Down over a page of whole lines.
  QTest::keyClick(&view, Qt::Key_Home, Qt::ControlModifier);
  QCOMPARE(view.currentIndex().row(), 0);
  QCOMPARE(view.TopRow(), 0);
  QTest::keyClick(&view, Qt::Key_PageDown, Qt::ShiftModifier);
  const int page = view.viewport()->height() / view.RowHeight();
  QCOMPARE(view.currentIndex().row(), page);
  QCOMPARE(copied().count(u'\n'), page);
  // Ctrl+End to the last line, back in sight; Shift+Up takes the one before it too.
  QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier);
  QCOMPARE(view.currentIndex().row(), 99);
  QCOMPARE(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
  QTest::keyClick(&view, Qt::Key_Up, Qt::ShiftModifier);
  QCOMPARE(copied(), QString("98\n99"));

  // A drag from one line to another selects those between.
  view.verticalScrollBar()->setValue(10);
  const QPoint from = view.visualRect(model.index(12)).center();
  QTest::mousePress(view.viewport(), Qt::LeftButton, {}, from);
  QMouseEvent move(QEvent::MouseMove, view.visualRect(model.index(14)).center(),
                   view.viewport()->mapToGlobal(view.visualRect(model.index(14)).center()),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view.viewport(), &move);
  QTest::mouseRelease(view.viewport(), Qt::LeftButton, {},
                      view.visualRect(model.index(14)).center());
  QCOMPARE(copied(), QString("12\n13\n14"));
  view.scrollToBottom();
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(model.index(97)).center());
  QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ShiftModifier,
                    view.visualRect(model.index(99)).center());
  QCOMPARE(copied(), QString("97\n98\n99"));

  // A new line while a selection is shown at the bottom: still followed, the selection kept.
  model.AppendLine(QStringLiteral("100"));
  QCOMPARE(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
  QCOMPARE(copied(), QString("97\n98\n99"));
}

QTEST_MAIN(TestValues)
#include "tst_values.moc"
