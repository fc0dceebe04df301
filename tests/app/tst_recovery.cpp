#include <sys/file.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include "../files/FaultDisk.h"
#include "AppFixture.h"
#include "chart/ChartSeries.h"
#include "core/Strings.h"
#include "files/DataFileWriter.h"
#include "files/RecoveryLock.h"
#include "files/RecoveryLog.h"

namespace {

constexpr int kPollTime = 2000;

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteFile(const QString& path, const QByteArray& bytes,
               const QDateTime& modified = QDateTime()) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  QCOMPARE(file.write(bytes), bytes.size());
  QVERIFY(file.flush());  // a write after the time is set would move it again
  if (modified.isValid()) QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

// What a save of the text writes.
QByteArray SavedBytes(const LineStore& lines) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("saved.csv"));
  if (DataFileWriter::Save(path, lines)) return QByteArrayLiteral("<save failed>");
  return ReadAll(path);
}

QStringList LinesOf(const ValuesModel& values) {
  QStringList lines;
  for (qsizetype i = 0; i < values.Count(); ++i) lines << values.Lines().Line(i);
  return lines;
}

QString Question(const QString& stamp) {
  return QString(Strings::kRecoveryQuestion).arg(stamp);
}

// A window whose recovery folder may be another fixture's, as for a second instance.
struct RecoveryFixture : AppFixture {
  QString folder = dir.filePath(QStringLiteral("data"));

  TMainFrm& Start() {
    PlugThermostat();
    Create();
    frm->StartRecovery(folder);
    controller.Start();
    return *frm;
  }
  void Record(int cycles) {
    if (!frm->Record().Recording()) frm->GraphPage->RecordBtnClick();
    time.Advance(qint64(kPollTime) * cycles);
    Settle();
  }
  // What the recovery file's writer thread was given is on the disk, and what it told is shown.
  void Settle() const {
    WaitForWriter();
    QCoreApplication::processEvents();
  }
  void WaitForWriter() const {
    if (frm && frm->Recovery()) frm->Recovery()->WaitForWriter();
  }
  QStringList Files() const {
    WaitForWriter();
    return QDir(folder).entryList({QStringLiteral("recovery-*.csv")}, QDir::Files, QDir::Name);
  }
  QString OnlyFile() const {
    const QStringList files = Files();
    return files.size() == 1 ? QDir(folder).filePath(files[0]) : QString();
  }
};

}  // namespace

class TestRecovery : public QObject {
  Q_OBJECT

 private slots:
  void killedRecordingComesBack();
  void leftRecordsAreOffered_data();
  void leftRecordsAreOffered();
  void removedWhenNothingIsLeftUnsaved_data();
  void removedWhenNothingIsLeftUnsaved();
  void windowsInOneFolderKeepApart();
  void writeFailureIsShownOnce();
  void diskFullWhileRecording();
  void unusableFolderIsToldOnce();
  void recordOfAnotherMachineIsToldOnce();
};

