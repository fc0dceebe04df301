// The settings file's raw bytes through what a run of the program does with them: read at the
// start, the program's keys written at the close, and read again at the next start.
//
// Checked: the file is taken as it stands (read and saved unchanged, it keeps every byte); after
// the program's keys are written and saved, the next start reads each of them as written and
// every other key (the hand-written pattern among them) as before; a second run that writes the
// same values leaves the file byte for byte as the first left it.

#include <fuzzer/FuzzedDataProvider.h>

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <cstdint>

#include "FuzzSupport.h"
#include "core/IniFile.h"

namespace {

struct Key {
  const char* section;
  const char* key;
};

// What the close writes, in its order.
constexpr Key kWritten[] = {
    {"MainFrm", "maximized"}, {"MainFrm", "width"}, {"MainFrm", "height"},
    {"MainFrm", "left"},      {"MainFrm", "top"},   {"Chart", "RAxis"},
    {"Chart", "Frame"},       {"Chart", "MaxY"},    {"Chart", "PollTime"},
};
// Keys the program reads but never writes, and ones it does not know.
constexpr Key kKept[] = {{"usb", "pname"}, {"USB", "other"}, {"MainFrm", "state"}, {"x", "y"}};

const QString& FilePath() {
  static const ScratchFile file("vestaplot-fuzz-settings-%1.ini");
  return file.path;
}

QByteArray OnDisk() {
  QFile file(FilePath());
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString Name(const char* text) {
  return QString::fromLatin1(text);
}

void Run(const int (&values)[std::size(kWritten)]) {
  IniFile ini(FilePath());
  for (std::size_t i = 0; i < std::size(kWritten); ++i)
    ini.WriteInteger(Name(kWritten[i].section), Name(kWritten[i].key), values[i]);
  FUZZ_CHECK(ini.Save());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  int values[std::size(kWritten)];
  for (int& v : values) v = in.ConsumeIntegral<int>();
  const std::string content = in.ConsumeRemainingBytesAsString();
  const QByteArray original(content.data(), qsizetype(content.size()));
  {
    QFile file(FilePath());
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(original) == original.size());
  }

  QStringList kept;
  {
    IniFile first(FilePath());
    FUZZ_CHECK(first.Bytes() == original);
    for (const Key& k : kKept)
      kept.append(first.ReadString(Name(k.section), Name(k.key), QStringLiteral("\x01")));
    FUZZ_CHECK(first.Save());
    FUZZ_CHECK(OnDisk() == original);
  }

  Run(values);
  const QByteArray afterFirst = OnDisk();
  {
    const IniFile next(FilePath());
    FUZZ_CHECK(next.Bytes() == afterFirst);
    for (std::size_t i = 0; i < std::size(kWritten); ++i) {
      const int def = values[i] == 0 ? 1 : 0;
      FUZZ_CHECK(next.ReadInteger(Name(kWritten[i].section), Name(kWritten[i].key), def) ==
                 values[i]);
    }
    for (std::size_t i = 0; i < std::size(kKept); ++i) {
      const Key& k = kKept[i];
      FUZZ_CHECK(next.ReadString(Name(k.section), Name(k.key), QStringLiteral("\x01")) ==
                 kept[qsizetype(i)]);
    }
  }
  Run(values);
  FUZZ_CHECK(OnDisk() == afterFirst);
  return 0;
}
