#pragma once

#include <QFile>
#include <QLockFile>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class LineStore;
class Timer;
class TimerFactory;

// Keeps the Values text of an unsaved record in a recovery file, so that a crash, a power cut or
// a killed process does not lose the recording. The file holds the bytes a save of the same text
// would write, so restoring it is opening it.
//
// Every change is written at once, so a killed process loses nothing that reached the Values
// text; the sync to disk follows within kSyncDelayMs, so that the three changes of one poll cycle
// cost one fdatasync and a slow disk does not stall the window three times a cycle.
//
// Each instance writes a file of its own ("recovery-<pid>-<n>.csv") and holds a lock file beside
// it while it lives. A recovery file whose lock is stale was left by an instance that ended
// without closing; those are what the program offers to restore at start.
class RecoveryLog {
 public:
  // Below the shortest poll period (2000 ms), so every poll cycle reaches the disk.
  static constexpr int kSyncDelayMs = 500;

  // A recovery file an earlier instance left behind. It stays locked by this instance while the
  // record lives, so that a second instance starting meanwhile does not offer it too; dropping
  // the record releases it (the file stays), Discard deletes it.
  struct LeftRecord {
    QString path;
    // The first start line without its ">", or the file's modification time when it has none.
    QString startStamp;
    std::unique_ptr<QLockFile> lock;
  };

  // `folder` holds the recovery files; it is created with the first one.
  RecoveryLog(QString folder, TimerFactory& timers);
  // Syncs and closes the file and releases its lock; the file stays, so an instance that ends
  // without a close keeps its record for the next start.
  ~RecoveryLog();
  RecoveryLog(const RecoveryLog&) = delete;
  RecoveryLog& operator=(const RecoveryLog&) = delete;

  // Told once when the file cannot be written, with the text for an error box. The log then
  // writes nothing until Remove(), so that a full disk does not raise a box every poll cycle.
  void SetOnError(std::function<void(const QString&)> onError) { onError_ = std::move(onError); }

  // The Values text has changed; `lines` is the whole text after the change. While the log has no
  // file, the change writes the whole text: a file that holds only the lines recorded after a
  // save would read back without its start line.
  void LineAppended(const LineStore& lines);
  void LastLineReplaced(const LineStore& lines);
  void Cleared();
  // The file afresh with the whole text (a restored record becomes this instance's own).
  void Rewrite(const LineStore& lines);
  // Deletes the file: the text was saved, cleared, replaced by an open or given up.
  void Remove();

  bool IsOpen() const { return file_.isOpen(); }
  // The file being written, or empty while there is none.
  QString FilePath() const { return IsOpen() ? file_.fileName() : QString(); }
  // Written but not yet synced to disk.
  bool SyncPending() const { return syncPending_; }

  // Recovery files of instances that have ended, newest first, each locked for this instance.
  // Empty files, which hold nothing to restore, are deleted on the way.
  std::vector<LeftRecord> TakeLeftRecords();
  // Deletes a left record's file and then its lock.
  static void Discard(LeftRecord& record);

 private:
  bool Open();
  bool WriteAt(qint64 offset, const QByteArray& bytes);
  void Sync();
  void Fail(const QString& path, const QString& reason);

  QString folder_;
  std::unique_ptr<Timer> syncTimer_;
  std::function<void(const QString&)> onError_;
  QFile file_;
  QString path_;  // the file this instance created, kept after a failure so Remove deletes it
  std::unique_ptr<QLockFile> lock_;
  qint64 size_ = 0;
  qint64 lastLineStart_ = 0;
  bool hasLine_ = false;
  bool syncPending_ = false;
  bool failed_ = false;
};
