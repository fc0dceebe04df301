#include "core/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <optional>

#include "core/RuntimeRules.h"
#include "core/Strings.h"
#include "core/SystemError.h"
#include "core/TextCodec.h"
#include "core/WriteAll.h"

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

QString LineText(const QByteArray& bytes, bool first) {
  QByteArrayView view(bytes);
  // A byte order mark belongs to the file, not to its first line's text.
  if (first && view.startsWith("\xEF\xBB\xBF")) view = view.sliced(3);
  return FromUtf8OrAnsi(view);
}

}  // namespace

IniFile::IniFile(QString path, const QString& seed) : path_(std::move(path)) {
  Load(path_, false);
  struct stat st;
  if (!seed.isEmpty() && refused_ == Refused::No && lines_.empty() &&
      ::lstat(QFile::encodeName(path_).constData(), &st) != 0 && errno == ENOENT)
    Load(seed, true);
}

void IniFile::Load(const QString& path, bool isSeed) {
  // Not through a symlink, and non-blocking, so that a named pipe cannot hold the start; what is
  // read is decided on the descriptor itself, so that nobody can swap the file after a check.
  const int fd =
      ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) Ignored(path, QString::fromUtf8(Strings::kSettingsIsSymlink));
    return;
  }
  struct stat st = {};
  QByteArray bytes;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!ok) {
    if (!isSeed) refused_ = Refused::NotRegular;
    Ignored(path, QString::fromUtf8(Strings::kNotARegularFile));
  } else if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    // Another user's file: it may be a copy of anything of this user's that the other could
    // read, or a setting planted for this user.
    ::close(fd);
    Ignored(path, QString::fromUtf8(Strings::kSettingsOtherOwner));
    return;
  } else if (st.st_mode & S_IWOTH) {
    ::close(fd);
    Ignored(path, QString::fromUtf8(Strings::kSettingsWritableByOthers));
    return;
  } else if (st.st_size > kMaxFileSize) {
    ok = false;
  } else {
    // Read at most one byte beyond the limit: a file that grows meanwhile is still caught.
    const std::optional<QByteArray> read = ReadAtMost(fd, kMaxFileSize + 1);
    ok = read && read->size() <= kMaxFileSize;
    if (read) bytes = *read;
  }
  ::close(fd);
  if (ok && S_ISREG(st.st_mode) && bytes.size() <= kMaxFileSize) {
    qsizetype pos = 0;
    while (pos < bytes.size()) {
      const qsizetype nl = bytes.indexOf('\n', pos);
      Line line;
      if (nl < 0) {
        line.text = bytes.sliced(pos);
        pos = bytes.size();
      } else {
        const bool cr = nl > pos && bytes[nl - 1] == '\r';
        line.text = bytes.sliced(pos, nl - pos - (cr ? 1 : 0));
        line.end = cr ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");
        pos = nl + 1;
      }
      lines_.push_back(std::move(line));
    }
    return;
  }
  if (S_ISREG(st.st_mode) && (st.st_size > kMaxFileSize || bytes.size() > kMaxFileSize)) {
    if (!isSeed) refused_ = Refused::TooLarge;
    std::fprintf(stderr, "%s\n",
                 QString::fromUtf8(Strings::kSettingsTooLarge)
                     .arg(path)
                     .arg(kMaxFileSize >> 20)
                     .toLocal8Bit()
                     .constData());
  }
}

void IniFile::Ignored(const QString& path, const QString& reason) {
  std::fprintf(
      stderr, "%s\n",
      QString::fromUtf8(Strings::kSettingsIgnored).arg(path, reason).toLocal8Bit().constData());
}

const IniFile::Line* IniFile::Find(const QString& section, const QString& key) const {
  bool inSection = false;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const QString line = LineText(lines_[i].text, i == 0);
    if (auto s = SectionOf(line)) {
      // Only the first section of a name counts, as with the system's own reader.
      if (inSection) break;
      inSection = SameName(*s, section);
      continue;
    }
    if (!inSection) continue;
    if (auto k = KeyOf(line); k && SameName(*k, key)) return &lines_[i];
  }
  return nullptr;
}

QString IniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
  const Line* found = Find(section, key);
  if (!found) return def;
  const QString line = LineText(found->text, found == &lines_.front());
  QString value = TrimBlanks(QStringView(line).sliced(line.indexOf(u'=') + 1));
  if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
      value.back() == value.front())
    value = value.sliced(1, value.size() - 2);
  return value.left(kMaxValueLength);
}

