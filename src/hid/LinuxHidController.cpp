#include "hid/LinuxHidController.h"

#include <fcntl.h>
#include <libudev.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QStringDecoder>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "core/Timer.h"
#include "hid/ReportDescriptor.h"
#include "hid/ReportQueue.h"
#include "hid/ReportWriter.h"

namespace {

constexpr int kInputBuffers = 128;
// The kernel's largest HID report; a read of this size never cuts a report short.
constexpr int kMaxReportBytes = 16384;
// HIDIOCGRDESC refuses a length of HID_MAX_DESCRIPTOR_SIZE itself.
constexpr int kMaxDescriptorRead = HID_MAX_DESCRIPTOR_SIZE - 1;
// A node whose reads keep failing this many times in a row, a pause between tries, is taken for
// gone even when its file stays.
constexpr int kReadAttempts = 5;
constexpr int kReadRetryMs = 200;
// sysfs attributes are at most a page; a USB string descriptor is far shorter.
constexpr qsizetype kMaxStringBytes = 4096;
// A USB path has at most seven tiers of ports ("1-1.2.3.4.5.6.7"); the kernel's name is short.
constexpr qsizetype kMaxUsbPathChars = 64;

int OpenNode(const QString& path) {
  return ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

// Takes the node's lock for this open file; false only when another open file holds it. A node
// that cannot be locked at all (no locks on its file system) is used as before.
bool LockNode(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) return true;
  }
  return true;
}

QByteArray ReadDescriptor(int fd) {
  int size = 0;
  if (::ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0) return {};
  size = std::clamp(size, 0, kMaxDescriptorRead);
  auto descriptor = std::make_unique<hidraw_report_descriptor>();
  std::memset(descriptor.get(), 0, sizeof(hidraw_report_descriptor));
  descriptor->size = static_cast<__u32>(size);
  if (::ioctl(fd, HIDIOCGRDESC, descriptor.get()) < 0) return {};
  return QByteArray(reinterpret_cast<const char*>(descriptor->value), size);
}

}  // namespace

class LinuxHidController::Device : public HidDevice {
 public:
  Device(LinuxHidController* controller, QString path, QString sysPath, QString vendorName,
         QString productName, QString serialNumber, QString usbPath,
         const ReportDescriptor& descriptor)
      : HidDevice(controller),
        path_(std::move(path)),
        sysPath_(std::move(sysPath)),
        vendorName_(std::move(vendorName)),
        productName_(std::move(productName)),
        serialNumber_(std::move(serialNumber)),
        usbPath_(std::move(usbPath)),
        nodePath_(QFile::encodeName(path_)),
        outputLength_(descriptor.OutputReportByteLength()),
        numbered_(descriptor.NumberedReports()),
        queue_(new ReportQueue([this](quint8 id, const QByteArray& data) { Deliver(id, data); },
                               kInputBuffers, this)) {}

  ~Device() override { Close(); }

  QString VendorName() const override { return vendorName_; }
  QString ProductName() const override { return productName_; }
  QString SerialNumber() const override { return serialNumber_; }
  QString UsbPath() const override { return usbPath_; }
  int OutputReportByteLength() const override { return outputLength_; }

  // Queued for the device's writer thread: a write the device holds up cannot hold up the
  // window. A report not written in time counts as a read error would.
  bool WriteReport(const QByteArray& report) override {
    if (!writer_ || report.isEmpty()) return false;
    return writer_->Write(report);
  }

  const QString& Path() const { return path_; }
  const QString& SysPath() const { return sysPath_; }
  bool Reserved() const { return fd_ >= 0; }
  // Found locked by another program and not reserved since.
  bool Busy() const { return busy_; }
  void SetBusy(bool busy) { busy_ = busy; }
  // Whether another open file still holds the node's lock; the look takes the lock for a moment.
  bool StillHeld() const {
    const int fd = OpenNode(path_);
    if (fd < 0) return false;  // gone or refused: the reservation will say so
    const bool held = !LockNode(fd);
    ::close(fd);
    return held;
  }
  bool Delivering() const { return delivering_ > 0; }
  void DeleteWhenDelivered() { deleteWhenDelivered_ = true; }

  // Ends the reservation. The data handler may be the caller's caller (a modal box inside it):
  // it is let go only once it has returned, since nothing more can reach it after Close().
  void Release() {
    Close();
    if (Delivering())
      detachWhenDelivered_ = true;
    else
      SetOnData({});
  }

