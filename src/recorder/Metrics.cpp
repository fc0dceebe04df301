#include "recorder/Metrics.h"

#include <charconv>
#include <vector>

namespace {

const std::array<const char*, ThermostatMetrics::kConditions> kConditionLabels = {
    "overheat", "level", "pump", "heaters", "adc", "sensor"};

// Label values are outside text (the device's USB strings): backslash, double quote and line
// feed are escaped as both formats ask.
void AppendLabelValue(QByteArray& out, const QString& value) {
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

void AppendNumber(QByteArray& out, double value) {
  if (std::isnan(value)) {
    out.append("NaN");
    return;
  }
  if (std::isinf(value)) {
    out.append(value > 0 ? "+Inf" : "-Inf");
    return;
  }
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr - buffer);
}

struct Family {
  const char* name;  // counters without "_total"
  const char* type;
  const char* help;
};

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
  }

  void Sample(const ThermostatMetrics* t, double value, const char* extraLabel = nullptr,
              const QString& extraValue = QString()) {
    out_ += family_.name;
    const QByteArray type = family_.type;
    if (type == "counter") out_ += "_total";
    if (type == "info") out_ += "_info";
    if (t || extraLabel) {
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
      if (extraLabel) label(extraLabel, extraValue);
      out_ += '}';
    }
    out_ += ' ';
    AppendNumber(out_, value);
    out_ += '\n';
  }

  QByteArray Finish() {
    if (openMetrics_) out_ += "# EOF\n";
    return std::move(out_);
  }

 private:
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

void MetricsRegistry::SetVersion(const QString& version) {
  const std::lock_guard lock(mutex_);
  version_ = version;
}

MetricsRegistry::Format MetricsRegistry::FormatFor(const QByteArray& accept) {
  return accept.contains("application/openmetrics-text") ? Format::OpenMetrics : Format::Prometheus;
}

QByteArray MetricsRegistry::Render(Format format) const {
  std::vector<ThermostatMetrics> list;
  int period = 0;
  QString version;
  {
    const std::lock_guard lock(mutex_);
    list.reserve(thermostats_.size());
    for (const auto& [key, t] : thermostats_) list.push_back(t);
    period = pollPeriodMs_;
    version = version_;
  }

  Writer w(format);
  w.Begin({"vestaplot_recorder", "info", "Программа записи: версия"});
  w.Sample(nullptr, 1, "version", version);
  w.Begin({"vestaplot_poll_period_seconds", "gauge", "Период опроса термостатов, с"});
  w.Sample(nullptr, period / 1000.0);
  w.Begin({"vestaplot_thermostats", "gauge", "Термостаты, которые записываются сейчас"});
  w.Sample(nullptr, double(list.size()));

  w.Begin({"vestaplot_thermostat", "info", "Подключённый термостат: серийный номер и изделие"});
  for (const auto& t : list) w.Sample(&t, 1, "adapter", t.adapter ? "1" : "0");

  auto values = [&](const Family& f, auto get) {
    w.Begin(f);
    for (const auto& t : list)
      if (t.hasValues && !std::isnan(get(t))) w.Sample(&t, get(t));
  };
  values({"vestaplot_inner_temperature_celsius", "gauge", "Температура внутри, °C"},
         [](const ThermostatMetrics& t) { return t.inner; });
  values({"vestaplot_outer_temperature_celsius", "gauge", "Температура снаружи, °C"},
         [](const ThermostatMetrics& t) { return t.outer; });
  values({"vestaplot_heater_power_percent", "gauge", "Мощность нагревателя, %"},
         [](const ThermostatMetrics& t) { return t.power; });
  values({"vestaplot_setpoint_celsius", "gauge", "Уставка, °C"},
         [](const ThermostatMetrics& t) { return t.setPoint; });
  values({"vestaplot_ready", "gauge", "Термостат готов (1) или нет (0)"},
         [](const ThermostatMetrics& t) {
           return t.ready < 0 ? ThermostatMetrics::kNone : double(t.ready);
         });

  values({"vestaplot_settled", "gauge",
          "Термостат был готов при нынешней уставке (1) или ещё нет (0)"},
         [](const ThermostatMetrics& t) { return t.settled ? 1.0 : 0.0; });

  w.Begin({"vestaplot_protection_active", "gauge",
           "Условие защиты активно (1) или нет (0), по условиям"});
  for (const auto& t : list) {
    if (!t.hasValues) continue;
    for (int i = 0; i < ThermostatMetrics::kConditions; ++i)
      if (t.protection[size_t(i)] >= 0)
        w.Sample(&t, t.protection[size_t(i)], "condition", kConditionLabels[size_t(i)]);
  }

  w.Begin({"vestaplot_last_status", "gauge", "Код статуса последнего ответа термостата"});
  for (const auto& t : list)
    if (t.hasStatus) w.Sample(&t, t.lastStatus);
  w.Begin({"vestaplot_poll_cycles", "counter", "Законченные циклы опроса"});
  for (const auto& t : list) w.Sample(&t, double(t.cycles));
  w.Begin({"vestaplot_timeouts", "counter", "Команды, повторённые после тайм-аута"});
  for (const auto& t : list) w.Sample(&t, double(t.timeouts));
  w.Begin({"vestaplot_error_replies", "counter", "Ответы с ошибкой"});
  for (const auto& t : list) w.Sample(&t, double(t.errorReplies));
  w.Begin({"vestaplot_last_cycle_timestamp_seconds", "gauge",
           "Время последнего законченного цикла опроса, с от 1970 года"});
  for (const auto& t : list)
    if (!std::isnan(t.lastCycleUnixTime)) w.Sample(&t, t.lastCycleUnixTime);
  w.Begin({"vestaplot_data_file_ok", "gauge",
           "Файл данных записывается (1) или запись не удаётся (0)"});
  for (const auto& t : list) w.Sample(&t, t.fileOk ? 1 : 0);

  w.Begin({"vestaplot_program_state", "gauge",
           "Программа температуры: 0 нет, 1 выполняется, 2 ждёт полосы, 3 пауза, 4 окончена, "
           "5 прервана"});
  for (const auto& t : list) w.Sample(&t, t.programState);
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
  return w.Finish();
}
