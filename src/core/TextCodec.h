#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The program's 8-bit text: Windows-1251. A character it cannot hold becomes "?".
QByteArray ToAnsi(const QString& text);
QString FromAnsi(const QByteArray& bytes);
QString FromAnsi(const char* data, qsizetype size);

// UTF-8 where the bytes are valid UTF-8, otherwise the program's 8-bit text (files of earlier
// builds and of other programs).
QString FromUtf8OrAnsi(QByteArrayView bytes);
