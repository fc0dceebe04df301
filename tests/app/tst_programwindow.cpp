#include <QDir>
#include <QMenu>
#include <QTableWidget>
#include <QtTest>
#include <cmath>

#include "AppFixture.h"
#include "app/ProgramWindow.h"
#include "app/ThermostatPanel.h"
#include "chart/Chart.h"
#include "program/ProgramFile.h"
#include "program/ProgramState.h"

namespace {

void FillTable(ProgramWindow& w, const QList<QStringList>& rows) {
  w.StepTable->setRowCount(0);
  for (const QStringList& row : rows) {
    w.AddStepBtnClick();
    const int r = w.StepTable->currentRow();
    for (int c = 0; c < 3; ++c) w.StepTable->item(r, c)->setText(row.value(c));
  }
}

// Starts the program of `text` from the program window, answering its confirmation with Yes.
void StartProgram(AppFixture& f, TMainFrm& frm, const QByteArray& text,
                  const QString& name = QString()) {
  frm.ProgramFrm()->SetProgram(*ProgramFile::Parse(text).program, name);
  f.dialogs.ExpectConfirmation(Dialogs::Answer::Yes);
  frm.ProgramFrm()->StartProgramBtnClick();
}

}  // namespace

// The temperature program's window on the main window, against a virtual thermostat.
class TestProgramWindow : public QObject {
  Q_OBJECT

 private slots:
  void ChecksAsItIsTyped();
  void OpensAndSavesFiles();
  void StartsAfterAskingAndFollowsTheThermostat();
  void RefusedWriteShowsItsBoxOnce();
  void ClosingStopsTheProgram();
  void ProtectionEndsTheProgram();
  void RemovalPausesUntilTheUserResumes();
  void AnotherThermostatSelectedPauses();
  void StabilityHearsTheProgram();
  void GoesOnAfterACrashInADwell();
  void LeftPositionRefusedOrDeclined();
};

void TestProgramWindow::ChecksAsItIsTyped() {
  AppFixture f;
  TMainFrm& frm = f.Create();
  QTest::mouseClick(frm.ProgramBtn, Qt::LeftButton);
  ProgramWindow& w = *frm.ProgramFrm();
  QVERIFY(w.isVisible());
  QVERIFY(!w.isModal());
  w.edTMin->setText(QStringLiteral("10"));
  w.edTMax->setText(QStringLiteral("80"));
  FillTable(w, {{"ramp", "37", "2"}, {"dwell", "0:30:00"}, {"step", "90"}});
  QCOMPARE(w.ProgramCheck->text(),
           QStringLiteral("шаг 3: температура 90 вне пределов программы 10…80"));
  QVERIFY(!w.StartProgramBtn->isEnabled());
  w.StepTable->item(2, 1)->setText(QStringLiteral("60,5"));
  QVERIFY(w.ProgramCheck->text().startsWith(QStringLiteral("Время по плану: ")));
  // Moved and removed: the file follows the table.
  w.StepTable->setCurrentCell(2, 0);
  w.MoveStep(-1);
  w.StepTable->setCurrentCell(0, 0);
  w.RemoveStepBtnClick();
  QCOMPARE(w.FileText(), QByteArray("limits; 10; 80\nstep; 60,5\ndwell; 0:30:00\n"));
  w.edTMax->setText(QStringLiteral("5"));
  QCOMPARE(w.ProgramCheck->text(), QStringLiteral("Tmin 10 больше Tmax 5"));
}

