#include "files/RecoveryLog.h"

#include <unistd.h>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <cerrno>

#include "app/Strings.h"
#include "app/TextCodec.h"
#include "app/Timer.h"
#include "chart/LineStore.h"

namespace {

constexpr qsizetype kChunk = 1 << 20;
// Names tried per instance; more than one only when a log of this process already holds one (as
// in tests) or an earlier instance with the same process id left its file.
constexpr int kMaxNames = 100;
// A start line is 20 characters; a longer one is outside input and is cut for the question box.
constexpr qsizetype kMaxStampBytes = 64;
constexpr qint64 kReadBlock = 64 * 1024;

const QString kFilePattern = QStringLiteral("recovery-*.csv");
const QString kLockSuffix = QStringLiteral(".lock");

bool IsAscii(QByteArrayView bytes) {
  for (const char c : bytes)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// A line as a save writes it: 8-bit text, CR LF after it, and a line that itself holds CR or LF
// (pasted text, never a recorded line) written as several lines.
void AppendEncoded(QByteArray& out, QByteArrayView utf8) {
  QByteArray ansi;
  QByteArrayView line = utf8;
  if (!IsAscii(utf8)) {
    ansi = ToAnsi(QString::fromUtf8(utf8));
    line = ansi;
  }
  const qsizetype n = line.size();
  qsizetype start = 0;
  qsizetype i = 0;
  while (i < n) {
    const char c = line[i];
    if (c != '\r' && c != '\n') {
      ++i;
      continue;
    }
    out.append(line.data() + start, i - start);
    out.append("\r\n", 2);
    ++i;
    if (c == '\r' && i < n && line[i] == '\n') ++i;
    start = i;
  }
  out.append(line.data() + start, n - start);
  out.append("\r\n", 2);
}

// The text behind the ">" of the file's first start line, read block by block so that a file of
// any size (it is outside input) is never held in memory.
QString ReadStartStamp(const QFileInfo& info) {
  const QString fallback = info.lastModified().toString(QStringLiteral("dd/MM/yyyy hh:mm:ss"));
  QFile file(info.filePath());
  if (!file.open(QIODevice::ReadOnly)) return fallback;
  QByteArray block(kReadBlock, Qt::Uninitialized);
  QByteArray stamp;
  bool atLineStart = true;
  bool inStamp = false;
  auto result = [&] {
    const QString text = FromAnsi(stamp).trimmed();
    return text.isEmpty() ? fallback : text;
  };
  qint64 n = 0;
  while ((n = file.read(block.data(), block.size())) > 0) {
    for (qint64 i = 0; i < n; ++i) {
      const char c = block[i];
      const bool lineEnd = c == '\r' || c == '\n';
      if (inStamp) {
        if (lineEnd || stamp.size() == kMaxStampBytes) return result();
        stamp.append(c);
      } else if (lineEnd) {
        atLineStart = true;
      } else {
        inStamp = atLineStart && c == '>';
        atLineStart = false;
      }
    }
  }
  return inStamp ? result() : fallback;
}

std::unique_ptr<QLockFile> MakeLock(const QString& path) {
  auto lock = std::make_unique<QLockFile>(path + kLockSuffix);
  // An instance records for days: only a dead owner (or a reboot) makes a lock stale, never age.
  lock->setStaleLockTime(0);
  return lock;
}

}  // namespace

RecoveryLog::RecoveryLog(QString folder, TimerFactory& timers)
    : folder_(std::move(folder)),
      syncTimer_(timers.CreateTimer(QStringLiteral("RecoveryTimer"), kSyncDelayMs)) {
  syncTimer_->SetOnTimer([this] { Sync(); });
}

RecoveryLog::~RecoveryLog() {
  // Whoever would show the error box may be going away too.
  onError_ = nullptr;
  Sync();
  file_.close();
  lock_.reset();
}

void RecoveryLog::LineAppended(const LineStore& lines) {
  if (lines.IsEmpty() || failed_) return;
  if (!IsOpen()) {
    Rewrite(lines);
    return;
  }
  QByteArray bytes;
  AppendEncoded(bytes, lines.LineUtf8(lines.Count() - 1));
  const qint64 start = size_;
  if (!WriteAt(start, bytes)) return;
  lastLineStart_ = start;
  hasLine_ = true;
}

void RecoveryLog::LastLineReplaced(const LineStore& lines) {
  if (lines.IsEmpty() || failed_) return;
  if (!IsOpen() || !hasLine_) {
    Rewrite(lines);
    return;
  }
  QByteArray bytes;
  AppendEncoded(bytes, lines.LineUtf8(lines.Count() - 1));
  WriteAt(lastLineStart_, bytes);
}

void RecoveryLog::Cleared() {
  if (!IsOpen()) return;
  if (!file_.resize(0)) {
    Fail(path_, file_.errorString());
    return;
  }
  size_ = 0;
  lastLineStart_ = 0;
  hasLine_ = false;
  syncPending_ = true;
  syncTimer_->SetEnabled(true);
}

void RecoveryLog::Rewrite(const LineStore& lines) {
  if (!Open()) return;
  if (size_ > 0 && !file_.resize(0)) {
    Fail(path_, file_.errorString());
    return;
  }
  size_ = 0;
  hasLine_ = false;
  QByteArray chunk;
  qint64 written = 0;
  const qsizetype count = lines.Count();
  for (qsizetype i = 0; i < count; ++i) {
    if (i + 1 == count) lastLineStart_ = written + chunk.size();
    AppendEncoded(chunk, lines.LineUtf8(i));
    if (chunk.size() >= kChunk || i + 1 == count) {
      if (!WriteAt(written, chunk)) return;
      written += chunk.size();
      chunk.clear();
    }
  }
  hasLine_ = count > 0;
}

void RecoveryLog::Remove() {
  syncTimer_->SetEnabled(false);
  syncPending_ = false;
  file_.close();
  if (!path_.isEmpty()) QFile::remove(path_);
  path_.clear();
  // The lock goes after the file, so that no other instance ever sees the file unlocked.
  lock_.reset();
  size_ = 0;
  lastLineStart_ = 0;
  hasLine_ = false;
  failed_ = false;
}

std::vector<RecoveryLog::LeftRecord> RecoveryLog::TakeLeftRecords() {
  std::vector<LeftRecord> records;
  const QFileInfoList files =
      QDir(folder_).entryInfoList({kFilePattern}, QDir::Files, QDir::Time);  // newest first
  for (const QFileInfo& info : files) {
    if (info.filePath() == path_) continue;
    std::unique_ptr<QLockFile> lock = MakeLock(info.filePath());
    // Fails while the instance that writes the file runs.
    if (!lock->tryLock(0)) continue;
    if (info.size() == 0) {
      QFile::remove(info.filePath());
      continue;
    }
    records.push_back(LeftRecord{info.filePath(), ReadStartStamp(info), std::move(lock)});
  }
  return records;
}

void RecoveryLog::Discard(LeftRecord& record) {
  QFile::remove(record.path);
  record.lock.reset();
}

bool RecoveryLog::Open() {
  if (file_.isOpen()) return true;
  if (failed_) return false;
  if (!QDir().mkpath(folder_)) {
    Fail(folder_, QString(Strings::kRecoveryNoFolder));
    return false;
  }
  const qint64 pid = QCoreApplication::applicationPid();
  for (int n = 0; n < kMaxNames; ++n) {
    const QString path =
        QDir(folder_).filePath(QStringLiteral("recovery-%1-%2.csv").arg(pid).arg(n));
    std::unique_ptr<QLockFile> lock = MakeLock(path);
    if (!lock->tryLock(0)) {
      if (lock->error() == QLockFile::LockFailedError) continue;
      Fail(path, QString(Strings::kRecoveryNoLock));
      return false;
    }
    file_.setFileName(path);
    if (!file_.open(QIODevice::ReadWrite | QIODevice::NewOnly | QIODevice::Unbuffered)) {
      // A file an earlier instance with the same process id left is offered, never overwritten.
      if (QFileInfo::exists(path)) continue;
      Fail(path, file_.errorString());
      return false;
    }
    path_ = path;
    lock_ = std::move(lock);
    size_ = 0;
    lastLineStart_ = 0;
    hasLine_ = false;
    return true;
  }
  Fail(folder_, QString(Strings::kRecoveryNoLock));
  return false;
}

bool RecoveryLog::WriteAt(qint64 offset, const QByteArray& bytes) {
  const qint64 end = offset + bytes.size();
  // Writing first and cutting the tail after keeps the lines before `offset` whole at every
  // moment.
  if (!file_.seek(offset) || file_.write(bytes) != bytes.size() ||
      (end < size_ && !file_.resize(end))) {
    Fail(path_, file_.errorString());
    return false;
  }
  size_ = end;
  syncPending_ = true;
  syncTimer_->SetEnabled(true);
  return true;
}

void RecoveryLog::Sync() {
  syncTimer_->SetEnabled(false);
  if (!syncPending_) return;
  syncPending_ = false;
  if (IsOpen() && ::fdatasync(file_.handle()) != 0) Fail(path_, qt_error_string(errno));
}

void RecoveryLog::Fail(const QString& path, const QString& reason) {
  // The lock stays held: the file may be half written, and no other instance should offer it
  // while this one runs. Remove() still deletes it.
  failed_ = true;
  file_.close();
  syncTimer_->SetEnabled(false);
  syncPending_ = false;
  if (onError_)
    onError_(QString(Strings::kRecoveryWriteFailed).arg(QDir::toNativeSeparators(path), reason));
}
