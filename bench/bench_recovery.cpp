// The main window recording a virtual thermostat with its recovery folder on a slow disk: a
// pass-through file system over FUSE whose fsync and folder sync take 1.5 s each, as on an NFS
// home. Poll cycles run on manual time in steps of 50 ms; the figure is the longest wall-clock
// time the GUI thread spent in one step, which is how long the window would have been frozen.
// Needs /dev/fuse and the right to mount; without them it says so and ends.

#define FUSE_USE_VERSION 31
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "app/TMainFrm.h"
#include "chart/ChartPage.h"
#include "record/ValuesModel.h"
#include "sim/SimHidController.h"
#include "sim/SimHidDevice.h"
#include "sim/VirtualThermostat.h"
#include "testing/ManualTime.h"
#include "testing/ScriptedDialogs.h"

namespace {

constexpr int kPollPeriodMs = 2000;
constexpr int kStepMs = 50;
constexpr int kCycles = 10;
constexpr auto kSyncDelay = std::chrono::milliseconds(1500);

// Global because the callbacks are lambdas without captures, converted to the plain function
// pointers FUSE takes. It is set once, before the server thread starts, and the FUSE threads read
// it without a lock, so it must not change while mounted.
QByteArray g_backing;  // the folder the mount passes through to

// FUSE paths begin with a slash, so joining needs no separator: "/data" becomes the backing folder
// followed by "/data".
QByteArray Backing(const char* path) {
  return g_backing + path;
}

// FUSE wants a failure as a negative errno, where POSIX calls return -1; other results pass
// unchanged, so byte counts from pread and pwrite survive.
int Result(int r) {
  return r < 0 ? -errno : r;
}

// Operations not set here stay null from the empty initializer, which libfuse takes as not
// implemented.
fuse_operations PassThrough() {
  fuse_operations ops{};
  // lstat, so that a symbolic link is reported as itself and not as its target.
  ops.getattr = [](const char* path, struct stat* st, fuse_file_info*) {
    return Result(::lstat(Backing(path).constData(), st));
  };
  ops.mkdir = [](const char* path, mode_t mode) {
    return Result(::mkdir(Backing(path).constData(), mode));
  };
  ops.unlink = [](const char* path) { return Result(::unlink(Backing(path).constData())); };
  ops.rmdir = [](const char* path) { return Result(::rmdir(Backing(path).constData())); };
  ops.rename = [](const char* from, const char* to, unsigned int) {
    return Result(::rename(Backing(from).constData(), Backing(to).constData()));
  };
  ops.link = [](const char* from, const char* to) {
    return Result(::link(Backing(from).constData(), Backing(to).constData()));
  };
  ops.chmod = [](const char* path, mode_t mode, fuse_file_info*) {
    return Result(::chmod(Backing(path).constData(), mode));
  };
  // A truncate by path may come without an open file, and then fi is null.
  ops.truncate = [](const char* path, off_t size, fuse_file_info* fi) {
    return Result(fi ? ::ftruncate(int(fi->fh), size)
                     : ::truncate(Backing(path).constData(), size));
  };
  // The backing descriptor travels in fi->fh: read, write and fsync use it, and release closes it.
  ops.open = [](const char* path, fuse_file_info* fi) {
    const int fd = ::open(Backing(path).constData(), fi->flags);
    if (fd < 0) return -errno;
    fi->fh = uint64_t(fd);
    return 0;
  };
  ops.create = [](const char* path, mode_t mode, fuse_file_info* fi) {
    const int fd = ::open(Backing(path).constData(), fi->flags, mode);
    if (fd < 0) return -errno;
    fi->fh = uint64_t(fd);
    return 0;
  };
  // pread takes its own offset, so parallel requests on one descriptor don't move a shared file
  // position.
  ops.read = [](const char*, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    return Result(int(::pread(int(fi->fh), buf, size, offset)));
  };
  ops.write = [](const char*, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    return Result(int(::pwrite(int(fi->fh), buf, size, offset)));
  };
  ops.release = [](const char*, fuse_file_info* fi) { return Result(::close(int(fi->fh))); };
  // The caller's fsync blocks until this returns, so it waits the delay plus the real sync.
  ops.fsync = [](const char*, int, fuse_file_info* fi) {
    std::this_thread::sleep_for(kSyncDelay);
    return Result(::fsync(int(fi->fh)));
  };
  ops.fsyncdir = [](const char*, int, fuse_file_info*) {
    std::this_thread::sleep_for(kSyncDelay);
    return 0;
  };
  // Filling with offset 0 hands over the whole listing in one call, so the incoming offset can be
  // ignored.
  ops.readdir = [](const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*,
                   fuse_readdir_flags) {
    QDir dir(QString::fromLocal8Bit(Backing(path)));
    fill(buf, ".", nullptr, 0, fuse_fill_dir_flags(0));
    fill(buf, "..", nullptr, 0, fuse_fill_dir_flags(0));
    for (const QString& name :
         dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
      fill(buf, QFile::encodeName(name).constData(), nullptr, 0, fuse_fill_dir_flags(0));
    return 0;
  };
  ops.access = [](const char* path, int mask) {
    return Result(::access(Backing(path).constData(), mask));
  };
  ops.utimens = [](const char* path, const timespec tv[2], fuse_file_info*) {
    return Result(::utimensat(AT_FDCWD, Backing(path).constData(), tv, AT_SYMLINK_NOFOLLOW));
  };
  return ops;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QTemporaryDir backing;
  QTemporaryDir mountPoint;
  g_backing = QFile::encodeName(backing.path());

  // libfuse takes the first argument as the program name, so the list can't stay empty.
  fuse_args args = FUSE_ARGS_INIT(0, nullptr);
  fuse_opt_add_arg(&args, "bench_recovery");
  const fuse_operations ops = PassThrough();
  fuse* fs = fuse_new(&args, &ops, sizeof ops, nullptr);
  fuse_opt_free_args(&args);
  // A skipped run returns 0, so a machine without FUSE doesn't count as a failure.
  if (!fs || fuse_mount(fs, QFile::encodeName(mountPoint.path()).constData()) != 0) {
    std::printf("recovery on a slow disk: skipped, FUSE cannot be mounted here\n");
    if (fs) fuse_destroy(fs);
    return 0;
  }
  // The mount needs its own thread: a file call from the GUI thread would otherwise wait for an
  // answer only that thread could give. With several workers, one sleeping in a sync leaves others
  // to serve requests.
  std::thread server([fs] { fuse_loop_mt(fs, 0); });

  double longest = 0;
  qsizetype lines = 0;
  {
    // Locals go in reverse order, so the window is destroyed before the controller, dialogs and
    // time it points to, and all of them before the unmount.
    ManualTime time(EncodeDateTime(2026, 12, 15, 10, 0, 0));
    ScriptedDialogs dialogs;
    SimHidController controller;
    SimDeviceConfig config;
    controller.Plug(std::make_unique<SimHidDevice>(
        config, std::make_unique<VirtualThermostat>(time, 20.0, 60.0), time, &controller));
    // The settings file lies in the backing folder itself, reached without the mount, so only the
    // recovery folder meets the slow syncs.
    TMainFrm frm(&controller, &dialogs, &time, &time, backing.filePath("Vestaplot.ini"));
    frm.StartRecovery(mountPoint.filePath("data"));
    controller.Start();
    frm.GraphPage->RecordBtnClick();
    // 10 * 2000 / 50 gives 400 steps, 40 to a poll period.
    for (int step = 0; step < kCycles * kPollPeriodMs / kStepMs; ++step) {
      QElapsedTimer timer;
      timer.start();
      // Both calls are timed, since work may run directly from a fired timer or from a queued
      // event.
      time.Advance(kStepMs);
      app.processEvents();
      longest = std::max(longest, timer.nsecsElapsed() / 1e6);
    }
    lines = frm.Values().Count();
    // The window goes here; its writer may still be syncing, which no longer holds the window.
  }
  // Unmounting ends the loop, which lets the join return; only then may fs be destroyed. The
  // temporary folders are removed later, at the end of main, when the mount is gone.
  fuse_unmount(fs);
  server.join();
  fuse_destroy(fs);
  std::printf(
      "recovery on a disk whose fsync takes 1.5 s: longest GUI-thread stall %.1f ms over %d poll "
      "cycles (%lld Values lines)\n",
      longest, kCycles, static_cast<long long>(lines));
  return 0;
}
