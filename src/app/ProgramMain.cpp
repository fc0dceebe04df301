#include "app/ProgramMain.h"

#include <QIcon>
#include <QStandardPaths>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

#include "app/QtDialogs.h"
#include "app/TMainFrm.h"
#include "app/VestaplotApplication.h"
#include "core/Clock.h"
#include "core/QtTranslation.h"
#include "core/SettingsLocation.h"
#include "core/Strings.h"
#include "core/Timer.h"
#include "hid/HidController.h"

#ifndef VESTAPLOT_VERSION
#define VESTAPLOT_VERSION "0"
#endif

namespace {

// --help and --version answer before the application object exists, so that they need no display.
std::optional<int> AnswerInformationOptions(int argc, char** argv) {
  const char* slash = argc > 0 ? std::strrchr(argv[0], '/') : nullptr;
  const QString name =
      QString::fromLocal8Bit(slash ? slash + 1 : (argc > 0 && argv[0][0] ? argv[0] : "vestaplot"));
  for (int i = 1; i < argc; ++i) {
    QString text;
    if (std::strcmp(argv[i], "--version") == 0)
      text = QStringLiteral("%1 %2\n").arg(name, QStringLiteral(VESTAPLOT_VERSION));
    else if (std::strcmp(argv[i], "--help") == 0)
      text = QString::fromUtf8(Strings::kAppUsage).arg(name);
    else
      continue;
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  return std::nullopt;
}

}  // namespace

int RunProgram(int argc, char** argv, const MakeHidController& makeController) {
  if (const std::optional<int> answered = AnswerInformationOptions(argc, argv)) return *answered;
  VestaplotApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("vestaplot"));
  app.setOrganizationName(QStringLiteral("Kalvor"));
  // The desktop matches the windows with vestaplot.desktop and its icon.
  app.setDesktopFileName(QStringLiteral("vestaplot"));
  app.setWindowIcon(QIcon(QStringLiteral(":/icons/vestaplot.svg")));
  InstallQtTranslation(&app);
  QtDialogs dialogs;
  app.SetDialogs(&dialogs);
  try {
    SystemClock clock;
    QtTimerFactory timers(&app);
    std::unique_ptr<HidController> controller = makeController(clock, timers);
    controller->setObjectName(QStringLiteral("HidController"));
    TMainFrm mainFrm(controller.get(), &dialogs, &clock, &timers, SettingsPath());
    dialogs.SetParent(&mainFrm);
    mainFrm.show();
    // After the window is shown, so that the question about a left record has its window, and
    // before the controller starts, so that a restored record is in place before any recording.
    mainFrm.StartRecovery(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    QTimer::singleShot(0, controller.get(), [&controller] { controller->Start(); });
    const int result = app.exec();
    dialogs.SetParent(nullptr);
    return result;
  } catch (const std::exception& e) {
    dialogs.SetParent(nullptr);  // the window it named is gone
    app.ShowException(QString::fromUtf8(e.what()));
  } catch (...) {
    dialogs.SetParent(nullptr);
    app.ShowException(QString());
  }
  return 1;
}
