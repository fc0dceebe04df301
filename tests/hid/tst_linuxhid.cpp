#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "app/ManualTime.h"
#include "hid/LinuxHidController.h"
#include "link/Discovery.h"
#include "link/DiscoveryHost.h"
#include "link/Exchange.h"
#include "link/ExchangeHost.h"
#include "sim/VirtualThermostat.h"

#ifdef VP_HAVE_FUSE3
#define FUSE_USE_VERSION 35
#include <fuse_lowlevel.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include "HexFixture.h"

namespace {

#ifdef VP_HAVE_FUSE3

// A file served over FUSE that behaves like a hidraw node: it answers the report descriptor
// ioctls, hands out queued input reports one per read (blocking, or EAGAIN when opened
// non-blocking, with poll telling when one is there) and passes every written report to a
// responder. GoAway() ends the service, after which every access to the open file fails, as
// when a device is unplugged.
class FuseHidNode {
 public:
  using Responder = std::function<void(FuseHidNode& node, const QByteArray& written)>;

  FuseHidNode(QByteArray descriptor, Responder responder)
      : descriptor_(std::move(descriptor)), responder_(std::move(responder)) {}
  ~FuseHidNode() { GoAway(); }

  // Empty on success, otherwise why the node could not be mounted.
  QString Mount() {
    if (!dir_.isValid()) return QStringLiteral("no temporary folder");
    fuse_args args = FUSE_ARGS_INIT(0, nullptr);
    fuse_opt_add_arg(&args, "vestaplot-test");
    static const fuse_lowlevel_ops ops = MakeOps();
    session_ = fuse_session_new(&args, &ops, sizeof ops, this);
    fuse_opt_free_args(&args);
    if (!session_) return QStringLiteral("fuse_session_new failed");
    if (fuse_session_mount(session_, QFile::encodeName(dir_.path()).constData()) != 0) {
      fuse_session_destroy(session_);
      session_ = nullptr;
      return QStringLiteral("mounting on %1 failed").arg(dir_.path());
    }
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    server_ = std::thread([this] { Serve(); });
    return {};
  }

  QString Path() const { return dir_.path() + QStringLiteral("/hidraw0"); }

  void PushInput(const QByteArray& report) {
    std::lock_guard lock(mutex_);
    if (!pendingReads_.empty()) {
      const auto [request, size] = pendingReads_.front();
      pendingReads_.pop_front();
      fuse_reply_buf(request, report.constData(), qMin(size, static_cast<size_t>(report.size())));
      return;
    }
    input_.push_back(report);
    if (pollHandle_) fuse_lowlevel_notify_poll(pollHandle_);
  }

  QList<QByteArray> Written() const {
    std::lock_guard lock(mutex_);
    return written_;
  }

  void GoAway() {
    if (!session_) return;
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
    server_.join();
    {
      std::lock_guard lock(mutex_);
      for (const auto& [request, size] : pendingReads_) fuse_reply_err(request, ENODEV);
      pendingReads_.clear();
      if (pollHandle_) fuse_pollhandle_destroy(pollHandle_);
      pollHandle_ = nullptr;
    }
    fuse_session_unmount(session_);
    fuse_session_destroy(session_);
    session_ = nullptr;
    ::close(wakeFd_);
  }

 private:
  static constexpr fuse_ino_t kNode = 2;

  static FuseHidNode& Self(fuse_req_t request) {
    return *static_cast<FuseHidNode*>(fuse_req_userdata(request));
  }

  static struct stat Attributes(fuse_ino_t inode) {
    struct stat st {};
    st.st_ino = inode;
    st.st_mode = inode == FUSE_ROOT_ID ? (S_IFDIR | 0755) : (S_IFREG | 0666);
    st.st_nlink = inode == FUSE_ROOT_ID ? 2 : 1;
    return st;
  }