void TestProgramWindow::OpensAndSavesFiles() {
  AppFixture f;
  TMainFrm& frm = f.Create();
  ProgramWindow& w = *frm.ProgramFrm();
  const QString path = f.dir.filePath(QStringLiteral("cycle.vtp"));
  w.SetProgram(
      *ProgramFile::Parse("limits; 0; 90\nramp; 37; 2\nband; 0,2\nrepeat; 1; 3\n").program);
  f.dialogs.ExpectSaveFile(path);
  w.SaveProgramBtnClick();
  QFile saved(path);
  QVERIFY(saved.open(QIODevice::ReadOnly));
  QCOMPARE(saved.readAll(),
           QByteArray("limits; 0; 90\nramp; 37; 2\nband; 0.2; 1:00:00\nrepeat; 1; 3\n"));
  w.StepTable->setRowCount(0);
  f.dialogs.ExpectOpenFile(path);
  w.OpenProgramBtnClick();
  QCOMPARE(w.StepTable->rowCount(), 3);
  QCOMPARE(w.StepTable->item(1, 1)->text(), QStringLiteral("0,2"));

  // A file that breaks a rule is refused with its line and leaves the table as it is.
  QFile bad(f.dir.filePath(QStringLiteral("bad.vtp")));
  QVERIFY(bad.open(QIODevice::WriteOnly));
  bad.write("limits; 0; 90\nramp; 37; 0\n");
  bad.close();
  f.dialogs.ExpectOpenFile(bad.fileName()).ExpectError();
  w.OpenProgramBtnClick();
  QVERIFY(f.dialogs.Texts().last().endsWith(
      QStringLiteral("строка 2: скорость 0 K/мин вне пределов: больше 0, не больше 100")));
  QCOMPARE(w.StepTable->rowCount(), 3);
}

void TestProgramWindow::StartsAfterAskingAndFollowsTheThermostat() {
  AppFixture f;
  SimHidDevice* dev = f.PlugThermostat(25.0);
  const FormatSettings comma = CommaRegion();
  TMainFrm& frm = f.Create(&comma);
  f.controller.Start();
  f.time.Advance(500);
  ProgramWindow& w = *frm.ProgramFrm();
  w.SetProgram(*ProgramFile::Parse("limits; 10; 80\nramp; 30; 1\ndwell; 0:10:00\n").program);
  f.dialogs.ExpectConfirmation(Dialogs::Answer::No);
  w.StartProgramBtnClick();
  QCOMPARE(f.dialogs.Texts().last(),
           QStringLiteral("Запустить программу?\n\nПределы уставки: 10,00…80,00 °C\n"
                          "Первая уставка: 30,00 °C\nВремя по плану: 0:15:00"));
  QCOMPARE(frm.Program().CurrentState(), ProgramRunner::State::None);
  f.dialogs.ExpectConfirmation(Dialogs::Answer::Yes);
  w.StartProgramBtnClick();
  f.time.Advance(3 * 60000);
  QCOMPARE(frm.Program().CurrentState(), ProgramRunner::State::Running);
  QVERIFY(w.ProgramState->text().startsWith(QStringLiteral("шаг 1 из 2: рампа к 30,00 °C, 0")));
  // What the program wrote shows in edSet, read back.
  QCOMPARE(frm.LeftPanel->edSet->text(),
           QString::number(dev->Thermostat().SetPoint(), 'f', 2).replace(u'.', u','));
  QVERIFY(dev->Thermostat().SetPoint() > 27.5);
  // Its profile lies over the chart and is no series of it.
  QVERIFY(frm.Chart->ProfilePointCount() >= 3);
  QCOMPARE(frm.Chart->SeriesCount(), 3);

  // A setpoint set by hand takes over.
  frm.LeftPanel->edSet->setText(QStringLiteral("22"));
  QTest::mouseClick(frm.LeftPanel->ChangeSetBtn, Qt::LeftButton);
  f.time.Advance(30000);
  QCOMPARE(w.ProgramState->text(), QStringLiteral("пауза: уставка задана вручную"));
  QCOMPARE(dev->Thermostat().SetPoint(), 22.0);
  QCOMPARE(w.PauseProgramBtn->text(), QStringLiteral("Продолжить"));
  // Resumed, the program's setpoint is written again.
  w.PauseProgramBtnClick();
  f.time.Advance(4000);
  QVERIFY(dev->Thermostat().SetPoint() > 27.5);
  w.StopProgramBtnClick();
  QCOMPARE(w.ProgramState->text(), QStringLiteral("остановлена"));
  QVERIFY(w.StartProgramBtn->isEnabled());
}

