#include "app/ProgramMain.h"

#include <QIcon>
#include <QStandardPaths>
#include <QTimer>
#include <cstdio>
#include <exception>

#include "app/QtDialogs.h"
#include "app/TMainFrm.h"
#include "app/VestaplotApplication.h"
#include "core/Clock.h"
#include "core/QtTranslation.h"
#include "core/SettingsLocation.h"
#include "core/Timer.h"
#include "hid/HidController.h"

int RunProgram(int argc, char** argv, const MakeHidController& makeController) {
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
    TMainFrm mainFrm(controller.get(), &dialogs, &clock, &timers, DefaultSettingsLocation());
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
