/*
 * Runs a recorder process with demo thermostats and checks what it serves and writes against real
 * external tools. One recorder is started before the first test and shared by the tests that
 * scrape it. A Prometheus started along the way reads the same endpoint, so its answers can be
 * compared with the recorder's files. The tools are found on the PATH, and their exit codes and
 * output decide the result. QtTest runs the slots in the order they are declared, and that order
 * matters: the shared recorder is ended on purpose near the end.
 */
#include <signal.h>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

#include "RecorderFixture.h"

// End to end with a real Prometheus (Debian's package): the recorder's demo thermostats are
// scraped every second, and what Prometheus holds is what their data files hold. Also the checks
// of promtool on a scrape and on the alert rules, and of systemd-analyze on the unit. Skipped
// where the tools are not installed.
//
// Real time runs here (a real Prometheus): each wait has a deadline well below a minute.
class TestPrometheus : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void scrapeIsValid();
  void prometheusHoldsWhatTheFilesHold();
  void dashboardUsesExportedMetrics();
  void alertRules();
  // Stays behind the slots that scrape the recorder, since nothing starts it again afterwards;
  // systemdUnit() needs no running process.
  void stopSignalEndsRecorderCleanly();
  void systemdUnit();

 private:
  // Cuts at the first blank line, which ends the HTTP headers. An empty reply gives an empty body,
  // so the waiting loops simply ask again.
  QByteArray Body(const QByteArray& reply) const {
    return reply.mid(reply.indexOf("\r\n\r\n") + 4);
  }
  QJsonArray Query(const QString& query);
  QString Tool(const char* name);

  // Holds the data files, the Prometheus configuration and storage, and the filled-in unit.
  // Declared before the processes, it is destroyed after them.
  QTemporaryDir dir_;
  QProcess recorder_;
  QProcess prometheus_;
  int recorderPort_ = 0;
  int prometheusPort_ = 0;
  QString packaging_ = QStringLiteral(VP_PACKAGING_DIR);
};

