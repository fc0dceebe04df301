#include "recorder/ProcessMetrics.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#include <QByteArrayList>
#include <cmath>
#include <limits>

#include "core/WriteAll.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

QByteArray ReadSmallFile(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const QByteArray text = ReadAtMost(fd, 65536).value_or(QByteArray());
  ::close(fd);
  return text;
}

double Seconds(clockid_t clock) {
  timespec t{};
  if (clock_gettime(clock, &t) != 0) return kNaN;
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double CountOpenFds() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return kNaN;
  double count = 0;
  while (const dirent* entry = ::readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  ::closedir(dir);
  return count - 1;  // the folder's own descriptor
}

}  // namespace

std::optional<ProcessMetrics::Stat> ProcessMetrics::ParseStat(const QByteArray& text) {
  const qsizetype close = text.lastIndexOf(')');
  if (close < 0) return std::nullopt;
  // Field 3 (the state) is the first after the name; utime is field 14, stime 15, starttime 22,
  // rss 24.
  const QList<QByteArray> fields = text.mid(close + 1).simplified().split(' ');
  if (fields.size() < 24 - 2) return std::nullopt;
  auto field = [&](int number, bool* ok) { return fields[number - 3].toDouble(ok); };
  Stat stat;
  bool ok[4] = {};
  stat.userTicks = field(14, &ok[0]);
  stat.systemTicks = field(15, &ok[1]);
  stat.startTicks = field(22, &ok[2]);
  stat.residentPages = field(24, &ok[3]);
  for (const bool b : ok)
    if (!b) return std::nullopt;
  return stat;
}

ProcessMetrics ProcessMetrics::Read() {
  ProcessMetrics m;
  const double ticks = double(::sysconf(_SC_CLK_TCK));
  const double page = double(::sysconf(_SC_PAGESIZE));
  if (const auto stat = ParseStat(ReadSmallFile("/proc/self/stat")); stat && ticks > 0) {
    m.cpuSeconds = (stat->userTicks + stat->systemTicks) / ticks;
    m.residentBytes = stat->residentPages * page;
    // The start is counted in ticks since boot: the time since then on the clock that counts
    // through a suspend, taken from the wall clock now. /proc/stat (the boot time) may be hidden.
    // Rounded, so that the slewing of the wall clock does not change it at every scrape.
    const double start =
        Seconds(CLOCK_REALTIME) - (Seconds(CLOCK_BOOTTIME) - stat->startTicks / ticks);
    m.startTimeSeconds = std::round(start * 100) / 100;
  } else {
    m.cpuSeconds = m.residentBytes = m.startTimeSeconds = kNaN;
  }
  m.openFds = CountOpenFds();
  rlimit limit{};
  m.maxFds = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                 ? double(limit.rlim_cur)
                 : kNaN;
  return m;
}
