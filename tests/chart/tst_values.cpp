#include <QApplication>
#include <QClipboard>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>
#include <random>

#include "chart/ValuesView.h"
#include "files/LineStore.h"
#include "record/ValuesModel.h"

class TestValues : public QObject {
  Q_OBJECT
 private slots:
  void storeEdits_data();
  void storeEdits();
  void storeSelfReference();
  void storeMatchesPlainLines();
  void modelSignals();
  void longLineShownCut_data();
  void longLineShownCut();
  void viewSetup();
  void followsLastLineAtBottom();
  void hiddenViewCatchesUpWhenShown();
  void keysSelectCharacters_data();
  void keysSelectCharacters();
  void mouseSelectsCharacters();
  void selectAllAndCopy();
  void paintsTheLinesAfterChanges_data();
  void paintsTheLinesAfterChanges();
  void keysAndDragOverManyLines();
  void wideLineScrollsSideways();
  void hiddenViewWidensAsShownOne_data();
  void hiddenViewWidensAsShownOne();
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
  QTest::addColumn<int>("longest");  // the first line of the most bytes
  QTest::newRow("append") << QStringList{"+a", "+", "+Tвнутр °C"}
                          << QStringList{"a", "", "Tвнутр °C"} << 2;
  QTest::newRow("replace last") << QStringList{"+a", "+b", "=longer line", "=x"}
                                << QStringList{"a", "x"} << 0;
  QTest::newRow("extend last") << QStringList{"+1;00:00:01; 1.00", "&; 2.00", "&; 3.00"}
                               << QStringList{"1;00:00:01; 1.00; 2.00; 3.00"} << 0;
  QTest::newRow("edits of an empty store do nothing")
      << QStringList{"=a", "&b"} << QStringList{} << 0;
  QTest::newRow("empty last line replaced")
      << QStringList{"+a", "+", "=b", "+c"} << QStringList{"a", "b", "c"} << 0;
  QTest::newRow("longest replaced by one as long")
      << QStringList{"+abc", "+abcd", "=wxyz", "+x"} << QStringList{"abc", "wxyz", "x"} << 1;
  QTest::newRow("longest shortened, then one as long as the next")
      << QStringList{"+abc", "+abcdef", "=ab", "+xyz"} << QStringList{"abc", "ab", "xyz"} << 0;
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
  QFETCH(int, longest);
  QCOMPARE(Lines(store), lines);
  QCOMPARE(store.LastLine(), lines.isEmpty() ? QString() : lines.last());
  QCOMPARE(store.LongestLine(), longest);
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

// Edits of every kind, at and across the store's groups of lines, with lines long enough to
// make a group keep its ends as plain offsets: the store reads back as a plain list of lines.
void TestValues::storeMatchesPlainLines() {
  std::mt19937 rng(17);
  std::uniform_int_distribution<int> op(0, 9), length(0, 40), longLength(20000, 70000);
  LineStore store;
  QList<QByteArray> plain;
  auto text = [&] {
    const int n = op(rng) == 0 ? longLength(rng) : length(rng);
    return QByteArray(n, char('a' + op(rng)));
  };
  // The first of the lines of the most bytes, as the view measures it.
  auto longest = [&] {
    qsizetype at = 0;
    for (qsizetype i = 1; i < plain.size(); ++i)
      if (plain[i].size() > plain[at].size()) at = i;
    return at;
  };
  for (int step = 0; step < 3000; ++step) {
    QCOMPARE(store.LongestLine(), longest());
    const int what = step == 1500 ? 8 : op(rng);
    if (what < 5) {
      const QByteArray line = text();
      store.AppendUtf8(line);
      plain.append(line);
    } else if (what == 5 && !plain.isEmpty()) {
      const QByteArray line = text();
      store.ReplaceLastUtf8(line);
      plain.last() = line;
    } else if (what == 6 && !plain.isEmpty()) {
      const QByteArray suffix = text();
      store.AppendToLastUtf8(suffix);
      plain.last() += suffix;
    } else if (what == 7) {
      // Lines of a file read in pieces.
      QByteArray piece;
      QList<qsizetype> ends;
      for (int i = 0, n = op(rng) * 20; i < n; ++i) {
        const QByteArray line = text();
        piece += line;
        ends.append(piece.size());
        plain.append(line);
      }
      store.AppendLinesUtf8(piece, ends);
    } else if (what == 8 && step == 1500) {
      // Back to a few lines, as a cleared record refilled.
      store.Clear();
      plain.clear();
    }
  }
  QCOMPARE(store.Count(), plain.size());
  qsizetype bytes = 0;
  for (qsizetype i = 0; i < plain.size(); ++i) {
    QCOMPARE(store.LineUtf8(i).toByteArray(), plain[i]);
    bytes += plain[i].size();
  }
  QCOMPARE(store.ByteSize(), bytes);
  QCOMPARE(store.LongestLine(), longest());
  if (plain.size() > 70) QCOMPARE(store.LinesUtf8(3, 70).toByteArray(), plain.mid(3, 67).join());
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
  QCOMPARE(view.horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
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

namespace {

// A record as the Values text holds it.
const QStringList kRecord = {
    ">15/12/2026 10:00:00",
    "1;00:00:02; 25,31; 24,90; 12,50",
    "1;00:00:04; 25,32; 24,91; 12,40",
    "1;00:00:06; 25,33; 24,92; 12,30",
};

bool ShowRecord(ValuesView& view, ValuesModel& model) {
  if (!ShowWithLines(view, model, 0)) return false;
  for (const QString& line : kRecord) model.AppendLine(line);
  view.setFocus();
  return true;
}

// What Ctrl+C puts on the clipboard; the marker when it puts nothing.
QString Copied(ValuesView& view) {
  QApplication::clipboard()->setText(QStringLiteral("(nothing)"));
  QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
  return QApplication::clipboard()->text();
}

}  // namespace

// The keys of a text box, from a caret placed in the record; Ctrl+C copies exactly what they
// selected.
void TestValues::keysSelectCharacters_data() {
  QTest::addColumn<qsizetype>("row");
  QTest::addColumn<qsizetype>("column");
  QTest::addColumn<QList<int>>("keys");  // key and modifiers, combined
  QTest::addColumn<QString>("copied");
  const int shift = int(Qt::ShiftModifier),
            ctrlShift = int(Qt::ControlModifier | Qt::ShiftModifier);
  QTest::newRow("Shift+Right three times")
      << qsizetype(1) << qsizetype(0)
      << QList<int>{shift | Qt::Key_Right, shift | Qt::Key_Right, shift | Qt::Key_Right} << "1;0";
  QTest::newRow("Shift+End") << qsizetype(1) << qsizetype(12) << QList<int>{shift | Qt::Key_End}
                             << "25,31; 24,90; 12,50";
  QTest::newRow("Shift+Home") << qsizetype(1) << qsizetype(17) << QList<int>{shift | Qt::Key_Home}
                              << "1;00:00:02; 25,31";
  QTest::newRow("Shift+Down") << qsizetype(1) << qsizetype(12) << QList<int>{shift | Qt::Key_Down}
                              << "25,31; 24,90; 12,50\n1;00:00:04; ";
  QTest::newRow("Shift+Left over a line start")
      << qsizetype(2) << qsizetype(1) << QList<int>{shift | Qt::Key_Left, shift | Qt::Key_Left}
      << "\n1";
  QTest::newRow("Ctrl+Shift+End") << qsizetype(2) << qsizetype(26)
                                  << QList<int>{ctrlShift | Qt::Key_End}
                                  << "12,40\n1;00:00:06; 25,33; 24,92; 12,30";
  QTest::newRow("Ctrl+Shift+Home")
      << qsizetype(1) << qsizetype(5) << QList<int>{ctrlShift | Qt::Key_Home}
      << ">15/12/2026 10:00:00\n1;00:";
  QTest::newRow("Ctrl+Shift+Right: a value")
      << qsizetype(1) << qsizetype(12) << QList<int>{ctrlShift | Qt::Key_Right} << "25,31; ";
  QTest::newRow("Ctrl+Shift+Left: a value")
      << qsizetype(1) << qsizetype(26) << QList<int>{ctrlShift | Qt::Key_Left} << "24,90; ";
  QTest::newRow("Right without Shift drops the selection")
      << qsizetype(1) << qsizetype(0) << QList<int>{shift | Qt::Key_Right, Qt::Key_Right}
      << "(nothing)";
  QTest::newRow("Shift+Up at the first line")
      << qsizetype(0) << qsizetype(3) << QList<int>{shift | Qt::Key_Up} << "(nothing)";
}

void TestValues::keysSelectCharacters() {
  QFETCH(qsizetype, row);
  QFETCH(qsizetype, column);
  QFETCH(QList<int>, keys);
  QFETCH(QString, copied);
  ValuesModel model;
  ValuesView view;
  QVERIFY(ShowRecord(view, model));
  view.Select({row, column}, {row, column});
  for (const int key : keys) {
    const QKeyCombination combination = QKeyCombination::fromCombined(key);
    QTest::keyClick(&view, combination.key(), combination.keyboardModifiers());
  }
  QCOMPARE(Copied(view), copied);
}

// A drag within a line and across lines, a double-click on a value, a Shift+click that extends:
// each copies exactly the characters it covered.
void TestValues::mouseSelectsCharacters() {
  ValuesModel model;
  ValuesView view;
  QVERIFY(ShowRecord(view, model));
  QWidget* port = view.viewport();
  auto drag = [&](ValuesView::TextPos from, ValuesView::TextPos to) {
    QTest::mousePress(port, Qt::LeftButton, {}, view.PointOf(from));
    const QPoint end = view.PointOf(to);
    QMouseEvent move(QEvent::MouseMove, end, port->mapToGlobal(end), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(port, &move);
    QTest::mouseRelease(port, Qt::LeftButton, {}, end);
  };
  drag({1, 12}, {1, 17});
  QCOMPARE(Copied(view), QString("25,31"));
  drag({2, 24}, {1, 19});  // upwards
  QCOMPARE(Copied(view), QString("24,90; 12,50\n1;00:00:04; 25,32; 24,91"));
  // A value with its decimal comma; a start line's date without its ">".
  QTest::mouseDClick(port, Qt::LeftButton, {}, view.PointOf({2, 14}));
  QCOMPARE(Copied(view), QString("25,32"));
  QTest::mouseDClick(port, Qt::LeftButton, {}, view.PointOf({0, 4}));
  QCOMPARE(Copied(view), QString("15/12/2026"));
  QTest::mouseClick(port, Qt::LeftButton, {}, view.PointOf({3, 0}));
  QCOMPARE(Copied(view), QString("(nothing)"));
  QTest::mouseClick(port, Qt::LeftButton, Qt::ShiftModifier, view.PointOf({3, 10}));
  QCOMPARE(Copied(view), QString("1;00:00:06"));
  // Beside the end of a line, and below the last one: the ends of the text.
  QTest::mouseClick(port, Qt::LeftButton, {}, QPoint(port->width() - 2, view.PointOf({1, 0}).y()));
  QCOMPARE(view.Caret(), (ValuesView::TextPos{1, kRecord[1].size()}));
  QTest::mouseClick(port, Qt::LeftButton, Qt::ShiftModifier, QPoint(5, port->height() - 2));
  QCOMPARE(Copied(view), "\n" + kRecord[2] + "\n" + kRecord[3].left(view.Caret().column));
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
  QVERIFY(view.HasSelection());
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
  // A selection from a line out of sight to one in sight, which selecting leaves where it is.
  const ValuesView::TextPos anchor{31, 3}, caret{view.TopRow() + 2, 1};
  view.Select(anchor, caret);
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
  view.Select(anchor, caret);
  view.verticalScrollBar()->setValue(top);
  QCoreApplication::processEvents();
  QCOMPARE(shown(), changed);
}

void TestValues::keysAndDragOverManyLines() {
  ValuesModel model;
  ValuesView view;
  QVERIFY(ShowWithLines(view, model, 100));
  view.setFocus();

  // Ctrl+Home to the first line, then Shift+Page Down over a page of whole lines.
  QTest::keyClick(&view, Qt::Key_Home, Qt::ControlModifier);
  QCOMPARE(view.Caret(), (ValuesView::TextPos{0, 0}));
  QCOMPARE(view.TopRow(), 0);
  QTest::keyClick(&view, Qt::Key_PageDown, Qt::ShiftModifier);
  const int page = view.viewport()->height() / view.RowHeight();
  QCOMPARE(view.Caret().row, page);
  QCOMPARE(Copied(view).count(u'\n'), page);
  // Ctrl+End to the end of the last line, back in sight; Shift+Up takes the line end before it.
  QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier);
  QCOMPARE(view.Caret(), (ValuesView::TextPos{99, 2}));
  QCOMPARE(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
  QTest::keyClick(&view, Qt::Key_Up, Qt::ShiftModifier);
  QCOMPARE(Copied(view), QString("\n99"));
  // Ctrl+Shift+Home from there selects the whole text up to where the selection began.
  QTest::keyClick(&view, Qt::Key_Home, Qt::ControlModifier | Qt::ShiftModifier);
  QCOMPARE(view.TopRow(), 0);
  const QString upToTheEnd = Copied(view);
  QVERIFY(upToTheEnd.startsWith(QStringLiteral("0\n1\n2\n")));
  QVERIFY(upToTheEnd.endsWith(QStringLiteral("\n98\n99")));

  // A drag from one line to another, begun at its start, ends where the mouse is let go.
  view.verticalScrollBar()->setValue(10);
  QTest::mousePress(view.viewport(), Qt::LeftButton, {}, view.PointOf({12, 0}));
  const QPoint end = view.PointOf({14, 1});
  QMouseEvent move(QEvent::MouseMove, end, view.viewport()->mapToGlobal(end), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view.viewport(), &move);
  QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, end);
  QCOMPARE(Copied(view), QString("12\n13\n1"));

  // A new line while a selection is shown at the bottom: still followed, the selection kept.
  view.scrollToBottom();
  view.Select({97, 0}, {99, 2});
  model.AppendLine(QStringLiteral("100"));
  QCOMPARE(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
  QCOMPARE(Copied(view), QString("97\n98\n99"));
  // The last line replaced by a shorter one: the selection ends within it.
  view.Select({99, 1}, {100, 3});
  model.ReplaceLastLine(QStringLiteral("7"));
  QCOMPARE(Copied(view), QString("9\n7"));
}

// A line wider than the view is read whole by scrolling sideways: End on it brings its end into
// sight, and the scroll bar reaches as far as the line.
void TestValues::wideLineScrollsSideways() {
  ValuesModel model;
  ValuesView view;
  QVERIFY(ShowWithLines(view, model, 5));
  QScrollBar* across = view.horizontalScrollBar();
  QCOMPARE(across->maximum(), 0);
  const QString wide =
      QStringLiteral("1;00:00:02; ") + QString(200, u'7') + QStringLiteral("; END");
  model.AppendLine(wide);
  QCoreApplication::processEvents();
  QVERIFY(across->maximum() > 0);
  QVERIFY(across->isVisible());
  view.setFocus();
  view.Select({5, 0}, {5, 0});
  QCOMPARE(across->value(), 0);
  QTest::keyClick(&view, Qt::Key_End);
  QVERIFY(across->value() > 0);
  const QPoint end = view.PointOf({5, wide.size()});
  QVERIFY2(end.x() > 0 && end.x() < view.viewport()->width(), qPrintable(QString::number(end.x())));
  QTest::keyClick(&view, Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier);
  QCOMPARE(Copied(view), QString("END"));
  // The bar's end shows the line's end.
  across->setValue(across->maximum());
  QVERIFY(view.PointOf({5, wide.size()}).x() <= view.viewport()->width());
  QTest::keyClick(&view, Qt::Key_Home);
  QCOMPARE(across->value(), 0);
}

void TestValues::hiddenViewWidensAsShownOne_data() {
  QTest::addColumn<int>("linesAfter");
  QTest::newRow("the wide line last, still growing") << 0;
  QTest::newRow("the wide line followed by short ones") << 3;
}

// Lines that grow value by value, as a poll cycle writes them, while the view is on a page not
// shown: shown again, it scrolls sideways exactly as far as a view that saw them come.
void TestValues::hiddenViewWidensAsShownOne() {
  QFETCH(int, linesAfter);
  ValuesModel model;
  ValuesView shown, hidden;
  QVERIFY(ShowWithLines(shown, model, 5));
  QVERIFY(ShowWithLines(hidden, model, 0));
  hidden.hide();
  for (int cycle = 0; cycle < 3; ++cycle) {
    model.AppendLine(QStringLiteral("1;00:00:0%1; 25,31").arg(cycle));
    model.AppendToLastLine(QStringLiteral("; ") + QString(40 * (cycle + 1), u'7'));
    model.AppendToLastLine(QStringLiteral("; 12,50"));
  }
  for (int i = 0; i < linesAfter; ++i) model.AppendLine(QStringLiteral("1;00:00:09; 1"));
  hidden.show();
  QVERIFY(QTest::qWaitForWindowExposed(&hidden));
  QVERIFY(shown.horizontalScrollBar()->maximum() > 0);
  QCOMPARE(hidden.horizontalScrollBar()->maximum(), shown.horizontalScrollBar()->maximum());
}

QTEST_MAIN(TestValues)
#include "tst_values.moc"
