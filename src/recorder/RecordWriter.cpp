#include "recorder/RecordWriter.h"

#include <QMetaObject>
#include <deque>

#include "recorder/RecordFile.h"

struct RecordWriter::Slot {
  Slot(int index, const QString& path, Handler handler, int worker)
      : index(index), file(path), worker(worker), handler(std::move(handler)) {}

  const int index;
  RecordFile file;   // only ever used by the job of this slot, one at a time
  const int worker;  // the thread that writes it; -1 without threads

  // Guarded by the writer's mutex. A deque, so that dropping the oldest line stays O(1).
  std::deque<QByteArray> lines;
  qsizetype bytes = 0;
  qint64 dropped = 0;
  bool handedOn = false;  // the file has had lines (its first start line among them)
  bool write = false;
  bool close = false;
  bool busy = false;
  bool hasOutcome = false;
  Outcome outcome;
  Handler handler;
};

struct RecordWriter::Worker {
  std::thread thread;
  std::deque<Slot*> ready;
  std::condition_variable wake;
};

namespace {

// The news of one more write merged into what the handler has not been told yet.
void Merge(RecordWriter::Outcome& into, const RecordFile& file, bool& began, bool& ended) {
  began = began || file.FailureBegan();
  ended = ended || file.FailureEnded();
  into.vanished = into.vanished || file.Vanished();
  into.failing = file.Failing();
  if (file.Failing()) into.reason = file.Reason();
}

}  // namespace

RecordWriter::RecordWriter(int threads, QObject* parent)
    : QObject(parent), maxThreads_(std::max(threads, 0)) {}

RecordWriter::~RecordWriter() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& w : workers_) w->wake.notify_all();
  }
  for (auto& w : workers_) w->thread.join();
}

int RecordWriter::Add(const QString& path, Handler handler) {
  const std::lock_guard lock(mutex_);
  const int index = int(slots_.size());
  int worker = -1;
  if (maxThreads_ > 0) {
    worker = index % maxThreads_;
    if (worker >= int(workers_.size())) {
      workers_.push_back(std::make_unique<Worker>());
      Worker& w = *workers_.back();
      w.thread = std::thread([this, &w] { WorkerLoop(w); });
    }
  }
  slots_.push_back(std::make_unique<Slot>(index, path, std::move(handler), worker));
  return index;
}

void RecordWriter::Write(int file, const QByteArray& line) {
  std::unique_lock lock(mutex_);
  Slot& s = *slots_[size_t(file)];
  s.lines.push_back(line);
  s.bytes += line.size() + 2;
  // A writer stuck on its disk must not fill memory; the file's very first line (its record's
  // first start line, which a file made afresh begins with) is kept.
  const size_t keep = s.handedOn ? 0 : 1;
  while (s.bytes > RecordFile::kMaxPendingBytes && s.lines.size() > keep + 1) {
    s.bytes -= s.lines[keep].size() + 2;
    if (keep == 0) {
      s.lines.pop_front();
    } else {
      QByteArray first = std::move(s.lines.front());
      s.lines.pop_front();
      s.lines.front() = std::move(first);
    }
    ++s.dropped;
  }
  s.write = true;
  Schedule(lock, s);
}

void RecordWriter::Close(int file) {
  std::unique_lock lock(mutex_);
  Slot& s = *slots_[size_t(file)];
  s.close = true;
  Schedule(lock, s);
}

void RecordWriter::Forget(int file) {
  const std::lock_guard lock(mutex_);
  slots_[size_t(file)]->handler = nullptr;
}

void RecordWriter::Schedule(std::unique_lock<std::mutex>& lock, Slot& slot) {
  if (slot.busy) return;  // its job takes these too
  slot.busy = true;
  ++busy_;
  if (slot.worker >= 0) {
    Worker& w = *workers_[size_t(slot.worker)];
    w.ready.push_back(&slot);
    w.wake.notify_one();
    return;
  }
  lock.unlock();
  RunJob(slot);
  DeliverOutcomes();
}

void RecordWriter::RunJob(Slot& s) {
  std::deque<QByteArray> lines;
  bool write = false;
  bool close = false;
  qint64 dropped = 0;
  {
    const std::lock_guard lock(mutex_);
    lines.swap(s.lines);
    s.bytes = 0;
    dropped = s.dropped;
    s.dropped = 0;
    write = s.write;
    close = s.close;
    s.write = s.close = false;
    s.handedOn = s.handedOn || !lines.empty();
  }

  for (const QByteArray& line : lines) s.file.Queue(line);
  Outcome news;
  bool began = false;
  bool ended = false;
  if (write) {
    if (!s.file.Write()) ++news.failedWrites;
    Merge(news, s.file, began, ended);
  }
  if (close) {
    // Close() writes only lines still waiting; without them the file's news is the last write's.
    const bool writes = s.file.PendingBytes() > 0;
    s.file.Close();
    if (writes) Merge(news, s.file, began, ended);
  }
  news.droppedLines = dropped + s.file.TakeDroppedLines();

  const std::lock_guard lock(mutex_);
  Outcome& o = s.outcome;
  // Both changes since the handler was told: it hears them in the order that ends in the state
  // the file is in now.
  o.failureBegan = o.failureBegan || began;
  o.failureEnded = o.failureEnded || ended;
  o.vanished = o.vanished || news.vanished;
  o.failing = news.failing;
  if (news.failing) o.reason = news.reason;
  o.droppedLines += news.droppedLines;
  o.failedWrites += news.failedWrites;
  if (!s.hasOutcome) {
    s.hasOutcome = true;
    outcomesWaiting_.push_back(s.index);
  }
  if (s.worker >= 0 && !deliveryPosted_) {
    deliveryPosted_ = true;
    QMetaObject::invokeMethod(
        this, [this] { DeliverOutcomes(); }, Qt::QueuedConnection);
  }
  if (!s.lines.empty() || s.write || s.close) {
    // More came meanwhile: behind the other files of this thread.
    workers_[size_t(s.worker)]->ready.push_back(&s);
    return;
  }
  s.busy = false;
  --busy_;
  idle_.notify_all();
}

void RecordWriter::WorkerLoop(Worker& w) {
  std::unique_lock lock(mutex_);
  for (;;) {
    w.wake.wait(lock, [&] { return stopping_ || !w.ready.empty(); });
    if (w.ready.empty()) return;  // stopping, with everything written
    Slot* slot = w.ready.front();
    w.ready.pop_front();
    lock.unlock();
    RunJob(*slot);
    lock.lock();
  }
}

void RecordWriter::Flush() {
  {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return busy_ == 0; });
  }
  DeliverOutcomes();
}

void RecordWriter::DeliverOutcomes() {
  std::vector<std::pair<Handler, Outcome>> due;
  {
    const std::lock_guard lock(mutex_);
    deliveryPosted_ = false;
    for (const int index : outcomesWaiting_) {
      Slot& s = *slots_[size_t(index)];
      s.hasOutcome = false;
      if (s.handler) due.emplace_back(s.handler, s.outcome);
      s.outcome = Outcome{};
    }
    outcomesWaiting_.clear();
  }
  for (const auto& [handler, outcome] : due) handler(outcome);
}

int RecordWriter::ThreadCount() const {
  const std::lock_guard lock(mutex_);
  return int(workers_.size());
}
