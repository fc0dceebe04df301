#pragma once

#include <QString>

#include "core/Clock.h"
#include "core/Helper.h"
#include "files/LineStore.h"

// A record of `count` lines at the 2 s poll period from 10:00 on 15 March 2024, as the window
// writes it; a previous-version one has only the time of day and no start line, so that its times
// start again after each midnight (every 43,200 lines).
inline LineStore BenchRecord(int count, const FormatSettings& format,
                             bool previousVersion = false) {
  LineStore lines;
  const double started = EncodeDateTime(2024, 3, 15, 10, 0, 0);
  if (!previousVersion)
    lines.Append(
        QString('>' + FormatDateTime(QStringLiteral("dd/mm/yyyy hh:nn:ss"), started, format)));
  for (int i = 0; i < count; ++i) {
    const qint64 seconds = qint64(i) * 2 + (previousVersion ? 10 * 3600 : 0);
    const double x = seconds / 86400.0;
    QString line = FormatDateTime(QStringLiteral("hh:nn:ss"), x, format);
    if (!previousVersion) line = QString::number(seconds / 86400 + 1) + ';' + line;
    line += "; " + FloatToStrF(25 + (i % 1000) * 0.01, FloatFormat::Fixed, 8, 2, format);
    line += "; " + FloatToStrF(24 - (i % 700) * 0.01, FloatFormat::Fixed, 8, 2, format);
    line += "; " + FloatToStrF((i % 100) * 1.0, FloatFormat::Fixed, 8, 2, format);
    lines.Append(line);
  }
  return lines;
}