  // Opens the node and starts reading and writing it; returns 0 or the error number.
  int Open() {
    if (fd_ >= 0) return 0;
    detachWhenDelivered_ = false;
    const int fd = OpenNode(path_);
    if (fd < 0) return errno;
    // The writer's duplicate shares the lock: it ends when the last of them is closed.
    if (!LockNode(fd)) {
      ::close(fd);
      return EWOULDBLOCK;
    }
    struct stat identity {};
    const int wake = ::fstat(fd, &identity) == 0 ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
    if (wake < 0) {
      const int error = errno;
      ::close(fd);
      return error;
    }
    fd_ = fd;
    wakeFd_ = wake;
    identity_ = identity;
    failing_ = false;
    ++opening_;
    writer_ = new ReportWriter(fd_, ReportWriter::kDeadlineMs, this);
    connect(writer_, &ReportWriter::Written, this, [this] { failing_ = false; });
    connect(writer_, &ReportWriter::Failed, this, [this](int error) { Failure(error); });
    // Queued: the writer is deleted with the device's removal.
    connect(writer_, &ReportWriter::Stalled, this, [this, opening = opening_] {
      Post(opening, [this] { static_cast<LinuxHidController*>(parent())->NodeLost(this); });
    });
    reader_ = std::thread([this, opening = opening_] { ReadLoop(opening); });
    return 0;
  }

  void Close() {
    if (fd_ < 0) return;
    delete writer_;
    writer_ = nullptr;
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
    reader_.join();
    ::close(wakeFd_);
    ::close(fd_);
    fd_ = wakeFd_ = -1;
    queue_->Clear();
  }

 private:
  void Deliver(quint8 id, const QByteArray& data) {
    QPointer<Device> self(this);
    failing_ = false;
    ++delivering_;
    DeliverData(id, data);
    if (!self || --delivering_ > 0) return;
    if (detachWhenDelivered_) {
      detachWhenDelivered_ = false;
      SetOnData({});
    }
    if (deleteWhenDelivered_) deleteLater();
  }

  // GUI thread: a read or a write failed. Told once until the device works again, and only
  // for the device whose data the program takes.
  void Failure(int error) {
    if (failing_ || !HasOnData()) return;
    failing_ = true;
    emit static_cast<LinuxHidController*>(parent())->DeviceDataError(this, error);
  }

  // Reader thread: whether the node has gone (unplugged; or another device now under its name).
  bool NodeGone() const {
    struct stat now {};
    if (::stat(nodePath_.constData(), &now) != 0) return true;
    return now.st_dev != identity_.st_dev || now.st_ino != identity_.st_ino ||
           now.st_rdev != identity_.st_rdev;
  }

  // Runs on the reader thread: nothing here touches the GUI thread's state but the queue; the
  // rest is posted, tagged with the opening it belongs to.
  void ReadLoop(quint64 opening) {
    QByteArray buffer(kMaxReportBytes, Qt::Uninitialized);
    int failures = 0;
    int idleReads = 0;
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
      int error = 0;
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        error = errno;
      } else {
        if (fds[1].revents) return;
        if (!fds[0].revents) continue;
        const ssize_t n = ::read(fd_, buffer.data(), static_cast<size_t>(buffer.size()));
        if (n > 0) {
          failures = 0;
          idleReads = 0;
          if (numbered_) {
            queue_->PushFromThread(static_cast<quint8>(buffer[0]), buffer.mid(1, n - 1));
          } else {
            queue_->PushFromThread(0, buffer.left(n));
          }
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
          // A node that keeps saying "readable" without data must not spin this thread.
          if (++idleReads > 3) {
            pollfd wake{wakeFd_, POLLIN, 0};
            if (::poll(&wake, 1, 10) > 0) return;
          }
          continue;
        }
        error = n == 0 ? ENODEV : errno;  // end of file: the node has gone
      }
      Post(opening, [this, error] { Failure(error); });
      // A failing node that has gone, or that fails every time, is unplugged as far as the
      // program can tell; any other failure passes, and reading goes on.
      if (NodeGone() || ++failures >= kReadAttempts) {
        Post(opening, [this] { static_cast<LinuxHidController*>(parent())->NodeLost(this); });
        return;
      }
      pollfd wake{wakeFd_, POLLIN, 0};
      if (::poll(&wake, 1, kReadRetryMs) > 0) return;
    }
  }

  // Reader thread: runs `what` on the GUI thread unless the node has been closed meanwhile. The
  // device outlives the reader thread, and an event posted to a device deleted later is dropped.
  template <typename F>
  void Post(quint64 opening, F what) {
    QMetaObject::invokeMethod(
        this,
        [this, opening, what] {
          if (opening == opening_ && fd_ >= 0) what();
        },
        Qt::QueuedConnection);
  }

  QString path_;
  QString sysPath_;
  QString vendorName_;
  QString productName_;
  QString serialNumber_;
  QString usbPath_;
  QByteArray nodePath_;
  int outputLength_;
  bool numbered_;
  ReportQueue* queue_;
  ReportWriter* writer_ = nullptr;
  int fd_ = -1;
  int wakeFd_ = -1;
  struct stat identity_ {};
  quint64 opening_ = 0;  // counts the openings, so that news of an earlier one is dropped
  bool failing_ = false;
  bool busy_ = false;
  std::thread reader_;
  int delivering_ = 0;
  bool deleteWhenDelivered_ = false;
  bool detachWhenDelivered_ = false;
};

