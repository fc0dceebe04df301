#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

// Report descriptors kept as commented hex: bytes separated by blanks, "#" starts a comment to the
// end of the line.
inline QByteArray FromHex(const QByteArray& text) {
  QByteArray bytes;
  for (QByteArray line : text.split('\n')) {
    const qsizetype comment = line.indexOf('#');
    if (comment >= 0) line.truncate(comment);
    for (const QByteArray& token : line.simplified().split(' ')) {
      if (token.isEmpty()) continue;
      bool ok = false;
      const uint value = token.toUInt(&ok, 16);
      if (!ok || value > 0xFF) qFatal("bad hex byte %s", token.constData());
      bytes.append(static_cast<char>(value));
    }
  }
  return bytes;
}

// A fixture file of tests/hid/data read as hex.
inline QByteArray Fixture(const QString& name) {
  QFile file(QStringLiteral(VP_TEST_DATA_DIR "/") + name);
  if (!file.open(QIODevice::ReadOnly)) qFatal("missing fixture %s", qUtf8Printable(name));
  return FromHex(file.readAll());
}