// A recording process killed in the middle of a poll cycle: the next start offers its record, and
// Yes brings back every line it had written, up to the last complete cycle and the begun one.
void TestRecovery::killedRecordingComesBack() {
  RecoveryFixture f;
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  child.setProcessEnvironment(env);
  child.start(QStringLiteral(VP_RECOVERY_CHILD),
              {f.folder, f.dir.filePath(QStringLiteral("child.ini")), QStringLiteral("5")});
  QVERIFY2(child.waitForStarted(30000), qPrintable(child.errorString()));
  QString startLine;
  QStringList cycles;
  QString partial;
  while (partial.isEmpty()) {
    if (!child.canReadLine() && !child.waitForReadyRead(60000))
      QFAIL(qPrintable("the child printed no further line: " + child.readAllStandardError()));
    while (child.canReadLine()) {
      const QStringList parts = QString::fromUtf8(child.readLine()).chopped(1).split(u'\t');
      QCOMPARE(parts.size(), 2);
      if (parts[0] == u"start") startLine = parts[1];
      if (parts[0] == u"cycle") cycles << parts[1];
      if (parts[0] == u"partial") partial = parts[1];
    }
  }
  const qint64 childPid = child.processId();
  child.kill();
  QVERIFY(child.waitForFinished(30000));
  QCOMPARE(child.exitStatus(), QProcess::CrashExit);
  QCOMPARE(cycles.size(), 5);
  QVERIFY(startLine.startsWith(u'>'));

  f.dialogs.ExpectConfirmation(Dialogs::Answer::Yes);
  TMainFrm& frm = f.Start();
  QCOMPARE(f.dialogs.Texts(), QStringList{Question(startLine.mid(1))});
  QCOMPARE(LinesOf(frm.Values()), QStringList{startLine} + cycles + QStringList{partial});
  QVERIFY(frm.Record().Modified());
  QCOMPARE(frm.GraphPage->Series(1)->Count(), 6);
  QCOMPARE(frm.GraphPage->Series(3)->Count(), 5);
  // The killed process's file is gone; the record is this window's own now, so that a second
  // crash before a save does not lose it.
  const QString own = f.OnlyFile();
  QVERIFY(!own.isEmpty());
  QVERIFY(!QFileInfo(own).fileName().contains(QString::number(childPid)));
  QCOMPARE(ReadAll(own), SavedBytes(frm.Values().Lines()));
  QCOMPARE(QDir(f.folder).entryList(QDir::Files),
           (QStringList{QFileInfo(own).fileName(), QFileInfo(own).fileName() + ".lock"}));
}

// Left records are offered newest first; No deletes one and asks about the next, Yes loads one as
// an open would and leaves the older ones for a later start.
void TestRecovery::leftRecordsAreOffered_data() {
  QTest::addColumn<QStringList>("answers");  // "yes"/"no", newest record first
  QTest::addColumn<int>("loaded");           // index of the loaded record, -1 for none
  QTest::addColumn<int>("kept");             // records left in the folder besides the own one
  QTest::newRow("no to the only one") << QStringList{"no"} << -1 << 0;
  QTest::newRow("yes to the newest") << QStringList{"yes"} << 0 << 1;
  QTest::newRow("no, then yes") << QStringList{"no", "yes"} << 1 << 0;
  QTest::newRow("no to both") << QStringList{"no", "no"} << -1 << 0;
}

