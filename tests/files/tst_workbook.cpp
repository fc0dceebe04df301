#include <sys/resource.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

#include "core/Helper.h"
#include "core/Strings.h"
#include "files/LineStore.h"
#include "files/WorkbookWriter.h"

namespace {

FormatSettings Format(QChar separator) {
  FormatSettings fs;
  fs.DecimalSeparator = separator;
  return fs;
}

// A record with two stretches and the lines the export has to pass over or leave cells of.
const QStringList kRecord = {
    QStringLiteral(">15/03/2024 10:00:00"),
    QStringLiteral("1;00:00:00; 25.31; 24.90; 12.50"),
    QStringLiteral("1;00:00:02; NAN; INF; -INF"),  // no finite value: three empty cells
    QStringLiteral("1;00:00:04; 25.40"),           // the cycle's other replies failed
    QStringLiteral("not a data line"),
    QStringLiteral("1;xx:00:06; 1.00; 2.00; 3.00"),  // no time: not a row
    // Resumed an hour and a half later; the record time goes on from 1;00:00:04.
    QStringLiteral(">15/03/2024 11:30:00"),
    QStringLiteral("1;00:00:06; -3.25; 1234567.89; 100.00; 7.00"),
    QStringLiteral("2;00:00:01; 30.00; 31.00; 0.00"),
};

LineStore Store(const QStringList& lines, QChar separator) {
  LineStore store;
  for (QString line : lines) store.Append(line.replace(u'.', separator));
  return store;
}

// Debian's python3-openpyxl belongs to the system's Python, which another python3 earlier on
// PATH (a user's own installation) may not see.
QString FindPython() {
  for (const QString& python : {QStringLiteral("/usr/bin/python3"),
                                QStandardPaths::findExecutable(QStringLiteral("python3"))}) {
    if (python.isEmpty() || !QFileInfo(python).isExecutable()) continue;
    QProcess probe;
    probe.start(python, {QStringLiteral("-c"), QStringLiteral("import openpyxl")});
    if (probe.waitForFinished(60000) && probe.exitStatus() == QProcess::NormalExit &&
        probe.exitCode() == 0)
      return python;
  }
  return {};
}

QString Python() {
  static const QString python = FindPython();
  return python;
}

}  // namespace

class TestWorkbook : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (Python().isEmpty())
      QSKIP("no python3 with openpyxl (Debian's python3-openpyxl; scripts/setup installs it)");
  }

  // Every cell against the record, read back by an independent reader.
  void cellsAndChartMatchTheRecord_data() {
    QTest::addColumn<QStringList>("record");
    QTest::addColumn<QChar>("separator");
    QTest::newRow("decimal point") << kRecord << QChar(u'.');
    QTest::newRow("decimal comma") << kRecord << QChar(u',');
    QTest::newRow("start line only") << QStringList{kRecord[0]} << QChar(u'.');
    QTest::newRow("empty record") << QStringList{} << QChar(u'.');
    QTest::newRow("data before any start line")
        << QStringList{kRecord[1], kRecord[0], kRecord[1]} << QChar(u'.');
  }
  void cellsAndChartMatchTheRecord() {
    QFETCH(QStringList, record);
    QFETCH(QChar, separator);
    QTemporaryDir dir;
    const LineStore lines = Store(record, separator);
    const QString path = dir.filePath(QStringLiteral("record.xlsx"));
    const std::optional<QString> error = WorkbookWriter::Export(path, lines, Format(separator));
    QVERIFY2(!error, qPrintable(error.value_or(QString())));

    const QString text = dir.filePath(QStringLiteral("record.txt"));
    QFile file(text);
    QVERIFY(file.open(QIODevice::WriteOnly));
    for (qsizetype i = 0; i < lines.Count(); ++i)
      file.write(lines.LineUtf8(i).toByteArray() + "\n");
    file.close();
    QProcess check;
    check.start(Python(), {QStringLiteral(VP_CHECK_WORKBOOK), path, text, QString(separator)});
    QVERIFY(check.waitForFinished(120000));
    const QByteArray output = check.readAllStandardOutput() + check.readAllStandardError();
    QVERIFY2(check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0,
             output.constData());
  }

  // Where LibreOffice is installed, its own reader takes the workbook too.
  void libreOfficeReadsIt() {
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty())
      QSKIP(
          "soffice is not installed (Debian's libreoffice-calc-nogui): LibreOffice's reading "
          "of the export is not checked");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("record.xlsx"));
    QVERIFY(!WorkbookWriter::Export(path, Store(kRecord, u'.'), Format(u'.')));
    QProcess convert;
    convert.start(soffice, {QStringLiteral("-env:UserInstallation=file://") + dir.filePath("lo"),
                            QStringLiteral("--headless"), QStringLiteral("--convert-to"),
                            // Comma separated, double quotes, UTF-8 (whatever the locale).
                            QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76"),
                            QStringLiteral("--outdir"), dir.path(), path});
    QVERIFY(convert.waitForFinished(180000));
    QFile csv(dir.filePath(QStringLiteral("record.csv")));
    QVERIFY2(csv.open(QIODevice::ReadOnly), convert.readAllStandardError().constData());
    const QStringList rows =
        QString::fromUtf8(csv.readAll())
            .split(QRegularExpression(QStringLiteral("\r?\n")), Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 6);  // the header and five data lines
    QCOMPARE(rows[0], QStringLiteral("Время,\"Tвнутр, °C\",\"Tвнеш, °C\",\"Мощность, %\""));
    QCOMPARE(rows[1], QStringLiteral("15.03.2024 10:00:00,25.31,24.90,12.50"));
    QCOMPARE(rows[2], QStringLiteral("15.03.2024 10:00:02,,,"));
    QCOMPARE(rows[3], QStringLiteral("15.03.2024 10:00:04,25.40,,"));
    QCOMPARE(rows[4], QStringLiteral("15.03.2024 11:30:02,-3.25,1234567.89,100.00"));
    QCOMPARE(rows[5], QStringLiteral("16.03.2024 11:29:57,30.00,31.00,0.00"));
  }

  // A workbook that cannot be written (here by a file size limit, which holds for a privileged
  // user too, or a missing folder) names the file and leaves the earlier file whole.
  void failedExportKeepsTheOldFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("record.xlsx"));
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("earlier");
    old.close();
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 1024;
    setrlimit(RLIMIT_FSIZE, &limited);
    const std::optional<QString> error =
        WorkbookWriter::Export(path, Store(kRecord, u'.'), Format(u'.'));
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    QVERIFY(error);
    QVERIFY2(error->contains(path), qPrintable(*error));
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("earlier"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"record.xlsx"});

    const QString missing = dir.filePath(QStringLiteral("no such folder/record.xlsx"));
    const std::optional<QString> noFolder =
        WorkbookWriter::Export(missing, Store(kRecord, u'.'), Format(u'.'));
    QVERIFY(noFolder);
    QVERIFY2(noFolder->contains(missing), qPrintable(*noFolder));
  }
};

QTEST_GUILESS_MAIN(TestWorkbook)
#include "tst_workbook.moc"
