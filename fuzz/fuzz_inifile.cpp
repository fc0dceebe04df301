// The settings file as anyone may have left it: every key the program reads, then one write.
//
// Checked: a string read is never longer than its limit; an integer read is the default or agrees
// with the string read; after a write the key reads back as written, and the keys around it read
// as before.

#include <fuzzer/FuzzedDataProvider.h>

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <cstdint>

#include "FuzzSupport.h"
#include "app/IniFile.h"
#include "app/RuntimeRules.h"

namespace {

struct Key {
  const char* section;
  const char* key;
};

// The program's own keys, in a case the file need not share.
constexpr Key kKeys[] = {
    {"MainFrm", "Left"},  {"MainFrm", "Top"},      {"MainFrm", "Width"}, {"MainFrm", "Height"},
    {"mainfrm", "State"}, {"MainFrm", "PollTime"}, {"Chart", "Scale"},   {"CHART", "Auto"},
    {"Chart", "Frame"},   {"usb", "pname"},        {"USB", "pname"},
};

// In memory where the system offers it: every write replaces the whole file. Removed when the
// run ends.
const QString& FilePath() {
  struct Path {
    QString path = QDir(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm")
                                                                  : QDir::tempPath())
                       .filePath(QStringLiteral("vestaplot-fuzz-%1.ini").arg(::getpid()));
    ~Path() { QFile::remove(path); }
  };
  static const Path path;
  return path.path;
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
  FUZZ_CHECK(ini.WriteInteger(section, key, value));
  FUZZ_CHECK(ini.ReadInteger(section, key, value == 0 ? 1 : 0) == value);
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