QString LinuxHidController::UsbString(const char* bytes) {
  // The kernel converts the device's string descriptor, but a device may still send garbage.
  if (!bytes) return {};
  QByteArray raw(bytes, static_cast<qsizetype>(::strnlen(bytes, kMaxStringBytes)));
  while (raw.endsWith('\n')) raw.chop(1);
  // Stateless: a character cut off at the end becomes U+FFFD instead of waiting for more bytes.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  return decoder.decode(raw);
}

LinuxHidController::LinuxHidController(std::vector<Node> extraNodes, TimerFactory* timers,
                                       QObject* parent)
    : HidController(parent), extraNodes_(std::move(extraNodes)) {
  if (timers == nullptr) {
    ownTimers_ = std::make_unique<QtTimerFactory>(this);
    timers = ownTimers_.get();
  }
  busyRetry_ = timers->CreateTimer(QStringLiteral("BusyRetry"), kBusyRetryMs);
  busyRetry_->SetOnTimer([this] { RetryBusy(); });
}

LinuxHidController::~LinuxHidController() {
  busyRetry_.reset();
  for (Device* device : devices_) device->Close();
  delete notifier_;
  if (monitor_) udev_monitor_unref(monitor_);
  if (udev_) udev_unref(udev_);
}

void LinuxHidController::Start() {
  if (started_) return;
  started_ = true;
  udev_ = udev_new();
  // Listening before listing: a node plugged in meanwhile is seen twice, never missed.
  StartMonitor();
  if (udev_) {
    if (udev_enumerate* enumerate = udev_enumerate_new(udev_)) {
      udev_enumerate_add_match_subsystem(enumerate, "hidraw");
      udev_enumerate_scan_devices(enumerate);
      udev_list_entry* entry = nullptr;
      udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
        if (udev_device* device =
                udev_device_new_from_syspath(udev_, udev_list_entry_get_name(entry))) {
          OfferUdevDevice(device);
          udev_device_unref(device);
        }
      }
      udev_enumerate_unref(enumerate);
    }
  }
  for (const Node& node : extraNodes_)
    Offer(node.path, QString(), node.vendorName, node.productName, node.serialNumber, node.usbPath);
}

void LinuxHidController::StartMonitor() {
  // Without a udev daemon nothing is ever announced; the program then sees the devices present.
  if (!udev_) return;
  monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
  if (!monitor_) return;
  if (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr) < 0 ||
      udev_monitor_enable_receiving(monitor_) < 0) {
    udev_monitor_unref(monitor_);
    monitor_ = nullptr;
    return;
  }
  notifier_ = new QSocketNotifier(udev_monitor_get_fd(monitor_), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &LinuxHidController::OnMonitorEvent);
}

void LinuxHidController::OnMonitorEvent() {
  while (udev_device* device = udev_monitor_receive_device(monitor_)) {
    const char* action = udev_device_get_action(device);
    const QString sysPath = QString::fromLocal8Bit(udev_device_get_syspath(device));
    if (action && std::strcmp(action, "add") == 0) {
      OfferUdevDevice(device);
    } else if (action && std::strcmp(action, "remove") == 0) {
      const auto it = std::find_if(devices_.begin(), devices_.end(),
                                   [&](Device* d) { return d->SysPath() == sysPath; });
      if (it != devices_.end()) Remove(*it);
    }
    udev_device_unref(device);
  }
}