  static fuse_lowlevel_ops MakeOps() {
    fuse_lowlevel_ops ops{};
    ops.lookup = [](fuse_req_t request, fuse_ino_t parent, const char* name) {
      if (parent != FUSE_ROOT_ID || std::strcmp(name, "hidraw0") != 0) {
        fuse_reply_err(request, ENOENT);
        return;
      }
      fuse_entry_param entry{};
      entry.ino = kNode;
      entry.attr = Attributes(kNode);
      fuse_reply_entry(request, &entry);
    };
    ops.getattr = [](fuse_req_t request, fuse_ino_t inode, fuse_file_info*) {
      const struct stat st = Attributes(inode);
      fuse_reply_attr(request, &st, 0);
    };
    ops.open = [](fuse_req_t request, fuse_ino_t inode, fuse_file_info* info) {
      if (inode != kNode) {
        fuse_reply_err(request, EISDIR);
        return;
      }
      info->direct_io = 1;
      info->nonseekable = 1;
      fuse_reply_open(request, info);
    };
    ops.read = [](fuse_req_t request, fuse_ino_t, size_t size, off_t, fuse_file_info* info) {
      FuseHidNode& self = Self(request);
      std::lock_guard lock(self.mutex_);
      if (self.input_.empty()) {
        if (info->flags & O_NONBLOCK)
          fuse_reply_err(request, EAGAIN);
        else
          self.pendingReads_.emplace_back(request, size);
        return;
      }
      const QByteArray report = self.input_.front();
      self.input_.pop_front();
      fuse_reply_buf(request, report.constData(), qMin(size, static_cast<size_t>(report.size())));
    };
    ops.write = [](fuse_req_t request, fuse_ino_t, const char* bytes, size_t size, off_t,
                   fuse_file_info*) {
      FuseHidNode& self = Self(request);
      const QByteArray report(bytes, static_cast<qsizetype>(size));
      {
        std::lock_guard lock(self.mutex_);
        self.written_ << report;
      }
      fuse_reply_write(request, size);
      if (self.responder_) self.responder_(self, report);
    };
    ops.ioctl = [](fuse_req_t request, fuse_ino_t, unsigned int command, void*, fuse_file_info*,
                   unsigned flags, const void*, size_t, size_t outSize) {
      FuseHidNode& self = Self(request);
      if (flags & FUSE_IOCTL_COMPAT) {
        fuse_reply_err(request, ENOSYS);
      } else if (command == HIDIOCGRDESCSIZE && outSize >= sizeof(int)) {
        const int size = static_cast<int>(self.descriptor_.size());
        fuse_reply_ioctl(request, 0, &size, sizeof size);
      } else if (command == HIDIOCGRDESC && outSize >= sizeof(hidraw_report_descriptor)) {
        auto descriptor = std::make_unique<hidraw_report_descriptor>();
        std::memset(descriptor.get(), 0, sizeof(hidraw_report_descriptor));
        descriptor->size = static_cast<__u32>(self.descriptor_.size());
        std::memcpy(descriptor->value, self.descriptor_.constData(),
                    qMin(sizeof descriptor->value, static_cast<size_t>(self.descriptor_.size())));
        fuse_reply_ioctl(request, 0, descriptor.get(), sizeof(hidraw_report_descriptor));
      } else {
        fuse_reply_err(request, ENOTTY);
      }
    };
    ops.poll = [](fuse_req_t request, fuse_ino_t, fuse_file_info*, fuse_pollhandle* handle) {
      FuseHidNode& self = Self(request);
      std::lock_guard lock(self.mutex_);
      if (handle) {
        if (self.pollHandle_) fuse_pollhandle_destroy(self.pollHandle_);
        self.pollHandle_ = handle;
      }
      unsigned events = POLLOUT | POLLWRNORM;
      if (!self.input_.empty()) events |= POLLIN | POLLRDNORM;
      fuse_reply_poll(request, events);
    };
    return ops;
  }

  void Serve() {
    fuse_buf buffer{};
    for (;;) {
      pollfd fds[2] = {{fuse_session_fd(session_), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[1].revents) break;
      if (!fds[0].revents) continue;
      const int received = fuse_session_receive_buf(session_, &buffer);
      if (received == -EINTR || received == -EAGAIN) continue;
      if (received <= 0) break;
      fuse_session_process_buf(session_, &buffer);
    }
    free(buffer.mem);
  }

  QTemporaryDir dir_;
  QByteArray descriptor_;
  Responder responder_;
  fuse_session* session_ = nullptr;
  int wakeFd_ = -1;
  std::thread server_;
  mutable std::mutex mutex_;
  std::deque<QByteArray> input_;
  std::deque<std::pair<fuse_req_t, size_t>> pendingReads_;
  fuse_pollhandle* pollHandle_ = nullptr;
  QList<QByteArray> written_;
};

#endif

// The window side of the exchange and of device selection, as one log.
class LoggingHost : public ExchangeHost, public DiscoveryHost {
 public:
  void AddValue(const QString& value, int series) override {
    log << QStringLiteral("AddValue %1 %2").arg(series).arg(value);
  }
  void ShowSetPoint(const QString& value) override { log << "ShowSetPoint " + value; }
  void ShowReady(const QString& value) override { log << "ShowReady " + value; }
  void ShowAlarm(const QString& value) override { log << "ShowAlarm " + value; }
  void EchoReply(const QString& line) override { log << "EchoReply " + line; }
  void SetStatusPanelText(int panel, const QString& text) override { panels[panel] = text; }
  void ShowErrorBox(const QString& text) override { log << "Error " + text; }
  void ShowDeviceMenu(const std::vector<DeviceMenuItem>& items) override { menu = items; }
  void SetRecordBtnEnabled(bool) override {}
  void SetConsoleActive(bool) override {}
  bool Recording() const override { return false; }
  void RecordBtnClick() override {}
  void ClearPanelTexts() override {}

