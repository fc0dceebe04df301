#pragma once

#include <QFileDevice>
#include <QString>

// The reason a system call failed, in Russian, for the boxes and logs that name a failed file.
// The system's own text (English on most desktops) follows in brackets so that it can still be
// searched for; the Russian words come first so that a box never reads in English alone.

// The reason for the error number `error` (an errno value), e.g.
// "недостаточно места на диске (No space left on device)".
QString SystemErrorText(int error);

// The reason a QFile/QSaveFile operation failed. `error` is the errno saved right after the
// failing call (0 when unknown); without it the reason is told from the device's own error kind.
QString FileErrorText(const QFileDevice& file, int error);