void LinuxHidController::OfferUdevDevice(udev_device* device) {
  const char* node = udev_device_get_devnode(device);
  const char* sysPath = udev_device_get_syspath(device);
  if (!node || !sysPath) return;
  const QString sys = QString::fromLocal8Bit(sysPath);
  if (std::any_of(devices_.begin(), devices_.end(), [&](Device* d) { return d->SysPath() == sys; }))
    return;
  // Bluetooth and I2C devices have no USB device above them and so no strings; they stay listed
  // with empty names, which no thermostat has.
  udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
  auto attribute = [usb](const char* name) {
    return usb ? UsbString(udev_device_get_sysattr_value(usb, name)) : QString();
  };
  // The USB device's kernel name is its path on the bus ("1-2.3").
  const char* usbName = usb ? udev_device_get_sysname(usb) : nullptr;
  const QString usbPath =
      usbName ? QString::fromLocal8Bit(usbName).left(kMaxUsbPathChars) : QString();
  Offer(QString::fromLocal8Bit(node), sys, attribute("manufacturer"), attribute("product"),
        attribute("serial"), usbPath);
}

void LinuxHidController::Offer(const QString& path, const QString& sysPath,
                               const QString& vendorName, const QString& productName,
                               const QString& serialNumber, const QString& usbPath) {
  const int fd = OpenNode(path);
  if (fd < 0) {
    ReportOnce(path, productName, errno);
    return;
  }
  const ReportDescriptor descriptor = ReportDescriptor::Parse(ReadDescriptor(fd));
  ::close(fd);
  auto* device =
      new Device(this, path, sysPath, vendorName, productName, serialNumber, usbPath, descriptor);
  devices_.push_back(device);
  emit Arrival(device);
}

void LinuxHidController::Remove(Device* device) {
  devices_.erase(std::find(devices_.begin(), devices_.end(), device));
  emit Removal(device);
  device->Release();
  // Removed from inside its own data handler (a modal box's event loop): free it afterwards.
  if (device->Delivering())
    device->DeleteWhenDelivered();
  else
    device->deleteLater();
}

void LinuxHidController::RemoveNode(const QString& path) {
  const auto it = std::find_if(devices_.begin(), devices_.end(), [&](Device* d) {
    return d->SysPath().isEmpty() && d->Path() == path;
  });
  if (it != devices_.end()) Remove(*it);
}

LinuxHidController::Device* LinuxHidController::Find(HidDevice* device) const {
  const auto it = std::find(devices_.begin(), devices_.end(), device);
  return it == devices_.end() ? nullptr : *it;
}

HidDevice* LinuxHidController::CheckOutByProductName(const QString& productName) {
  for (Device* device : devices_) {
    if (device->Reserved() || device->ProductName() != productName) continue;
    if (const int error = device->Open()) {
      if (error == EWOULDBLOCK)
        HeldElsewhere(device);
      else
        ReportOnce(device->Path(), productName, error);
      continue;
    }
    device->SetBusy(false);
    return device;
  }
  return nullptr;
}

void LinuxHidController::CheckIn(HidDevice* device) {
  // A device being removed is no longer listed; Remove() closes it itself.
  if (Device* own = Find(device)) own->Release();
}

void LinuxHidController::ReportOnce(const QString& path, const QString& what, int error) {
  if (reported_.contains(path)) return;
  reported_.insert(path);
  qWarning("vestaplot: %s (%s) cannot be opened: %s", qUtf8Printable(path), qUtf8Printable(what),
           std::strerror(error));
}

void LinuxHidController::NodeLost(Device* device) {
  if (Find(device)) Remove(device);
}

void LinuxHidController::HeldElsewhere(Device* device) {
  busyRetry_->SetEnabled(true);
  if (device->Busy()) return;
  device->SetBusy(true);
  // Told from the event loop: the caller is inside a reservation, and a handler that opens a box
  // could see devices removed under it.
  QMetaObject::invokeMethod(
      this,
      [this, watch = QPointer<Device>(device)] {
        if (watch && Find(watch) && watch->Busy()) emit Busy(watch);
      },
      Qt::QueuedConnection);
}

void LinuxHidController::RetryBusy() {
  // A handler of the arrival may reserve, remove or check in devices: each is looked up again.
  const std::vector<Device*> devices = devices_;
  for (Device* device : devices) {
    if (!Find(device) || !device->Busy() || device->Reserved() || device->StillHeld()) continue;
    device->SetBusy(false);
    emit Arrival(device);
  }
  if (std::none_of(devices_.begin(), devices_.end(),
                   [](Device* d) { return d->Busy() && !d->Reserved(); }))
    busyRetry_->SetEnabled(false);
}
