/*
 * Keeps the latest figures of each thermostat and renders them as text for a scraper, in the
 * Prometheus text format or in OpenMetrics. Setters replace the stored data under one mutex;
 * Render copies it under the same mutex, drops stale values from the copy and builds the text
 * after the lock is released. Writer holds the differences between the two formats, so Render
 * lists every family once for both. FormatFor picks the format from an Accept header.
 */
#include "recorder/Metrics.h"

#include <QByteArrayList>
#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <utility>
#include <vector>

#include "core/Clock.h"
#include "recorder/ProcessMetrics.h"

namespace {

// The position is the index into ThermostatMetrics::protection and into the demo's raised flags.
// Reordering the labels would silently attach them to other conditions.
const std::array<const char*, ThermostatMetrics::kConditions> kConditionLabels = {
    "overheat", "level", "pump", "heaters", "adc", "sensor"};

// Label values are outside text (the device's USB strings): backslash, double quote and line
// feed are escaped as both formats ask.
void AppendLabelValue(QByteArray& out, const QString& value) {
  // Going byte by byte cannot split a character: in UTF-8 the bytes of these three ASCII
  // characters never occur inside a longer sequence.
  for (const char c : value.toUtf8()) {
    switch (c) {
      case '\\':
        out.append("\\\\");
        break;
      case '"':
        out.append("\\\"");
        break;
      case '\n':
        out.append("\\n");
        break;
      default:
        out.append(c);
    }
  }
}

// Not-a-number and the infinities are spelled out because to_chars would write them as "nan" and
// "inf".
void AppendNumber(QByteArray& out, double value) {
  if (std::isnan(value)) {
    out.append("NaN");
    return;
  }
  if (std::isinf(value)) {
    out.append(value > 0 ? "+Inf" : "-Inf");
    return;
  }
  // to_chars gives the shortest text that reads back as the same double and ignores the locale, so
  // the decimal separator is a point. Such a text takes at most 24 characters, which fits the
  // buffer.
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr - buffer);
}

struct Family {
  const char* name;  // counters without "_total"
  const char* type;
  const char* help;
  const char* unit = nullptr;  // OpenMetrics: the unit the name ends with
};

// Writes one family at a time: Begin remembers the family and writes its header lines, and the
// Sample calls after it take name and type from there. A sample written before its Begin would
// land under the previous family. A Begin without samples leaves just the header, which is how a
// family without known values appears.
class Writer {
 public:
  explicit Writer(MetricsRegistry::Format format)
      : openMetrics_(format == MetricsRegistry::Format::OpenMetrics) {}

  void Begin(const Family& family) {
    family_ = family;
    QByteArray type = family.type;
    // The text format has no info type: an info metric is a gauge of 1 there.
    if (!openMetrics_ && type == "info") type = "gauge";
    const QByteArray name = FamilyName();
    out_ += "# HELP " + name + ' ' + family.help + '\n';
    out_ += "# TYPE " + name + ' ' + type + '\n';
    if (openMetrics_ && family.unit) out_ += "# UNIT " + name + ' ' + family.unit + '\n';
  }

  using Labels = std::initializer_list<std::pair<const char*, QString>>;

  // The empty Labels must be spelled out: a call without a third argument would choose this
  // overload again and never end.
  void Sample(const ThermostatMetrics* t, double value, const char* extraLabel = nullptr,
              const QString& extraValue = QString()) {
    if (extraLabel)
      Sample(t, value, {{extraLabel, extraValue}});
    else
      Sample(t, value, Labels{});
  }

  // The suffix goes on the sample's name in both formats: the counter vestaplot_timeouts is always
  // sampled as vestaplot_timeouts_total.
  void Sample(const ThermostatMetrics* t, double value, Labels extra) {
    out_ += family_.name;
    const QByteArray type = family_.type;
    if (type == "counter") out_ += "_total";
    if (type == "info") out_ += "_info";
    // Braces are written only when there is a label to put in them; a process value is a bare name
    // and number.
    if (t || extra.size() > 0) {
      out_ += '{';
      bool first = true;
      auto label = [&](const char* name, const QString& v) {
        if (!first) out_ += ',';
        first = false;
        out_ += name;
        out_ += "=\"";
        AppendLabelValue(out_, v);
        out_ += '"';
      };
      if (t) {
        label("serial", t->serial);
        label("product", t->product);
        label("path", t->usbPath);
      }
      for (const auto& [name, v] : extra) label(name, v);
      out_ += '}';
    }
    out_ += ' ';
    AppendNumber(out_, value);
    out_ += '\n';
  }

