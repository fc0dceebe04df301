/*
 * Runs WorkbookWriter::Export on made-up records and judges the resulting workbook through outside
 * readers: Python, and LibreOffice where it is installed. A test builds record lines, Store puts
 * them into a LineStore with the wanted decimal separator, Format gives the matching settings, and
 * Export returns an error text or nothing. Further tests cover failed writes, progress reports
 * with cancelling, and the exact XML of the data sheet. The tests work in temporary folders of
 * their own and share only constant input, so they do not depend on each other's order, but
 * initTestCase has to find Python before they run.
 */
#include <sys/resource.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <csignal>

#include "Openpyxl.h"
#include "core/Clock.h"
#include "core/Helper.h"
#include "core/Strings.h"
#include "files/LineStore.h"
#include "files/WorkbookWriter.h"

namespace {

// Sets the separator alone; the other settings keep their defaults. It must be the separator given
// to Store, or the numbers in the lines would not match the settings they are read with.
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

// Takes each line by value because replace() changes it in place and the shared kRecord must stay
// as it is. Every point in a line is replaced, so the lines given here may use points in numbers
// only.
LineStore Store(const QStringList& lines, QChar separator) {
  LineStore store;
  for (QString line : lines) store.Append(line.replace(u'.', separator));
  return store;
}

}  // namespace

class TestWorkbook : public QObject {
  Q_OBJECT

 private slots:
  // A skip here skips every test of the class, so the tests below use Python() without asking
  // again whether it is there.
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
    // With no data line there is nothing to plot or to put in rows, yet the export must still
    // succeed and give a workbook the checker accepts.
    QTest::newRow("start line only") << QStringList{kRecord[0]} << QChar(u'.');
    QTest::newRow("empty record") << QStringList{} << QChar(u'.');
    // The first data line has no start line before it and so no moment to show; the same line
    // after the start line has one.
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

