#pragma once

#include <QByteArray>
#include <QString>

// The program's 8-bit text: Windows-1251. A character it cannot hold becomes "?".
QByteArray ToAnsi(const QString& text);
QString FromAnsi(const QByteArray& bytes);
QString FromAnsi(const char* data, qsizetype size);
