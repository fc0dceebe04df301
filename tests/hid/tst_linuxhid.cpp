#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "core/Helper.h"
#include "core/Strings.h"
#include "core/ThreadHandOff.h"
#include "hid/LinuxHidController.h"
#include "hid/ReportWriter.h"
#include "link/Discovery.h"
#include "link/DiscoveryHost.h"
#include "link/Exchange.h"
#include "link/ExchangeHost.h"
#include "recorder/Metrics.h"
#include "recorder/Recorder.h"
#include "recorder/RecorderLog.h"
#include "sim/VirtualThermostat.h"
#include "testing/ManualTime.h"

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
// when a device is unplugged. Reads can be made to fail, and writes to be held up or refused.
class FuseHidNode {
 public:
  using Responder = std::function<void(FuseHidNode& node, const QByteArray& written)>;
  enum class WriteMode {
    Accept,
    Hold,   // the write is not answered until ReleaseWrites(), like a USB transfer that hangs
    Again,  // every write fails with EAGAIN while poll says writable
  };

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

  // The next `count` reads fail with EIO; -1: every read from now on.
  void FailReads(int count) {
    std::lock_guard lock(mutex_);
    failReads_ = count;
    if (pollHandle_) fuse_lowlevel_notify_poll(pollHandle_);
  }

  void SetWriteMode(WriteMode mode) {
    std::lock_guard lock(mutex_);
    writeMode_ = mode;
  }
  int HeldWrites() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(heldWrites_.size());
  }
  int RefusedWrites() const {
    std::lock_guard lock(mutex_);
    return refusedWrites_;
  }
  // Answers the writes held up and accepts writes from now on.
  void ReleaseWrites() {
    std::deque<std::pair<fuse_req_t, QByteArray>> held;
    {
      std::lock_guard lock(mutex_);
      writeMode_ = WriteMode::Accept;
      held.swap(heldWrites_);
    }
    for (const auto& [request, report] : held) Accept(request, report);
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
      for (const auto& [request, report] : heldWrites_) fuse_reply_err(request, ENODEV);
      heldWrites_.clear();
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

  void Accept(fuse_req_t request, const QByteArray& report) {
    {
      std::lock_guard lock(mutex_);
      written_ << report;
    }
    fuse_reply_write(request, static_cast<size_t>(report.size()));
    if (responder_) responder_(*this, report);
  }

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
      if (self.failReads_ != 0) {
        if (self.failReads_ > 0) --self.failReads_;
        fuse_reply_err(request, EIO);
        return;
      }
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
        if (self.writeMode_ == WriteMode::Hold) {
          self.heldWrites_.emplace_back(request, report);
          return;
        }
        if (self.writeMode_ == WriteMode::Again) {
          ++self.refusedWrites_;
          fuse_reply_err(request, EAGAIN);
          return;
        }
      }
      self.Accept(request, report);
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
      if (!self.input_.empty() || self.failReads_ != 0) events |= POLLIN | POLLRDNORM;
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
  int failReads_ = 0;
  WriteMode writeMode_ = WriteMode::Accept;
  std::deque<std::pair<fuse_req_t, QByteArray>> heldWrites_;
  int refusedWrites_ = 0;
};

// A direct thermostat behind a node: the command after the report ID, its reply in a 64-byte
// input report, behind `replyId` when the device numbers its reports. The thermostat answers on
// the GUI thread, where the test's clock lives.
FuseHidNode::Responder DirectThermostat(QObject& gui, VirtualThermostat& thermostat,
                                        int replyId = 0) {
  return [&gui, &thermostat, replyId](FuseHidNode& node, const QByteArray& written) {
    QByteArray command = written.mid(1);
    const qsizetype end = command.indexOf('\r');
    command.truncate(end < 0 ? 0 : end + 1);
    HandOver(&gui);
    QMetaObject::invokeMethod(&gui, [&gui, &node, &thermostat, command, replyId] {
      TakeOver(&gui);
      QByteArray reply = thermostat.HandleCommand(command).leftJustified(64, '\0');
      if (replyId != 0) reply.prepend(static_cast<char>(replyId));
      node.PushInput(reply);
    });
  };
}

#endif