    // The checker gets the record as plain text, taken from the store itself, so both sides start
    // from the same lines with the same separator.
    const QString text = dir.filePath(QStringLiteral("record.txt"));
    QFile file(text);
    QVERIFY(file.open(QIODevice::WriteOnly));
    for (qsizetype i = 0; i < lines.Count(); ++i)
      file.write(lines.LineUtf8(i).toByteArray() + "\n");
    // Closing flushes the text to disk before the checker, a separate process, opens it.
    file.close();
    QProcess check;
    check.start(Python(), {QStringLiteral(VP_CHECK_WORKBOOK), path, text, QString(separator)});
    QVERIFY(check.waitForFinished(120000));
    const QByteArray output = check.readAllStandardOutput() + check.readAllStandardError();
    // After a crash the exit code means nothing, so the exit status is checked as well. The output
    // of both channels serves as the failure message.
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
    // Export returns an error text on failure and an empty optional on success, hence the
    // negation.
    QVERIFY(!WorkbookWriter::Export(path, Store(kRecord, u'.'), Format(u'.')));
    QProcess convert;
    // A user profile inside the temporary folder keeps the conversion apart from the user's own
    // settings and from a LibreOffice that is already running.
    convert.start(soffice, {QStringLiteral("-env:UserInstallation=file://") + dir.filePath("lo"),
                            QStringLiteral("--headless"), QStringLiteral("--convert-to"),
                            // Comma separated, double quotes, UTF-8 (whatever the locale).
                            QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76"),
                            QStringLiteral("--outdir"), dir.path(), path});
    QVERIFY(convert.waitForFinished(180000));
    QFile csv(dir.filePath(QStringLiteral("record.csv")));
    // A conversion that failed shows up here as a missing CSV file, so LibreOffice's error output
    // is given as the reason.
    QVERIFY2(csv.open(QIODevice::ReadOnly), convert.readAllStandardError().constData());
    const QStringList rows =
        QString::fromUtf8(csv.readAll())
            .split(QRegularExpression(QStringLiteral("\r?\n")), Qt::SkipEmptyParts);
    // The two start lines, the line that is not data and the one with an unreadable time give no
    // row, which leaves five of the nine.
    QCOMPARE(rows.size(), 6);  // the header and five data lines
    QCOMPARE(rows[0], QStringLiteral("Время,\"Tвнутр, °C\",\"Tвнеш, °C\",\"Мощность, %\""));
    QCOMPARE(rows[1], QStringLiteral("15.03.2024 10:00:00,25.31,24.90,12.50"));
    // Values that are not finite leave their cells empty, but the row stays because its moment is
    // known.
    QCOMPARE(rows[2], QStringLiteral("15.03.2024 10:00:02,,,"));
    QCOMPARE(rows[3], QStringLiteral("15.03.2024 10:00:04,25.40,,"));
    // A start line ties the wall clock to the last record time before it. The stretch resumes at
    // 11:30:00 from 1;00:00:04, so 1;00:00:06 is two seconds later, 11:30:02. The line's fourth
    // value, 7.00, has no column and is dropped.
    QCOMPARE(rows[4], QStringLiteral("15.03.2024 11:30:02,-3.25,1234567.89,100.00"));
    // Record time 2;00:00:01 is 86401 s, which is 86397 s (23:59:57) after 1;00:00:04. Counted
    // from 11:30:00, that falls on the next day at 11:29:57.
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
    // Writing past the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write fails with an error that Export can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    limited.rlim_cur = 1024;
    setrlimit(RLIMIT_FSIZE, &limited);
    const std::optional<QString> error =
        WorkbookWriter::Export(path, Store(kRecord, u'.'), Format(u'.'));
    // The limit and the handler are restored before the first check on the result, because a
    // failed check returns from the function at once and would leave the limit on for the tests
    // that follow.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    QVERIFY(error);
    QVERIFY2(error->contains(path), qPrintable(*error));
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("earlier"));
    // The old file must be the only one in the folder: a partly written temporary file may not
    // stay behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"record.xlsx"});

    const QString missing = dir.filePath(QStringLiteral("no such folder/record.xlsx"));
    const std::optional<QString> noFolder =
        WorkbookWriter::Export(missing, Store(kRecord, u'.'), Format(u'.'));
    QVERIFY(noFolder);
    QVERIFY2(noFolder->contains(missing), qPrintable(*noFolder));
  }

  // The summary sheet: the whole record worked out here from its lines, then the setpoints held.
  void summarySheet_data() {
    QTest::addColumn<bool>("withHolds");
    QTest::newRow("a record made in this run") << true;
    QTest::newRow("a data file: no setpoints") << false;
  }
  void summarySheet() {
    QFETCH(bool, withHolds);
    // 20 minutes, a reading that failed, then a stretch resumed two hours after its start that
    // goes on for 23 minutes more: the last 30 minutes of record time span both stretches.
    QStringList record{QStringLiteral(">31/12/2026 09:00:00")};
    std::vector<std::pair<int, double>> values;  // record seconds, temperature
    // Adds one reading both to the record and to the values the expected figures are worked out
    // from. Days count from 1, so t = 1204 gives "1;00:20:04; ...". A value that is not finite is
    // written as NAN.
    auto line = [&](int t, double v) {
      values.push_back({t, v});
      record << QStringLiteral("%1;%2:%3:%4; %5")
                    .arg(t / 86400 + 1)
                    .arg(t / 3600 % 24, 2, 10, QChar(u'0'))
                    .arg(t / 60 % 60, 2, 10, QChar(u'0'))
                    .arg(t % 60, 2, 10, QChar(u'0'))
                    .arg(std::isfinite(v) ? QString::number(v, 'f', 2) : QStringLiteral("NAN"));
    };
    // The remainders give a fixed scatter without random numbers: 25.00 ± 0.05 here and 25.20 ±
    // 0.03 in the second stretch, so the two stretches have different extremes.
    for (int t = 0; t <= 1200; t += 2) line(t, 25 + ((t * 37) % 11 - 5) / 100.0);
    // The failed reading adds nothing to the figures, but its time counts: the next start line
    // resumes from 1202 s.
    line(1202, NAN);
    record << QStringLiteral(">31/12/2026 11:00:00");
    for (int t = 1204; t <= 2600; t += 2) line(t, 25.2 + ((t * 13) % 7 - 3) / 100.0);

    // The slow way, over the values as the lines hold them (two decimals).
    double sum = 0, min = INFINITY, max = -INFINITY, lastMin = INFINITY, lastMax = -INFINITY;
    std::vector<double> finite;
    for (const auto& [t, v] : values) {
      if (!std::isfinite(v)) continue;
      // The lines hold two decimals, so the value is rounded the same way before it enters the
      // sums.
      const double y = std::round(v * 100) / 100;
      finite.push_back(y);
      sum += y;
      min = std::min(min, y);
      max = std::max(max, y);
      // The last 1800 s begin after t = 800, inside the first stretch. The lowest value there is
      // 24.95 and the highest, from the second stretch, 25.23, so half the spread comes to 0.14.
      if (t > 2600 - 1800) lastMin = std::min(lastMin, y), lastMax = std::max(lastMax, y);
    }
    const double mean = sum / double(finite.size());
    double squares = 0;
    for (double y : finite) squares += (y - mean) * (y - mean);
    const double start = EncodeDateTime(2026, 12, 31, 9, 0, 0);
    // Moments are counted in days, so seconds are divided by 86400. The second stretch lasts 2600
    // - 1202 = 1398 s, which puts the end at 11:23:18.
    const double end = EncodeDateTime(2026, 12, 31, 11, 0, 0) + (2600 - 1202) / 86400.0;
    // One entry per column of the summary, in order. An invalid QVariant stands for a cell that
    // must be empty: the whole record has no setpoint, settling time or overshoot. The deviation
    // divides by n - 1.
    const QList<QVariant> whole{QString::fromUtf8(Strings::kWorkbookWholeRecord),
                                QVariant(),
                                start,
                                end,
                                double(finite.size()),
                                mean,
                                std::sqrt(squares / double(finite.size() - 1)),
                                min,
                                max,
                                (lastMax - lastMin) / 2,
                                QVariant(),
                                QVariant()};

    std::vector<SetPointHold> holds;
    if (withHolds) {
      // A finished hold with every figure set. Its times are in days like the moments, so 754 s of
      // settling is 754 / 86400.
      SetPointHold a;
      a.setPoint = 25;
      a.start = start + 60 / 86400.0;
      a.end = start + 1200 / 86400.0;
      for (double y : {25.01, 24.98, 25.03}) a.figures.Add(y);
      a.stability = 0.012;
      a.settlingTime = 754 / 86400.0;
      a.overshoot = 0.35;
      SetPointHold b;  // the current one: no settling yet, held too briefly for a stability
      b.setPoint = 30;
      b.start = end - 120 / 86400.0;
      b.end = end;
      b.figures.Add(29.5);
      holds = {a, b};
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("record.xlsx"));
    // The record goes in with decimal commas this time, while the expected cells below are still
    // plain numbers.
    const std::optional<QString> error =
        WorkbookWriter::Export(path, Store(record, u','), Format(u','), holds);
    QVERIFY2(!error, qPrintable(error.value_or(QString())));

    QProcess dump;
    dump.start(Python(), {QStringLiteral(VP_DUMP_SUMMARY), path});
    QVERIFY(dump.waitForFinished(120000));
    QVERIFY2(dump.exitCode() == 0, dump.readAllStandardError().constData());
    const QJsonObject book = QJsonDocument::fromJson(dump.readAllStandardOutput()).object();
    // The order of the sheets matters too: data, chart, summary.
    QCOMPARE(book["sheets"].toArray().toVariantList(),
             (QVariantList{QString::fromUtf8(Strings::kWorkbookDataSheet),
                           QString::fromUtf8(Strings::kWorkbookChartSheet),
                           QString::fromUtf8(Strings::kWorkbookSummarySheet)}));
    // Freezing at B2 keeps row 1 and column A in view while the rest scrolls.
    QCOMPARE(book["freeze"].toString(), QStringLiteral("B2"));
    const QJsonArray rows = book["rows"].toArray();
    const QJsonArray header = rows[0].toArray();
    QCOMPARE(header.size(), qsizetype(std::size(Strings::kWorkbookSummaryColumns)));
    QCOMPARE(header[9].toString(), QString::fromUtf8(Strings::kWorkbookSummaryColumns[9]));

    // Compares a row cell by cell, by the type of the expected value. A row shorter than expected
    // counts as ending in empty cells. A failed check returns from the lambda only; the failure is
    // recorded and the test goes on.
    auto compareRow = [](const QJsonArray& got, const QList<QVariant>& expected) {
      for (qsizetype c = 0; c < expected.size(); ++c) {
        const QJsonValue cell = c < got.size() ? got[c] : QJsonValue();
        const QByteArray where = "column " + QByteArray::number(c);
        if (!expected[c].isValid())
          QVERIFY2(cell.isNull() || cell.isUndefined(), where);
        else if (expected[c].typeId() == QMetaType::QString)
          QVERIFY2(cell.toString() == expected[c].toString(), where);
        else
          QVERIFY2(std::fabs(cell.toDouble(NAN) - expected[c].toDouble()) < 1e-7,
                   where + ": " + QByteArray::number(cell.toDouble(NAN), 'g', 12));
      }
    };
    compareRow(rows[1].toArray(), whole);
    if (withHolds) {
      const QString hold = QString::fromUtf8(Strings::kWorkbookHold);
      const SetPointHold& a = holds[0];
      // Mean and deviation come from the hold's own figures, so this checks that they reach the
      // right cells, not how they are calculated.
      compareRow(rows[2].toArray(),
                 {hold, 25.0, a.start, a.end, 3.0, a.figures.Mean(), a.figures.StandardDeviation(),
                  24.98, 25.03, 0.012, 754 / 86400.0, 0.35});
      // With a single reading the mean, the minimum and the maximum are all 29.5, and the
      // deviation has no value, so its cell is empty like the three figures left unset.
      compareRow(rows[3].toArray(), {hold, 30.0, holds[1].start, end, 1.0, 29.5, QVariant(), 29.5,
                                     29.5, QVariant(), QVariant(), QVariant()});
      // The header, the whole record and the two holds, with nothing after them.
      QCOMPARE(rows.size(), qsizetype(4));
    } else {
      // No row of setpoints, and a word on why.
      QCOMPARE(rows.last().toArray()[0].toString(),
               QString::fromUtf8(Strings::kWorkbookNoSetPoints));
      // Rows between the whole record and the closing note, if there are any, must have an empty
      // first cell, so none can pass for a hold.
      for (qsizetype r = 2; r < rows.size() - 1; ++r)
        QVERIFY(rows[r].toArray()[0].toString().isEmpty());
    }
  }

  // Progress comes in rising steps up to every row, then once more when the workbook is packed; an
  // export cancelled at any of them writes nothing: no file where none was, an earlier one kept.
  void progressAndCancel_data() {
    // Counts reports from 0, so 1 is the second one. With -1 no report matches and the export runs
    // to its end.
    QTest::addColumn<int>("cancelAt");  // the report that answers false; -1: none
    QTest::addColumn<bool>("earlier");
    QTest::newRow("not cancelled") << -1 << false;
    QTest::newRow("cancelled while writing rows") << 1 << false;
    QTest::newRow("cancelled with the last rows") << 2 << false;
    QTest::newRow("cancelled once packed") << 3 << false;
    QTest::newRow("cancelled over an earlier file") << 1 << true;
  }
  void progressAndCancel() {
    QFETCH(int, cancelAt);
    QFETCH(bool, earlier);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("record.xlsx"));
    if (earlier) {
      QFile old(path);
      QVERIFY(old.open(QIODevice::WriteOnly));
      old.write("earlier");
    }
    // Two full steps of rows and a part of a third.
    QStringList lines{QStringLiteral(">15/03/2024 10:00:00")};
    constexpr int kRows = 20000;
    // Readings two seconds apart: the last, i = 19999, is at 39998 s, or 11:06:38 on day 1. The
    // hours go in without a leading zero.
    for (int i = 0; i < kRows; ++i)
      lines << QStringLiteral("%1;%2:%3:%4; 25.00; 24.00; 50.00")
                   .arg(i * 2 / 86400 + 1)
                   .arg(i * 2 / 3600 % 24)
                   .arg(i * 2 / 60 % 60, 2, 10, QChar(u'0'))
                   .arg(i * 2 % 60, 2, 10, QChar(u'0'));
    QList<std::pair<qsizetype, qsizetype>> reports;
    const std::optional<QString> error = WorkbookWriter::Export(
        path, Store(lines, u'.'), Format(u'.'), {}, {}, [&](qsizetype written, qsizetype total) {
          // The report is noted before the answer is given, so size() - 1 is the index of this
          // very report.
          reports.append({written, total});
          return reports.size() - 1 != cancelAt;
        });
    // Cancelling is not an error: Export returns no text in that case either.
    QVERIFY2(!error, qPrintable(error.value_or(QString())));
    // Reports come every 8192 rows, then at the last row, 3616 rows after the second step, and
    // once more with the same numbers when the workbook is packed.
    const QList<std::pair<qsizetype, qsizetype>> all = {
        {8192, kRows}, {16384, kRows}, {kRows, kRows}, {kRows, kRows}};
    // Nothing may be reported after the answer false: with cancelAt = 1 exactly the first two
    // reports are expected.
    QCOMPARE(reports, all.mid(0, cancelAt < 0 ? all.size() : cancelAt + 1));
    QFile file(path);
    if (cancelAt < 0) {
      // The sheet's rows, deflated in pieces, read back whole by another reader, which checks
      // every entry's CRC.
      QProcess read;
      read.start(Python(), {QStringLiteral("-c"),
                            QStringLiteral("import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                                           "assert z.testzip() is None; "
                                           "x = z.read('xl/worksheets/sheet1.xml'); "
                                           "print(x.count(b'<row '), x.endswith(b'</worksheet>'))"),
                            path});
      QVERIFY(read.waitForFinished(60000));
      // One row more than the data has, for the header. The closing tag at the end shows that the
      // last piece of the sheet was written as well.
      QCOMPARE(read.readAllStandardOutput().trimmed(), QByteArray::number(kRows + 1) + " True");
    } else if (earlier) {
      QVERIFY(file.open(QIODevice::ReadOnly));
      QCOMPARE(file.readAll(), QByteArray("earlier"));
    } else {
      QVERIFY(!file.exists());
    }
    // Nothing left beside it either.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), file.exists() ? 1 : 0);
  }

  // The data sheet's rows are the cells the spreadsheet library writes for them, to the byte:
  // their references, styles and the numbers' 16 significant digits, a row without a cell left
  // out, and the sheet's extent up to its last row with a cell.
  void dataSheetXml() {
    // Each data line keeps its row number even if it yields no cells: the first line would be row
    // 2 and is left out, and the second is row 3. The start line takes no number, so the line
    // after it is row 4.
    const QStringList record = {
        QStringLiteral("1;00:00:00; NAN; NAN; NAN"),         // no start line, no value: no row
        QStringLiteral("1;00:00:01; 0.10; -0.00; 0.00001"),  // no moment: values first
        QStringLiteral(">15/03/2024 10:00:00"),
        QStringLiteral("1;00:00:02; 25.31; 24.90; 12.50"),
        QStringLiteral("1;00:00:04; 1234567.89"),
        QStringLiteral("1;00:00:06; NAN; -3.25"),
        QStringLiteral("1;23:59:59; 100000000000000000000; 123456789012345.678; "
                       "0.000000000000000000000000001"),
        QStringLiteral("2;00:00:00; 0.1e1; 1.5E-7; -INF"),
        QStringLiteral("2;00:00:01; NAN; NAN; NAN"),  // the moment alone
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("record.xlsx"));
    const std::optional<QString> error =
        WorkbookWriter::Export(path, Store(record, u'.'), Format(u'.'));
    QVERIFY2(!error, qPrintable(error.value_or(QString())));
    QProcess unzip;
    // The sheet is written to the output as raw bytes, so no decoding or newline conversion can
    // change what is compared.
    unzip.start(Python(), {QStringLiteral("-c"),
                           QStringLiteral("import sys, zipfile; "
                                          "sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1])"
                                          ".read('xl/worksheets/sheet1.xml'))"),
                           path});
    QVERIFY(unzip.waitForFinished(60000));
    const QByteArray xml = unzip.readAllStandardOutput();
    QVERIFY2(unzip.exitCode() == 0, unzip.readAllStandardError().constData());
    const qsizetype dimension = xml.indexOf("<dimension ");
    // The 6 is the length of "</row>", which places the position just behind the header row.
    const qsizetype rows = xml.indexOf("</row>") + 6;  // after the header row
    const qsizetype end = xml.indexOf("</sheetData>");
    // These positions cut the XML below, so a tag that was not found, or found out of order, has
    // to stop the test here.
    QVERIFY(dimension >= 0 && rows > dimension && end >= rows);
    // The extent runs from the header to row 9, whose only cell is its moment, and spans column A
    // for the moment and three columns of values. The 2 takes in the closing "/>".
    QCOMPARE(xml.mid(dimension, xml.indexOf("/>", dimension) + 2 - dimension),
             QByteArray("<dimension ref=\"A1:D9\"/>"));
    // The start line follows record time 1;00:00:01, so 1;00:00:02 falls at 10:00:01, which is
    // 45366 + 36001 / 86400 = 45366.41667824074. At 16 digits 123456789012345.678 becomes
    // 123456789012345.7, very large and very small numbers take an exponent, and -0.00 keeps its
    // sign. Moments carry style 3 and values style 2.
    QCOMPARE(
        xml.mid(rows, end - rows),
        QByteArray("<row r=\"3\"><c r=\"B3\" s=\"2\"><v>0.1</v></c><c r=\"C3\" "
                   "s=\"2\"><v>-0</v></c><c r=\"D3\" s=\"2\"><v>1E-05</v></c></row>"
                   "<row r=\"4\"><c r=\"A4\" s=\"3\"><v>45366.41667824074</v></c><c r=\"B4\" "
                   "s=\"2\"><v>25.31</v></c><c r=\"C4\" s=\"2\"><v>24.9</v></c><c r=\"D4\" "
                   "s=\"2\"><v>12.5</v></c></row>"
                   "<row r=\"5\"><c r=\"A5\" s=\"3\"><v>45366.41670138889</v></c><c r=\"B5\" "
                   "s=\"2\"><v>1234567.89</v></c></row>"
                   "<row r=\"6\"><c r=\"A6\" s=\"3\"><v>45366.41672453703</v></c><c r=\"C6\" "
                   "s=\"2\"><v>-3.25</v></c></row>"
                   "<row r=\"7\"><c r=\"A7\" s=\"3\"><v>45367.41664351852</v></c><c r=\"B7\" "
                   "s=\"2\"><v>1E+20</v></c><c r=\"C7\" s=\"2\"><v>123456789012345.7</v></c><c "
                   "r=\"D7\" s=\"2\"><v>1E-27</v></c></row>"
                   "<row r=\"8\"><c r=\"A8\" s=\"3\"><v>45367.41665509259</v></c><c r=\"B8\" "
                   "s=\"2\"><v>1</v></c><c r=\"C8\" s=\"2\"><v>1.5E-07</v></c></row>"
                   "<row r=\"9\"><c r=\"A9\" s=\"3\"><v>45367.41666666666</v></c></row>"));
  }
};

// The program runs without a GUI application object, so these tests need no display.
QTEST_GUILESS_MAIN(TestWorkbook)
#include "tst_workbook.moc"
