/*
 * Plays alarms and sensor drift on simulated thermostats from a small text file. A timer calls
 * Check, which reads the bytes and stops there if they equal the last ones; otherwise Parse turns
 * them into states by serial number and Apply sets these on the devices present. The file is a
 * whole state and not a list of changes, so a device it leaves out is set back to the default
 * State. If a read fails, the states applied last stay in force.
 */
#include "recorder/DemoEvents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QByteArrayList>
#include <QDir>
#include <cerrno>
#include <cmath>

#include "core/Strings.h"
#include "core/SystemError.h"
#include "core/Timer.h"
#include "core/WriteAll.h"
#include "recorder/Metrics.h"
#include "recorder/RecorderLog.h"
#include "sim/SimHidController.h"
#include "sim/SimHidDevice.h"
#include "sim/VirtualThermostat.h"

namespace {

QString Tr(const char* text) {
  return QString::fromUtf8(text);
}

// The file's bytes, an empty text when it is not there, or nothing (and the reason) when it
// cannot be read. Never blocks: a FIFO or a device put in its place is refused.
std::optional<QByteArray> ReadEventsFile(const QString& path, QString* reason) {
  // O_NONBLOCK lets the open of a FIFO without a writer return at once, so that the file type
  // check below gets to refuse it.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // A missing file counts as an empty one: it parses to no states, which puts every present
    // thermostat back to normal.
    if (errno == ENOENT) return QByteArray();
    *reason = SystemErrorText(errno);
    return std::nullopt;
  }
  struct stat info {};
  std::optional<QByteArray> text;
  // The type is taken from the open descriptor, not from the path, so the file checked is the file
  // read. One byte beyond the limit is asked for to tell a file of exactly 65536 bytes, which
  // passes, from a longer one.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *reason = Tr(Strings::kRecDemoNotFile);
  } else if (text = ReadAtMost(fd, DemoEvents::kMaxBytes + 1); !text) {
    *reason = SystemErrorText(errno);
  } else if (text->size() > DemoEvents::kMaxBytes) {
    *reason = Tr(Strings::kRecDemoTooLarge).arg(DemoEvents::kMaxBytes);
    text.reset();
  }
  ::close(fd);
  return text;
}

}  // namespace

DemoEvents::States DemoEvents::Parse(const QByteArray& text, QStringList* errors) {
  States states;
  const auto& conditions = ProtectionConditions();
  int number = 0;
  for (const QByteArray& raw : text.split('\n')) {
    // Blank and comment lines count too, so the number in an error is the one an editor shows.
    ++number;
    QByteArray line = raw;
    if (const qsizetype hash = line.indexOf('#'); hash >= 0) line.truncate(hash);
    const QByteArrayList words = line.simplified().split(' ');
    // Splitting an empty text gives one empty word, not none; this is how a blank or comment-only
    // line looks here.
    if (words.size() == 1 && words[0].isEmpty()) continue;
    auto fail = [&] {
      if (errors)
        errors->append(Tr(Strings::kRecDemoBadLine)
                           .arg(number)
                           .arg(QString::fromUtf8(raw.left(200)).trimmed()));
    };
    if (words.size() < 3) {
      fail();
      continue;
    }
    // Works on a copy that starts from what earlier lines gave this serial number, so an alarm
    // line and a drift line add up. The copy is stored only after the whole line was understood:
    // "alarm pump bogus" raises nothing.
    State state =
        states.count(QString::fromUtf8(words[0])) ? states[QString::fromUtf8(words[0])] : State{};
    bool ok = true;
    if (words[1] == "alarm") {
      for (qsizetype i = 2; i < words.size() && ok; ++i) {
        qsizetype found = -1;
        for (size_t c = 0; c < conditions.size(); ++c)
          if (words[i] == conditions[c]) found = qsizetype(c);
        if (found < 0)
          ok = false;
        else
          state.raised[size_t(found)] = true;
      }
    } else if (words[1] == "drift" && words.size() == 3) {
      const double drift = words[2].toDouble(&ok);
      ok = ok && std::isfinite(drift) && std::abs(drift) <= kMaxDrift;
      state.drift = drift;
    } else {
      ok = false;
    }
    if (!ok) {
      fail();
      continue;
    }
    states[QString::fromUtf8(words[0])] = state;
  }
  return states;
}

DemoEvents::DemoEvents(QString path, SimHidController& controller, TimerFactory& timers,
                       RecorderLog& log)
    : path_(std::move(path)),
      controller_(controller),
      log_(log),
      timer_(timers.CreateTimer(QStringLiteral("demoEvents"), kCheckIntervalMs)) {
  timer_->SetOnTimer([this] { Check(); });
  timer_->SetEnabled(true);
}

DemoEvents::~DemoEvents() = default;

void DemoEvents::Check() {
  QString reason;
  const std::optional<QByteArray> text = ReadEventsFile(path_, &reason);
  const QString shown = QDir::toNativeSeparators(path_);
  if (!text) {
    // The same trouble at every check is one line in the log.
    if (reason != lastProblem_) log_.Error(Tr(Strings::kRecDemoUnreadable).arg(shown, reason));
    lastProblem_ = reason;
    return;
  }
  lastProblem_.clear();
  // last_ is empty until the first successful read, so even an empty file is applied once.
  if (last_ && *last_ == *text) return;
  // Kept before parsing, so that a bad line is warned about once per change of the file, not at
  // every check.
  last_ = *text;
  QStringList errors;
  const States states = Parse(*text, &errors);
  for (const QString& error : errors) log_.Warning(Tr(Strings::kRecDemoError).arg(shown, error));
  Apply(states);
}

void DemoEvents::Apply(const States& states) {
  const auto& conditions = ProtectionConditions();
  // A serial number without a device only earns a warning; the other states are applied all the
  // same.
  for (const auto& [serial, state] : states) {
    bool present = false;
    for (SimHidDevice* device : controller_.Present())
      present = present || device->SerialNumber() == serial;
    if (!present) log_.Warning(Tr(Strings::kRecDemoUnknown).arg(serial));
  }
  for (SimHidDevice* device : controller_.Present()) {
    const auto it = states.find(device->SerialNumber());
    const State state = it == states.end() ? State{} : it->second;
    // The alarm value counts its flags from the right end, the first condition rightmost.
    QByteArray flags(6, '0');
    QStringList raised;
    // Condition 0 goes to the last character: "level" (1) and "pump" (2) together give 000110.
    for (size_t c = 0; c < conditions.size(); ++c) {
      if (!state.raised[c]) continue;
      flags[5 - qsizetype(c)] = '1';
      raised.append(QString::fromLatin1(conditions[c]));
    }
    device->Thermostat().SetAlarmFlags(flags);
    device->Thermostat().SetDrift(state.drift);
    // The device is set in any case; only the log line depends on a change. A device not in
    // applied_ counts as normal before, so one that stays normal is not logged.
    const auto before = applied_.find(device->SerialNumber());
    if ((before == applied_.end() ? State{} : before->second) == state) continue;
    log_.Notice(Tr(Strings::kRecDemoState)
                    .arg(device->SerialNumber(),
                         raised.isEmpty() ? Tr(Strings::kAlarmNone) : raised.join(u' '))
                    .arg(state.drift));
  }
  applied_ = states;
}
