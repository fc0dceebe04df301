/*
 * Turns a command line into a recording run. The options are first parsed into a plain structure
 * with either an error or a list of notes; the run then builds the clock, timers, controller, log,
 * metrics server and Recorder in that order and hands control to the Qt event loop. Real and
 * simulated thermostats take the same path, differing in the controller created. A bad command
 * line or program file ends with 2, a folder, metrics server or Recorder that cannot start with 1.
 */
#include "recorder/RecorderProgram.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "core/Clock.h"
#include "core/Strings.h"
#include "core/SystemError.h"
#include "core/Timer.h"
#include "hid/LinuxHidController.h"
#include "link/Discovery.h"
#include "link/RegexPattern.h"
#include "program/ProgramFile.h"
#include "recorder/DemoEvents.h"
#include "recorder/Metrics.h"
#include "recorder/RecorderLog.h"
#include "recorder/ServiceNotifier.h"
#include "recorder/StopSignals.h"
#include "sim/SimDemo.h"
#include "sim/SimHidController.h"

namespace {

QString Tr(const char* text) {
  return QString::fromUtf8(text);
}

// Written as UTF-8 whatever the locale.
void Print(FILE* stream, const QString& text) {
  const QByteArray bytes = text.toUtf8();
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
  std::fflush(stream);
}

QString DefaultMetricsAddress() {
  return QStringLiteral("%1:%2")
      .arg(QString::fromLatin1(MetricsServer::kDefaultHost))
      .arg(MetricsServer::kDefaultPort);
}

}  // namespace

// Stops at the first error, so an empty error field is what marks the result as usable. Nothing is
// printed here.
RecorderCommandLine ParseRecorderCommandLine(const QStringList& args) {
  RecorderCommandLine c;
  bool deviceGiven = false;
  for (qsizetype i = 0; i < args.size() && c.error.isEmpty(); ++i) {
    QString name = args[i];
    std::optional<QString> value;
    // Splits at the first "=": "--device=a=b" gives the name "--device" and the value "a=b".
    if (const qsizetype eq = name.indexOf(u'='); name.startsWith(QLatin1String("--")) && eq > 0) {
      value = name.mid(eq + 1);
      name = name.left(eq);
    }
    // An attached value wins, even an empty one; otherwise the next argument is consumed by moving
    // i on. A value that itself begins with "--" must therefore be attached with "=". On failure
    // the error is set, which also ends the loop.
    auto take = [&]() -> std::optional<QString> {
      if (value) return value;
      // "--output --demo" lacks the folder: another option is never taken for a value.
      if (i + 1 < args.size() && !args[i + 1].startsWith(QLatin1String("--"))) return args[++i];
      c.error = Tr(Strings::kRecMissingValue).arg(name);
      return std::nullopt;
    };
    // A switch with a value attached, such as "--help=1", matches no branch and is refused as a
    // bad option.
    const bool flag = !value;
    if (name == QLatin1String("--help") && flag) {
      c.help = true;
    } else if (name == QLatin1String("--version") && flag) {
      c.version = true;
    } else if (name == QLatin1String("--list") && flag) {
      c.list = true;
    } else if (name == QLatin1String("--demo") && flag) {
      c.demo = true;
    } else if (name == QLatin1String("--demo-events")) {
      if (const auto v = take()) c.demoEvents = *v;
      // "--demo-events=" passes take() with an empty value, which later code would read as the
      // option not being given.
      if (c.error.isEmpty() && c.demoEvents.isEmpty())
        c.error = Tr(Strings::kRecMissingValue).arg(name);
    } else if (name == QLatin1String("--device")) {
      if (const auto v = take()) c.options.devicePattern = *v;
      // Noted apart from the pattern, so that "--device=" is refused below instead of selecting
      // the default pattern.
      deviceGiven = true;
    } else if (name == QLatin1String("--program")) {
      if (const auto v = take()) c.programFile = *v;
    } else if (name == QLatin1String("--program-resume") && flag) {
      c.options.programResume = true;
    } else if (name == QLatin1String("--output")) {
      if (const auto v = take()) c.options.outputDir = *v;
    } else if (name == QLatin1String("--period")) {
      const auto v = take();
      if (!v) break;
      bool ok = false;
      const int ms = v->toInt(&ok);
      // Text that is no int is refused, not clamped: 99999999999 overflows toInt and is an error,
      // while a smaller number above the maximum is lowered with a note.
      if (!ok || ms <= 0) {
        c.error = Tr(Strings::kRecBadPeriod).arg(*v);
      } else if (ms < Recorder::kMinPollTime) {
        c.notes.append(Tr(Strings::kRecPeriodRaised).arg(ms).arg(Recorder::kMinPollTime));
        c.options.periodMs = Recorder::kMinPollTime;
      } else if (ms > Recorder::kMaxPollTime) {
        c.notes.append(Tr(Strings::kRecPeriodLowered).arg(ms).arg(Recorder::kMaxPollTime));
        c.options.periodMs = Recorder::kMaxPollTime;
      } else {
        c.options.periodMs = ms;
      }
    } else if (name == QLatin1String("--metrics")) {
      // The address is optional, so "--metrics --demo" keeps the default one and leaves "--demo"
      // for the next round.
      if (!value && i + 1 < args.size() && !args[i + 1].startsWith(u'-')) value = args[++i];
      const QString text = value.value_or(DefaultMetricsAddress());
      c.metrics = MetricsServer::ParseAddress(text);
      if (!c.metrics) c.error = Tr(Strings::kRecBadAddress).arg(text);
    } else {
      c.error = Tr(Strings::kRecBadOption).arg(args[i]);
    }
  }
  // The program drives one thermostat, chosen by a pattern of its own, never the default one.
  if (c.error.isEmpty() && !c.programFile.isEmpty() && !deviceGiven)
    c.error = Tr(Strings::kRecProgramNeedsDevice);
  // Rules between options wait until the loop is over, so their order on the command line does not
  // matter. The first error found is kept.
  if (c.error.isEmpty() && c.options.programResume && c.programFile.isEmpty())
    c.error = Tr(Strings::kRecResumeNeedsProgram);
  if (c.error.isEmpty() && !c.demoEvents.isEmpty() && !c.demo)
    c.error = Tr(Strings::kRecDemoEventsNeedDemo);
  if (c.error.isEmpty() && deviceGiven) {
    const RegexPattern pattern(LowerCaseAZ(c.options.devicePattern));
    if (c.options.devicePattern.isEmpty())
      c.error = Tr(Strings::kRecBadPattern)
                    .arg(c.options.devicePattern, Tr(Strings::kDevicePatternEmpty));
    else if (!pattern.IsValid())
      c.error = Tr(Strings::kRecBadPattern).arg(c.options.devicePattern, pattern.ErrorMessage());
  }
  return c;
}

