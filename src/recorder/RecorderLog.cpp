#include "recorder/RecorderLog.h"

#include <QByteArray>
#include <cstdio>
#include <cstdlib>

RecorderLog::RecorderLog() {
  const bool journal = std::getenv("JOURNAL_STREAM") != nullptr;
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
