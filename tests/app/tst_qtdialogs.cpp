#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "app/QtDialogs.h"
#include "app/Strings.h"

// The real message boxes: Yes is the default button of a question and Escape answers No.
class TestQtDialogs : public QObject {
  Q_OBJECT

  // Presses `key` in the next modal box and records its text and title.
  void PressInNextBox(int key) {
    QTimer::singleShot(0, this, [this, key] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      QVERIFY(box);
      shownText_ = box->text();
      shownTitle_ = box->windowTitle();
      shownFormat_ = box->textFormat();
      QTest::keyClick(box, static_cast<Qt::Key>(key));
      if (box->isVisible()) box->done(QMessageBox::Cancel);
    });
  }

  QString shownText_;
  QString shownTitle_;
  Qt::TextFormat shownFormat_ = Qt::AutoText;

 private slots:
  void questionKeys_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("answer");
    QTest::newRow("Enter: Yes") << int(Qt::Key_Return) << int(Dialogs::Answer::Yes);
    QTest::newRow("Escape: No") << int(Qt::Key_Escape) << int(Dialogs::Answer::No);
  }
  void questionKeys() {
    QFETCH(int, key);
    QFETCH(int, answer);
    QtDialogs dialogs;
    PressInNextBox(key);
    QCOMPARE(int(dialogs.Confirmation("save?")), answer);
    QCOMPARE(shownText_, QString("save?"));
    QCOMPARE(shownTitle_, QString::fromUtf8(Strings::kConfirmationTitle));
    PressInNextBox(key);
    QCOMPARE(int(dialogs.Warning("clear?")), answer);
    QCOMPARE(shownTitle_, QString::fromUtf8(Strings::kWarningTitle));
  }

  void errorBoxReturnsWhenClosed() {
    QtDialogs dialogs;
    PressInNextBox(Qt::Key_Return);
    dialogs.Error("broken");
    QCOMPARE(shownText_, QString("broken"));
    QCOMPARE(shownTitle_, QString::fromUtf8(Strings::kErrorTitle));
  }

  // A file name or a reply in a box is shown as it is, never as markup.
  void boxesShowPlainText() {
    QtDialogs dialogs;
    const QString text = QStringLiteral("<b>a</b>.csv: KV&lt;1");
    PressInNextBox(Qt::Key_Return);
    dialogs.Error(text);
    QCOMPARE(shownText_, text);
    QCOMPARE(shownFormat_, Qt::PlainText);
    PressInNextBox(Qt::Key_Escape);
    dialogs.Confirmation(text);
    QCOMPARE(shownFormat_, Qt::PlainText);
  }
};

QTEST_MAIN(TestQtDialogs)
#include "tst_qtdialogs.moc"
