/*
 * Posts events to an object whose handler throws and checks, through scripted dialogs, that the
 * application turns each escaped exception into one error text.
 */
#include <QtTest>
#include <stdexcept>

#include "app/VestaplotApplication.h"
#include "testing/ScriptedDialogs.h"

namespace {

// An object whose event handler fails.
class Throwing : public QObject {
 public:
  int handled = 0;
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) {
      ++handled;
      throw std::runtime_error("handler failed");
    }
    return QObject::event(e);
  }
};

}  // namespace

// An exception that escapes an event handler becomes an error box and the program goes on.
class TestApplication : public QObject {
  Q_OBJECT

 private slots:
  void escapedExceptionIsShownAndTheLoopGoesOn() {
    auto* app = qobject_cast<VestaplotApplication*>(qApp);
    QVERIFY(app);
    ScriptedDialogs dialogs;
    app->SetDialogs(&dialogs);
    Throwing target;
    dialogs.ExpectError().ExpectError();
    QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
    QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
    QCoreApplication::sendPostedEvents(&target);
    // A count of 2 shows that the first exception did not keep the second event from being
    // delivered.
    QCOMPARE(target.handled, 2);
    QCOMPARE(dialogs.Texts(), (QStringList{"handler failed", "handler failed"}));
    // The application outlives this local dialogs object, so its pointer is taken back first.
    app->SetDialogs(nullptr);
  }
};

// The test casts qApp to VestaplotApplication, so that type must be created here.
int main(int argc, char** argv) {
  VestaplotApplication app(argc, argv);
  TestApplication test;
  return QTest::qExec(&test, argc, argv);
}
#include "tst_application.moc"