  QStringList log;
  QString panels[3];
  std::vector<DeviceMenuItem> menu;
};

}  // namespace

class TestLinuxHid : public QObject {
  Q_OBJECT
 private slots:
  void usbStrings_data();
  void usbStrings();
  void enumerationSaysNothingIsWrong();
  void unopenableNodeNotOffered();
  void exchangeThroughNode_data();
  void exchangeThroughNode();
  void pollCycleThroughAdapterNode();
  void removedInsideItsOwnDelivery();
};

void TestLinuxHid::usbStrings_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<QString>("text");
  const QChar bad(QChar::ReplacementCharacter);
  QTest::newRow("trailing newline") << QByteArray("Kalvor\n") << QStringLiteral("Kalvor");
  QTest::newRow("Cyrillic") << QByteArray("Термостат") << QStringLiteral("Термостат");
  QTest::newRow("invalid bytes") << QByteArray("Lab \xff\xfe 5")
                                 << QString("Lab " + QString(2, bad) + " 5");
  QTest::newRow("cut multi-byte character") << QByteArray("5\xd0") << QString("5" + QString(bad));
  QTest::newRow("control characters kept") << QByteArray("a\tb\x01") << QStringLiteral("a\tb\x01");
  QTest::newRow("longer than a page") << QByteArray(5000, 'x') << QString(4096, 'x');
  QTest::newRow("empty") << QByteArray("") << QString();
}

void TestLinuxHid::usbStrings() {
  QFETCH(QByteArray, bytes);
  QFETCH(QString, text);
  QCOMPARE(LinuxHidController::UsbString(bytes.constData()), text);
}

void TestLinuxHid::enumerationSaysNothingIsWrong() {
  // Whatever this machine has (in CI: no hidraw nodes, no udev daemon), starting says nothing.
  QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
  LinuxHidController controller;
  QList<HidDevice*> arrived;
  connect(&controller, &HidController::Arrival, this, [&](HidDevice* d) { arrived << d; });
  controller.Start();
  for (HidDevice* device : arrived) QVERIFY(device->OutputReportByteLength() >= 0);
  QCOMPARE(controller.CheckOutByProductName(QStringLiteral("no such product")), nullptr);
}

void TestLinuxHid::unopenableNodeNotOffered() {
  const QString path = QStringLiteral("/nonexistent/hidraw99");
  const LinuxHidController::Node node{path, "Kalvor", "Lab Thermostat", "1"};
  LinuxHidController controller({node, node});
  QSignalSpy arrivals(&controller, &HidController::Arrival);
  // Once for the node, however often it is seen.
  QTest::ignoreMessage(QtWarningMsg,
                       QRegularExpression(QStringLiteral("hidraw99.*cannot be opened")));
  QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
  controller.Start();
  QCOMPARE(arrivals.count(), 0);
}

void TestLinuxHid::exchangeThroughNode_data() {
  QTest::addColumn<QString>("fixture");
  QTest::addColumn<int>("outputLength");
  QTest::addColumn<int>("replyId");  // the report ID the thermostat puts before its reply
  QTest::newRow("without report IDs") << "vendor64.hex" << 65 << 0;
  QTest::newRow("with report IDs") << "vendor64_ids.hex" << 65 << 1;
}

