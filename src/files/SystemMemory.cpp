#include "files/SystemMemory.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <algorithm>
#include <optional>

namespace {

// /proc/self/cgroup and memory.stat are a few dozen short lines; nothing is read beyond this.
constexpr qint64 kMaxFileBytes = 64 * 1024;

QByteArray ReadSmall(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.read(kMaxFileBytes);
}

std::optional<qint64> Number(QByteArrayView text) {
  bool ok = false;
  const qint64 value = text.trimmed().toByteArray().toLongLong(&ok);
  return ok && value >= 0 ? std::optional(value) : std::nullopt;
}

// The value after `key` in "key value" lines (memory.stat) or "key: value kB" lines (meminfo).
std::optional<qint64> Field(const QByteArray& text, QByteArrayView key) {
  for (const QByteArray& line : text.split('\n')) {
    if (!line.startsWith(key)) continue;
    QByteArrayView rest = QByteArrayView(line).sliced(key.size());
    if (rest.isEmpty() || (rest[0] != ' ' && rest[0] != ':' && rest[0] != '\t')) continue;
    rest = rest.sliced(rest[0] == ':' ? 1 : 0).trimmed();
    const qsizetype blank = rest.indexOf(' ');
    return Number(blank < 0 ? rest : rest.first(blank));
  }
  return std::nullopt;
}

// What the group at `dir` leaves, if it has a limit.
std::optional<qint64> GroupLeaves(const QString& dir, const char* limitFile, const char* usageFile,
                                  QByteArrayView inactiveKey) {
  const std::optional<qint64> limit = Number(ReadSmall(dir + QLatin1String(limitFile)));
  if (!limit) return std::nullopt;  // "max", or no such group
  const qint64 usage = Number(ReadSmall(dir + QLatin1String(usageFile))).value_or(0);
  const qint64 inactive =
      Field(ReadSmall(dir + QStringLiteral("/memory.stat")), inactiveKey).value_or(0);
  return std::max<qint64>(0, *limit - std::max<qint64>(0, usage - inactive));
}

// The least any group on the way from `path` up to the mount's root leaves. A path that does not
// exist under the mount (a container that sees its own group as the root) still has the root.
std::optional<qint64> LeastOnTheWay(const QString& mount, QString path, const char* limitFile,
                                    const char* usageFile, QByteArrayView inactiveKey) {
  std::optional<qint64> least;
  for (;;) {
    if (const auto left = GroupLeaves(mount + path, limitFile, usageFile, inactiveKey))
      least = std::min(least.value_or(*left), *left);
    if (path.isEmpty()) return least;
    path.truncate(std::max<qsizetype>(0, path.lastIndexOf(u'/')));
  }
}

}  // namespace

qint64 SystemMemory::Available(const QString& root) {
  const QString base = root.endsWith(u'/') ? root.chopped(1) : root;
  std::optional<qint64> available;
  auto take = [&](std::optional<qint64> value) {
    if (value) available = std::min(available.value_or(*value), *value);
  };
  if (const auto kib = Field(ReadSmall(base + QStringLiteral("/proc/meminfo")), "MemAvailable"))
    take(*kib * 1024);

  // Each line: hierarchy id, controllers, the group's path.
  for (const QByteArray& line : ReadSmall(base + QStringLiteral("/proc/self/cgroup")).split('\n')) {
    const QList<QByteArray> fields = line.split(':');
    if (fields.size() < 3 || !fields[2].startsWith('/')) continue;
    // The path may itself hold ":"; it is never walked above the mount.
    QString path = QString::fromUtf8(line.mid(fields[0].size() + fields[1].size() + 2)).trimmed();
    if (path.contains(QLatin1String("/../")) || path.endsWith(QLatin1String("/.."))) continue;
    if (path == u"/") path.clear();
    if (fields[0] == "0" && fields[1].isEmpty()) {
      for (const char* mount : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"})
        take(LeastOnTheWay(base + QLatin1String(mount), path, "/memory.max", "/memory.current",
                           "inactive_file"));
    } else if (fields[1].split(',').contains("memory")) {
      take(LeastOnTheWay(base + QStringLiteral("/sys/fs/cgroup/memory"), path,
                         "/memory.limit_in_bytes", "/memory.usage_in_bytes",
                         "total_inactive_file"));
    }
  }
  return available.value_or(-1);
}
