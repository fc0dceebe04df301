#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Writes the recorder's data files on threads of its own, so that a slow or stuck disk (an
// fdatasync of some milliseconds on a network disk, a file that cannot be written) never holds up
// the event loop and its poll cycles. Each file is written by one thread, in the order its lines
// were queued; lines that come while its last write is still going on are written together by
// the next one. What became of a file's writes comes back to its handler on the thread that owns
// this object, between events.
//
// With no threads (tests on manual time) every write is done at once on the caller's thread.
class RecordWriter : public QObject {
  Q_OBJECT
 public:
  // Enough that 1000 files, each synced once a poll period on a disk whose sync takes 10 ms,
  // are written well within the shortest period; one thread per file for a few.
  static constexpr int kThreads = 16;

  // What the writes of one file did since its handler was last told (RecordFile's view).
  struct Outcome {
    bool failing = false;
    bool failureBegan = false;
    bool failureEnded = false;
    bool vanished = false;
    QString reason;
    qint64 droppedLines = 0;
    qint64 failedWrites = 0;  // writes (each with its sync) that failed
  };
  using Handler = std::function<void(const Outcome&)>;

  // At most `threads` writer threads, started as files are added.
  explicit RecordWriter(int threads, QObject* parent = nullptr);
  // Every queued write is done first.
  ~RecordWriter() override;
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  // A data file (not opened yet); returns its number for the calls below.
  int Add(const QString& path, Handler handler);
  // Appends one line (without its line end) to the file, and writes and syncs everything queued.
  // At most RecordFile::kMaxPendingBytes wait here for a writer that is still busy; beyond that the
  // oldest lines are dropped and counted as the file itself drops them.
  void Write(int file, const QByteArray& line);
  // Writes what is queued and closes the file; a later Write opens it again.
  void Close(int file);
  // The handler is not called any more.
  void Forget(int file);

  // Waits until every write queued so far is done, then hands every outcome to its handler.
  void Flush();

  int ThreadCount() const;

 private:
  struct Slot;
  struct Worker;

  void Schedule(std::unique_lock<std::mutex>& lock, Slot& slot);
  void RunJob(Slot& slot);
  void WorkerLoop(Worker& worker);
  void DeliverOutcomes();

  const int maxThreads_;
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<int> outcomesWaiting_;  // slots whose outcome is not handled yet
  bool deliveryPosted_ = false;
  int busy_ = 0;  // slots whose job is queued or running
  bool stopping_ = false;
};
