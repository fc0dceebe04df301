#include "files/RecoveryLog.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/Strings.h"
#include "core/SystemError.h"
#include "core/TextCodec.h"
#include "core/Timer.h"
#include "files/LineStore.h"
#include "files/RecoveryDisk.h"

namespace {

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

// Why an existing recovery folder cannot hold unsaved records, or empty when it can: it must be a
// folder of this user that nobody else may enter, or anyone could read the records, plant one to
// be restored, or put links where the files go.
QString FolderProblem(const QString& folder) {
  struct stat st {};
  if (::stat(QFile::encodeName(folder).constData(), &st) != 0) return SystemErrorText(errno);
  if (!S_ISDIR(st.st_mode)) return SystemErrorText(ENOTDIR);
  if (st.st_uid != ::geteuid()) return QString::fromUtf8(Strings::kRecoveryFolderOtherOwner);
  if (st.st_mode & (S_IRWXG | S_IRWXO)) return QString::fromUtf8(Strings::kRecoveryFolderShared);
  return QString();
}

}  // namespace

// What the window thread asks of the writer, in order.
struct RecoveryLog::Job {
  enum class Kind { Write, Rewrite, Clear, Sync, Remove } kind;
  QByteArray bytes;
  qint64 offset = 0;                     // Write: where the bytes go; the file ends behind them
  std::unique_ptr<LeftRecord> replaced;  // Rewrite: deleted once the text is on the disk
  quint64 generation = 0;                // counts removals: the file the job belongs to
  quint64 rewrite = 0;                   // counts rewrites: the layout the job builds on
};

// What the writer tells: a failure (with the path and the reason), or that the whole text is on
// the disk again after a rewrite.
struct RecoveryLog::Report {
  bool failed = false;
  bool rewritten = false;
  QString path;
  QString reason;
  quint64 generation = 0;
  quint64 rewrite = 0;
};

