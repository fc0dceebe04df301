#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>
#include <vector>

#include "RecorderFixture.h"
#include "recorder/MetricsServer.h"

#ifndef PR_SET_MDWE
#define PR_SET_MDWE 65
#define PR_GET_MDWE 66
#endif
#ifndef PR_MDWE_REFUSE_EXEC_GAIN
#define PR_MDWE_REFUSE_EXEC_GAIN 1
#endif

// vestaplot-record --demo as the service runs it: its metrics endpoint under clients that
// never finish their request, its messages to the service manager, and its reasons when it
// cannot start. Real time runs here (real processes and sockets); every wait has a deadline.
class TestRecorderService : public QObject {
  Q_OBJECT

 private slots:
  void slowClientsDoNotStopScrapes();
  void serviceManagerNotifications();
  void busyPortTellsWhy();
  void runsWithoutWritableCode();

 private:
  // Starts the recorder on a free port; true once its endpoint answers.
  bool Start(QProcess& recorder, const QTemporaryDir& dir);
  void Stop(QProcess& recorder);

  int port_ = 0;
};

bool TestRecorderService::Start(QProcess& recorder, const QTemporaryDir& dir) {
  port_ = FreePort();
  recorder.setProcessChannelMode(QProcess::ForwardedChannels);
  recorder.start(QStringLiteral(VP_RECORDER_BINARY),
                 {"--demo", "--metrics", QStringLiteral("127.0.0.1:%1").arg(port_), "--output",
                  dir.filePath("records")});
  if (!recorder.waitForStarted()) return false;
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < 20000 && recorder.state() == QProcess::Running) {
    if (StatusOf(HttpGet(port_, "GET /metrics HTTP/1.0\r\n\r\n", 2000)) == 200) return true;
    QTest::qWait(100);
  }
  return false;
}

void TestRecorderService::Stop(QProcess& recorder) {
  if (recorder.state() == QProcess::NotRunning) return;
  recorder.terminate();
  if (!recorder.waitForFinished(20000)) recorder.kill();
  recorder.waitForFinished(5000);
}

// 200 connections from one address that each send a byte of their request every 3 s: the
// address gets a few of them and each of those is shut down a few seconds after it was
// accepted, while a scraper on another address is served every time.
void TestRecorderService::slowClientsDoNotStopScrapes() {
  QTemporaryDir dir;
  QProcess recorder;
  QVERIFY(Start(recorder, dir));

  constexpr int kSlow = 200;
  std::vector<int> slow;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(0x7f000002);  // 127.0.0.2
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(quint16(port_));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < kSlow; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(fd >= 0);
    slow.push_back(fd);
    QVERIFY(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0);
    QVERIFY(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0);
    const QByteArray start = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    ::send(fd, start.constData(), size_t(start.size()), MSG_NOSIGNAL);
  }

  QElapsedTimer clock;
  clock.start();
  int served = 0;
  int scrapes = 0;
  qint64 nextDrip = 3000;
  while (scrapes < 30) {
    if (clock.elapsed() >= nextDrip) {
      for (const int fd : slow) ::send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      nextDrip += 3000;
    }
    ++scrapes;
    if (StatusOf(HttpGet(port_, "GET /metrics HTTP/1.0\r\n\r\n", 2000)) == 200) ++served;
    QTest::qWait(300);
  }
  QCOMPARE(served, 30);

  // Every slow connection is closed by the recorder: refused at once beyond the address's share,
  // shut down at the request deadline otherwise, although each kept sending.
  while (clock.elapsed() < MetricsServer::kRequestDeadlineMs + 3000) {
    if (clock.elapsed() >= nextDrip) {
      for (const int fd : slow) ::send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      nextDrip += 3000;
    }
    QTest::qWait(200);
  }
  int open = 0;
  for (const int fd : slow) {
    char buffer[256];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ++open;
    ::close(fd);
  }
  QCOMPARE(open, 0);
  QCOMPARE(recorder.state(), QProcess::Running);
  Stop(recorder);
}