void TestProgramWindow::RefusedWriteShowsItsBoxOnce() {
  AppFixture f;
  SimHidDevice* dev = f.PlugThermostat(25.0);
  TMainFrm& frm = f.Create();
  f.controller.Start();
  f.time.Advance(500);
  // The thermostat accepts setpoints up to 300 °C.
  frm.ProgramFrm()->SetProgram(
      *ProgramFile::Parse("limits; 0; 400\nstep; 350\ndwell; 0:10:00\nstep; 30\n").program);
  f.dialogs.ExpectConfirmation(Dialogs::Answer::Yes).ExpectError();
  frm.ProgramFrm()->StartProgramBtnClick();
  f.time.Advance(60000);
  QCOMPARE(f.dialogs.Pending(), 0);
  QCOMPARE(f.dialogs.Texts().last(),
           QStringLiteral("Ошибочный запрос. Код статуса 5: значение вне диапазона"));
  QCOMPARE(frm.Program().StateText(), QStringLiteral("пауза: термостат не принял уставку"));
  QCOMPARE(dev->Thermostat().SetPoint(), 25.0);
}

void TestProgramWindow::ClosingStopsTheProgram() {
  AppFixture f;
  SimHidDevice* dev = f.PlugThermostat(25.0);
  TMainFrm& frm = f.Create();
  f.controller.Start();
  f.time.Advance(500);
  StartProgram(f, frm, "limits; 0; 90\nramp; 60; 2\n");
  f.time.Advance(60000);
  frm.close();
  QCOMPARE(frm.Program().CurrentState(), ProgramRunner::State::Ended);
  const double held = dev->Thermostat().SetPoint();
  QVERIFY(held > 25.5 && held < 30);
  f.time.Advance(60000);
  QCOMPARE(dev->Thermostat().SetPoint(), held);
}

void TestProgramWindow::ProtectionEndsTheProgram() {
  AppFixture f;
  SimHidDevice* dev = f.PlugThermostat(25.0);
  TMainFrm& frm = f.Create();
  f.controller.Start();
  f.time.Advance(500);
  StartProgram(f, frm, "limits; 0; 90\nramp; 60; 2\n");
  f.time.Advance(60000);
  dev->Thermostat().SetAlarmFlags("0001");
  f.time.Advance(4000);
  QCOMPARE(frm.Program().CurrentState(), ProgramRunner::State::BrokenOff);
  QCOMPARE(frm.ProgramFrm()->ProgramState->text(),
           QStringLiteral("прервана: защита: ") + frm.LeftPanel->stAlarm->text());
  // The setpoint stays where the program left it, also once the condition has cleared; a
  // person starts the program again.
  const double held = dev->Thermostat().SetPoint();
  dev->Thermostat().SetAlarmFlags("");
  f.time.Advance(60000);
  QCOMPARE(dev->Thermostat().SetPoint(), held);
  QVERIFY(frm.ProgramFrm()->StartProgramBtn->isEnabled());
  QVERIFY(!frm.ProgramFrm()->PauseProgramBtn->isEnabled());
}

void TestProgramWindow::RemovalPausesUntilTheUserResumes() {
  AppFixture f;
  SimHidDevice* dev = f.PlugThermostat(25.0);
  TMainFrm& frm = f.Create();
  f.controller.Start();
  f.time.Advance(500);
  ProgramWindow& w = *frm.ProgramFrm();
  w.SetProgram(*ProgramFile::Parse("limits; 0; 90\nramp; 60; 2\n").program);
  f.dialogs.ExpectConfirmation(Dialogs::Answer::Yes);
  w.StartProgramBtnClick();
  f.time.Advance(60000);
  f.controller.Unplug(dev);
  QCOMPARE(w.ProgramState->text(), QStringLiteral("пауза: термостат отключён"));
  // Back, the thermostat holds what it held; the window waits for the user.
  dev = f.PlugThermostat(27.0);
  f.time.Advance(60000);
  QCOMPARE(frm.Program().CurrentState(), ProgramRunner::State::Paused);
  QCOMPARE(dev->Thermostat().SetPoint(), 27.0);
  w.PauseProgramBtnClick();
  f.time.Advance(4000);
  QCOMPARE(frm.Program().CurrentState(), ProgramRunner::State::Running);
  // The program's own setpoint is written again (a write every 10 s on the ramp).
  QVERIFY(dev->Thermostat().SetPoint() != 27.0);
  QVERIFY(std::abs(dev->Thermostat().SetPoint() - frm.Program().SetPoint()) < 0.2);
}