// The window side of the exchange and of device selection, as one log.
class LoggingHost : public ExchangeHost, public DiscoveryHost {
 public:
  LoggingHost() {
    AddValue = [this](const QString& value, int series) {
      log << QStringLiteral("AddValue %1 %2").arg(series).arg(value);
    };
    ShowSetPoint = [this](const QString& value) { log << "ShowSetPoint " + value; };
    ShowReady = [this](const QString& value) { log << "ShowReady " + value; };
    ShowAlarm = [this](const QString& value) { log << "ShowAlarm " + value; };
    EchoReply = [this](const QString& line) { log << "EchoReply " + line; };
    auto panel = [this](StatusPanel p, const QString& text) { panels[int(p)] = text; };
    ExchangeHost::SetStatusPanelText = panel;
    DiscoveryHost::SetStatusPanelText = panel;
    auto error = [this](const QString& text) { log << "Error " + text; };
    ExchangeHost::ShowErrorBox = error;
    DiscoveryHost::ShowErrorBox = error;
    ShowDeviceMenu = [this](const std::vector<DeviceMenuItem>& items) { menu = items; };
  }
  LoggingHost(const LoggingHost&) = delete;
  LoggingHost& operator=(const LoggingHost&) = delete;

  QStringList log;
  QString panels[3];
  std::vector<DeviceMenuItem> menu;
};

// The Linux controller over the given nodes, with device selection and the exchange on top.
struct NodeRig {
  explicit NodeRig(std::vector<LinuxHidController::Node> nodes)
      : controller(std::move(nodes), &time) {
    discovery.CreatePatterns(QString::fromLatin1(Discovery::kDefaultDevicePattern));
    discovery.ShowNoDevice();
  }
  // Frees what the controller let go of, as the event loop would.
  static void DeleteReleased() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Waits for every request to be answered; when a second passes without, the exchange's
  // time-out re-sends the head.
  bool Answered() {
    for (int resend = 0; resend < 5; ++resend) {
      if (QTest::qWaitFor([this] { return exchange.Requests().empty(); }, 1000)) return true;
      time.Advance(Exchange::kTimeoutInterval);
    }
    return false;
  }

  ManualTime time;
  LoggingHost host;
  LinuxHidController controller;
  Exchange exchange{host, time};
  Discovery discovery{controller, exchange, host};
};

const QString kNoThermostat = QString::fromUtf8(Strings::kNoThermostat);
const QString kDataError = QString::fromUtf8(Strings::kDeviceDataError);
const QString kBusySuffix = QString::fromUtf8(Strings::kDeviceBusySuffix);

#ifdef VP_HAVE_FUSE3
// A direct thermostat behind a node of its own.
struct ThermostatNode {
  ManualTime time;
  VirtualThermostat thermostat{time, 25.3, 25.0};
  QObject gui;
  FuseHidNode node{Fixture("vendor64.hex"), DirectThermostat(gui, thermostat)};
};
#endif

