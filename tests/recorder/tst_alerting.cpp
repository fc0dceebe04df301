/*
 * Starts three programs that talk over loopback, then watches what reaches a small HTTP server
 * kept by the test itself. initTestCase picks the ports, writes configuration files that tie the
 * programs together, and returns only once alerts can flow from end to end. The tests steer the
 * recorder by rewriting one events file or by stopping it, and judge the result by the JSON that
 * Webhook hands out. They share the running programs and depend on their order: the second test
 * ends the recorder that the first one needs.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtTest>
#include <optional>

#include "RecorderFixture.h"

namespace {

// The webhook receiver of the test: takes Alertmanager's POSTs on loopback, one connection at a
// time, and answers each with 200.
class Webhook {
 public:
  // Port 0 in the zeroed address lets the kernel choose a free port, which getsockname reads back.
  // If one of the three calls fails, port_ stays 0, and initTestCase stops on that. The socket
  // listens from here on, so a connection made between two calls of Next can wait in the backlog
  // until the next call accepts it.
  Webhook() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::listen(fd_, 16) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
      port_ = ntohs(addr.sin_port);
  }
  ~Webhook() { ::close(fd_); }
  int Port() const { return port_; }

  // The next notification, or nothing when none comes within the time.
  std::optional<QJsonObject> Next(int timeoutMs) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < timeoutMs) {
      pollfd p{fd_, POLLIN, 0};
      // The time left is kept at 1 ms or more because poll takes a negative timeout as "wait
      // forever". With timeoutMs 3000 and 3001 ms gone since the loop condition was checked, the
      // difference would be -1.
      if (::poll(&p, 1, int(std::max<qint64>(1, timeoutMs - waited.elapsed()))) != 1) break;
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const QByteArray body = ReadRequest(client);
      // The size less one leaves out the string's terminating NUL. MSG_NOSIGNAL turns a sender
      // that has already hung up into an error return; otherwise SIGPIPE would end the test
      // program.
      const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      ::send(client, reply, sizeof reply - 1, MSG_NOSIGNAL);
      ::close(client);
      // A body that is not a JSON object has been answered like the others but is neither kept nor
      // returned; the loop goes on waiting with the time that remains.
      const QJsonDocument json = QJsonDocument::fromJson(body);
      if (json.isObject()) {
        all_.append(json.object());
        return json.object();
      }
    }
    return std::nullopt;
  }
  // Holds what Next has returned so far, including the notifications that a waiting loop passed
  // over, so a test can check the whole run afterwards. A connection that has not been accepted
  // yet is not in it.
  const QList<QJsonObject>& All() const { return all_; }

 private:
  // Collects bytes until the header and as much body as Content-Length announces are there. The 5
  // s limit applies to each wait for data, not to the whole request. If the sender closes or falls
  // silent early, the result is empty when the header is incomplete, and otherwise the part of the
  // body that came.
  static QByteArray ReadRequest(int client) {
    QByteArray data;
    qsizetype length = -1;
    qsizetype bodyAt = -1;
    char buffer[8192];
    while (true) {
      pollfd p{client, POLLIN, 0};
      if (::poll(&p, 1, 5000) != 1) break;
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      data.append(buffer, n);
      // Runs once, when the blank line that ends the header first appears: found at 120, it puts
      // the body at 124. Header names have no fixed case, hence toLower; 15 is the length of
      // "content-length:", and trimmed drops the carriage return left by splitting at the newline.
      if (bodyAt < 0 && (bodyAt = data.indexOf("\r\n\r\n")) >= 0) {
        bodyAt += 4;
        for (const QByteArray& line : data.left(bodyAt).split('\n'))
          if (line.toLower().startsWith("content-length:"))
            length = line.mid(15).trimmed().toLongLong();
      }
      if (bodyAt >= 0 && length >= 0 && data.size() - bodyAt >= length) break;
    }
    return bodyAt < 0 ? QByteArray() : data.mid(bodyAt);
  }

  int fd_ = -1;
  int port_ = 0;
  QList<QJsonObject> all_;
};

// Puts the status and the label sets of the alerts on one line. The tests search this text for an
// alert name or a serial number and print it when a check fails.
QString Labels(const QJsonObject& notification) {
  QStringList alerts;
  for (const QJsonValue& a : notification["alerts"].toArray())
    alerts.append(
        QString::fromUtf8(QJsonDocument(a["labels"].toObject()).toJson(QJsonDocument::Compact)));
  return notification["status"].toString() + u' ' + alerts.join(u' ');
}

}  // namespace

// The whole alarm chain on loopback with real programs: vestaplot-record --demo, Prometheus with
// the shipped rules and scrape job (scrape and evaluation every second), Alertmanager with the
// shipped configuration (its group wait and interval shortened to a second), and a webhook
// receiver of this test. A protection condition raised on one demo thermostat through the demo's
// events file reaches the webhook as one firing alert, and the all-clear follows; stopping the
// recorder raises "recorder down", which holds back its thermostats' "gone" alerts. Skipped where
// Prometheus or Alertmanager is not installed. Real time runs here: every wait is bounded.
class TestAlerting : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void protectionConditionReachesWebhook();
  void recorderDownHoldsBackGoneThermostats();

 private:
  QJsonArray Query(const QString& query);
  void WriteEvents(const QByteArray& text);
  bool WriteFile(const QString& path, const QByteArray& bytes);

  // Declared before the processes and so destroyed after them: the folder with their configuration
  // and data outlives them.
  QTemporaryDir dir_;
  Webhook webhook_;
  QProcess recorder_;
  QProcess prometheus_;
  QProcess alertmanager_;
  int recorderPort_ = 0;
  int prometheusPort_ = 0;
  int alertmanagerPort_ = 0;
  QString packaging_ = QStringLiteral(VP_PACKAGING_DIR);
  const QString direct_ = QStringLiteral("KV-104517");
  const QString relayed_ = QStringLiteral("KV-A20931");
};

// QSaveFile writes to a temporary file and renames it on commit, so a program that reads the path
// meanwhile finds either the old text or the new one, never half of it.
bool TestAlerting::WriteFile(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

// Replaces the whole file, so writing an empty text withdraws a condition raised before.
void TestAlerting::WriteEvents(const QByteArray& text) {
  QVERIFY(WriteFile(dir_.filePath("events"), text));
}

// Runs an instant query, which gives one array element for each matching series. The expression is
// percent-encoded because braces, quotes and equals signs may occur in it. A reply that is missing
// or is not JSON ends as an empty array, so a server still starting up looks the same as one
// without data.
QJsonArray TestAlerting::Query(const QString& query) {
  const QByteArray request = "GET /api/v1/query?query=" + QUrl::toPercentEncoding(query) +
                             " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  const QByteArray reply = HttpGet(prometheusPort_, request, 5000);
  const QJsonObject answer =
      QJsonDocument::fromJson(reply.mid(reply.indexOf("\r\n\r\n") + 4)).object();
  return answer["data"]["result"].toArray();
}

void TestAlerting::initTestCase() {
  const QString prometheus = QStandardPaths::findExecutable("prometheus");
  QString alertmanager = QStandardPaths::findExecutable("prometheus-alertmanager");
  if (alertmanager.isEmpty()) alertmanager = QStandardPaths::findExecutable("alertmanager");
  if (prometheus.isEmpty() || alertmanager.isEmpty())
    QSKIP(
        "Prometheus or Alertmanager is not installed (Debian packages prometheus, "
        "prometheus-alertmanager)");
  QVERIFY(webhook_.Port() > 0);
  // The ports are chosen before anything is written or started, because the configuration files
  // and the command lines have to name the same ones.
  recorderPort_ = FreePort();
  prometheusPort_ = FreePort();
  alertmanagerPort_ = FreePort();

  // The shipped Alertmanager configuration, its receiver pointed at the test's webhook.
  QFile shipped(packaging_ + "/prometheus/alertmanager.yml");
  QVERIFY(shipped.open(QIODevice::ReadOnly));
  QString config = QString::fromUtf8(shipped.readAll());
  // Guards the replacement below: replacing a text that does not occur changes nothing and reports
  // nothing, and the notifications would then go to some other address.
  QVERIFY(config.contains("http://127.0.0.1:5001/vestaplot"));
  config.replace("http://127.0.0.1:5001/vestaplot",
                 QStringLiteral("http://127.0.0.1:%1/vestaplot").arg(webhook_.Port()));
  config.replace(QRegularExpression("group_wait: \\w+"), "group_wait: 1s");
  config.replace(QRegularExpression("group_interval: \\w+"), "group_interval: 1s");
  // Alertmanager resolves a relative template path against the folder of its configuration file.
  // The copy lies in dir_, so the template needs its full path.
  config.replace("  - vestaplot.tmpl", "  - " + packaging_ + "/prometheus/vestaplot.tmpl");
  QVERIFY(WriteFile(dir_.filePath("alertmanager.yml"), config.toUtf8()));

  // The shipped scrape job, scraped every second, and the shipped rules.
  QFile scrape(packaging_ + "/prometheus/prometheus-scrape.yml");
  QVERIFY(scrape.open(QIODevice::ReadOnly));
  QString job = QString::fromUtf8(scrape.readAll());
  job.replace("127.0.0.1:9478", QStringLiteral("127.0.0.1:%1").arg(recorderPort_));
  job.replace(QRegularExpression("scrape_interval: \\w+"), "scrape_interval: 1s");
  QVERIFY(WriteFile(dir_.filePath("prometheus.yml"),
                    QStringLiteral("global:\n"
                                   "  scrape_interval: 1s\n"
                                   "  evaluation_interval: 1s\n"
                                   "alerting:\n"
                                   "  alertmanagers:\n"
                                   "    - static_configs:\n"
                                   "        - targets: ['127.0.0.1:%1']\n"
                                   "rule_files:\n"
                                   "  - %2/prometheus/vestaplot-rules.yml\n")
                            .arg(alertmanagerPort_)
                            .arg(packaging_)
                            .toUtf8() +
                        job.toUtf8()));
  WriteEvents("");

  recorder_.setProcessChannelMode(QProcess::ForwardedChannels);
  recorder_.start(
      QStringLiteral(VP_RECORDER_BINARY),
      {"--demo", "--demo-events", dir_.filePath("events"), "--metrics",
       QStringLiteral("127.0.0.1:%1").arg(recorderPort_), "--output", dir_.filePath("records")});
  alertmanager_.setProcessChannelMode(QProcess::ForwardedChannels);
  alertmanager_.start(alertmanager,
                      {"--config.file=" + dir_.filePath("alertmanager.yml"),
                       "--storage.path=" + dir_.filePath("alertmanager"),
                       QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(alertmanagerPort_),
                       "--cluster.listen-address=", "--log.level=warn"});
  prometheus_.setProcessChannelMode(QProcess::ForwardedChannels);
  prometheus_.start(prometheus,
                    {"--config.file=" + dir_.filePath("prometheus.yml"),
                     "--storage.tsdb.path=" + dir_.filePath("tsdb"),
                     QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(prometheusPort_),
                     "--log.level=warn"});
  // This shows only that the processes were launched; whether their servers answer is left to the
  // loop below.
  QVERIFY(recorder_.waitForStarted() && alertmanager_.waitForStarted() &&
          prometheus_.waitForStarted());

  // Until both thermostats are in Prometheus and Prometheus knows its Alertmanager.
  QElapsedTimer waited;
  waited.start();
  bool ready = false;
  while (!ready && waited.elapsed() < 60000) {
    QTest::qWait(500);
    const QByteArray managers = HttpGet(
        prometheusPort_, "GET /api/v1/alertmanagers HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", 5000);
    // Two series mean that the recorder has been scraped and both thermostats report. The port in
    // the list of managers means that Prometheus has somewhere to send alerts, and the last
    // request asks Alertmanager itself. The 60 s are checked between rounds, so a round already
    // begun may run past them.
    ready = Query("vestaplot_inner_temperature_celsius").size() == 2 &&
            managers.contains(QByteArray::number(alertmanagerPort_)) &&
            StatusOf(HttpGet(alertmanagerPort_, "GET /-/ready HTTP/1.0\r\n\r\n", 5000)) == 200;
  }
  QVERIFY2(ready, "Prometheus, Alertmanager and the recorder did not come up within 60 s");
}

// Prometheus goes first, so that no rules are being evaluated when the recorder disappears.
// Processes that were never started, or have already ended as the recorder has after the second
// test, are passed over. Each of the others gets 15 s to end by itself before it is killed.
void TestAlerting::cleanupTestCase() {
  for (QProcess* p : {&prometheus_, &alertmanager_, &recorder_}) {
    if (p->state() == QProcess::NotRunning) continue;
    p->terminate();
    if (!p->waitForFinished(15000)) p->kill();
    p->waitForFinished(5000);
  }
}

void TestAlerting::protectionConditionReachesWebhook() {
  // Nothing has been sent while both thermostats run normally.
  QCOMPARE(webhook_.Next(3000), std::nullopt);

  WriteEvents(direct_.toUtf8() + " alarm pump\n");
  QElapsedTimer sinceRaised;
  sinceRaised.start();
  const std::optional<QJsonObject> firing = webhook_.Next(60000);
  QVERIFY2(firing, "no notification within 60 s of the protection condition");
  qInfo("protection condition to webhook: %.1f s", double(sinceRaised.elapsed()) / 1000);
  QCOMPARE((*firing)["status"].toString(), QString("firing"));
  const QJsonArray alerts = (*firing)["alerts"].toArray();
  QVERIFY2(alerts.size() == 1, qPrintable(Labels(*firing)));
  const QJsonObject labels = alerts[0]["labels"].toObject();
  QCOMPARE(labels["alertname"].toString(), QString("VestaplotProtectionActive"));
  QCOMPARE(labels["serial"].toString(), direct_);
  QCOMPARE(labels["product"].toString(), QString("Lab Thermostat"));
  QCOMPARE(labels["condition"].toString(), QString("pump"));
  QCOMPARE(labels["severity"].toString(), QString("critical"));
  // The summary names the condition in Russian, «насос», while the label keeps the key "pump" from
  // the events file. Of the description only the word for setpoint is checked, and the start time,
  // which differs from run to run, only has to be present.
  QCOMPARE(alerts[0]["annotations"]["summary"].toString(),
           QString("Термостат KV-104517 (Lab Thermostat): сработала защита «насос»"));
  QVERIFY(alerts[0]["annotations"]["description"].toString().contains("уставка"));
  QVERIFY(!alerts[0]["annotations"]["runbook"].toString().isEmpty());
  QVERIFY(!alerts[0]["startsAt"].toString().isEmpty());

  WriteEvents("");
  sinceRaised.restart();
  std::optional<QJsonObject> resolved;
  // Passes over further firing notifications until the all-clear comes. Each call gets what is
  // left of the 60 s, and an empty result ends the loop. The last value may still be a firing one
  // when time runs out, which is why the status is checked again below.
  while (sinceRaised.elapsed() < 60000 &&
         (resolved = webhook_.Next(int(60000 - sinceRaised.elapsed()))) &&
         (*resolved)["status"].toString() != "resolved") {
  }
  QVERIFY2(resolved && (*resolved)["status"].toString() == "resolved",
           "no all-clear within 60 s of the condition's end");
  qInfo("all-clear to webhook: %.1f s", double(sinceRaised.elapsed()) / 1000);
  QCOMPARE((*resolved)["alerts"].toArray().size(), 1);
  QCOMPARE((*resolved)["alerts"][0]["labels"]["serial"].toString(), direct_);

  // The other thermostat raised nothing.
  for (const QJsonObject& n : webhook_.All())
    QVERIFY2(!Labels(n).contains(relayed_), qPrintable(Labels(n)));
}

// Has to run last, since nothing starts the recorder again. The clock starts once the process has
// ended, so its orderly shutdown is not counted in the reported delay.
void TestAlerting::recorderDownHoldsBackGoneThermostats() {
  QCOMPARE(::kill(pid_t(recorder_.processId()), SIGTERM), 0);
  QVERIFY(recorder_.waitForFinished(20000));
  QElapsedTimer sinceStop;
  sinceStop.start();
  std::optional<QJsonObject> down;
  while (sinceStop.elapsed() < 120000 &&
         (down = webhook_.Next(int(120000 - sinceStop.elapsed()))) &&
         !Labels(*down).contains("VestaplotRecorderDown")) {
  }
  QVERIFY2(down && Labels(*down).contains("VestaplotRecorderDown"),
           "no recorder-down notification within 2 minutes");
  qInfo("recorder stopped to webhook: %.1f s", double(sinceStop.elapsed()) / 1000);
  QCOMPARE((*down)["status"].toString(), QString("firing"));

  // Three minutes on, the gone alerts of its thermostats (firing in Prometheus a minute after
  // the stop) have been held back by Alertmanager.
  QElapsedTimer after;
  after.start();
  // Next returns at each notification, so it is called again with the remaining time until the
  // full three minutes have been watched.
  while (after.elapsed() < 180000) {
    if (const auto n = webhook_.Next(int(180000 - after.elapsed())))
      QVERIFY2(!Labels(*n).contains("VestaplotThermostatGone"), qPrintable(Labels(*n)));
  }
  // ALERTS is the series in which Prometheus records its own pending and firing alerts. Without
  // this check the silence at the webhook would also pass if the rule had never fired. Two are
  // expected, one for each demo thermostat.
  const QJsonArray gone =
      Query("ALERTS{alertname=\"VestaplotThermostatGone\",alertstate=\"firing\"}");
  QCOMPARE(gone.size(), 2);  // they fire; they are only not sent
}

QTEST_GUILESS_MAIN(TestAlerting)
#include "tst_alerting.moc"