  // OpenMetrics requires the EOF line as the end of the text, so that a reader can tell a cut-off
  // answer. The text is moved out, so the writer is finished after this call.
  QByteArray Finish() {
    if (openMetrics_) out_ += "# EOF\n";
    return std::move(out_);
  }

 private:
  // The name for the header lines. For the counter vestaplot_timeouts the text format's HELP and
  // TYPE say vestaplot_timeouts_total, while OpenMetrics says vestaplot_timeouts.
  QByteArray FamilyName() const {
    QByteArray name = family_.name;
    // The text format names a counter's family by its samples.
    if (!openMetrics_ && QByteArray(family_.type) == "counter") name += "_total";
    if (!openMetrics_ && QByteArray(family_.type) == "info") name += "_info";
    return name;
  }

  bool openMetrics_;
  Family family_{};
  QByteArray out_;
};

}  // namespace

const std::array<const char*, ThermostatMetrics::kConditions>& ProtectionConditions() {
  return kConditionLabels;
}

// Replaces the whole entry, so the caller must pass the running totals of the counters, not
// increments. The key only tells entries apart and is not exported.
void MetricsRegistry::Update(quint64 key, const ThermostatMetrics& metrics) {
  const std::lock_guard lock(mutex_);
  thermostats_[key] = metrics;
}

void MetricsRegistry::Remove(quint64 key) {
  const std::lock_guard lock(mutex_);
  thermostats_.erase(key);
}

void MetricsRegistry::SetPollPeriodMs(int ms) {
  const std::lock_guard lock(mutex_);
  pollPeriodMs_ = ms;
}

void MetricsRegistry::SetBuild(const QString& version, const QString& revision) {
  const std::lock_guard lock(mutex_);
  version_ = version;
  revision_ = revision;
}

// Only the pointer is kept, and Render reads it on its caller's thread: the clock must live until
// it is replaced here or the last Render is over.
void MetricsRegistry::SetClock(const Clock* clock) {
  const std::lock_guard lock(mutex_);
  clock_ = clock;
}

// The media ranges of the header, each with its weight (q, 1 when not given; 0 refuses it). The
// OpenMetrics type is served when the scraper weighs it above zero and not below the text format.
MetricsRegistry::Format MetricsRegistry::FormatFor(const QByteArray& accept) {
  // Zero stands for "not asked for", so an empty header gives the text format. With
  // "application/openmetrics-text;q=0.5, text/plain;q=0.8" the weights are 0.5 and 0.8 and the
  // text format wins; with equal weights above zero OpenMetrics does.
  double openMetrics = 0;
  double text = 0;
  for (const QByteArray& range : accept.split(',')) {
    const QList<QByteArray> parts = range.split(';');
    const QByteArray type = parts.first().trimmed().toLower();
    double q = 1;
    for (qsizetype i = 1; i < parts.size(); ++i) {
      const QByteArray param = parts[i].trimmed();
      // Other parameters, such as version or charset, do not affect the choice.
      if (param.size() < 2 || (param[0] != 'q' && param[0] != 'Q') || param[1] != '=') continue;
      bool ok = false;
      q = param.mid(2).toDouble(&ok);
      // Written as a negation so that a weight of "nan" is caught too; an unreadable or negative
      // weight refuses its range.
      if (!ok || !(q >= 0)) q = 0;
    }
    // Wildcards count for the text format only, so a client that accepts anything without naming
    // OpenMetrics gets plain text. If a type is named more than once, its highest weight holds.
    if (type == "application/openmetrics-text")
      openMetrics = std::max(openMetrics, q);
    else if (type == "text/plain" || type == "text/*" || type == "*/*")
      text = std::max(text, q);
  }
  return openMetrics > 0 && openMetrics >= text ? Format::OpenMetrics : Format::Prometheus;
}

