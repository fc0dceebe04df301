#pragma once

#include <QByteArray>
#include <optional>

// What the process collector of every Prometheus exporter tells: CPU time, resident memory, file
// descriptors and the start time, read from this process's own /proc entries (which stay
// readable under the service's ProtectProc=invisible and ProcSubset=pid).
struct ProcessMetrics {
  double cpuSeconds = 0;
  double residentBytes = 0;
  double openFds = 0;
  double maxFds = 0;
  double startTimeSeconds = 0;  // Unix time

  // The values now; a value that cannot be read is NaN.
  static ProcessMetrics Read();

  // The fields of /proc/self/stat this needs, in clock ticks and pages. The command name in
  // brackets may hold spaces and brackets of its own: the fields begin after the last ")".
  struct Stat {
    double userTicks = 0;
    double systemTicks = 0;
    double startTicks = 0;  // since boot
    double residentPages = 0;
  };
  static std::optional<Stat> ParseStat(const QByteArray& text);
};