void TestProgramWindow::AnotherThermostatSelectedPauses() {
  AppFixture f;
  SimHidDevice* first = f.PlugThermostat(25.0, QStringLiteral("KV-1"));
  SimHidDevice* second = f.PlugThermostat(40.0, QStringLiteral("KV-2"));
  TMainFrm& frm = f.Create();
  f.controller.Start();
  f.time.Advance(500);
  StartProgram(f, frm, "limits; 0; 90\nramp; 60; 2\n");
  f.time.Advance(60000);
  QVERIFY(first->Thermostat().SetPoint() > 25.5);
  // The program's range is that of its bath: another bath selected, it waits for the user.
  QCOMPARE(frm.DevPopup->actions().size(), 2);
  frm.DevPopup->actions().at(1)->trigger();
  f.time.Advance(60000);
  QCOMPARE(frm.Program().StateText(), QStringLiteral("пауза: термостат отключён"));
  QCOMPARE(second->Thermostat().SetPoint(), 40.0);
}

void TestProgramWindow::StabilityHearsTheProgram() {
  AppFixture f;
  f.PlugThermostat(25.0);
  TMainFrm& frm = f.Create();
  f.controller.Start();
  f.time.Advance(500);
  QTest::mouseClick(frm.GraphPage->RecordBtn(), Qt::LeftButton);
  StartProgram(f, frm, "limits; 0; 90\nramp; 27; 1\ndwell; 0:10:00\n");
  // On the ramp's way no settling is measured, whatever the setpoint replies say.
  f.time.Advance(60000);
  QVERIFY(frm.Stability().Ramping());
  QVERIFY(!frm.Stability().Settling().Active());
  // Its end is the change the settling counts from.
  f.time.Advance(90000);
  QVERIFY(!frm.Stability().Ramping());
  QVERIFY(frm.Stability().Settling().Active());

  // A ramp paused on its way holds the setpoint it reached, from which settling counts.
  frm.Program().Stop();
  StartProgram(f, frm, "limits; 0; 90\nramp; 40; 1\n");
  f.time.Advance(60000);
  QVERIFY(frm.Stability().Ramping());
  frm.ProgramFrm()->PauseProgramBtnClick();
  QVERIFY(!frm.Stability().Ramping());
  QVERIFY(frm.Stability().Settling().Active());
}

