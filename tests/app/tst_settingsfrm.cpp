#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "AppFixture.h"
#include "app/TSettingsFrm.h"
#include "core/Timer.h"

// The poll period dialog: its bounds, its key filter and what OK and Cancel do to the poll timer.
class TestSettingsFrm : public QObject {
  Q_OBJECT

  // Runs SettingsBtnClick; `act` works the dialog while it is shown modally.
  static void RunDialog(TMainFrm& frm, std::function<void(TSettingsFrm&)> act) {
    QTimer::singleShot(0, &frm, [&frm, act] {
      QVERIFY(frm.SettingsFrm()->isVisible());
      act(*frm.SettingsFrm());
      if (frm.SettingsFrm()->isVisible()) frm.SettingsFrm()->reject();
    });
    frm.SettingsBtnClick();
  }

 private slots:
  void entries_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("pollTime");
    QTest::newRow("500 raised") << "500" << 2000;
    QTest::newRow("2000") << "2000" << 2000;
    QTest::newRow("60000") << "60000" << 60000;
    QTest::newRow("90000 lowered") << "90000" << 60000;
    QTest::newRow("empty") << "" << 2000;
    QTest::newRow("beyond 32 bits") << "99999999999" << 2000;
    QTest::newRow("pasted $1F40") << "$1F40" << 8000;
    QTest::newRow("pasted text") << "12 s" << 2000;
  }
  void entries() {
    QFETCH(QString, entry);
    QFETCH(int, pollTime);
    AppFixture f;
    TMainFrm& frm = f.Create();
    RunDialog(frm, [&](TSettingsFrm& dlg) {
      QCOMPARE(dlg.edPollingTime->text(), QString("2000"));
      dlg.edPollingTime->setText(entry);
      QTest::mouseClick(dlg.OkBtn, Qt::LeftButton);
    });
    QCOMPARE(frm.PollTime, pollTime);
    QCOMPARE(frm.DataTimer().Interval(), pollTime);
  }

  // On opening, the field has the focus with its text selected: typed digits replace it. Typing
  // goes to the dialog's focus widget, as a user's keys would.
  void typingReplacesTheShownPeriod() {
    AppFixture f;
    TMainFrm& frm = f.Create();
    frm.show();
    for (int opening = 0; opening < 2; ++opening) {
      RunDialog(frm, [&](TSettingsFrm& dlg) {
        QTRY_COMPARE(QApplication::focusWidget(), dlg.edPollingTime);
        QCOMPARE(dlg.edPollingTime->selectedText(), QString("2000"));
        QTest::keyClicks(QApplication::focusWidget(), "5000");
        QTest::mouseClick(dlg.OkBtn, Qt::LeftButton);
      });
      QCOMPARE(frm.PollTime, 5000);
      frm.PollTime = 2000;
    }
  }

  void cancelChangesNothing() {
    AppFixture f;
    f.WriteIni("[Chart]\nPollTime=100000\n");
    TMainFrm& frm = f.Create();
    int variant = 0;
    for (auto cancel : {+[](TSettingsFrm& d) { QTest::mouseClick(d.CancelBtn, Qt::LeftButton); },
                        +[](TSettingsFrm& d) { QTest::keyClick(d.edPollingTime, Qt::Key_Escape); },
                        +[](TSettingsFrm& d) { d.close(); }}) {
      RunDialog(frm, [&](TSettingsFrm& dlg) {
        // A period above the dialog's own bound is shown as it is.
        QCOMPARE(dlg.edPollingTime->text(), QString("100000"));
        dlg.edPollingTime->setText("3000");
        cancel(dlg);
        QVERIFY2(!dlg.isVisible(), qPrintable(QString("still shown, way %1").arg(variant)));
      });
      QCOMPARE(frm.PollTime, 100000);
      QCOMPARE(frm.DataTimer().Interval(), 100000);
      ++variant;
    }
    // OK without editing brings it within bounds.
    RunDialog(frm, [](TSettingsFrm& dlg) { QTest::mouseClick(dlg.OkBtn, Qt::LeftButton); });
    QCOMPARE(frm.DataTimer().Interval(), 60000);
  }

  void okRestartsARunningPollTimer() {
    AppFixture f;
    TMainFrm& frm = f.Create();
    frm.DataTimer().SetEnabled(true);
    RunDialog(frm, [](TSettingsFrm& dlg) {
      dlg.edPollingTime->setText("5000");
      QTest::mouseClick(dlg.OkBtn, Qt::LeftButton);
    });
    QVERIFY(frm.DataTimer().Enabled());
    QCOMPARE(frm.DataTimer().Interval(), 5000);
  }

  void onlyDigitsAndBackspaceAreTyped() {
    AppFixture f;
    TMainFrm& frm = f.Create();
    RunDialog(frm, [](TSettingsFrm& dlg) {
      QLineEdit* e = dlg.edPollingTime;
      e->clear();
      QTest::keyClicks(e, "3a-5 ,0.x0");
      QCOMPARE(e->text(), QString("3500"));
      QTest::keyClick(e, Qt::Key_Backspace);
      QCOMPARE(e->text(), QString("350"));
      QTest::keyClick(e, Qt::Key_Return);  // no default button: the dialog stays
      QVERIFY(dlg.isVisible());
      e->selectAll();
      QTest::keyClick(e, Qt::Key_X, Qt::ControlModifier);  // cut does nothing here
      QCOMPARE(e->text(), QString("350"));
    });
  }
};

QTEST_MAIN(TestSettingsFrm)
#include "tst_settingsfrm.moc"
