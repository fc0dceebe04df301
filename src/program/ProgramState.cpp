/*
 * Carries a run's position to disk and back. ProgramKeeper::Changed decides when the runner's
 * position is worth saving, SavedProgram::Write turns it into JSON, and StateFile::Save leaves the
 * text for the thread in Run, which puts it on disk through WriteWhole. The caller and that thread
 * share only the waiting job and its flags, under one mutex, and a newer job replaces one not yet
 * begun. In the other direction StateFile::Read fetches a bounded number of bytes, and
 * SavedProgram::Read accepts them only if every field passes its check.
 */
#include "program/ProgramState.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

#include "core/Clock.h"
#include "core/WriteAll.h"
#include "program/ProgramFile.h"

namespace {

// Read takes only files with exactly this number, so raising it makes every earlier saved run
// unreadable.
constexpr int kVersion = 1;

// An integer field of the file: a JSON number that is a whole number within the range.
std::optional<std::int64_t> Whole(const QJsonValue& v, double lowest, double highest) {
  if (!v.isDouble()) return std::nullopt;
  const double d = v.toDouble();
  // The range is checked before the cast, because converting a double that does not fit an int64
  // is undefined. 3.0 gives 3, while 3.5 gives nothing.
  if (!std::isfinite(d) || d != std::floor(d) || d < lowest || d > highest) return std::nullopt;
  return std::int64_t(d);
}

std::optional<double> Finite(const QJsonValue& v) {
  if (!v.isDouble() || !std::isfinite(v.toDouble())) return std::nullopt;
  return v.toDouble();
}

// Writes `text` to `path` whole: a temporary file beside it, synced, renamed over it, and the
// folder synced. Never through a link, never waiting on a FIFO.
bool WriteWhole(const QString& path, const QByteArray& text) {
  const QByteArray target = QFile::encodeName(path);
  const QByteArray temporary = target + ".tmp";
  ::unlink(temporary.constData());
  // O_EXCL insists on a new file, so a leftover from an interrupted write has to be unlinked first
  // or every later save would fail here.
  const int fd = ::open(temporary.constData(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return false;
  // The data must be on disk before the rename; otherwise a power cut could leave the final name
  // on an incomplete file.
  bool ok = WriteAll(fd, text) && ::fdatasync(fd) == 0;
  // close stands first in the condition so that the descriptor is released even when the write or
  // the sync failed.
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temporary.constData(), target.constData()) != 0) {
    ::unlink(temporary.constData());
    return false;
  }
  // The rename is an entry in the folder and lasts through a power cut only once the folder is
  // synced. The new text is already in place by then, so a failure here does not change the
  // result.
  const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
  const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace

QByteArray SavedProgram::Write() const {
  QJsonObject o;
  o[QStringLiteral("version")] = kVersion;
  o[QStringLiteral("name")] = name;
  o[QStringLiteral("program")] = QString::fromUtf8(ProgramFile::Write(program));
  o[QStringLiteral("step")] = position.step;
  // A double holds whole numbers exactly up to 2^53, about 9e15, which is above the 1e15 that Read
  // accepts.
  o[QStringLiteral("spentMs")] = double(position.spentMs);
  QJsonArray repeats;
  for (const int left : position.repeatsLeft) repeats.append(left);
  o[QStringLiteral("repeatsLeft")] = repeats;
  o[QStringLiteral("setPoint")] = position.setPoint;
  o[QStringLiteral("rampFrom")] = position.rampFrom;
  o[QStringLiteral("band")] = position.band;
  o[QStringLiteral("bandWaitMs")] = double(position.bandWaitMs);
  o[QStringLiteral("paused")] = paused;
  o[QStringLiteral("cause")] = int(cause);
  return QJsonDocument(o).toJson();
}

std::optional<SavedProgram> SavedProgram::Read(const QByteArray& bytes) {
  if (bytes.size() > kMaxBytes) return std::nullopt;
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonObject o = doc.object();
  if (o.value(QStringLiteral("version")) != QJsonValue(kVersion)) return std::nullopt;
  const QJsonValue name = o.value(QStringLiteral("name"));
  const QJsonValue text = o.value(QStringLiteral("program"));
  const QJsonValue repeats = o.value(QStringLiteral("repeatsLeft"));
  if (!name.isString() || !text.isString() || !repeats.isArray()) return std::nullopt;
  ProgramFile::Result parsed = ProgramFile::Parse(text.toString().toUtf8());
  if (!parsed.program) return std::nullopt;
  constexpr double kMaxMs = 1e15;
  // The upper limit keeps the later cast to int in range.
  const auto step = Whole(o.value(QStringLiteral("step")), 0, 1e9);
  const auto spent = Whole(o.value(QStringLiteral("spentMs")), 0, kMaxMs);
  const auto wait = Whole(o.value(QStringLiteral("bandWaitMs")), 1, kMaxMs);
  const auto setPoint = Finite(o.value(QStringLiteral("setPoint")));
  const auto rampFrom = Finite(o.value(QStringLiteral("rampFrom")));
  const auto band = Finite(o.value(QStringLiteral("band")));
  const QJsonValue paused = o.value(QStringLiteral("paused"));
  // Only the causes of a pause.
  const auto cause = Whole(o.value(QStringLiteral("cause")), int(ProgramRunner::Cause::None),
                           int(ProgramRunner::Cause::BandTimeout));
  if (!step || !spent || !wait || !setPoint || !rampFrom || !band || !paused.isBool() || !cause)
    return std::nullopt;
  SavedProgram saved;
  saved.paused = paused.toBool();
  // A cause counts only together with a pause; a run saved while running or waiting comes back
  // with None.
  saved.cause = saved.paused ? ProgramRunner::Cause(*cause) : ProgramRunner::Cause::None;
  saved.program = std::move(*parsed.program);
  saved.name = name.toString().left(256);
  ProgramRunner::Position& p = saved.position;
  p.step = int(*step);
  p.spentMs = *spent;
  p.bandWaitMs = *wait;
  p.setPoint = *setPoint;
  p.rampFrom = *rampFrom;
  p.band = *band;
  const QJsonArray list = repeats.toArray();
  // One count is needed for each step of the parsed program, since the two are matched by index.
  if (list.size() != qsizetype(saved.program.steps.size())) return std::nullopt;
  for (const QJsonValue& v : list) {
    const auto left = Whole(v, 0, Program::kMaxRepeat);
    if (!left) return std::nullopt;
    p.repeatsLeft.push_back(int(*left));
  }
  return saved;
}

// The thread starts here and uses the mutex, the conditions and the flags at once, so thread_ must
// stay the last member declared.
StateFile::StateFile(QString path) : path_(std::move(path)), thread_([this] { Run(); }) {}

StateFile::~StateFile() {
  {
    std::lock_guard guard(mutex_);
    quit_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

// Replaces a waiting text and cancels a waiting removal. If three texts arrive during one slow
// write, only the third is written after it.
void StateFile::Save(const QByteArray& text) {
  {
    std::lock_guard guard(mutex_);
    text_ = text;
    remove_ = false;
  }
  wake_.notify_one();
}

void StateFile::Remove() {
  {
    std::lock_guard guard(mutex_);
    text_.reset();
    remove_ = true;
  }
  wake_.notify_one();
}

void StateFile::Flush() {
  std::unique_lock guard(mutex_);
  // Run empties the job before it touches the disk, so busy_ is needed to tell a job under way
  // from no job. A failed write also ends the wait.
  done_.wait(guard, [this] { return !busy_ && !text_ && !remove_; });
}

void StateFile::Run() {
  std::unique_lock guard(mutex_);
  for (;;) {
    wake_.wait(guard, [this] { return quit_ || text_ || remove_; });
    // quit_ alone does not end the loop: a job still waiting is carried out first, and the next
    // pass returns.
    if (!text_ && !remove_) return;  // quitting with nothing left to do
    const std::optional<QByteArray> text = std::move(text_);
    const bool remove = remove_;
    // A moved-from optional still counts as filled; without the reset the loop would take the same
    // job again.
    text_.reset();
    remove_ = false;
    // Set before the lock is released, so that Flush cannot see an idle thread while the file is
    // being written. The disk work runs unlocked, so Save and Remove do not wait for it.
    busy_ = true;
    guard.unlock();
    // A failed write leaves the last text that was written; the next change tries again.
    if (text)
      WriteWhole(path_, *text);
    else if (remove)
      QFile::remove(path_);
    guard.lock();
    busy_ = false;
    done_.notify_all();
  }
}

std::optional<QByteArray> StateFile::Read(const QString& path, qsizetype maxBytes) {
  const QByteArray name = QFile::encodeName(path);
  // O_NONBLOCK keeps the open from hanging on a FIFO, which the check for a regular file then
  // turns down.
  const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<QByteArray> bytes;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= maxBytes)
    bytes = ReadAtMost(fd, maxBytes + 1);
  ::close(fd);
  // The file may have grown after fstat; the one byte asked for beyond the limit reveals that, and
  // a cut-off text is not returned.
  if (bytes && bytes->size() > maxBytes) bytes.reset();
  return bytes;
}

ProgramKeeper::ProgramKeeper(const Clock& clock, const ProgramRunner& runner, QString path)
    : clock_(clock), runner_(runner), file_(std::move(path)) {}

void ProgramKeeper::Changed() {
  if (released_) return;
  const ProgramRunner::State state = runner_.CurrentState();
  if (state == ProgramRunner::State::Ended || state == ProgramRunner::State::BrokenOff) {
    if (saved_) file_.Remove();
    saved_ = false;
    savedKey_.reset();
    return;
  }
  // Before the run has begun there is no position to go on from.
  if (!runner_.Live() || !std::isfinite(runner_.SetPoint())) return;
  const ProgramRunner::Position p = runner_.CurrentPosition();
  // What must reach the disk at once when it differs; the time spent in the step is left out, or
  // nearly every call would write.
  const auto key = std::make_tuple(int(state), int(runner_.CurrentCause()), p.step, p.repeatsLeft);
  const std::int64_t now = clock_.ElapsedMs();
  // With an unchanged key and a save at 5000 ms, a call at 12000 ms is skipped and one at 15000 ms
  // writes.
  if (saved_ && savedKey_ == key && now - savedMs_ < kIntervalMs) return;
  SavedProgram saved{runner_.CurrentProgram(), name_, p, state == ProgramRunner::State::Paused,
                     runner_.CurrentCause()};
  file_.Save(saved.Write());
  saved_ = true;
  savedKey_ = key;
  savedMs_ = now;
}

void ProgramKeeper::Release() {
  // The position of the moment, not of up to kIntervalMs ago.
  savedKey_.reset();
  Changed();
  // Set last, because Changed returns immediately once it is true and the final save would be
  // lost.
  released_ = true;
}