void TestRecovery::leftRecordsAreOffered() {
  QFETCH(QStringList, answers);
  QFETCH(int, loaded);
  QFETCH(int, kept);
  RecoveryFixture f;
  // As the program makes it: for this user only.
  QVERIFY(QDir().mkdir(f.folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  const QByteArray records[] = {
      ">14/12/2026 09:00:00\r\n1;00:00:02; 25.00; 24.00; 10.00\r\n1;00:00:04; 25.10\r\n",
      ">13/12/2026 08:00:00\r\n1;00:00:02; 30.00; 29.00; 20.00\r\n"};
  const int count = answers.size() == 1 && answers[0] == u"no" ? 1 : 2;
  const QDateTime now = QDateTime::currentDateTime();
  for (int i = 0; i < count; ++i)
    WriteFile(QDir(f.folder).filePath(QStringLiteral("recovery-1-%1.csv").arg(i)), records[i],
              now.addSecs(-3600 * (i + 1)));
  for (const QString& answer : answers)
    f.dialogs.ExpectConfirmation(answer == u"yes" ? Dialogs::Answer::Yes : Dialogs::Answer::No);

  TMainFrm& frm = f.Start();
  QCOMPARE(f.dialogs.Pending(), 0);
  const QStringList stamps{"14/12/2026 09:00:00", "13/12/2026 08:00:00"};
  QStringList asked;
  for (int i = 0; i < answers.size(); ++i) asked << Question(stamps[i]);
  QCOMPARE(f.dialogs.Texts(), asked);
  if (loaded < 0) {
    QCOMPARE(frm.Values().Count(), 0);
    QVERIFY(!frm.Record().Modified());
    QCOMPARE(f.Files(), QStringList());
    return;
  }
  QCOMPARE(LinesOf(frm.Values()).join("\r\n") + "\r\n", QString::fromLatin1(records[loaded]));
  QVERIFY(frm.Record().Modified());
  QVERIFY(frm.GraphPage->Series(1)->Count() > 0);
  QCOMPARE(f.Files().size(), 1 + kept);

  // A second instance starting now offers only what the first has not taken on.
  RecoveryFixture second;
  second.folder = f.folder;
  if (kept > 0) second.dialogs.ExpectConfirmation(Dialogs::Answer::No);
  second.Start();
  QCOMPARE(second.dialogs.Pending(), 0);
  if (kept > 0) QCOMPARE(second.dialogs.Texts(), QStringList{Question(stamps[1])});
  QCOMPARE(f.Files().size(), 1);
}

// Once the text is saved or given up, no recovery file is left: a save, a confirmed clear, an open
// and a close all remove it; recording on afterwards writes the whole text again.
void TestRecovery::removedWhenNothingIsLeftUnsaved_data() {
  QTest::addColumn<QString>("action");
  QTest::addColumn<bool>("removed");
  QTest::newRow("save") << "save" << true;
  QTest::newRow("confirmed clear") << "clear yes" << true;
  QTest::newRow("clear answered No") << "clear no" << false;
  QTest::newRow("open") << "open" << true;
  QTest::newRow("close answered No") << "close no" << true;
  QTest::newRow("close question put away") << "close escape" << false;
  QTest::newRow("close after a save") << "close yes" << true;
  QTest::newRow("stop") << "stop" << false;
}

void TestRecovery::removedWhenNothingIsLeftUnsaved() {
  QFETCH(QString, action);
  QFETCH(bool, removed);
  RecoveryFixture f;
  TMainFrm& frm = f.Start();
  QCOMPARE(f.Files(), QStringList());  // nothing recorded yet
  f.Record(3);
  QCOMPARE(frm.Values().Count(), 4);
  QCOMPARE(ReadAll(f.OnlyFile()), SavedBytes(frm.Values().Lines()));

  const QString dataFile = f.dir.filePath(QStringLiteral("record.csv"));
  if (action == u"save") {
    f.dialogs.ExpectSaveFile(dataFile);
    frm.SaveActionExecute();
  } else if (action.startsWith(u"clear")) {
    f.dialogs.ExpectWarning(action.endsWith(u"yes") ? Dialogs::Answer::Yes : Dialogs::Answer::No);
    frm.GraphPage->ClearBtnClick();
  } else if (action == u"open") {
    WriteFile(dataFile, ">14/12/2026 09:00:00\r\n1;00:00:02; 25.00; 24.00; 10.00\r\n");
    f.dialogs.ExpectConfirmation(Dialogs::Answer::Yes).ExpectOpenFile(dataFile);
    frm.OpenActionExecute();
  } else if (action.startsWith(u"close")) {
    if (action.endsWith(u"yes"))
      f.dialogs.ExpectConfirmation(Dialogs::Answer::Yes).ExpectSaveFile(dataFile);
    else
      f.dialogs.ExpectConfirmation(removed ? Dialogs::Answer::No : Dialogs::Answer::Cancel);
    QVERIFY(frm.close());
    QCOMPARE(f.Files().isEmpty(), removed);
    if (removed) return;
    // The window closed without saving, and the next start offers the record.
    const QByteArray kept = ReadAll(f.OnlyFile());
    QCOMPARE(kept, SavedBytes(frm.Values().Lines()));
    const QString stamp = frm.Values().Lines().Line(0).mid(1);
    f.frm.reset();
    RecoveryFixture next;
    next.folder = f.folder;
    next.dialogs.ExpectConfirmation(Dialogs::Answer::Yes);
    TMainFrm& restored = next.Start();
    QCOMPARE(next.dialogs.Texts(), QStringList{Question(stamp)});
    QCOMPARE(SavedBytes(restored.Values().Lines()), kept);
    return;
  } else if (action == u"stop") {
    frm.GraphPage->RecordBtnClick();
  }
  QCOMPARE(f.dialogs.Pending(), 0);
  QCOMPARE(f.Files().isEmpty(), removed);
  if (!frm.Record().Recording()) return;
  // The record goes on; its file comes back with the whole text, start line first.
  f.time.Advance(kPollTime);
  f.Settle();
  QCOMPARE(ReadAll(f.OnlyFile()), SavedBytes(frm.Values().Lines()));
}

// Two windows recording into one folder each keep a file of their own, and a third one starting
// meanwhile asks about neither (the scripted dialogs stop the test at any question).
void TestRecovery::windowsInOneFolderKeepApart() {
  RecoveryFixture first;
  RecoveryFixture second;
  second.folder = first.folder;
  TMainFrm& a = first.Start();
  TMainFrm& b = second.Start();
  first.Record(2);
  second.Record(4);
  first.Record(1);
  const QStringList files = first.Files();
  QCOMPARE(files.size(), 2);
  QList<QByteArray> contents;
  for (const QString& name : files) contents << ReadAll(QDir(first.folder).filePath(name));
  const QByteArray ofA = SavedBytes(a.Values().Lines());
  const QByteArray ofB = SavedBytes(b.Values().Lines());
  QVERIFY(ofA != ofB);
  QVERIFY((contents[0] == ofA && contents[1] == ofB) || (contents[0] == ofB && contents[1] == ofA));

  RecoveryFixture third;
  third.folder = first.folder;
  third.Start();
  QCOMPARE(third.dialogs.Texts(), QStringList());
}

// A recovery file that cannot be written costs one error box; the recording goes on.
void TestRecovery::writeFailureIsShownOnce() {
  RecoveryFixture f;
  WriteFile(f.dir.filePath(QStringLiteral("file")), "x");
  f.folder = f.dir.filePath(QStringLiteral("file/data"));
  f.dialogs.ExpectError();
  TMainFrm& frm = f.Start();
  f.Record(4);
  f.time.Advance(RecoveryLog::kRetryMs * 3);
  f.Settle();
  QCOMPARE(f.dialogs.Pending(), 0);
  QCOMPARE(f.dialogs.History().size(), size_t(1));
  QVERIFY(f.dialogs.Texts()[0].contains(QDir::toNativeSeparators(f.folder)));
  QCOMPARE(frm.Values().Count(), 8);
}

// The disk fills in the middle of a recording. The error box waits until the report's handling
// has returned, and while it is open the poll cycles go on and are recorded; the status bar says
// so. Once the disk has room again the file is written whole again, told once in a box and in the
// status bar.
void TestRecovery::diskFullWhileRecording() {
  RecoveryFixture f;
  auto disk = std::make_unique<FaultDisk>();
  FaultDisk& faults = *disk;
  f.PlugThermostat();
  TMainFrm& frm = f.Create();
  frm.StartRecovery(f.folder, std::move(disk));
  f.controller.Start();
  f.Record(3);
  const QString path = f.OnlyFile();
  QCOMPARE(ReadAll(path), SavedBytes(frm.Values().Lines()));

  faults.full = true;
  qsizetype linesWhenShown = 0;
  qsizetype linesWhenClosed = 0;
  f.dialogs.ExpectError([&] {
    linesWhenShown = frm.Values().Count();
    QCOMPARE(frm.RecoveryPanel->text(), QString(Strings::kRecoveryPanelFailing));
    QVERIFY(frm.RecoveryPanel->isVisibleTo(&frm));
    // A minute with the box open.
    for (int i = 0; i < 30; ++i) {
      f.time.Advance(kPollTime);
      f.WaitForWriter();
    }
    linesWhenClosed = frm.Values().Count();
  });
  f.Record(1);
  QCOMPARE(f.dialogs.Pending(), 0);
  QVERIFY2(f.dialogs.Texts()[0].contains(Strings::kErrNoSpace), qPrintable(f.dialogs.Texts()[0]));
  QCOMPARE(linesWhenClosed - linesWhenShown, 30);

  f.dialogs.ExpectInformation();
  faults.full = false;
  f.Record(1);
  QCOMPARE(f.dialogs.Pending(), 0);
  QVERIFY(f.dialogs.Texts()[1].contains(QDir::toNativeSeparators(path)));
  QCOMPARE(frm.RecoveryPanel->text(), QString(Strings::kRecoveryPanelAgain));
  QCOMPARE(f.OnlyFile(), path);
  QCOMPARE(ReadAll(path), SavedBytes(frm.Values().Lines()));
  f.Record(2);
  QCOMPARE(ReadAll(path), SavedBytes(frm.Values().Lines()));
  QCOMPARE(f.dialogs.History().size(), size_t(2));
}

// A recovery folder that is there but cannot be used is told once at start, with the reason;
// the recording after it brings no further box.
void TestRecovery::unusableFolderIsToldOnce() {
  RecoveryFixture f;
  WriteFile(f.folder, "not a folder");
  f.dialogs.ExpectError();
  TMainFrm& frm = f.Start();
  f.Settle();
  QCOMPARE(f.dialogs.Pending(), 0);
  const QString text = f.dialogs.Texts().value(0);
  QVERIFY2(text.startsWith(QString(Strings::kRecoveryFolderUnusable).section(u'%', 0, 0)),
           qPrintable(text));
  QVERIFY(text.contains(QDir::toNativeSeparators(f.folder)));
  QVERIFY(text.contains(Strings::kErrNotFolder));
  f.Record(3);
  f.time.Advance(RecoveryLog::kRetryMs * 3);
  f.Settle();
  QCOMPARE(f.dialogs.History().size(), size_t(1));
  QCOMPARE(frm.RecoveryPanel->text(), QString(Strings::kRecoveryPanelFailing));
}

// A record whose lock is held by an instance on another machine sharing the folder is not
// offered: the start says once that it exists, and the next start says it again while it runs.
void TestRecovery::recordOfAnotherMachineIsToldOnce() {
  RecoveryFixture f;
  QVERIFY(QDir().mkdir(f.folder));
  QVERIFY(QFile::setPermissions(
      f.folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
  const QString record = QDir(f.folder).filePath(QStringLiteral("recovery-4242-0.csv"));
  WriteFile(record, ">25/12/2023 17:49:03\r\n1;00:00:02; 25.37; 24.10; 12.00\r\n");
  QList<QByteArray> identity = RecoveryLock::OwnIdentity().split('\n');
  identity[2] = "lab-pc-2";
  identity[3] = "00000000-0000-0000-0000-000000000000";
  WriteFile(record + ".lock", identity.join('\n'));
  QFile owner(record + ".lock");
  QVERIFY(owner.open(QIODevice::ReadOnly));
  QCOMPARE(::flock(owner.handle(), LOCK_EX | LOCK_NB), 0);
  f.dialogs.ExpectInformation();
  f.Start();
  f.Settle();
  QCOMPARE(f.dialogs.Pending(), 0);
  QCOMPARE(f.dialogs.History().size(), size_t(1));
  QVERIFY2(f.dialogs.Texts().value(0).contains(QStringLiteral("lab-pc-2")),
           qPrintable(f.dialogs.Texts().value(0)));
  QVERIFY(QFile::exists(record));
  f.Record(2);
  QCOMPARE(f.dialogs.History().size(), size_t(1));
}

QTEST_MAIN(TestRecovery)
#include "tst_recovery.moc"
