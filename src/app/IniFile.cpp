/*
 * Reads and writes single keys of an INI text file, with section and key names matched regardless
 * of case. No content is kept between calls: each read or write parses the file again through
 * Load, so a read sees what the last successful write left. The integer and boolean calls go
 * through the string ones, and a write puts the whole file back with one line replaced or added.
 */
#include "app/IniFile.h"

#include <QFile>
#include <QSaveFile>
#include <optional>

#include "app/RuntimeRules.h"

namespace {

bool IsBlank(QChar c) {
  return c == u' ' || c == u'\t';
}

QString TrimBlanks(QStringView text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && (IsBlank(text[end - 1]) || text[end - 1] == u'\r')) --end;
  return text.sliced(begin, end - begin).toString();
}

// The section name when the line opens a section.
std::optional<QString> SectionOf(const QString& line) {
  const QString t = TrimBlanks(line);
  if (!t.startsWith(u'[')) return std::nullopt;
  const qsizetype close = t.indexOf(u']');
  // A missing "]" is tolerated: "[usb]" and "[usb" both give "usb".
  return TrimBlanks(QStringView(t).sliced(1, (close < 0 ? t.size() : close) - 1));
}

// The key of a "key=value" line, or nullopt for any other line.
std::optional<QString> KeyOf(const QString& line) {
  const qsizetype eq = line.indexOf(u'=');
  if (eq < 0) return std::nullopt;
  const QString key = TrimBlanks(QStringView(line).first(eq));
  if (key.isEmpty() || key.startsWith(u'[')) return std::nullopt;
  return key;
}

bool SameName(const QString& a, const QString& b) {
  return a.compare(b, Qt::CaseInsensitive) == 0;
}

}  // namespace

IniFile::IniFile(QString path) : path_(std::move(path)) {}

QStringList IniFile::Load() const {
  QFile file(path_);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QString text = QString::fromUtf8(file.readAll());
  if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
  QStringList lines = text.split(u'\n');
  // Text ending in a newline splits into one empty string too many, which would come back as an
  // extra blank line on the next write.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  for (QString& line : lines)
    if (line.endsWith(u'\r')) line.chop(1);
  return lines;
}

QString IniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
  const QStringList lines = Load();
  bool inSection = false;
  for (const QString& line : lines) {
    if (auto s = SectionOf(line)) {
      // Only the first section of a name counts, as with the system's own reader.
      if (inSection) break;
      inSection = SameName(*s, section);
      continue;
    }
    if (!inSection) continue;
    auto k = KeyOf(line);
    if (!k || !SameName(*k, key)) continue;
    QString value = TrimBlanks(QStringView(line).sliced(line.indexOf(u'=') + 1));
    // One matching pair of quotes is removed and blanks inside it stay. The size test keeps a lone
    // quote from counting as both ends.
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front())
      value = value.sliced(1, value.size() - 2);
    return value.left(kMaxValueLength);
  }
  return def;
}

int IniFile::ReadInteger(const QString& section, const QString& key, int def) const {
  QString text = ReadString(section, key, QString());
  // A missing key and an empty value both end here with the default.
  if (text.isEmpty()) return def;
  if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
    text = QLatin1Char('$') + text.sliced(2);
  return StrToIntDef(text, def);
}

bool IniFile::ReadBool(const QString& section, const QString& key, bool def) const {
  // Any nonzero number is true; text that is no integer gives the default.
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool IniFile::WriteString(const QString& section, const QString& key, const QString& value) {
  QStringList lines = Load();
  const QString entry = key + u'=' + value;
  qsizetype sectionLine = -1;
  // It stays -1 until the section is found and becomes -2 once the key's line is replaced, so only
  // a value of 0 or more asks for an insertion. With "[Chart]", "Scale=2", "", "[usb]", a new
  // Chart key goes in at 2, ahead of the blank line.
  qsizetype insertAt = -1;  // after the last non-blank line of the section
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (auto s = SectionOf(lines[i])) {
      if (sectionLine >= 0) break;
      if (SameName(*s, section)) {
        sectionLine = i;
        insertAt = i + 1;
      }
      continue;
    }
    if (sectionLine < 0) continue;
    if (auto k = KeyOf(lines[i]); k && SameName(*k, key)) {
      lines[i] = entry;
      insertAt = -2;
      break;
    }
    if (!TrimBlanks(lines[i]).isEmpty()) insertAt = i + 1;
  }
  if (sectionLine < 0) {
    lines << u'[' + section + u']' << entry;
  } else if (insertAt >= 0) {
    lines.insert(insertAt, entry);
  }

  QSaveFile file(path_);
  // A file that may be written in a folder that may not keeps working as before.
  file.setDirectWriteFallback(true);
  QByteArray bytes;
  for (const QString& line : lines) bytes += line.toUtf8() + '\n';
  // The order matters: commit runs only after every byte was accepted, and the first step to fail
  // leaves its reason in error_.
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    error_ = file.errorString();
    return false;
  }
  error_.clear();
  return true;
}

bool IniFile::WriteInteger(const QString& section, const QString& key, int value) {
  return WriteString(section, key, QString::number(value));
}

bool IniFile::WriteBool(const QString& section, const QString& key, bool value) {
  return WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}
