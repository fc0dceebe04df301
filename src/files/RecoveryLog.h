#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "files/RecoveryDisk.h"
#include "files/RecoveryLock.h"

class LineStore;
class QObject;
class Timer;
class TimerFactory;

// Keeps the Values text of an unsaved record in a recovery file, so that a crash, a power cut or
// a killed process does not lose the recording. The file holds the bytes a save of the same text
// would write, so restoring it is opening it.
//
// Every change is handed at once to a writer thread, so a killed process loses nothing the disk
// has taken, and the window never waits on the disk: a slow or full disk costs the recording
// nothing. The sync to disk follows within kSyncDelayMs, so that the three changes of one poll
// cycle cost one fdatasync.
//
// A failed write is told once; the log then tries again every kRetryMs, each time with the whole
// text, and tells once more when the file is written again. The changes made while a retry is on
// its way to a slow disk follow it into the file, and the file is told written again only once it
// holds the whole text: a change that does not fit behind the retry is still the same outage.
//
// Each instance writes a file of its own ("recovery-<pid>-<n>.csv") and holds a lock beside it
// while it lives. A recovery file whose lock is stale was left by an instance that ended without
// closing; those are what the program offers to restore at start.
class RecoveryLog {
 public:
  // Below the shortest poll period (2000 ms), so every poll cycle reaches the disk.
  static constexpr int kSyncDelayMs = 500;
  // The shortest poll period: a failed file is tried again every poll cycle.
  static constexpr int kRetryMs = 2000;

  // A recovery file an earlier instance left behind. It stays locked by this instance while the
  // record lives, so that a second instance starting meanwhile does not offer it too; dropping
  // the record releases it (the file stays), Discard deletes it.
  struct LeftRecord {
    QString path;
    // The first start line without its ">", or the file's modification time when it has none.
    QString startStamp;
    std::unique_ptr<RecoveryLock> lock;
  };

  // `folder` holds the recovery files; it is created with the first one. `disk` makes the disk
  // calls (the real ones when null).
  RecoveryLog(QString folder, TimerFactory& timers, std::unique_ptr<RecoveryDisk> disk = nullptr);
  // Lets the writer finish what it was given, syncs and closes the file and releases its lock;
  // the file stays, so an instance that ends without a close keeps its record for the next start.
  ~RecoveryLog();
  RecoveryLog(const RecoveryLog&) = delete;
  RecoveryLog& operator=(const RecoveryLog&) = delete;

  // Told when the file stops being written (`failing`, with the text for an error box) and when
  // it is written again (with the text for an information box). Called from the event loop,
  // never from inside a change; an empty text only clears what was shown (the text was saved).
  void SetOnNotice(std::function<void(bool failing, const QString& text)> onNotice) {
    onNotice_ = std::move(onNotice);
  }

  // The Values text has changed; `lines` is the whole text after the change, and stays valid
  // while the log lives. While the log has no file, the change writes the whole text: a file that
  // holds only the lines recorded after a save would read back without its start line.
  void LineAppended(const LineStore& lines);
  void LastLineReplaced(const LineStore& lines);
  void Cleared();
  // The file afresh with the whole text (a restored record becomes this instance's own). A left
  // record given here is deleted once the text is safely on the disk.
  void Rewrite(const LineStore& lines, std::unique_ptr<LeftRecord> replaced = nullptr);
  // Deletes the file: the text was saved, cleared, replaced by an open or given up.
  void Remove();

  // True while the last write failed and the log is waiting to try again.
  bool Failing() const { return failing_; }
  // The file being written, or empty while there is none (as far as the writer has told).
  QString FilePath() const { return failing_ ? QString() : path_; }
  bool IsOpen() const { return !FilePath().isEmpty(); }
  // Written but not yet synced to disk.
  bool SyncPending() const { return syncPending_; }
  // Waits until the writer has done everything it was given and takes in what it told; for tests
  // and the benchmarks. Never called by the program.
  void WaitForWriter();

  // Recovery files of instances that have ended, newest first, each locked for this instance.
  // Empty files, which hold nothing to restore, are deleted on the way. A folder that exists but
  // cannot be used is told once (as a failed write); so is one of another user, or one others
  // may enter: its files are never read, and nothing is written into it.
  std::vector<LeftRecord> TakeLeftRecords();
  // The host names of the records TakeLeftRecords left alone because they may be being recorded
  // on another machine that shares this folder.
  const QStringList& RecordsElsewhere() const { return recordsElsewhere_; }
  // Deletes a left record's file and then its lock.
  static void Discard(LeftRecord& record);
  // Why an existing folder cannot hold what the program keeps for a restart (it must be this
  // user's, and nobody else may enter it), or empty when it can.
  static QString FolderProblemOf(const QString& folder);

 private:
  class Writer;
  struct Job;
  struct Report;

  void Post(Job job);
  void TakeReports();
  void ArmSync();
  void Retry();
  void Notice(bool failing, const QString& text);

  QString folder_;
  std::unique_ptr<Timer> syncTimer_;
  std::unique_ptr<Timer> retryTimer_;
  std::unique_ptr<QObject> context_;  // receives the writer's reports on this thread
  std::unique_ptr<Writer> writer_;
  std::function<void(bool, const QString&)> onNotice_;
  const LineStore* lines_ = nullptr;
  QStringList recordsElsewhere_;
  QString path_;
  // The layout of the text in the file, as the writer will have it once it has done every job.
  qint64 size_ = 0;
  qint64 lastLineStart_ = 0;
  bool hasLine_ = false;
  bool needsRewrite_ = true;  // no file yet, or the file is not the text
  bool rewriteInFlight_ = false;
  bool failing_ = false;
  bool syncPending_ = false;
  quint64 generation_ = 0;  // counts removals
  quint64 rewrite_ = 0;     // counts rewrites
};