#define MOUNT_OR_SKIP(node)                                                             \
  do {                                                                                  \
    if (const QString error = (node).Mount(); !error.isEmpty())                         \
      QSKIP(qPrintable(QStringLiteral("FUSE cannot be mounted here (%1)").arg(error))); \
  } while (false)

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
  void foreignDeviceOfSameName();
  void readErrorThroughNode_data();
  void readErrorThroughNode();
  void heldUpWriteThroughNode_data();
  void heldUpWriteThroughNode();
  void removedInsideItsOwnDelivery();
  void stalledWriteRemovesDevice();
  void nodeHeldByAnotherWindow();
  void nodeHeldWhenTheRecorderStarts();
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
  QObject gui;
  FuseHidNode node(Fixture(fixture), DirectThermostat(gui, thermostat, replyId));
  if (const QString error = node.Mount(); !error.isEmpty())
    QSKIP(qPrintable(QStringLiteral("FUSE cannot be mounted here (%1); the hidraw node test "
                                    "needs /dev/fuse and the right to mount")
                         .arg(error)));

  LinuxHidController controller({{node.Path(), "Kalvor", "Lab Thermostat", "SN 17", "3-1.4"}});
  QSignalSpy errors(&controller, &HidController::DeviceDataError);
  QSignalSpy removals(&controller, &HidController::Removal);
  QList<HidDevice*> arrived;
  connect(&controller, &HidController::Arrival, this, [&](HidDevice* d) { arrived << d; });
  controller.Start();
  QCOMPARE(arrived.size(), 1);
  HidDevice* offered = arrived.front();
  QCOMPARE(offered->VendorName(), QStringLiteral("Kalvor"));
  QCOMPARE(offered->SerialNumber(), QStringLiteral("SN 17"));
  QCOMPARE(offered->UsbPath(), QStringLiteral("3-1.4"));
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
  QTRY_COMPARE(node.Written(), QList<QByteArray>{report});

  QTRY_COMPARE(received.size(), 1);
  QCOMPARE(received[0].first, replyId);
  QCOMPARE(received[0].second.size(), 64);
  QVERIFY2(received[0].second.startsWith("00000000 0 25.3"), received[0].second.constData());

  // Given back and reserved again, the node is read afresh.
  controller.CheckIn(device);
  QVERIFY(!device->HasOnData());
  QVERIFY(!device->WriteReport(report));
  QCOMPARE(controller.CheckOutByProductName(QStringLiteral("Lab Thermostat")), device);
  device->SetOnData([&](HidDevice*, quint8 id, const QByteArray& data) {
    received.append({id, data});
  });
  QVERIFY(device->WriteReport(report));
  QTRY_COMPARE(received.size(), 2);
  QCOMPARE(received[1], received[0]);

  // The device goes away under the open node: one read error, and the device is removed as if
  // udev had said so.
  QPointer<HidDevice> watch(device);
  node.GoAway();
  QTRY_COMPARE(removals.count(), 1);
  QCOMPARE(removals.at(0).at(0).value<HidDevice*>(), device);
  QCOMPARE(errors.count(), 1);
  QCOMPARE(errors.at(0).at(0).value<HidDevice*>(), device);
  NodeRig::DeleteReleased();
  QVERIFY(watch.isNull());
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
  MOUNT_OR_SKIP(node);

  NodeRig rig({{node.Path(), "KALVOR", "USB Serial Adapter", "A-7"}});
  rig.controller.Start();

  QVERIFY(rig.exchange.CurDevice());
  QVERIFY(rig.exchange.AdapterMode());
  QCOMPARE(rig.exchange.OutReport().size(), 65);
  QTRY_VERIFY(rig.exchange.Requests().empty());
  QByteArray setup(65, '\0');
  setup.replace(3, 4, "bw\x80\x25");
  const QList<QByteArray> initial = node.Written();
  QCOMPARE(initial.size(), 6);  // the set-up report, then one report per initial request
  QCOMPARE(initial[0], setup);
  QVERIFY2(initial[1].mid(5).startsWith(":00000000 set.val rd"), initial[1].constData() + 5);
  QVERIFY(rig.host.log.contains("ShowSetPoint 25.00"));
  QVERIFY(rig.host.log.contains("AddValue 1 25.30"));

  // One tick of the poll timer: a whole cycle of five requests and replies through the node.
  rig.host.log.clear();
  rig.time.Advance(Exchange::kDataTimerInterval);
  QTRY_VERIFY(rig.exchange.Requests().empty());
  QCOMPARE(node.Written().size(), 11);
  QCOMPARE(
      rig.host.log.filter(QRegularExpression(QStringLiteral("^(AddValue|ShowAlarm|ShowReady)")))
          .size(),
      5);
  QVERIFY(!rig.host.log.join('\n').contains("Error"));

  // Unplugged: the read error shows in the status bar, and the adapter is no longer selected.
  node.GoAway();
  QTRY_COMPARE(rig.host.panels[0], kNoThermostat);
  QCOMPARE(rig.host.panels[2], kDataError);
#endif
}