QByteArray MetricsRegistry::Render(Format format) const {
  std::vector<ThermostatMetrics> list;
  int period = 0;
  QString version;
  QString revision;
  {
    // The lock covers the copying and the staleness decision, not the building of the text, so a
    // scrape holds up the recorder's Update only briefly.
    const std::lock_guard lock(mutex_);
    list.reserve(thermostats_.size());
    for (const auto& [key, t] : thermostats_) list.push_back(t);
    period = pollPeriodMs_;
    version = version_;
    revision = revision_;
    // Decided now, from the time of the last complete cycle: a recorder held up anywhere never
    // serves the values it had.
    if (clock_ != nullptr) {
      const std::int64_t now = clock_->ElapsedMs();
      // With a period of 2000 ms, a cycle 6000 ms old is still served and one of 6001 ms is not.
      // Only the copy's hasValues is cleared: the counters stay, and the next Update brings the
      // values back. The product is taken in 64 bits so that a long period cannot overflow.
      for (ThermostatMetrics& t : list)
        if (now - t.lastCycleElapsedMs > std::int64_t(kStalePeriods) * period) t.hasValues = false;
    }
  }
  const ProcessMetrics process = ProcessMetrics::Read();

  Writer w(format);
  w.Begin({"vestaplot_recorder", "info", "Программа записи: версия"});
  w.Sample(nullptr, 1, "version", version);
  w.Begin({"vestaplot_build", "info", "Сборка программы записи: версия и ревизия исходников"});
  w.Sample(nullptr, 1, {{"version", version}, {"revision", revision}});
  w.Begin({"vestaplot_poll_period_seconds", "gauge", "Период опроса термостатов, с", "seconds"});
  w.Sample(nullptr, period / 1000.0);
  w.Begin({"vestaplot_thermostats", "gauge", "Термостаты, которые записываются сейчас"});
  w.Sample(nullptr, double(list.size()));

  w.Begin({"vestaplot_thermostat", "info", "Подключённый термостат: серийный номер и изделие"});
  for (const auto& t : list) w.Sample(&t, 1, "adapter", t.adapter ? "1" : "0");

  // Writes a family for the thermostats with fresh values. A value that is not a number is left
  // out rather than exported as NaN, so an unknown reading is a gap in the series.
  auto values = [&](const Family& f, auto get) {
    w.Begin(f);
    for (const auto& t : list)
      if (t.hasValues && !std::isnan(get(t))) w.Sample(&t, get(t));
  };
  values({"vestaplot_inner_temperature_celsius", "gauge", "Температура внутри, °C", "celsius"},
         [](const ThermostatMetrics& t) { return t.inner; });
  values({"vestaplot_outer_temperature_celsius", "gauge", "Температура снаружи, °C", "celsius"},
         [](const ThermostatMetrics& t) { return t.outer; });
  // The stored power is in percent: 45 is exported as 0.45.
  values({"vestaplot_heater_power_ratio", "gauge", "Мощность нагревателя, доля от 0 до 1", "ratio"},
         [](const ThermostatMetrics& t) { return t.power / 100.0; });
  values({"vestaplot_setpoint_celsius", "gauge", "Уставка, °C", "celsius"},
         [](const ThermostatMetrics& t) { return t.setPoint; });
  // Unknown (-1) becomes not a number, which the helper above leaves out; otherwise it would
  // appear as a third state.
  values({"vestaplot_ready", "gauge", "Термостат готов (1) или нет (0)"},
         [](const ThermostatMetrics& t) {
           return t.ready < 0 ? ThermostatMetrics::kNone : double(t.ready);
         });

  values({"vestaplot_settled", "gauge",
          "Термостат был готов при нынешней уставке (1) или ещё нет (0)"},
         [](const ThermostatMetrics& t) { return t.settled ? 1.0 : 0.0; });

  w.Begin({"vestaplot_protection_active", "gauge",
           "Условие защиты активно (1) или нет (0), по условиям"});
  // One series per condition, told apart by the "condition" label. A condition at -1 is skipped,
  // so that unknown does not look like inactive.
  for (const auto& t : list) {
    if (!t.hasValues) continue;
    for (int i = 0; i < ThermostatMetrics::kConditions; ++i)
      if (t.protection[size_t(i)] >= 0)
        w.Sample(&t, t.protection[size_t(i)], "condition", kConditionLabels[size_t(i)]);
  }

  w.Begin({"vestaplot_last_status", "gauge", "Код статуса последнего ответа термостата"});
  for (const auto& t : list)
    if (t.hasStatus) w.Sample(&t, t.lastStatus);
  // From here on hasValues is not asked: the counters and the last cycle's time go on for a
  // thermostat whose temperatures went stale, so a stall shows as a counter standing still.
  w.Begin({"vestaplot_poll_cycles", "counter", "Законченные циклы опроса"});
  for (const auto& t : list) w.Sample(&t, double(t.cycles));
  w.Begin({"vestaplot_timeouts", "counter", "Команды, повторённые после тайм-аута"});
  for (const auto& t : list) w.Sample(&t, double(t.timeouts));
  w.Begin({"vestaplot_error_replies", "counter", "Ответы с ошибкой"});
  for (const auto& t : list) w.Sample(&t, double(t.errorReplies));
  w.Begin({"vestaplot_last_cycle_timestamp_seconds", "gauge",
           "Время последнего законченного цикла опроса, с от 1970 года", "seconds"});
  // Not a number until a time has been set; the sample is then left out instead of showing a cycle
  // in 1970.
  for (const auto& t : list)
    if (!std::isnan(t.lastCycleUnixTime)) w.Sample(&t, t.lastCycleUnixTime);
  w.Begin({"vestaplot_data_file_ok", "gauge",
           "Файл данных записывается (1) или запись не удаётся (0)"});
  for (const auto& t : list) w.Sample(&t, t.fileOk ? 1 : 0);

  w.Begin({"vestaplot_program_state", "gauge",
           "Программа температуры: 0 нет, 1 выполняется, 2 ждёт полосы, 3 пауза, 4 окончена, "
           "5 прервана"});
  // The state is exported even when it is 0, so "no program" is a value and not a gap.
  for (const auto& t : list) w.Sample(&t, t.programState);
  // Like the helper for values, but it depends on a program being there and not on fresh readings:
  // a finished or aborted program (4 or 5) keeps its figures, state 0 has none.
  auto program = [&](const Family& f, auto get) {
    w.Begin(f);
    for (const auto& t : list)
      if (t.programState != 0 && !std::isnan(get(t))) w.Sample(&t, get(t));
  };
  program({"vestaplot_program_step", "gauge", "Шаг программы температуры, с 1"},
          [](const ThermostatMetrics& t) { return double(t.programStep); });
  program({"vestaplot_program_setpoint_celsius", "gauge", "Уставка программы температуры, °C"},
          [](const ThermostatMetrics& t) { return t.programSetPoint; });
  program({"vestaplot_program_remaining_seconds", "gauge",
           "Оставшееся по плану время программы температуры, с"},
          [](const ThermostatMetrics& t) { return t.programRemainingSeconds; });
  w.Begin({"vestaplot_data_file_write_failures", "counter", "Неудавшиеся записи в файл данных"});
  for (const auto& t : list) w.Sample(&t, double(t.failedWrites));
  w.Begin({"vestaplot_data_lines_dropped", "counter",
           "Строки данных, отброшенные, потому что слишком много ждало записи"});
  for (const auto& t : list) w.Sample(&t, double(t.droppedLines));

  // Process figures carry no thermostat labels. One that is not a number leaves only the family's
  // header.
  auto processValue = [&](const Family& f, double value) {
    w.Begin(f);
    if (!std::isnan(value)) w.Sample(nullptr, value);
  };
  processValue(
      {"process_cpu_seconds", "counter", "Время процессора (пользователь и ядро), с", "seconds"},
      process.cpuSeconds);
  processValue({"process_resident_memory_bytes", "gauge", "Резидентная память, байт", "bytes"},
               process.residentBytes);
  processValue({"process_open_fds", "gauge", "Открытые файловые дескрипторы"}, process.openFds);
  processValue({"process_max_fds", "gauge", "Наибольшее число файловых дескрипторов"},
               process.maxFds);
  processValue(
      {"process_start_time_seconds", "gauge", "Время запуска процесса, с от 1970 года", "seconds"},
      process.startTimeSeconds);
  return w.Finish();
}
