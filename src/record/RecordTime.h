#pragma once

#include <QString>

#include "core/Clock.h"
#include "core/Helper.h"

// X values of a record are positions on a continuous record-time axis that begins at 00:00 on the
// first day of a month (the record's origin). Texts that show them give the recorded day as
// 1 + the whole days since that origin, so that a record longer than a month keeps counting
// instead of starting again at 1 after the month's last day.

// The start line's date-time (behind its ">") and a data line's X field, as data files hold them.
inline const QString kStartStampFormat = QStringLiteral("dd/mm/yyyy hh:nn:ss");
inline const QString kRecordTimeFormat = QStringLiteral("d;hh:nn:ss");

// FormatDateTime with every lone "d" token replaced by the recorded day counted from origin.
QString FormatRecordTime(const QString& format, double x, double origin, const FormatSettings& fs);