// Another maker's device with a thermostat's product name arrives first. It is never selected,
// and its removal, after which the controller frees it, leaves nothing of it behind: the
// time-outs and poll cycles that follow write to the thermostat only (under AddressSanitizer a
// freed device written to would end the test).
void TestLinuxHid::foreignDeviceOfSameName() {
#ifndef VP_HAVE_FUSE3
  QSKIP("built without libfuse3: the hidraw node cannot be served");
#else
  FuseHidNode foreign(Fixture("vendor64.hex"), {});
  ThermostatNode thermostat;
  FuseHidNode& lab = thermostat.node;
  MOUNT_OR_SKIP(foreign);
  MOUNT_OR_SKIP(lab);
  NodeRig rig({{foreign.Path(), "Acme", "Lab Thermostat", "F-1"},
               {lab.Path(), "Kalvor", "Lab Thermostat", "KV-1"}});
  rig.controller.Start();
  // Whichever device got the initial batch has had the time to answer it; what follows checks.
  [[maybe_unused]] const bool answered =
      QTest::qWaitFor([&] { return rig.exchange.Requests().empty(); }, 1000);

  rig.controller.RemoveNode(foreign.Path());
  NodeRig::DeleteReleased();
  // A time-out, then the next poll tick.
  rig.time.Advance(Exchange::kTimeoutInterval);
  rig.time.Advance(Exchange::kDataTimerInterval - Exchange::kTimeoutInterval);
  QTRY_VERIFY(rig.exchange.Requests().empty());
  QVERIFY(foreign.Written().isEmpty());
  QCOMPARE(lab.Written().size(), 10);
  QCOMPARE(rig.host.menu.size(), std::size_t(1));
  QCOMPARE(rig.host.menu[0].Caption, QStringLiteral("KV-1"));
  QCOMPARE(rig.host.panels[0], QString::fromUtf8(Strings::kThermostatCaption) + "KV-1");

  rig.controller.RemoveNode(lab.Path());
  NodeRig::DeleteReleased();
  QCOMPARE(rig.exchange.CurDevice(), nullptr);
  QCOMPARE(rig.host.panels[0], kNoThermostat);
  QVERIFY(rig.host.menu.empty());
  rig.time.Advance(10 * Exchange::kDataTimerInterval);
  QCOMPARE(lab.Written().size(), 10);
#endif
}

void TestLinuxHid::readErrorThroughNode_data() {
  QTest::addColumn<int>("failedReads");  // -1: every read; 0: the node goes away
  QTest::addColumn<bool>("removed");
  QTest::newRow("one read fails") << 1 << false;
  QTest::newRow("every read fails") << -1 << true;
  QTest::newRow("node gone") << 0 << true;
}

// A read error is shown once. Reading goes on after a failure that passes; a node that has gone,
// or whose reads keep failing, is a device unplugged, even when no udev daemon says so.
void TestLinuxHid::readErrorThroughNode() {
#ifndef VP_HAVE_FUSE3
  QSKIP("built without libfuse3: the hidraw node cannot be served");
#else
  QFETCH(int, failedReads);
  QFETCH(bool, removed);
  ThermostatNode lab;
  FuseHidNode& node = lab.node;
  MOUNT_OR_SKIP(node);
  NodeRig rig({{node.Path(), "Kalvor", "Lab Thermostat", "KV-1"}});
  QSignalSpy errors(&rig.controller, &HidController::DeviceDataError);
  QSignalSpy removals(&rig.controller, &HidController::Removal);
  rig.controller.Start();
  QVERIFY(rig.Answered());

  if (failedReads == 0)
    node.GoAway();
  else
    node.FailReads(failedReads);
  QTRY_COMPARE(errors.count(), 1);
  QCOMPARE(rig.host.panels[2], kDataError);
  if (removed) {
    QTRY_COMPARE(removals.count(), 1);
    QCOMPARE(rig.exchange.CurDevice(), nullptr);
    QCOMPARE(rig.host.panels[0], kNoThermostat);
    QVERIFY(rig.host.menu.empty());
  } else {
    rig.time.Advance(Exchange::kDataTimerInterval);
    QVERIFY(rig.Answered());
    QVERIFY(rig.host.log.contains("AddValue 1 25.30"));
    QCOMPARE(removals.count(), 0);
    QVERIFY(rig.exchange.CurDevice());
  }
  QCOMPARE(errors.count(), 1);
#endif
}

void TestLinuxHid::heldUpWriteThroughNode_data() {
  QTest::addColumn<int>("modeValue");
  QTest::newRow("write blocks") << int(FuseHidNode::WriteMode::Hold);
  QTest::newRow("EAGAIN while writable") << int(FuseHidNode::WriteMode::Again);
}

