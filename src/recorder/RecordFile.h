#pragma once

#include <sys/types.h>
#include <QByteArray>
#include <QString>

// One data file of the recorder. Every poll cycle's lines are appended and synced to disk
// (fdatasync) at once, so that the window can open the file at any time, also while it is being
// written, and a crash or a power cut loses at most the cycle in progress.
//
// A write that fails (full disk, a folder that vanished, a disk gone read-only) is cut back to
// the last whole line, so lines already written are never damaged; the lines wait in memory (up
// to kMaxPendingBytes, the oldest dropped beyond that) and are written with the next cycle. A file
// whose folder or name has gone is created afresh, its first line the record's first start line,
// so that it still reads as a record of the current format.
//
// Only a regular file is written: a symlink, a FIFO, a folder or a device put in the file's place
// is refused (never followed, never waited on) as a failure whose lines wait; a fresh file is
// created only where the name is free. Every call may wait for the disk: the recorder makes them
// on its writer threads, never on the event loop.
class RecordFile {
 public:
  static constexpr qsizetype kMaxPendingBytes = qsizetype(1) << 20;

  // `path` names the file; nothing is opened yet.
  explicit RecordFile(QString path);
  // Writes what it can, syncs and closes.
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // Creates the file, which must not exist yet. Returns 0 or the errno of the failure (EEXIST
  // when a file or link of that name is there). Its folder is synced with the first Write.
  int Create();

  // Queues one line (without its line end) for the next Write.
  void Queue(const QByteArray& line);
  // Writes and syncs every queued line. False when that failed; the lines stay queued.
  bool Write();
  // Writes what it can and closes the file; a later Write opens it again.
  void Close();

  const QString& Path() const { return path_; }
  bool Failing() const { return failing_; }
  // The reason of the last failure, for the log.
  const QString& Reason() const { return reason_; }
  // The failure began with the last Write (true) or ended with it (false); otherwise unchanged.
  bool FailureBegan() const { return changed_ && failing_; }
  bool FailureEnded() const { return changed_ && !failing_; }
  // The file was found gone (vanished folder, deleted file) by the last Write.
  bool Vanished() const { return vanished_; }
  // Lines dropped because too many waited; the count since the last call.
  qint64 TakeDroppedLines();
  qsizetype PendingBytes() const { return pending_.size(); }

 private:
  bool Open();
  bool StillThere() const;
  bool Fail(int error);
  void CloseFd();

  QString path_;
  QByteArray nativePath_;
  int fd_ = -1;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  qint64 size_ = 0;  // up to the end of the last whole line written
  QByteArray pending_;
  QByteArray firstStartLine_;  // with its line end
  bool failing_ = false;
  bool changed_ = false;
  bool vanished_ = false;
  bool refused_ = false;  // the last failure: no regular file in the file's place
  QString reason_;
  qint64 dropped_ = 0;
};