// The writer thread: does the jobs in order on its own file and lock. After a failure it skips
// every job but a rewrite, since the file no longer holds the lines the jobs build on.
class RecoveryLog::Writer {
 public:
  Writer(QString folder, std::unique_ptr<RecoveryDisk> disk, std::function<void()> wake)
      : folder_(std::move(folder)), disk_(std::move(disk)), wake_(std::move(wake)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Writer() {
    {
      std::lock_guard guard(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
    if (fd_ >= 0) {
      disk_->DataSync(fd_);
      disk_->Close(fd_);
    }
  }

  void Post(Job job) {
    {
      std::lock_guard guard(mutex_);
      // On a disk slower than the poll period the syncs must not pile up: one sync at the end
      // covers every write before it. Before a removal nothing waiting matters but the deletion
      // of a left record whose text reached this file.
      if (job.kind == Job::Kind::Sync || job.kind == Job::Kind::Remove) {
        std::erase_if(jobs_, [&](const Job& queued) {
          return queued.kind == Job::Kind::Sync ||
                 (job.kind == Job::Kind::Remove && queued.kind != Job::Kind::Remove &&
                  !queued.replaced);
        });
      }
      jobs_.push_back(std::move(job));
    }
    changed_.notify_all();
  }
  void WaitIdle() {
    std::unique_lock guard(mutex_);
    idle_.wait(guard, [this] { return jobs_.empty() && !busy_; });
  }
  std::vector<Report> TakeReports() {
    std::lock_guard guard(mutex_);
    wakePosted_ = false;
    return std::exchange(reports_, {});
  }

 private:
  void Run() {
    for (;;) {
      Job job;
      {
        std::unique_lock guard(mutex_);
        changed_.wait(guard, [this] { return stop_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // stopping, with everything done
        job = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
      }
      Do(job);
      // A rewrite that reached the disk is told once the changes queued behind it, made while it
      // waited on the disk, are written too: only then does the file hold the text again, and a
      // change that does not fit is the same outage, not a new one.
      if (rewrittenPending_ && !NextBuildsOnRewrite()) {
        rewrittenPending_ = false;
        Tell(Report{false, true, path_, {}});
      }
      {
        std::lock_guard guard(mutex_);
        busy_ = false;
        if (jobs_.empty()) idle_.notify_all();
      }
    }
  }

  void Tell(Report report) {
    report.generation = generation_;
    report.rewrite = rewrite_;
    bool post = false;
    {
      std::lock_guard guard(mutex_);
      reports_.push_back(std::move(report));
      post = !wakePosted_;
      wakePosted_ = true;
    }
    if (post) wake_();
  }

  bool NextBuildsOnRewrite() {
    std::lock_guard guard(mutex_);
    if (jobs_.empty()) return false;
    const Job& next = jobs_.front();
    return (next.kind == Job::Kind::Write || next.kind == Job::Kind::Clear) &&
           next.generation == generation_ && next.rewrite == rewrite_;
  }

  void Fail(const QString& path, const QString& reason) {
    broken_ = true;
    rewrittenPending_ = false;
    Tell(Report{true, false, path, reason});
  }

  bool Open() {
    if (fd_ >= 0) return true;
    if (const int error = disk_->MakeFolder(folder_)) {
      Fail(folder_, SystemErrorText(error));
      return false;
    }
    if (const QString problem = FolderProblem(folder_); !problem.isEmpty()) {
      Fail(folder_, problem);
      return false;
    }
    const qint64 pid = QCoreApplication::applicationPid();
    for (int n = 0; n < kMaxNames; ++n) {
      const QString path =
          QDir(folder_).filePath(QStringLiteral("recovery-%1-%2.csv").arg(pid).arg(n));
      RecoveryLock::Outcome outcome{};
      int error = 0;
      std::unique_ptr<RecoveryLock> lock =
          RecoveryLock::TryTake(path + kLockSuffix, &outcome, &error);
      if (outcome == RecoveryLock::Outcome::Held) continue;
      if (!lock) {
        Fail(path,
             QString(Strings::kRecoveryNoLock) + QStringLiteral(": ") + SystemErrorText(error));
        return false;
      }
      int fd = -1;
      if (const int created = disk_->Create(path, &fd)) {
        // A file an earlier instance with the same process id left is offered, never overwritten.
        if (created == EEXIST) continue;
        Fail(path, SystemErrorText(created));
        return false;
      }
      // The new name must survive a power cut as well as the lines written into the file.
      if (const int synced = disk_->SyncFolder(folder_)) {
        disk_->Close(fd);
        disk_->Remove(path);
        Fail(path, SystemErrorText(synced));
        return false;
      }
      fd_ = fd;
      path_ = path;
      lock_ = std::move(lock);
      size_ = 0;
      return true;
    }
    Fail(folder_, QString(Strings::kRecoveryNoLock));
    return false;
  }

  // Writing first and cutting the tail after keeps the lines before `offset` whole at every
  // moment.
  bool WriteAt(qint64 offset, const QByteArray& bytes) {
    const qint64 end = offset + bytes.size();
    int error = disk_->WriteAt(fd_, bytes, offset);
    if (error == 0 && end < size_) error = disk_->Truncate(fd_, end);
    if (error != 0) {
      Fail(path_, SystemErrorText(error));
      return false;
    }
    size_ = end;
    return true;
  }

  void Do(Job& job) {
    generation_ = job.generation;
    rewrite_ = job.rewrite;
    switch (job.kind) {
      case Job::Kind::Write:
        if (!broken_ && Open()) WriteAt(job.offset, job.bytes);
        return;
      case Job::Kind::Rewrite: {
        broken_ = false;
        if (!Open()) return;
        if (!WriteAt(0, job.bytes)) return;
        if (const int error = disk_->DataSync(fd_)) {
          Fail(path_, SystemErrorText(error));
          return;
        }
        if (job.replaced) Discard(*job.replaced);
        rewrittenPending_ = true;
        return;
      }
      case Job::Kind::Clear:
        if (broken_ || fd_ < 0) return;
        if (const int error = disk_->Truncate(fd_, 0))
          Fail(path_, SystemErrorText(error));
        else
          size_ = 0;
        return;
      case Job::Kind::Sync:
        if (broken_ || fd_ < 0) return;
        if (const int error = disk_->DataSync(fd_)) Fail(path_, SystemErrorText(error));
        return;
      case Job::Kind::Remove:
        if (fd_ >= 0) disk_->Close(fd_);
        fd_ = -1;
        if (!path_.isEmpty()) disk_->Remove(path_);
        path_.clear();
        // The lock goes after the file, so that no other instance ever sees the file unlocked.
        lock_.reset();
        size_ = 0;
        broken_ = false;
        return;
    }
  }

  const QString folder_;
  std::unique_ptr<RecoveryDisk> disk_;
  std::function<void()> wake_;
  // Only the writer thread touches these.
  int fd_ = -1;
  QString path_;
  std::unique_ptr<RecoveryLock> lock_;
  qint64 size_ = 0;
  bool broken_ = false;
  bool rewrittenPending_ = false;  // a rewrite on the disk, told after the writes behind it
  quint64 generation_ = 0;
  quint64 rewrite_ = 0;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable idle_;
  std::deque<Job> jobs_;
  std::vector<Report> reports_;
  bool busy_ = false;
  bool stop_ = false;
  bool wakePosted_ = false;
  std::thread thread_;
};

RecoveryLog::RecoveryLog(QString folder, TimerFactory& timers, std::unique_ptr<RecoveryDisk> disk)
    : folder_(std::move(folder)),
      syncTimer_(timers.CreateTimer(QStringLiteral("RecoveryTimer"), kSyncDelayMs)),
      retryTimer_(timers.CreateTimer(QStringLiteral("RecoveryRetryTimer"), kRetryMs)),
      context_(std::make_unique<QObject>()) {
  syncTimer_->SetOnTimer([this] {
    syncTimer_->SetEnabled(false);
    syncPending_ = false;
    Post(Job{Job::Kind::Sync, {}, 0, nullptr});
  });
  retryTimer_->SetOnTimer([this] { Retry(); });
  QObject* context = context_.get();
  writer_ = std::make_unique<Writer>(
      folder_, disk ? std::move(disk) : std::make_unique<RecoveryDisk>(), [this, context] {
        QMetaObject::invokeMethod(
            context, [this] { TakeReports(); }, Qt::QueuedConnection);
      });
}

RecoveryLog::~RecoveryLog() {
  // Whoever would be told may be going away too.
  onNotice_ = nullptr;
  // The writer ends after its last job and syncs the file; no report reaches this log after.
  writer_.reset();
  context_.reset();
}

void RecoveryLog::Post(Job job) {
  job.generation = generation_;
  job.rewrite = rewrite_;
  writer_->Post(std::move(job));
}

void RecoveryLog::ArmSync() {
  syncPending_ = true;
  syncTimer_->SetEnabled(true);
}

void RecoveryLog::LineAppended(const LineStore& lines) {
  lines_ = &lines;
  if (lines.IsEmpty()) return;
  if (needsRewrite_) {
    // While failing, the next retry writes the whole text.
    if (!failing_) Rewrite(lines);
    return;
  }
  QByteArray bytes;
  AppendEncoded(bytes, lines.LineUtf8(lines.Count() - 1));
  const qint64 start = size_;
  size_ = start + bytes.size();
  lastLineStart_ = start;
  hasLine_ = true;
  Post(Job{Job::Kind::Write, std::move(bytes), start, nullptr});
  ArmSync();
}

void RecoveryLog::LastLineReplaced(const LineStore& lines) {
  lines_ = &lines;
  if (lines.IsEmpty()) return;
  if (needsRewrite_ || !hasLine_) {
    if (!failing_ || !needsRewrite_) Rewrite(lines);
    return;
  }
  QByteArray bytes;
  AppendEncoded(bytes, lines.LineUtf8(lines.Count() - 1));
  size_ = lastLineStart_ + bytes.size();
  Post(Job{Job::Kind::Write, std::move(bytes), lastLineStart_, nullptr});
  ArmSync();
}

void RecoveryLog::Cleared() {
  if (needsRewrite_) return;
  size_ = 0;
  lastLineStart_ = 0;
  hasLine_ = false;
  Post(Job{Job::Kind::Clear, {}, 0, nullptr});
  ArmSync();
}

void RecoveryLog::Rewrite(const LineStore& lines, std::unique_ptr<LeftRecord> replaced) {
  lines_ = &lines;
  QByteArray bytes;
  const qsizetype count = lines.Count();
  bytes.reserve(lines.ByteSize() + 2 * count);
  for (qsizetype i = 0; i < count; ++i) {
    if (i + 1 == count) lastLineStart_ = bytes.size();
    AppendEncoded(bytes, lines.LineUtf8(i));
  }
  size_ = bytes.size();
  hasLine_ = count > 0;
  needsRewrite_ = false;
  rewriteInFlight_ = true;
  // The changes that follow build on this text; what the writer tells of jobs before it no longer
  // counts.
  ++rewrite_;
  // The rewrite syncs the file itself.
  syncTimer_->SetEnabled(false);
  syncPending_ = false;
  Post(Job{Job::Kind::Rewrite, std::move(bytes), 0, std::move(replaced)});
}

void RecoveryLog::Remove() {
  syncTimer_->SetEnabled(false);
  retryTimer_->SetEnabled(false);
  syncPending_ = false;
  Post(Job{Job::Kind::Remove, {}, 0, nullptr});
  // What the writer tells about the file before is of no interest any more.
  ++generation_;
  rewriteInFlight_ = false;
  path_.clear();
  size_ = 0;
  lastLineStart_ = 0;
  hasLine_ = false;
  needsRewrite_ = true;
  // The text is saved or given up: nothing is unprotected any more.
  if (failing_) {
    failing_ = false;
    Notice(false, QString());
  }
}

void RecoveryLog::Retry() {
  if (!failing_ || rewriteInFlight_ || !lines_) return;
  Rewrite(*lines_);
}

void RecoveryLog::WaitForWriter() {
  writer_->WaitIdle();
  TakeReports();
}

void RecoveryLog::TakeReports() {
  const bool wasFailing = failing_;
  QString failure;
  QString writtenAgain;
  for (const Report& report : writer_->TakeReports()) {
    // A report of a file removed since, or of a job a later rewrite has overtaken: that rewrite
    // writes the whole text and tells for itself.
    if (report.generation != generation_ || report.rewrite != rewrite_) continue;
    if (report.failed) {
      rewriteInFlight_ = false;
      needsRewrite_ = true;
      retryTimer_->SetEnabled(true);
      syncTimer_->SetEnabled(false);
      syncPending_ = false;
      failing_ = true;
      if (failure.isEmpty())
        failure = QString(Strings::kRecoveryWriteFailed)
                      .arg(QDir::toNativeSeparators(report.path), report.reason);
      continue;
    }
    path_ = report.path;
    if (report.rewritten) {
      rewriteInFlight_ = false;
      if (failing_) {
        failing_ = false;
        retryTimer_->SetEnabled(false);
        writtenAgain =
            QString(Strings::kRecoveryWritesAgain).arg(QDir::toNativeSeparators(report.path));
      }
    }
  }
  // One box when the file stops being written and one when it is written again, whatever the
  // writer went through in between.
  if (failing_ != wasFailing) Notice(failing_, failing_ ? failure : writtenAgain);
}

void RecoveryLog::Notice(bool failing, const QString& text) {
  if (onNotice_) onNotice_(failing, text);
}

QString RecoveryLog::FolderProblemOf(const QString& folder) {
  return FolderProblem(folder);
}

std::vector<RecoveryLog::LeftRecord> RecoveryLog::TakeLeftRecords() {
  std::vector<LeftRecord> records;
  recordsElsewhere_.clear();
  const QFileInfo folderInfo(folder_);
  if (!folderInfo.exists() && !folderInfo.isSymLink()) return records;
  QString problem = FolderProblem(folder_);
  if (problem.isEmpty() && ::access(QFile::encodeName(folder_).constData(), R_OK | W_OK | X_OK))
    problem = SystemErrorText(errno);
  if (!problem.isEmpty()) {
    failing_ = true;
    retryTimer_->SetEnabled(true);
    Notice(
        true,
        QString(Strings::kRecoveryFolderUnusable).arg(QDir::toNativeSeparators(folder_), problem));
    return records;
  }
  const QFileInfoList files = QDir(folder_).entryInfoList(
      {kFilePattern}, QDir::Files | QDir::NoSymLinks, QDir::Time);  // newest first
  for (const QFileInfo& info : files) {
    if (info.filePath() == path_) continue;
    RecoveryLock::Outcome outcome{};
    QByteArray elsewhere;
    std::unique_ptr<RecoveryLock> lock =
        RecoveryLock::TryTake(info.filePath() + kLockSuffix, &outcome, nullptr, &elsewhere);
    // Fails while the instance that writes the file runs.
    if (!lock) {
      const QString host = QString::fromUtf8(elsewhere).left(kMaxStampBytes);
      if (!host.isEmpty() && !recordsElsewhere_.contains(host)) recordsElsewhere_ << host;
      continue;
    }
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