// A write the device holds up runs on its own thread: the window goes on meanwhile, the report
// is given up at its deadline with one read error, and the exchange's time-out re-sends the
// command as for a lost reply until the device takes writes again.
void TestLinuxHid::heldUpWriteThroughNode() {
#ifndef VP_HAVE_FUSE3
  QSKIP("built without libfuse3: the hidraw node cannot be served");
#else
  QFETCH(int, modeValue);
  const auto mode = FuseHidNode::WriteMode(modeValue);
  ThermostatNode lab;
  FuseHidNode& node = lab.node;
  MOUNT_OR_SKIP(node);
  NodeRig rig({{node.Path(), "Kalvor", "Lab Thermostat", "KV-1"}});
  QSignalSpy errors(&rig.controller, &HidController::DeviceDataError);
  rig.controller.Start();
  QVERIFY(rig.Answered());

  node.SetWriteMode(mode);
  rig.time.Advance(Exchange::kDataTimerInterval);
  // Seen from the GUI thread while the node holds the write up, or refuses it again and again.
  if (mode == FuseHidNode::WriteMode::Hold)
    QTRY_COMPARE(node.HeldWrites(), 1);
  else
    QTRY_VERIFY(node.RefusedWrites() > 1);
  QTRY_COMPARE(errors.count(), 1);
  QCOMPARE(rig.host.panels[2], kDataError);
  QCOMPARE(rig.exchange.Requests().size(), std::size_t(5));

  // Still held up when the time-out re-sends.
  rig.time.Advance(Exchange::kTimeoutInterval);
  if (mode == FuseHidNode::WriteMode::Hold)
    node.ReleaseWrites();
  else
    node.SetWriteMode(FuseHidNode::WriteMode::Accept);
  QVERIFY(rig.Answered());
  QVERIFY(rig.host.log.contains("AddValue 1 25.30"));
  QVERIFY(rig.exchange.CurDevice());
  QCOMPARE(errors.count(), 1);
#endif
}

