/*
 * Reads a temperature program from text and writes one back as text. Parse decodes the bytes,
 * takes the limits line first because later temperatures are checked against it, and turns each
 * further line into a step. A broken rule throws a Refusal, which Parse catches and returns as a
 * reason with a line number, so the caller gets a whole program or none. Check sends a program
 * through Write and Parse, which keeps the rules in one place.
 */
#include "program/ProgramFile.h"

#include <QLocale>
#include <QStringList>
#include <charconv>
#include <cmath>
#include <string>

#include "core/Strings.h"
#include "core/TextCodec.h"

namespace {

QString Tr(const char* text) {
  return QString::fromUtf8(text);
}

// Thrown by the readers below with the finished text for the user. It carries no line number:
// Parse adds the line it was working on.
struct Refusal {
  QString reason;
};

// The text of the file: UTF-8 (its byte order mark dropped) when the bytes are valid UTF-8,
// otherwise the program's 8-bit code page.
QString Decode(const QByteArray& bytes) {
  QString text = FromUtf8OrAnsi(bytes);
  // Left in place, the mark would become part of the first keyword and "limits" would not be
  // recognised.
  if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
  return text;
}

// A decimal number with "." or "," before its fraction, an optional sign and no exponent.
std::optional<double> ReadProgramNumber(const QString& field) {
  QString text = field;
  text.replace(u',', u'.');
  int digits = 0;
  int points = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    // isDigit also accepts the digits of other scripts, which from_chars cannot read, so only the
    // ASCII ones count.
    if (c.isDigit() && c.unicode() < 128) {
      ++digits;
    } else if (c == u'.') {
      ++points;
    } else if (!((c == u'-' || c == u'+') && i == 0)) {
      return std::nullopt;
    }
  }
  if (digits == 0 || points > 1 || text.size() > 40) return std::nullopt;
  std::string ascii = text.toStdString();
  // from_chars takes a leading minus but no plus, so "+5,5" has become "5.5" by the time it is
  // converted.
  if (ascii.front() == '+') ascii.erase(0, 1);
  double value = 0;
  const auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
  // The end check refuses a number that was read only in part.
  if (ec != std::errc() || end != ascii.data() + ascii.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

// "h:mm:ss", minutes and seconds below 60.
std::optional<qint64> ReadProgramTime(const QString& field) {
  const QStringList parts = field.split(u':');
  if (parts.size() != 3) return std::nullopt;
  qint64 values[3] = {};
  for (int i = 0; i < 3; ++i) {
    const QString& part = parts[i];
    // Hours may have up to five digits, minutes and seconds need exactly two: "1:02:30" passes and
    // "1:2:30" does not. The limit also keeps the sum far inside 64 bits.
    const int maxLength = i == 0 ? 5 : 2;
    if (part.isEmpty() || part.size() > maxLength || (i > 0 && part.size() != 2))
      return std::nullopt;
    for (const QChar c : part)
      if (c < u'0' || c > u'9') return std::nullopt;
    values[i] = part.toLongLong();
  }
  if (values[1] > 59 || values[2] > 59) return std::nullopt;
  // "1:02:30" gives ((1 * 60 + 2) * 60 + 30) * 1000 = 3750000 ms.
  return ((values[0] * 60 + values[1]) * 60 + values[2]) * 1000;
}

QString Number(double value) {
  return QString::number(value, 'g', 15);
}

// Converts single fields of one line and throws a Refusal that quotes the field. Index 0 is the
// keyword, so values start at 1. The indexes are not checked here: NeedFields must have passed
// first. The field list is held by reference and must outlive the reader.
class LineReader {
 public:
  LineReader(const QStringList& fields, double tMin, double tMax)
      : fields_(fields), tMin_(tMin), tMax_(tMax) {}

  double Value(int i) const {
    const auto v = ReadProgramNumber(fields_[i]);
    if (!v) throw Refusal{Tr(Strings::kProgBadNumber).arg(fields_[i])};
    return *v;
  }
  double Temperature(int i) const {
    const double t = Value(i);
    if (t < tMin_ || t > tMax_)
      throw Refusal{Tr(Strings::kProgOutOfLimits).arg(fields_[i], Number(tMin_), Number(tMax_))};
    return t;
  }
  qint64 Time(int i) const {
    const auto ms = ReadProgramTime(fields_[i]);
    if (!ms) throw Refusal{Tr(Strings::kProgBadTime).arg(fields_[i])};
    // A step of no length is refused here, though "0:00:00" is a well-formed time.
    if (*ms <= 0) throw Refusal{Tr(Strings::kProgZeroTime).arg(fields_[i])};
    return *ms;
  }
  int Integer(int i) const {
    const QString& text = fields_[i];
    // Nine digits at most, since 999999999 still fits an int; signs and spaces fail the digit
    // test.
    bool ok = text.size() <= 9;
    for (const QChar c : text) ok = ok && c >= u'0' && c <= u'9';
    if (!ok || text.isEmpty()) throw Refusal{Tr(Strings::kProgBadNumber).arg(text)};
    return text.toInt();
  }

 private:
  const QStringList& fields_;
  double tMin_;
  double tMax_;
};

void NeedFields(const QStringList& fields, int least, int most, const char* count) {
  // The keyword is not counted. A trailing ";" adds an empty field, so "dwell; 0:10:00;" has two
  // and is refused.
  const int n = int(fields.size()) - 1;
  if (n < least || n > most) throw Refusal{Tr(Strings::kProgFieldCount).arg(fields[0], Tr(count))};
}

// Reads one line into a step. The program passed in holds the limits and the steps read so far;
// the step is not added to it here.
ProgramStep ReadStep(const QStringList& fields, const Program& program, int line) {
  const QString keyword = fields[0].toLower();
  const LineReader in(fields, program.tMin, program.tMax);
  ProgramStep step;
  step.line = line;
  if (keyword == QLatin1String("ramp")) {
    NeedFields(fields, 2, 2, Strings::kProgFields2);
    step.kind = ProgramStep::Ramp;
    step.temperature = in.Temperature(1);
    step.rate = in.Value(2);
    // A ramp's time is its temperature difference divided by this rate, so zero and negative rates
    // must not get through.
    if (!(step.rate > 0 && step.rate <= Program::kMaxRate))
      throw Refusal{Tr(Strings::kProgBadRate).arg(fields[2], Number(Program::kMaxRate))};
  } else if (keyword == QLatin1String("ramptime")) {
    NeedFields(fields, 2, 2, Strings::kProgFields2);
    step.kind = ProgramStep::RampTime;
    step.temperature = in.Temperature(1);
    step.ms = in.Time(2);
  } else if (keyword == QLatin1String("step")) {
    NeedFields(fields, 1, 1, Strings::kProgFields1);
    step.kind = ProgramStep::Step;
    step.temperature = in.Temperature(1);
  } else if (keyword == QLatin1String("dwell")) {
    NeedFields(fields, 1, 1, Strings::kProgFields1);
    step.kind = ProgramStep::Dwell;
    step.ms = in.Time(1);
  } else if (keyword == QLatin1String("band")) {
    NeedFields(fields, 1, 2, Strings::kProgFields1or2);
    step.kind = ProgramStep::Band;
    step.band = in.Value(1);
    if (step.band < 0) throw Refusal{Tr(Strings::kProgBadBand).arg(fields[1])};
    step.ms = fields.size() > 2 ? in.Time(2) : Program::kDefaultBandWaitMs;
  } else if (keyword == QLatin1String("repeat")) {
    NeedFields(fields, 2, 2, Strings::kProgFields2);
    step.kind = ProgramStep::Repeat;
    // The steps already read are the ones a repeat may go back to. Pointing only backwards means a
    // repeat can neither name itself nor skip ahead.
    const int here = int(program.steps.size());
    const int target = in.Integer(1);
    if (target < 1 || target > here)
      throw Refusal{Tr(Strings::kProgBadTarget).arg(fields[1]).arg(here)};
    // The file counts steps from 1, the program from 0. After a ramp and a dwell, "repeat; 1; 2"
    // stores target 0 and times 2, so the two steps run three times in all.
    step.target = target - 1;
    step.times = in.Integer(2);
    if (step.times < 1 || step.times > Program::kMaxRepeat)
      throw Refusal{Tr(Strings::kProgBadTimes).arg(fields[2]).arg(Program::kMaxRepeat)};
  } else if (keyword == QLatin1String("end")) {
    NeedFields(fields, 0, 1, Strings::kProgFields0or1);
    step.kind = ProgramStep::End;
    step.hasTemperature = fields.size() > 1;
    if (step.hasTemperature) step.temperature = in.Temperature(1);
  } else if (keyword == QLatin1String("limits")) {
    throw Refusal{Tr(Strings::kProgLimitsAgain)};
  } else {
    throw Refusal{Tr(Strings::kProgUnknownStep).arg(fields[0].left(40))};
  }
  return step;
}

// When a run would pass more than the most steps: the line of the repeat that went back last
// before it did; otherwise 0.
int TooLongAt(const Program& program) {
  // Walks the run with the same Next the runner uses, counting repeat steps as visits too. One
  // step followed by a repeat of 10000 makes 2 * 10001 = 20002 visits; nesting such repeats
  // multiplies the count.
  std::vector<int> repeats = program.RepeatCounters();
  qint64 visits = 0;
  int repeatLine = 0;
  for (int i = 0; i < int(program.steps.size()); i = program.Next(i, repeats)) {
    if (++visits > Program::kMaxVisits) return repeatLine;
    if (program.steps[size_t(i)].kind == ProgramStep::Repeat)
      repeatLine = program.steps[size_t(i)].line;
  }
  return 0;
}

// The shortest digits that give the same double again, so 0.1 is written as "0.1". The 'f' form
// matters because ReadProgramNumber refuses an exponent.
QString FileNumber(double value) {
  return QString::number(value, 'f', QLocale::FloatingPointShortest);
}

}  // namespace

QString ProgramFile::Result::Message() const {
  return line > 0 ? Tr(Strings::kProgLine).arg(line).arg(reason) : reason;
}

ProgramFile::Result ProgramFile::Parse(const QByteArray& bytes) {
  Result result;
  // Checked before decoding, so an oversized file costs no further work.
  if (bytes.size() > kMaxBytes) {
    result.reason = Tr(Strings::kProgTooLarge).arg(kMaxBytes);
    return result;
  }
  const QString text = Decode(bytes);
  const QStringList lines = text.split(u'\n');
  Program program;
  bool haveLimits = false;
  int lineNumber = 0;
  try {
    for (QString line : lines) {
      // Counted before blank lines and comments are skipped, so the number agrees with what a text
      // editor shows.
      ++lineNumber;
      // Trimming also removes the CR that a Windows line ending leaves after the split at LF.
      line = line.trimmed();
      if (line.isEmpty() || line.startsWith(u'#')) continue;
      QStringList fields = line.split(u';');
      for (QString& f : fields) f = f.trimmed();
      if (!haveLimits) {
        if (fields[0].toLower() != QLatin1String("limits"))
          throw Refusal{Tr(Strings::kProgNoLimits)};
        NeedFields(fields, 2, 2, Strings::kProgFields2);
        // The zero range is unused: the limits are read with Value, which does no range check.
        const LineReader in(fields, 0, 0);
        program.tMin = in.Value(1);
        program.tMax = in.Value(2);
        // Equal limits are allowed. Reversed ones must not pass, because std::clamp, which
        // planning and running call with them, requires the lower bound first.
        if (program.tMin > program.tMax)
          throw Refusal{Tr(Strings::kProgLimitsReversed).arg(fields[1], fields[2])};
        haveLimits = true;
        continue;
      }
      program.steps.push_back(ReadStep(fields, program, lineNumber));
    }
    if (!haveLimits) {
      lineNumber = 0;
      throw Refusal{Tr(Strings::kProgNoLimits)};
    }
    if (program.steps.empty()) {
      lineNumber = 0;
      throw Refusal{Tr(Strings::kProgNoSteps)};
    }
    if (const int at = TooLongAt(program)) {
      lineNumber = at;
      throw Refusal{Tr(Strings::kProgTooLong).arg(Program::kMaxVisits)};
    }
  } catch (const Refusal& refusal) {
    result.line = lineNumber;
    result.reason = refusal.reason;
    return result;
  }
  result.program = std::move(program);
  return result;
}

// Writes the forms that ReadStep accepts, so a change to a keyword or field order must be made in
// both. Times go out in whole seconds, with any fraction cut off.
QByteArray ProgramFile::Write(const Program& program) {
  QStringList lines;
  lines.append(
      QStringLiteral("limits; %1; %2").arg(FileNumber(program.tMin), FileNumber(program.tMax)));
  for (const ProgramStep& s : program.steps) {
    switch (s.kind) {
      case ProgramStep::Ramp:
        lines.append(
            QStringLiteral("ramp; %1; %2").arg(FileNumber(s.temperature), FileNumber(s.rate)));
        break;
      case ProgramStep::RampTime:
        lines.append(QStringLiteral("ramptime; %1; %2")
                         .arg(FileNumber(s.temperature), FormatProgramTime(s.ms)));
        break;
      case ProgramStep::Step:
        lines.append(QStringLiteral("step; %1").arg(FileNumber(s.temperature)));
        break;
      case ProgramStep::Dwell:
        lines.append(QStringLiteral("dwell; %1").arg(FormatProgramTime(s.ms)));
        break;
      case ProgramStep::Band:
        lines.append(
            QStringLiteral("band; %1; %2").arg(FileNumber(s.band), FormatProgramTime(s.ms)));
        break;
      case ProgramStep::Repeat:
        // Back to the file's count from 1.
        lines.append(QStringLiteral("repeat; %1; %2").arg(s.target + 1).arg(s.times));
        break;
      case ProgramStep::End:
        lines.append(s.hasTemperature ? QStringLiteral("end; %1").arg(FileNumber(s.temperature))
                                      : QStringLiteral("end"));
        break;
    }
  }
  return (lines.join(u'\n') + u'\n').toUtf8();
}

ProgramFile::Result ProgramFile::Check(const Program& program) {
  return Parse(Write(program));
}
