#pragma once

#include <QString>
#include <QStringList>

// The status field of a reply as an integer; -1 when it is not a 32-bit integer.
int ReadStatus(const QString& text);

// The texts of the status codes 0..6, index = code (0 is empty).
QStringList BuildStatusTexts();