void TestLinuxHid::removedInsideItsOwnDelivery() {
#ifndef VP_HAVE_FUSE3
  QSKIP("built without libfuse3: the hidraw node cannot be served");
#else
  FuseHidNode node(Fixture("vendor64.hex"), {});
  MOUNT_OR_SKIP(node);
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

// A write that never returns is given up at its deadline and goes on missing the deadlines that
// follow: at the third the device counts as unplugged, as one whose reads keep failing does. The
// window stops recording as on any removal, which keeps the record.
void TestLinuxHid::stalledWriteRemovesDevice() {
#ifndef VP_HAVE_FUSE3
  QSKIP("built without libfuse3: the hidraw node cannot be served");
#else
  ThermostatNode lab;
  FuseHidNode& node = lab.node;
  MOUNT_OR_SKIP(node);
  NodeRig rig({{node.Path(), "Kalvor", "Lab Thermostat", "KV-1"}});
  int recordClicks = 0;
  rig.host.Recording = [] { return true; };
  rig.host.RecordBtnClick = [&] { ++recordClicks; };
  QSignalSpy errors(&rig.controller, &HidController::DeviceDataError);
  QSignalSpy removals(&rig.controller, &HidController::Removal);
  rig.controller.Start();
  QVERIFY(rig.Answered());

  node.SetWriteMode(FuseHidNode::WriteMode::Hold);
  rig.time.Advance(Exchange::kDataTimerInterval);
  QTRY_COMPARE(node.HeldWrites(), 1);
  QTRY_COMPARE(errors.count(), 1);
  QCOMPARE(removals.count(), 0);
  QTRY_COMPARE_WITH_TIMEOUT(removals.count(), 1,
                            ReportWriter::kStallDeadlines * ReportWriter::kDeadlineMs + 5000);
  QCOMPARE(rig.exchange.CurDevice(), nullptr);
  QCOMPARE(rig.host.panels[0], kNoThermostat);
  QVERIFY(rig.host.menu.empty());
  QCOMPARE(recordClicks, 1);
  QCOMPARE(errors.count(), 1);
  NodeRig::DeleteReleased();
  // Its writer's thread finishes alone once the write returns.
  node.ReleaseWrites();
#endif
}

// Two windows on one thermostat: the second lists it as busy, sends it nothing and cannot choose
// it; once the first lets go it is selected, and the replies are its own.
void TestLinuxHid::nodeHeldByAnotherWindow() {
#ifndef VP_HAVE_FUSE3
  QSKIP("built without libfuse3: the hidraw node cannot be served");
#else
  ThermostatNode lab;
  FuseHidNode& node = lab.node;
  MOUNT_OR_SKIP(node);
  const LinuxHidController::Node entry{node.Path(), "Kalvor", "Lab Thermostat", "KV-1"};
  auto first = std::make_unique<NodeRig>(std::vector{entry});
  first->controller.Start();
  QVERIFY(first->Answered());
  const qsizetype firstWrites = node.Written().size();

  NodeRig second({entry});
  QSignalSpy busy(&second.controller, &HidController::Busy);
  second.controller.Start();
  QTRY_COMPARE(busy.count(), 1);
  QCOMPARE(second.host.menu.size(), std::size_t(1));
  QCOMPARE(second.host.menu[0].Caption, "KV-1" + kBusySuffix);
  QVERIFY(!second.host.menu[0].Enabled);
  QCOMPARE(second.host.panels[0], kNoThermostat);
  second.discovery.DevPopupItemClick(0);
  second.time.Advance(3 * LinuxHidController::kBusyRetryMs);
  QCOMPARE(second.exchange.CurDevice(), nullptr);
  QCOMPARE(busy.count(), 1);
  QCOMPARE(node.Written().size(), firstWrites);

  first.reset();  // the first window closes
  second.time.Advance(LinuxHidController::kBusyRetryMs);
  QCOMPARE(second.host.panels[0], QString::fromUtf8(Strings::kThermostatCaption) + "KV-1");
  QCOMPARE(second.host.menu.size(), std::size_t(1));
  QCOMPARE(second.host.menu[0].Caption, QStringLiteral("KV-1"));
  QVERIFY(second.Answered());
  QVERIFY(second.host.log.contains("AddValue 1 25.30"));
  QCOMPARE(node.Written().size(), firstWrites + 5);
#endif
}

// A window holds the thermostat when the recorder starts: the recorder says so once and records
// it from the moment the window lets go.
void TestLinuxHid::nodeHeldWhenTheRecorderStarts() {
#ifndef VP_HAVE_FUSE3
  QSKIP("built without libfuse3: the hidraw node cannot be served");
#else
  ThermostatNode lab;
  FuseHidNode& node = lab.node;
  MOUNT_OR_SKIP(node);
  const LinuxHidController::Node entry{node.Path(), "Kalvor", "Lab Thermostat", "KV-1"};
  auto window = std::make_unique<NodeRig>(std::vector{entry});
  window->controller.Start();
  QVERIFY(window->Answered());

  QStringList lines;
  RecorderLog log([&](int, const QString& line) { lines << line; });
  ManualTime time(EncodeDateTime(2026, 12, 15, 10, 0, 0));
  LinuxHidController controller({entry}, &time);
  MetricsRegistry metrics;
  QTemporaryDir folder;
  Recorder recorder(controller, time, time, log, metrics, {QString(), folder.path(), 2000});
  recorder.Start();
  const QString busy = QString::fromUtf8(Strings::kRecBusy).arg("KV-1", "Lab Thermostat");
  QTRY_VERIFY(lines.contains(busy));
  {
    LinuxHidController listing({entry});
    QCOMPARE(Recorder::ListMatching(listing, time, {}),
             QStringList{"KV-1\tLab Thermostat" + kBusySuffix});
  }
  time.Advance(3 * LinuxHidController::kBusyRetryMs);
  QCOMPARE(lines.count(busy), 1);
  QVERIFY(recorder.Entries().empty());

  window.reset();
  time.Advance(LinuxHidController::kBusyRetryMs);
  QCOMPARE(recorder.Entries().size(), std::size_t(1));
  QVERIFY(recorder.Entries()[0].present);
  // The initial requests, answered, make the first data line of its file.
  const QString path = recorder.Entries()[0].path;
  auto hasDataLine = [&path] {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QList<QByteArray> fileLines = file.readAll().split('\n');
    return std::any_of(fileLines.begin(), fileLines.end(),
                       [](const QByteArray& l) { return !l.isEmpty() && !l.startsWith('>'); });
  };
  QTRY_VERIFY(hasDataLine());
  recorder.Stop();
#endif
}

QTEST_GUILESS_MAIN(TestLinuxHid)
#include "tst_linuxhid.moc"