// An empty result means the tool is not on the PATH; callers skip their test or leave that check
// out.
QString TestPrometheus::Tool(const char* name) {
  return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

void TestPrometheus::initTestCase() {
  // Chosen here rather than by the recorder, because the scrape configuration needs the same
  // number later.
  recorderPort_ = FreePort();
  recorder_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  recorder_.start(QStringLiteral(VP_RECORDER_BINARY),
                  {"--demo", "--metrics", QStringLiteral("127.0.0.1:%1").arg(recorderPort_),
                   "--output", dir_.filePath("records")});
  QVERIFY(recorder_.waitForStarted());
  const QDeadlineTimer deadline(20000);
  // A started process need not be listening yet, so the endpoint is asked until it answers 200 or
  // 20 seconds have passed.
  while (StatusOf(HttpGet(recorderPort_, "GET /metrics HTTP/1.0\r\n\r\n")) != 200 &&
         !deadline.hasExpired())
    QTest::qWait(100);
  // Asked once more so that an expired deadline fails here with the status received, instead of
  // letting every later test fail.
  QCOMPARE(StatusOf(HttpGet(recorderPort_, "GET /metrics HTTP/1.0\r\n\r\n")), 200);
}

void TestPrometheus::cleanupTestCase() {
  // Prometheus goes first, so that it does not scrape a recorder already gone. Either may not be
  // running: Prometheus when its test was skipped, the recorder after the stop test.
  for (QProcess* p : {&prometheus_, &recorder_}) {
    if (p->state() == QProcess::NotRunning) continue;
    p->terminate();
    if (!p->waitForFinished(10000)) p->kill();
    p->waitForFinished(5000);
  }
}

void TestPrometheus::scrapeIsValid() {
  const QString promtool = Tool("promtool");
  if (promtool.isEmpty()) QSKIP("promtool is not installed (Debian package prometheus)");
  // Until both thermostats have completed a cycle, so that every metric is in the scrape.
  QByteArray scrape;
  const QDeadlineTimer deadline(20000);
  do {
    QTest::qWait(200);
    // The brace in the pattern counts only samples, not the HELP and TYPE lines that name the
    // metric too: one sample for each thermostat.
    scrape = Body(HttpGet(recorderPort_, "GET /metrics HTTP/1.0\r\n\r\n"));
  } while (scrape.count("vestaplot_inner_temperature_celsius{") < 2 && !deadline.hasExpired());
  QCOMPARE(scrape.count("vestaplot_inner_temperature_celsius{"), 2);
  QProcess check;
  check.setProcessChannelMode(QProcess::MergedChannels);
  check.start(promtool, {"check", "metrics"});
  QVERIFY(check.waitForStarted());
  check.write(scrape);
  // promtool reads its input to the end; without closing the channel it would keep waiting and the
  // test would time out.
  check.closeWriteChannel();
  QVERIFY(check.waitForFinished(30000));
  QVERIFY2(check.exitCode() == 0, check.readAll().constData());
}

// Runs an instant query and returns its result array. A reply that is not JSON, or lacks a key,
// turns into an empty array, which callers see as no series yet. Needs prometheusPort_ to be set.
// The query is percent-encoded because selectors contain braces and quotes.
QJsonArray TestPrometheus::Query(const QString& query) {
  const QByteArray request = "GET /api/v1/query?query=" + QUrl::toPercentEncoding(query) +
                             " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  const QJsonObject answer =
      QJsonDocument::fromJson(Body(HttpGet(prometheusPort_, request))).object();
  return answer.value("data").toObject().value("result").toArray();
}

void TestPrometheus::prometheusHoldsWhatTheFilesHold() {
  const QString binary = Tool("prometheus");
  if (binary.isEmpty()) QSKIP("prometheus is not installed (Debian package prometheus)");
  prometheusPort_ = FreePort();
  const QString config = dir_.filePath("prometheus.yml");
  QFile file(config);
  QVERIFY(file.open(QIODevice::WriteOnly));
  // One-second intervals bring the first samples and rule evaluations within the test's deadlines;
  // the default interval is a minute.
  file.write(QStringLiteral("global:\n"
                            "  scrape_interval: 1s\n"
                            "  evaluation_interval: 1s\n"
                            "rule_files:\n"
                            "  - %1/prometheus/vestaplot-rules.yml\n"
                            "scrape_configs:\n"
                            "  - job_name: vestaplot\n"
                            "    static_configs:\n"
                            "      - targets: ['127.0.0.1:%2']\n")
                 .arg(packaging_)
                 .arg(recorderPort_)
                 .toUtf8());
  // Closing flushes the buffered text, so Prometheus reads a complete configuration.
  file.close();
  prometheus_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  prometheus_.start(binary,
                    {"--config.file=" + config, "--storage.tsdb.path=" + dir_.filePath("tsdb"),
                     QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(prometheusPort_),
                     "--log.level=warn"});
  QVERIFY(prometheus_.waitForStarted());

  QJsonArray series;
  const QDeadlineTimer deadline(40000);
  while (series.size() < 2 && !deadline.hasExpired()) {
    QTest::qWait(500);
    series = Query("vestaplot_inner_temperature_celsius");
  }
  QCOMPARE(series.size(), 2);
  for (const QJsonValue& s : series) {
    const QString serial = s["metric"]["serial"].toString();
    // The API gives a sample as a pair of timestamp and value, the value being a string, hence the
    // detour through toString().
    const double value = s["value"][1].toString().toDouble();
    const QStringList files =
        QDir(dir_.filePath("records")).entryList({serial + "_*.csv"}, QDir::Files);
    QCOMPARE(files.size(), 1);
    const ReadBack back = ReadRecord(dir_.filePath("records/" + files[0]));
    QVERIFY(back.result.ok);
    // The file may have grown since the scrape, so the value is looked for in the whole column and
    // not just in its last line. The comparison is exact: both texts must parse to the same
    // double.
    QVERIFY2(back.ys[0].contains(value),
             qPrintable(QStringLiteral("%1: %2 not in its file").arg(serial).arg(value)));
  }
  QCOMPARE(Query("up{job=\"vestaplot\"}").first()["value"][1].toString(), QString("1"));

  // The alert rules load into the real Prometheus and evaluate without error; with both demo
  // thermostats answering, none of them fires.
  const QJsonObject rules =
      QJsonDocument::fromJson(
          Body(HttpGet(prometheusPort_, "GET /api/v1/rules HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")))
          .object();
  // The counts here mirror vestaplot-rules.yml: adding or removing a group or rule there means
  // changing 2, 8 or 3 here.
  const QJsonArray groups = rules["data"]["groups"].toArray();
  QCOMPARE(groups.size(), 2);
  const QJsonArray loaded = groups.first()["rules"].toArray();
  QCOMPARE(loaded.size(), 8);
  // The stability's rules are a group of their own.
  QCOMPARE(groups[1]["name"].toString(), QStringLiteral("vestaplot-stability"));
  const QJsonArray stability = groups[1]["rules"].toArray();
  QCOMPARE(stability.size(), 3);
  for (const QJsonArray& group : {loaded, stability})
    for (const QJsonValue& rule : group) {
      QVERIFY2(rule["health"].toString() != "err", qPrintable(rule["lastError"].toString()));
      // Recording rules have no alert state, so only alerting ones are asked. A pending alert is
      // accepted; only a firing one fails.
      if (rule["type"].toString() == "alerting")
        QVERIFY2(rule["state"].toString() != "firing", qPrintable(rule["name"].toString()));
    }
}

// Every metric the dashboard draws is one the recorder exports.
void TestPrometheus::dashboardUsesExportedMetrics() {
  QFile file(packaging_ + "/prometheus/vestaplot-dashboard.json");
  QVERIFY(file.open(QIODevice::ReadOnly));
  QJsonParseError error;
  const QJsonDocument dashboard = QJsonDocument::fromJson(file.readAll(), &error);
  QVERIFY2(!dashboard.isNull(), qPrintable(error.errorString()));
  const QByteArray scrape = Body(HttpGet(recorderPort_, "GET /metrics HTTP/1.0\r\n\r\n"));
  QStringList exprs;
  for (const QJsonValue& panel : dashboard["panels"].toArray())
    for (const QJsonValue& target : panel["targets"].toArray())
      exprs.append(target["expr"].toString());
  // Guards the loops below: if the dashboard's layout changed and no expression were found, they
  // would pass without checking anything.
  QVERIFY(exprs.size() >= 7);
  const QRegularExpression name(QStringLiteral("vestaplot_[a-z_]+"));
  // The newline before and the brace after demand a whole sample name, so vestaplot_ready would
  // not be satisfied by a longer name that starts the same way.
  for (const QString& expr : exprs)
    for (const auto& m : name.globalMatch(expr))
      QVERIFY2(scrape.contains("\n" + m.captured().toUtf8() + "{"), qPrintable(m.captured()));
  // And every recorded series it draws is one the rules record.
  QFile rules(packaging_ + "/prometheus/vestaplot-rules.yml");
  QVERIFY(rules.open(QIODevice::ReadOnly));
  const QByteArray ruleText = rules.readAll();
  // A colon marks the name of a recorded series, so these never match the pattern for exported
  // metrics above.
  const QRegularExpression recorded(QStringLiteral("vestaplot:[a-z0-9_]+"));
  for (const QString& expr : exprs)
    for (const auto& m : recorded.globalMatch(expr))
      QVERIFY2(ruleText.contains("record: " + m.captured().toUtf8() + "\n"),
               qPrintable(m.captured()));
}

void TestPrometheus::alertRules() {
  const QString promtool = Tool("promtool");
  if (promtool.isEmpty()) QSKIP("promtool is not installed (Debian package prometheus)");
  // Each entry is a program followed by its arguments; the file names are relative to the working
  // directory set below.
  QList<QStringList> checks = {{promtool, "check", "rules", "vestaplot-rules.yml"},
                               {promtool, "test", "rules", "vestaplot-rules.test.yml"},
                               {promtool, "test", "rules", "vestaplot-stability.test.yml"}};
  // The Alertmanager configuration and its template, where amtool is installed.
  if (const QString amtool = Tool("amtool"); !amtool.isEmpty())
    checks.append({amtool, "check-config", "alertmanager.yml"});
  for (const QStringList& args : checks) {
    QProcess p;
    p.setWorkingDirectory(packaging_ + "/prometheus");
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(args.first(), args.mid(1));
    // Also returns false when the program could not be started, so no separate wait for the start
    // is needed.
    QVERIFY(p.waitForFinished(30000));
    QVERIFY2(p.exitCode() == 0, p.readAll().constData());
  }
}

void TestPrometheus::stopSignalEndsRecorderCleanly() {
  QCOMPARE(::kill(pid_t(recorder_.processId()), SIGTERM), 0);
  QVERIFY(recorder_.waitForFinished(20000));
  // A process killed by an unhandled SIGTERM would be reported as CrashExit; NormalExit shows that
  // the recorder caught the signal and left by itself.
  QCOMPARE(recorder_.exitStatus(), QProcess::NormalExit);
  QCOMPARE(recorder_.exitCode(), 0);
  for (const QString& f : QDir(dir_.filePath("records")).entryList(QDir::Files)) {
    // No file may end in a cut line, and each must hold at least one data line besides its start
    // line.
    QVERIFY(FileBytes(dir_.filePath("records/" + f)).endsWith("\r\n"));
    QVERIFY(ReadRecord(dir_.filePath("records/" + f)).DataLines().size() > 0);
  }
}

void TestPrometheus::systemdUnit() {
  const QString analyze = Tool("systemd-analyze");
  if (analyze.isEmpty()) QSKIP("systemd is not installed");
  // The unit as installed, with its program at the path of this build.
  QFile in(packaging_ + "/vestaplot-record.service.in");
  QVERIFY(in.open(QIODevice::ReadOnly));
  const QString unit = dir_.filePath("vestaplot-record.service");
  QFile out(unit);
  QVERIFY(out.open(QIODevice::WriteOnly));
  // verify also checks that the program of the unit exists, so the placeholder has to become a
  // real path.
  out.write(in.readAll().replace("@VESTAPLOT_RECORD_BINARY@", VP_RECORDER_BINARY));
  out.close();
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(analyze, {"verify", unit});
  QVERIFY(p.waitForFinished(30000));
  const QByteArray output = p.readAll();
  QVERIFY2(p.exitCode() == 0, output.constData());
  // verify can print warnings about a unit and still exit with 0, so any line naming this unit
  // fails the test. Messages about other units of the machine are let through.
  QVERIFY2(!output.contains("vestaplot-record.service"), output.constData());

  // Its hardening as systemd rates it, without a running systemd.
  QProcess security;
  security.setProcessChannelMode(QProcess::MergedChannels);
  security.start(analyze, {"security", "--offline=true", unit});
  QVERIFY(security.waitForFinished(30000));
  const QString rating = QString::fromUtf8(security.readAll());
  const QRegularExpressionMatch level =
      QRegularExpression(QStringLiteral("Overall exposure level for \\S+: ([0-9.]+)"))
          .match(rating);
  // Must come before the limit is checked: without a match the captured text is empty, converts to
  // 0 and would pass as a perfect rating.
  QVERIFY2(level.hasMatch(), qPrintable(rating));
  qInfo("systemd-analyze security --offline=true: exposure %s", qPrintable(level.captured(1)));
  // The scale runs from 0 to 10, lower meaning less exposed: a rating of 1.8 passes, 2.1 fails and
  // prints the full table.
  QVERIFY2(level.captured(1).toDouble() <= 2.0, qPrintable(rating));
}

QTEST_GUILESS_MAIN(TestPrometheus)
#include "tst_prometheus.moc"