void TestLinuxHid::exchangeThroughNode() {
#ifndef VP_HAVE_FUSE3
  QSKIP("built without libfuse3: the hidraw node cannot be served");
#else
  QFETCH(QString, fixture);
  QFETCH(int, outputLength);
  QFETCH(int, replyId);

  ManualTime time;
  VirtualThermostat thermostat(time, 25.3, 25.0);
  // A direct thermostat: the command after the report ID, its reply in 64-byte input reports.
  FuseHidNode node(Fixture(fixture), [&](FuseHidNode& self, const QByteArray& written) {
    QByteArray command = written.mid(1);
    const qsizetype end = command.indexOf('\r');
    command.truncate(end < 0 ? 0 : end + 1);
    QByteArray reply = thermostat.HandleCommand(command).leftJustified(64, '\0');
    if (replyId != 0) reply.prepend(static_cast<char>(replyId));
    self.PushInput(reply);
  });
  if (const QString error = node.Mount(); !error.isEmpty())
    QSKIP(qPrintable(QStringLiteral("FUSE cannot be mounted here (%1); the hidraw node test "
                                    "needs /dev/fuse and the right to mount")
                         .arg(error)));

  LinuxHidController controller({{node.Path(), "Kalvor", "Lab Thermostat", "SN 17"}});
  QSignalSpy errors(&controller, &HidController::DeviceDataError);
  QList<HidDevice*> arrived;
  connect(&controller, &HidController::Arrival, this, [&](HidDevice* d) { arrived << d; });
  controller.Start();
  QCOMPARE(arrived.size(), 1);
  HidDevice* offered = arrived.front();
  QCOMPARE(offered->VendorName(), QStringLiteral("Kalvor"));
  QCOMPARE(offered->SerialNumber(), QStringLiteral("SN 17"));
  QCOMPARE(offered->OutputReportByteLength(), outputLength);
  QVERIFY(!offered->WriteReport(QByteArray(outputLength, '\0')));  // not reserved: not open

  HidDevice* device = controller.CheckOutByProductName(QStringLiteral("Lab Thermostat"));
  QCOMPARE(device, offered);
  QCOMPARE(controller.CheckOutByProductName(QStringLiteral("Lab Thermostat")), nullptr);

  QList<QPair<int, QByteArray>> received;
  device->SetOnData([&](HidDevice* from, quint8 id, const QByteArray& data) {
    QCOMPARE(from, device);
    received.append({id, data});
  });

  QByteArray report(outputLength, '\0');
  const QByteArray command = ":00000000 dat.t.1 rd\r";
  report.replace(1, command.size(), command);
  QVERIFY(device->WriteReport(report));
  QCOMPARE(node.Written(), QList<QByteArray>{report});

  QTRY_COMPARE(received.size(), 1);
  QCOMPARE(received[0].first, replyId);
  QCOMPARE(received[0].second.size(), 64);
  QVERIFY2(received[0].second.startsWith("00000000 0 25.3"), received[0].second.constData());

  // Given back and reserved again, the node is read afresh.
  controller.CheckIn(device);
  QVERIFY(!device->HasOnData());
  QCOMPARE(controller.CheckOutByProductName(QStringLiteral("Lab Thermostat")), device);
  device->SetOnData([&](HidDevice*, quint8 id, const QByteArray& data) {
    received.append({id, data});
  });
  QVERIFY(device->WriteReport(report));
  QTRY_COMPARE(received.size(), 2);
  QCOMPARE(received[1], received[0]);

  // The device goes away under the open node: one read error, and the reader stops.
  node.GoAway();
  QTRY_COMPARE(errors.count(), 1);
  QCOMPARE(errors.at(0).at(0).value<HidDevice*>(), device);
  QVERIFY(!device->WriteReport(report));
  controller.CheckIn(device);
  QCoreApplication::processEvents();
  QCOMPARE(errors.count(), 1);
  QCOMPARE(received.size(), 2);
#endif
}