// The locals are destroyed in reverse order, so the recorder goes before the controller, clock,
// timers, log and metrics it holds by reference.
int RunRecorderProgram(int argc, char** argv) {
  // Before any thread exists, so that only the event loop ever sees these signals.
  StopSignals::Block();
  QCoreApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("vestaplot-record"));
  app.setApplicationVersion(QStringLiteral(VESTAPLOT_VERSION));

  RecorderCommandLine c = ParseRecorderCommandLine(app.arguments().mid(1));
  if (!c.error.isEmpty()) {
    Print(stderr, QStringLiteral("vestaplot-record: %1\n").arg(c.error));
    return 2;
  }
  if (c.help) {
    // Chained arg() calls fill the lowest-numbered marker left, so their order must follow the
    // numbering in the usage text.
    Print(stdout, Tr(Strings::kRecUsage)
                      .arg(QString::fromLatin1(Discovery::kDefaultDevicePattern))
                      .arg(Recorder::kMinPollTime)
                      .arg(DefaultMetricsAddress())
                      .arg(Recorder::kMaxPollTime));
    return 0;
  }
  if (c.version) {
    Print(stdout, QStringLiteral("vestaplot-record %1\n").arg(app.applicationVersion()));
    return 0;
  }

  if (!c.programFile.isEmpty()) {
    QFile file(c.programFile);
    ProgramFile::Result program;
    // Reading one byte past the limit bounds the memory used and still leaves an oversized file
    // longer than kMaxBytes.
    if (!file.open(QIODevice::ReadOnly))
      program.reason = file.errorString();
    else
      program = ProgramFile::Parse(file.read(ProgramFile::kMaxBytes + 1));
    if (!program.program) {
      Print(stderr, QStringLiteral("vestaplot-record: %1\n")
                        .arg(Tr(Strings::kRecProgramFile).arg(c.programFile, program.Message())));
      return 2;
    }
    c.options.program = std::move(program.program);
    c.options.programName = QFileInfo(c.programFile).fileName();
  }

  SystemClock clock;
  QtTimerFactory timers(&app);
  std::unique_ptr<HidController> controller;
  // Borrowed from the controller, which owns the simulation; null when real devices are used.
  SimHidController* demo = nullptr;
  if (c.demo) {
    auto sim = std::make_unique<SimHidController>();
    PlugDemoThermostats(*sim, clock, timers);
    demo = sim.get();
    controller = std::move(sim);
  } else {
    controller = std::make_unique<LinuxHidController>();
  }

  // Comes before the folder and the metrics server, so listing creates neither. The message for an
  // empty list goes to standard error, keeping standard output to device lines.
  if (c.list) {
    const QStringList lines = Recorder::ListMatching(*controller, timers, c.options.devicePattern);
    if (lines.isEmpty()) Print(stderr, Tr(Strings::kRecListNone) + u'\n');
    for (const QString& line : lines) Print(stdout, line + u'\n');
    return 0;
  }

  RecorderLog log;
  for (const QString& note : c.notes) log.Warning(note);
  // mkpath returns just a bool. Clearing errno keeps an older failure from being reported as the
  // reason; EACCES stands in when none was set.
  errno = 0;
  if (!QDir().mkpath(c.options.outputDir)) {
    log.Error(Tr(Strings::kRecNoFolder)
                  .arg(QDir::toNativeSeparators(c.options.outputDir),
                       SystemErrorText(errno ? errno : EACCES)));
    return 1;
  }

  MetricsRegistry metrics;
  metrics.SetBuild(app.applicationVersion(), QStringLiteral(VESTAPLOT_REVISION));
  MetricsServer server(metrics);
  if (c.metrics) {
    QString reason;
    if (!server.Start(*c.metrics, &reason)) {
      log.Error(
          Tr(Strings::kRecMetricsFailed)
              .arg(QStringLiteral("%1:%2").arg(c.metrics->host).arg(c.metrics->port), reason));
      return 1;
    }
    // An IPv6 host needs brackets to keep its colons apart from the port's: "::1" with port 9000
    // is shown as "[::1]:9000".
    const QString host =
        c.metrics->host.contains(u':') ? u'[' + c.metrics->host + u']' : c.metrics->host;
    log.Info(Tr(Strings::kRecMetricsAt).arg(QStringLiteral("%1:%2").arg(host).arg(server.Port())));
  }

  Recorder recorder(*controller, clock, timers, log, metrics, c.options);
  std::unique_ptr<DemoEvents> demoEvents;
  if (demo != nullptr && !c.demoEvents.isEmpty()) {
    demoEvents = std::make_unique<DemoEvents>(c.demoEvents, *demo, timers, log);
    demoEvents->Check();
  }
  ServiceNotifier service;
  // The service manager is told first, because Stop() waits for the files to be written. The loop
  // is left only after that.
  StopSignals stopSignals([&](int signal) {
    service.Stopping();
    recorder.Stop();
    log.Info(Tr(Strings::kRecStopped).arg(signal));
    app.exit(0);
  });
  log.Info(Tr(Strings::kRecStarted)
               .arg(QDir::toNativeSeparators(QDir(c.options.outputDir).absolutePath()))
               .arg(c.options.periodMs));
  // Start() must run inside the event loop: app.exit() does nothing before exec(), so a failed
  // start could not end the process. Readiness is reported only once it has succeeded.
  QTimer::singleShot(0, &recorder, [&recorder, &service, &app] {
    if (!recorder.Start()) {
      app.exit(1);
      return;
    }
    service.Ready();
  });
  const int result = app.exec();
  // Does nothing after a stop signal, as the recorder is already stopped; it covers the loop
  // ending in another way.
  recorder.Stop();
  server.Stop();
  return result;
}