void TestProgramWindow::GoesOnAfterACrashInADwell() {
  const QTemporaryDir recovery;
  const QString left = QDir(recovery.path()).filePath(QStringLiteral("left"));
  QVERIFY(QDir().mkpath(left));
  // Private, as the recovery folder must be.
  QVERIFY(QFile::setPermissions(left, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  const QByteArray file = "limits; 0; 90\nstep; 26\ndwell; 0:30:00\nstep; 30\n";
  {
    AppFixture f;
    f.PlugThermostat(25.0);
    TMainFrm& frm = f.Create();
    frm.StartRecovery(recovery.path());
    f.controller.Start();
    f.time.Advance(500);
    StartProgram(f, frm, file, QStringLiteral("soak.vtp"));
    f.time.Advance(12 * 60000);
    QVERIFY(frm.Program().StateText().startsWith(QStringLiteral("шаг 2 из 3: выдержка 1")));
    // What the disk holds at the moment of a crash: the position of the last few seconds.
    const QStringList kept =
        QDir(recovery.path()).entryList({QStringLiteral("program-*.json")}, QDir::Files);
    QCOMPARE(kept.size(), 1);
    const QString path = QDir(recovery.path()).filePath(kept.first());
    // Written on a thread of its own: the file holds the last few seconds once it has caught up.
    const auto spentMs = [&]() -> qint64 {
      const auto bytes = StateFile::Read(path, SavedProgram::kMaxBytes);
      const auto saved = bytes ? SavedProgram::Read(*bytes) : std::nullopt;
      return saved ? saved->position.spentMs : -1;
    };
    QTRY_VERIFY(spentMs() > 11 * 60000);
    QFile source(path);
    QVERIFY2(source.copy(QDir(left).filePath(kept.first())), qPrintable(source.errorString()));
  }
  // The next start offers to go on with it; the dwell goes on where it was.
  AppFixture f;
  SimHidDevice* dev = f.PlugThermostat(26.0);
  TMainFrm& frm = f.Create();
  f.dialogs.ExpectConfirmation(Dialogs::Answer::Yes);
  frm.StartRecovery(left);
  QVERIFY(f.dialogs.Texts().last().startsWith(QStringLiteral(
      "Найдена незавершённая программа температуры «soak.vtp»: шаг 2 из 3: выдержка 1")));
  QVERIFY(f.dialogs.Texts().last().endsWith(QStringLiteral(" из 30:00. Продолжить её?")));
  QCOMPARE(frm.ProgramFrm()->ProgramName(), QStringLiteral("soak.vtp"));
  f.controller.Start();
  f.time.Advance(500);
  QCOMPARE(frm.Program().CurrentState(), ProgramRunner::State::Running);
  // Of the 30 minutes about 12 were spent before the crash (up to ten seconds not kept).
  f.time.Advance(17 * 60000);
  QCOMPARE(frm.Program().StepNumber(), 2);
  QCOMPARE(dev->Thermostat().SetPoint(), 26.0);
  f.time.Advance(2 * 60000);
  QCOMPARE(frm.Program().CurrentCause(), ProgramRunner::Cause::Finished);
  QCOMPARE(dev->Thermostat().SetPoint(), 30.0);
  // Ended, it leaves nothing to go on with.
  QTRY_VERIFY(QDir(left).entryList({QStringLiteral("program-*.json")}, QDir::Files).isEmpty());
}

void TestProgramWindow::LeftPositionRefusedOrDeclined() {
  const QTemporaryDir recovery;
  // Closed while it ran: the position stays for the next start.
  {
    AppFixture f;
    f.PlugThermostat(25.0);
    TMainFrm& frm = f.Create();
    frm.StartRecovery(recovery.path());
    f.controller.Start();
    f.time.Advance(500);
    StartProgram(f, frm, "limits; 0; 90\nstep; 26\ndwell; 1:00:00\n");
    f.time.Advance(60000);
    frm.close();
  }
  const auto left = [&] {
    return QDir(recovery.path()).entryList({QStringLiteral("program-*.json")}, QDir::Files);
  };
  QCOMPARE(left().size(), 1);
  // In a folder others may enter (where anyone could have put it) it is neither offered nor
  // touched.
  QVERIFY(QFile::setPermissions(
      recovery.path(), QFile::permissions(recovery.path()) | QFile::ReadOther | QFile::ExeOther));
  {
    AppFixture f;
    TMainFrm& frm = f.Create();
    f.dialogs.ExpectError();
    frm.StartRecovery(recovery.path());
    QCoreApplication::processEvents();
    QVERIFY(!f.dialogs.Texts().join(u'\n').contains(QStringLiteral("программа температуры")));
    QCOMPARE(frm.Program().CurrentState(), ProgramRunner::State::None);
    QCOMPARE(left().size(), 1);
  }
  QVERIFY(QFile::setPermissions(recovery.path(),
                                QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  // Declined, it is gone and nothing runs.
  {
    AppFixture f;
    TMainFrm& frm = f.Create();
    f.dialogs.ExpectConfirmation(Dialogs::Answer::No);
    frm.StartRecovery(recovery.path());
    QCOMPARE(f.dialogs.Pending(), 0);
    QCOMPARE(frm.Program().CurrentState(), ProgramRunner::State::None);
    QVERIFY(left().isEmpty());
  }
  // A file that holds no whole position is deleted without a question.
  for (const QByteArray& bytes :
       {QByteArray("{"), QByteArray("{\"version\": 1}"), QByteArray(5 << 20, 'x')}) {
    QFile bad(QDir(recovery.path()).filePath(QStringLiteral("program-1-1.json")));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write(bytes);
    bad.close();
    AppFixture f;
    TMainFrm& frm = f.Create();
    frm.StartRecovery(recovery.path());
    QVERIFY(f.dialogs.Texts().isEmpty());
    QVERIFY(left().isEmpty());
  }
}

QTEST_MAIN(TestProgramWindow)
#include "tst_programwindow.moc"