void TestLinuxHid::pollCycleThroughAdapterNode() {
#ifndef VP_HAVE_FUSE3
  QSKIP("built without libfuse3: the hidraw node cannot be served");
#else
  ManualTime time;
  VirtualThermostat thermostat(time, 25.3, 25.0);
  // An adapter: commands and replies carry a length header; the set-up report gets no reply.
  // The thermostat answers on the GUI thread, where the test's clock lives.
  QObject answers;
  FuseHidNode node(Fixture("vendor64.hex"), [&](FuseHidNode& self, const QByteArray& written) {
    if (written.mid(3, 2) == "bw") return;
    const int length = static_cast<quint8>(written[1]) | static_cast<quint8>(written[2]) << 8;
    const QByteArray command = written.mid(5, length);
    QMetaObject::invokeMethod(&answers, [&self, &thermostat, command] {
      const QByteArray reply = thermostat.HandleCommand(command);
      for (qsizetype at = 0; at < reply.size(); at += 60) {
        const QByteArray part = reply.mid(at, 60);
        self.PushInput((QByteArray(1, static_cast<char>(part.size())) + QByteArray(3, '\0') + part)
                           .leftJustified(64, '\0'));
      }
    });
  });
  if (const QString error = node.Mount(); !error.isEmpty())
    QSKIP(qPrintable(QStringLiteral("FUSE cannot be mounted here (%1)").arg(error)));

  LinuxHidController controller({{node.Path(), "KALVOR", "USB Serial Adapter", "A-7"}});
  LoggingHost host;
  Exchange exchange(host, time);
  Discovery discovery(controller, exchange, host);
  discovery.CreatePatterns(QString::fromLatin1(Discovery::kDefaultDevicePattern));
  controller.Start();

  QVERIFY(exchange.CurDevice());
  QVERIFY(exchange.AdapterMode());
  QCOMPARE(exchange.OutReport().size(), 65);
  QTRY_VERIFY(exchange.Requests().empty());
  QByteArray setup(65, '\0');
  setup.replace(3, 4, "bw\x80\x25");
  const QList<QByteArray> initial = node.Written();
  QCOMPARE(initial.size(), 6);  // the set-up report, then one report per initial request
  QCOMPARE(initial[0], setup);
  QVERIFY2(initial[1].mid(5).startsWith(":00000000 set.val rd"), initial[1].constData() + 5);
  QVERIFY(host.log.contains("ShowSetPoint 25.00"));
  QVERIFY(host.log.contains("AddValue 1 25.30"));

  // One tick of the poll timer: a whole cycle of five requests and replies through the node.
  host.log.clear();
  time.Advance(Exchange::kDataTimerInterval);
  QTRY_VERIFY(exchange.Requests().empty());
  QCOMPARE(node.Written().size(), 11);
  QCOMPARE(
      host.log.filter(QRegularExpression(QStringLiteral("^(AddValue|ShowAlarm|ShowReady)"))).size(),
      5);
  QVERIFY(!host.log.join('\n').contains("Error"));

  // Unplugged: the read error shows in the status bar.
  node.GoAway();
  QTRY_COMPARE(host.panels[2], QStringLiteral("Device data error"));
#endif
}

void TestLinuxHid::removedInsideItsOwnDelivery() {
#ifndef VP_HAVE_FUSE3
  QSKIP("built without libfuse3: the hidraw node cannot be served");
#else
  FuseHidNode node(Fixture("vendor64.hex"), {});
  if (const QString error = node.Mount(); !error.isEmpty())
    QSKIP(qPrintable(QStringLiteral("FUSE cannot be mounted here (%1)").arg(error)));
  LinuxHidController controller({{node.Path(), "Kalvor", "Lab Thermostat", "1"}});
  connect(&controller, &HidController::Removal, this,
          [&](HidDevice* gone) { controller.CheckIn(gone); });
  controller.Start();
  HidDevice* device = controller.CheckOutByProductName(QStringLiteral("Lab Thermostat"));
  QVERIFY(device);
  QPointer<HidDevice> watch(device);

  // The handler shows a modal box; while it is open the device is unplugged. The handler must
  // outlive the box: it goes on using what it holds.
  int delivered = 0;
  int returned = 0;
  device->SetOnData([&](HidDevice*, quint8, const QByteArray&) {
    ++delivered;
    QEventLoop modal;
    QTimer::singleShot(0, &modal, [&] {
      controller.RemoveNode(node.Path());
      modal.quit();
    });
    modal.exec();
    ++returned;
  });
  node.PushInput(QByteArray(64, 'a'));
  node.PushInput(QByteArray(64, 'b'));
  QTRY_VERIFY(watch.isNull());
  QCOMPARE(delivered, 1);
  QCOMPARE(returned, 1);
  QCOMPARE(controller.CheckOutByProductName(QStringLiteral("Lab Thermostat")), nullptr);
#endif
}

QTEST_GUILESS_MAIN(TestLinuxHid)
#include "tst_linuxhid.moc"