// Under a service manager (NOTIFY_SOCKET, WATCHDOG_USEC): READY=1 once the endpoint listens,
// watchdog pings from the event loop at half the watchdog's interval, STOPPING=1 at the stop.
void TestRecorderService::serviceManagerNotifications() {
  QTemporaryDir dir;
  const QByteArray path = QFile::encodeName(dir.filePath("notify"));
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  QVERIFY(fd >= 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  QVERIFY(size_t(path.size()) < sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
  QVERIFY(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
  auto next = [fd](int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1) return QByteArray();
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    return n > 0 ? QByteArray(buffer, int(n)) : QByteArray();
  };

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("NOTIFY_SOCKET", QString::fromLocal8Bit(path));
  env.insert("WATCHDOG_USEC", "400000");
  QProcess recorder;
  recorder.setProcessEnvironment(env);
  recorder.setProcessChannelMode(QProcess::ForwardedChannels);
  port_ = FreePort();
  recorder.start(QStringLiteral(VP_RECORDER_BINARY),
                 {"--demo", "--metrics", QStringLiteral("127.0.0.1:%1").arg(port_), "--output",
                  dir.filePath("records")});
  QVERIFY(recorder.waitForStarted());

  QCOMPARE(next(20000), QByteArray("READY=1"));
  QCOMPARE(StatusOf(HttpGet(port_, "GET /metrics HTTP/1.0\r\n\r\n", 2000)), 200);
  QElapsedTimer clock;
  clock.start();
  for (int i = 0; i < 4; ++i) QCOMPARE(next(5000), QByteArray("WATCHDOG=1"));
  // Four pings at 200 ms each: neither a burst nor a stall.
  QVERIFY2(clock.elapsed() >= 500, qPrintable(QString::number(clock.elapsed())));

  recorder.terminate();
  QByteArray message;
  do message = next(10000);
  while (message == "WATCHDOG=1");
  QCOMPARE(message, QByteArray("STOPPING=1"));
  QVERIFY(recorder.waitForFinished(20000));
  QCOMPARE(recorder.exitCode(), 0);
  ::close(fd);
}

// A port another program holds: the program ends with status 1 and the system's reason.
void TestRecorderService::busyPortTellsWhy() {
  QTemporaryDir dir;
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  QVERIFY(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
  QVERIFY(::listen(holder, 1) == 0);
  QVERIFY(::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &length) == 0);
  QProcess recorder;
  recorder.start(QStringLiteral(VP_RECORDER_BINARY),
                 {"--demo", "--metrics", QStringLiteral("127.0.0.1:%1").arg(ntohs(addr.sin_port)),
                  "--output", dir.filePath("records")});
  QVERIFY(recorder.waitForFinished(20000));
  ::close(holder);
  QCOMPARE(recorder.exitCode(), 1);
  const QString error = QString::fromUtf8(recorder.readAllStandardError());
  QVERIFY2(error.contains("Address already in use"), qPrintable(error));
}

// The unit denies writable code (MemoryDenyWriteExecute): the program records and serves under
// the kernel's own form of that rule.
void TestRecorderService::runsWithoutWritableCode() {
  if (::prctl(PR_GET_MDWE, 0, 0, 0, 0) < 0) QSKIP("this kernel cannot deny writable code");
  QTemporaryDir dir;
  QProcess recorder;
  recorder.setChildProcessModifier([] { ::prctl(PR_SET_MDWE, PR_MDWE_REFUSE_EXEC_GAIN, 0, 0, 0); });
  QVERIFY(Start(recorder, dir));
  QByteArray scrape;
  QElapsedTimer waited;
  waited.start();
  do {
    QTest::qWait(200);
    scrape = HttpGet(port_, "GET /metrics HTTP/1.0\r\n\r\n", 2000);
  } while (scrape.count("vestaplot_inner_temperature_celsius{") < 2 && waited.elapsed() < 20000);
  QCOMPARE(scrape.count("vestaplot_inner_temperature_celsius{"), 2);
  QCOMPARE(recorder.state(), QProcess::Running);
  Stop(recorder);
  QCOMPARE(recorder.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestRecorderService)
#include "tst_recorderservice.moc"
