#include "recorder/RecorderLog.h"

#include <sys/stat.h>
#include <QByteArray>
#include <cstdio>
#include <cstdlib>

namespace {

// systemd sets JOURNAL_STREAM to the device and inode of the stream it connected; a standard error
// redirected elsewhere since (a child of the service writing to a file) gets no prefixes.
bool StandardErrorIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  unsigned long long device = 0, inode = 0;
  if (stream == nullptr || std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat st {};
  return fstat(2, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

}  // namespace

RecorderLog::RecorderLog() {
  const bool journal = StandardErrorIsJournal();
  sink_ = [journal](int priority, const QString& text) {
    const QByteArray line =
        FormatLine(static_cast<Priority>(priority), text, journal).toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
  };
}

RecorderLog::RecorderLog(Sink sink) : sink_(std::move(sink)) {}

void RecorderLog::Write(Priority priority, const QString& text) {
  if (sink_) sink_(priority, text);
}

QString RecorderLog::FormatLine(Priority priority, const QString& text, bool journal) {
  QString line = text;
  for (QChar& c : line)
    if (c == u'\n' || c == u'\r') c = u' ';
  if (!journal) return line;
  return QStringLiteral("<%1>").arg(int(priority)) + line;
}
