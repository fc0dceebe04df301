// The settings file as anyone may have left it: every key the program reads, then one write.
//
// Checked: a file read and not written keeps its bytes exactly; a string read is never longer than
// its limit; an integer read is the default or agrees with the string read; after a write the key
// reads back as written, the keys around it read as before, and every line of the file is still
// there byte for byte, in its order, except the one line the write replaced.

#include <fuzzer/FuzzedDataProvider.h>

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <cstdint>

#include "FuzzSupport.h"
#include "core/IniFile.h"
#include "core/RuntimeRules.h"

namespace {

struct Key {
  const char* section;
  const char* key;
};

// Whether a line could be the key line a write replaced: not a section, with an "=" in it.
bool KeyLine(QByteArrayView line) {
  if (line.startsWith("\xEF\xBB\xBF")) line = line.sliced(3);
  while (!line.isEmpty() && (line.front() == ' ' || line.front() == '\t')) line = line.sliced(1);
  return !line.startsWith('[') && line.indexOf('=') > 0;
}

// The program's own keys, in a case the file need not share.
constexpr Key kKeys[] = {
    {"MainFrm", "Left"},  {"MainFrm", "Top"},      {"MainFrm", "Width"}, {"MainFrm", "Height"},
    {"mainfrm", "State"}, {"MainFrm", "PollTime"}, {"Chart", "Scale"},   {"CHART", "Auto"},
    {"Chart", "Frame"},   {"usb", "pname"},        {"USB", "pname"},
};

const QString& FilePath() {
  static const ScratchFile file("vestaplot-fuzz-%1.ini");
  return file.path;
}

// The file's lines with their ends; a last line without one is kept as it is.
QList<QByteArray> Lines(const QByteArray& bytes) {
  QList<QByteArray> lines;
  qsizetype pos = 0;
  while (pos < bytes.size()) {
    const qsizetype nl = bytes.indexOf('\n', pos);
    const qsizetype end = nl < 0 ? bytes.size() : nl + 1;
    lines.append(bytes.sliced(pos, end - pos));
    pos = end;
  }
  return lines;
}

QByteArray WithoutEnd(QByteArray line) {
  if (line.endsWith('\n')) line.chop(1);
  if (line.endsWith('\r')) line.chop(1);
  return line;
}

// `after` is `before` with at most one line replaced by `entry` and the lines `entry` and
// `header` inserted; a last line without an end may have gained one.
bool KeepsItsLines(const QByteArray& before, const QByteArray& after, const QString& entry,
                   const QString& header) {
  const QList<QByteArray> old = Lines(before);
  const QList<QByteArray> now = Lines(after);
  const QByteArray entryBytes = entry.toLatin1();
  const QByteArray headerBytes = header.toLatin1();
  qsizetype i = 0;
  int replaced = 0;
  for (const QByteArray& line : now) {
    const bool gainedAnEnd = i == old.size() - 1 && !old[i].endsWith('\n') &&
                             (line == old[i] + '\n' || line == old[i] + "\r\n");
    if (i < old.size() && (line == old[i] || gainedAnEnd)) {
      ++i;
      continue;
    }
    const QByteArray text = WithoutEnd(line);
    if (text.endsWith(entryBytes) && text.size() - entryBytes.size() <= 3) {
      // The entry itself, either new or in the place of the old key's line (which may have
      // carried a byte order mark in front).
      if (i < old.size() && KeyLine(old[i]) && replaced == 0) {
        ++replaced;
        ++i;
      }
      continue;
    }
    if (text == headerBytes) continue;
    return false;
  }
  return i == old.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::size_t written = in.ConsumeIntegralInRange<std::size_t>(0, std::size(kKeys) - 1);
  const int value = in.ConsumeIntegral<int>();
  const std::string content = in.ConsumeRemainingBytesAsString();
  {
    QFile file(FilePath());
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(content.data(), qint64(content.size())) == qint64(content.size()));
  }

  IniFile ini(FilePath());
  const QByteArray original(content.data(), qsizetype(content.size()));
  FUZZ_CHECK(ini.Bytes() == original);
  QStringList before;
  for (const Key& k : kKeys) {
    const QString section = QString::fromLatin1(k.section);
    const QString key = QString::fromLatin1(k.key);
    const QString text = ini.ReadString(section, key, QStringLiteral("\x01"));
    FUZZ_CHECK(text.size() <= IniFile::kMaxValueLength);
    before.append(text);
    const int number = ini.ReadInteger(section, key, -77);
    if (number != -77) {
      QString hex = text;
      if (hex.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) hex = u'$' + hex.sliced(2);
      FUZZ_CHECK(ParseInt32(hex) == number);
    }
    (void)ini.ReadBool(section, key, true);
  }

  const Key& target = kKeys[written];
  const QString section = QString::fromLatin1(target.section);
  const QString key = QString::fromLatin1(target.key);
  ini.WriteInteger(section, key, value);
  FUZZ_CHECK(ini.ReadInteger(section, key, value == 0 ? 1 : 0) == value);
  FUZZ_CHECK(KeepsItsLines(original, ini.Bytes(), key + u'=' + QString::number(value),
                           u'[' + section + u']'));
  for (std::size_t i = 0; i < std::size(kKeys); ++i) {
    const Key& k = kKeys[i];
    const QString s = QString::fromLatin1(k.section);
    const QString n = QString::fromLatin1(k.key);
    if (s.compare(section, Qt::CaseInsensitive) == 0 && n.compare(key, Qt::CaseInsensitive) == 0)
      continue;
    FUZZ_CHECK(ini.ReadString(s, n, QStringLiteral("\x01")) == before[qsizetype(i)]);
  }
  return 0;
}
