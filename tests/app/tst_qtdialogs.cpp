/*
 * Opens real Qt dialogs through QtDialogs and checks what they show and what they return. A modal
 * call blocks in its own event loop, so a dialog test first queues a zero-delay timer and only
 * then makes the blocking call. The timer's callback runs inside that loop, finds the active modal
 * widget, reads it and closes it. What it read comes back through captured locals or the shown...
 * fields, which are compared once the call has returned. The checks of button labels rely on
 * initTestCase having installed the translation first.
 */
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPrintDialog>
#include <QPrinter>

#include "AppFixture.h"
#include "app/QtDialogs.h"
#include "core/QtTranslation.h"
#include "core/Strings.h"

namespace {
// A button's text as the user reads it, without its mnemonic.
QString Shown(const QAbstractButton* button) {
  // text() returns a copy, so removing the mnemonic leaves the button itself alone: "&Save" reads
  // as "Save". A missing button yields "(none)", which fails a comparison instead of crashing.
  return button ? button->text().remove(u'&') : QStringLiteral("(none)");
}
}  // namespace

// The real message boxes: Enter presses the default button the caller names; Escape and the close
// button put the box away, told apart from a No by its button.
class TestQtDialogs : public QObject {
  Q_OBJECT

  // Presses `key` in the next modal box and records its text and title.
  void PressInNextBox(int key) {
    // Returns at once, before any box exists, so it must be called ahead of the call that opens
    // the box. The timer fires once, so each further box needs a call of its own.
    QTimer::singleShot(0, this, [this, key] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      QVERIFY(box);
      shownText_ = box->text();
      shownTitle_ = box->windowTitle();
      shownFormat_ = box->textFormat();
      // One test object serves all rows, and questionKeys opens two boxes per row, so names left
      // from an earlier box must go.
      shownButtons_.clear();
      // isVisibleTo(box) leaves out buttons that were hidden explicitly, although buttons() lists
      // them too.
      for (QAbstractButton* b : box->buttons())
        if (b->isVisibleTo(box)) shownButtons_ << Shown(b);
      if (key == kCloseButton)
        box->close();  // as the title bar's close button does
      else if (key == kNoButton)
        QTest::mouseClick(box->button(QMessageBox::No), Qt::LeftButton);
      else
        QTest::keyClick(box, static_cast<Qt::Key>(key));
      // If the key left the box open, the caller would stay blocked in the modal loop; this ends
      // the loop so that the comparisons are reached.
      if (box->isVisible()) box->done(QMessageBox::Cancel);
    });
  }

  // Negative, so that these two can share the int parameter with Qt::Key values, which are
  // positive.
  static constexpr int kCloseButton = -1;
  static constexpr int kNoButton = -2;

  // Copies taken while the box was open, so they can be read after the blocking call has returned.
  QString shownText_;
  QString shownTitle_;
  QStringList shownButtons_;
  Qt::TextFormat shownFormat_ = Qt::AutoText;

 private slots:
  void initTestCase() { QVERIFY(InstallQtTranslation(qApp)); }

  // Qt's own texts are Russian whatever the locale (the tests run under C.UTF-8): the buttons of
  // a real question box, and of the file dialogs the main window asks for, under their names.
  void qtTextsAreRussian() {
    QtDialogs dialogs;
    QStringList buttons;
    // Capturing the local by reference works because the callback runs while Confirmation is still
    // blocking in this function.
    QTimer::singleShot(0, this, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      QVERIFY(box);
      buttons << Shown(box->button(QMessageBox::Yes)) << Shown(box->button(QMessageBox::No));
      box->done(QMessageBox::No);
    });
    dialogs.Confirmation(QString::fromUtf8(Strings::kClearQuestion));
    QCOMPARE(buttons, QStringList({"Да", "Нет"}));

    AppFixture f;
    TMainFrm frm(&f.controller, &dialogs, &f.time, &f.time, f.IniPath());
    dialogs.SetParent(&frm);
    struct Seen {
      QString name, accept, cancel;
      bool hasFileNameLabel = false;
    } seen;
    // Only queues the reader, so it has to be called before each action that opens a file dialog;
    // the second dialog overwrites the names in seen.
    auto readFileDialog = [&] {
      QTimer::singleShot(0, this, [&] {
        auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        QVERIFY(dlg);
        seen.name = dlg->objectName();
        // Finding the button box and labels as child widgets needs Qt's own file dialog; a native
        // one has no such children.
        auto* box = dlg->findChild<QDialogButtonBox*>();
        QVERIFY(box);
        // button() gives null for a button the box lacks, so an open dialog falls through to its
        // Open button.
        seen.accept =
            Shown(box->button(QDialogButtonBox::Save) ? box->button(QDialogButtonBox::Save)
                                                      : box->button(QDialogButtonBox::Open));
        seen.cancel = Shown(box->button(QDialogButtonBox::Cancel));
        for (const QLabel* label : dlg->findChildren<QLabel*>())
          seen.hasFileNameLabel |= label->text().remove(u'&').startsWith("Имя файла");
        // Ends the dialog with no file chosen, which lets the blocked action return.
        dlg->reject();
      });
    };
    readFileDialog();
    frm.SaveActionExecute();
    QCOMPARE(seen.name, QString("SaveDlg"));
    QCOMPARE(seen.accept, QString("Сохранить"));
    QCOMPARE(seen.cancel, QString("Отмена"));
    QVERIFY(seen.hasFileNameLabel);
    readFileDialog();
    frm.OpenActionExecute();
    QCOMPARE(seen.name, QString("OpenDlg"));
    QCOMPARE(seen.accept, QString("Открыть"));
    QCOMPARE(seen.cancel, QString("Отмена"));
    // frm was declared after dialogs and is destroyed first, so the parent is dropped while the
    // window still exists.
    dialogs.SetParent(nullptr);
  }

  void printDialogCarriesItsName() {
    QtDialogs dialogs;
    QPrinter printer;
    // PDF output does not depend on a printer being installed where the test runs.
    printer.setOutputFormat(QPrinter::PdfFormat);
    QString name;
    QTimer::singleShot(0, this, [&] {
      QWidget* dlg = QApplication::activeModalWidget();
      QVERIFY(dlg);
      name = dlg->objectName();
      qobject_cast<QDialog*>(dlg)->reject();
    });
    QVERIFY(!dialogs.Print(printer));
    QCOMPARE(name, QString("PrintDialog"));
  }

  // Answers travel as int and are cast back in questionKeys. Escape is tried with both defaults to
  // show that putting the box away gives Cancel whichever button Enter would press.
  void questionKeys_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("defaultButton");
    QTest::addColumn<int>("answer");
    const int yes = int(Dialogs::Answer::Yes), no = int(Dialogs::Answer::No);
    const int putAway = int(Dialogs::Answer::Cancel);
    QTest::newRow("Enter, Yes the default") << int(Qt::Key_Return) << yes << yes;
    QTest::newRow("Enter, No the default") << int(Qt::Key_Return) << no << no;
    QTest::newRow("No by its button") << kNoButton << yes << no;
    QTest::newRow("Escape") << int(Qt::Key_Escape) << yes << putAway;
    QTest::newRow("Escape, No the default") << int(Qt::Key_Escape) << no << putAway;
    QTest::newRow("close button") << kCloseButton << yes << putAway;
  }
  void questionKeys() {
    QFETCH(int, key);
    QFETCH(int, defaultButton);
    QFETCH(int, answer);
    QtDialogs dialogs;
    const auto byDefault = static_cast<Dialogs::Answer>(defaultButton);
    PressInNextBox(key);
    QCOMPARE(int(dialogs.Confirmation("save?", byDefault)), answer);
    QCOMPARE(shownText_, QString("save?"));
    QCOMPARE(shownTitle_, QString::fromUtf8(Strings::kConfirmationTitle));
    // The button that tells a box put away from a No is never shown.
    shownButtons_.sort();
    // The order of buttons follows the platform's layout, hence the sort before comparing.
    QCOMPARE(shownButtons_, QStringList({"Да", "Нет"}));
    PressInNextBox(key);
    QCOMPARE(int(dialogs.Warning("clear?", byDefault)), answer);
    QCOMPARE(shownTitle_, QString::fromUtf8(Strings::kWarningTitle));
  }

  void errorBoxReturnsWhenClosed() {
    QtDialogs dialogs;
    // Error returns no value; that the lines after it are reached shows that Return closed the
    // box.
    PressInNextBox(Qt::Key_Return);
    dialogs.Error("broken");
    QCOMPARE(shownText_, QString("broken"));
    QCOMPARE(shownTitle_, QString::fromUtf8(Strings::kErrorTitle));
  }

  // A file name or a reply in a box is shown as it is, never as markup.
  void boxesShowPlainText() {
    QtDialogs dialogs;
    // Holds both a tag and an entity: read as markup it would appear as "a.csv: KV<1", with the a
    // in bold.
    const QString text = QStringLiteral("<b>a</b>.csv: KV&lt;1");
    PressInNextBox(Qt::Key_Return);
    dialogs.Error(text);
    QCOMPARE(shownText_, text);
    // text() gives back the string as set whatever the format, so this check is the one that rules
    // out markup.
    QCOMPARE(shownFormat_, Qt::PlainText);
    PressInNextBox(Qt::Key_Escape);
    dialogs.Confirmation(text);
    QCOMPARE(shownFormat_, Qt::PlainText);
  }

  // The first pattern decides, with or without parentheses: "*.png *.jpg" gives png. A wildcard
  // inside the extension, as in "*.cs?", or an empty filter gives the fallback.
  void defaultSuffixOfAFilter_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("data file") << QString::fromUtf8(Strings::kFileFilter) << "csv";
    QTest::newRow("workbook") << QString::fromUtf8(Strings::kWorkbookFilter) << "xlsx";
    QTest::newRow("every file") << QString::fromUtf8(Strings::kAllFilesFilter) << "fallback";
    QTest::newRow("several patterns") << "Pictures (*.png *.jpg)"
                                      << "png";
    QTest::newRow("patterns alone") << "*.txt"
                                    << "txt";
    QTest::newRow("wildcard extension") << "Backups (*.cs?)"
                                        << "fallback";
    QTest::newRow("empty") << ""
                           << "fallback";
  }
  void defaultSuffixOfAFilter() {
    QFETCH(QString, filter);
    QFETCH(QString, suffix);
    QCOMPARE(DefaultSuffixOf(filter, QStringLiteral("fallback")), suffix);
  }

  // A name typed without an extension gets the one of the filter chosen in the dialog, and the
  // caller learns which filter that was.
  void saveDialogSuffixFollowsTheFilter_data() {
    // The number is the filter's position in the ";;" list built by the test, so the two must keep
    // the same order. The last filter names no extension, so "record" takes defaultExtension and
    // becomes record.csv.
    QTest::addColumn<int>("filter");
    QTest::addColumn<QString>("name");
    QTest::newRow("data file") << 0 << "record.csv";
    QTest::newRow("workbook") << 1 << "record.xlsx";
    QTest::newRow("every file") << 2 << "record.csv";
  }
  void saveDialogSuffixFollowsTheFilter() {
    QFETCH(int, filter);
    QFETCH(QString, name);
    // A fresh, empty folder, so no existing record file can raise an overwrite question.
    QTemporaryDir dir;
    Dialogs::FileDialog d;
    d.title = QStringLiteral("save");
    d.filter = QString::fromUtf8(Strings::kFileFilter) + ";;" +
               QString::fromUtf8(Strings::kWorkbookFilter) + ";;" +
               QString::fromUtf8(Strings::kAllFilesFilter);
    d.defaultExtension = QStringLiteral("csv");
    d.initialPath = dir.path();
    QTimer::singleShot(0, this, [filter] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      QVERIFY(dialog);
      auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
      auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      QVERIFY(types && edit);
      // For filter 2 the index goes 0, 1, 2. Key presses also emit the combo box's activated
      // signal, which setCurrentIndex does not.
      for (int i = 0; i < filter; ++i) QTest::keyClick(types, Qt::Key_Down);  // as a user does
      QCOMPARE(types->currentIndex(), filter);
      edit->setText(QStringLiteral("record"));
      // accept is protected in QFileDialog but public and virtual in QDialog, so the cast allows
      // the call and the override still runs.
      static_cast<QDialog*>(dialog)->accept();  // the file dialog's own accept
    });
    QtDialogs dialogs;
    const std::optional<Dialogs::SaveChoice> choice = dialogs.SaveFile(d);
    // The choice is empty when no file was chosen, so it is checked before being dereferenced.
    QVERIFY(choice);
    QCOMPARE(choice->filter, filter);
    QCOMPARE(QFileInfo(choice->path).fileName(), name);
  }
};

QTEST_MAIN(TestQtDialogs)
#include "tst_qtdialogs.moc"