int IniFile::ReadInteger(const QString& section, const QString& key, int def) const {
  QString text = ReadString(section, key, QString());
  if (text.isEmpty()) return def;
  if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
    text = QLatin1Char('$') + text.sliced(2);
  return StrToIntDef(text, def);
}

bool IniFile::ReadBool(const QString& section, const QString& key, bool def) const {
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

QByteArray IniFile::NewLineEnd() const {
  for (const Line& line : lines_)
    if (!line.end.isEmpty()) return line.end;
  return QByteArrayLiteral("\n");
}

void IniFile::WriteString(const QString& section, const QString& key, const QString& value) {
  // What the program writes is its own ASCII; the file's other bytes are left as they are.
  const QByteArray entry = ToAnsi(key + u'=' + value);
  const QByteArray end = NewLineEnd();
  auto insert = [&](std::size_t at, QByteArray text) {
    if (at > 0 && lines_[at - 1].end.isEmpty()) lines_[at - 1].end = end;
    lines_.insert(lines_.begin() + std::ptrdiff_t(at), Line{std::move(text), end});
  };
  std::optional<std::size_t> sectionLine;
  std::size_t insertAt = 0;  // after the last non-blank line of the section
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const QString line = LineText(lines_[i].text, i == 0);
    if (auto s = SectionOf(line)) {
      if (sectionLine) break;
      if (SameName(*s, section)) {
        sectionLine = i;
        insertAt = i + 1;
      }
      continue;
    }
    if (!sectionLine) continue;
    if (auto k = KeyOf(line); k && SameName(*k, key)) {
      // A byte order mark in front of the key stays where it was.
      const bool bom = i == 0 && lines_[i].text.startsWith("\xEF\xBB\xBF");
      lines_[i].text = bom ? QByteArray("\xEF\xBB\xBF") + entry : entry;
      return;
    }
    if (!TrimBlanks(line).isEmpty()) insertAt = i + 1;
  }
  if (!sectionLine) {
    insert(lines_.size(), ToAnsi(u'[' + section + u']'));
    insertAt = lines_.size();
  }
  insert(insertAt, entry);
}

void IniFile::WriteInteger(const QString& section, const QString& key, int value) {
  WriteString(section, key, QString::number(value));
}

void IniFile::WriteBool(const QString& section, const QString& key, bool value) {
  WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

QByteArray IniFile::Bytes() const {
  QByteArray bytes;
  for (const Line& line : lines_) bytes += line.text + line.end;
  return bytes;
}

bool IniFile::Save() {
  if (refused_ != Refused::No) {
    error_ = QString::fromUtf8(refused_ == Refused::TooLarge ? Strings::kFileTooLarge
                                                             : Strings::kNotARegularFile);
    return false;
  }
  const QByteArray bytes = Bytes();
  const QByteArray path = QFile::encodeName(path_);
  // The file keeps the permissions it had, but for writing by others (such a file is not read
  // back); a new one gets the usual ones.
  mode_t mode = 0;
  struct stat old;
  if (::lstat(path.constData(), &old) == 0 && S_ISREG(old.st_mode)) {
    mode = old.st_mode & 07777 & ~mode_t(S_IWOTH);
  } else {
    mode = ::umask(0);
    ::umask(mode);
    mode = 0666 & ~mode;
  }

  QByteArray temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd >= 0) {
    int error = 0;
    if (::fchmod(fd, mode) != 0 || !WriteAll(fd, bytes) || ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    // rename() replaces a symlink at the path itself, never the file it points to.
    if (error == 0 && ::rename(temp.constData(), path.constData()) != 0) error = errno;
    if (error != 0) {
      ::unlink(temp.constData());
      error_ = SystemErrorText(error);
      return false;
    }
    error_.clear();
    return true;
  }

  // The folder takes no new file: rewrite an existing file of this user where it stands.
  const int folderError = errno;
  const int inPlace = ::open(path.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (inPlace < 0) {
    error_ = SystemErrorText(errno == ENOENT ? folderError : errno);
    return false;
  }
  struct stat st;
  int error = 0;
  if (::fstat(inPlace, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    error = S_ISREG(st.st_mode) ? EACCES : -1;
  } else if (::ftruncate(inPlace, 0) != 0 || !WriteAll(inPlace, bytes) || ::fsync(inPlace) != 0) {
    error = errno;
  }
  ::close(inPlace);
  if (error != 0) {
    error_ = error < 0 ? QString::fromUtf8(Strings::kNotARegularFile) : SystemErrorText(error);
    return false;
  }
  error_.clear();
  return true;
}
