#include <QGuiApplication>
#include <QScreen>
#include <QtTest>

#include "AppFixture.h"
#include "app/Placement.h"
#include "core/IniFile.h"

// The first start on a laptop's screen (1366 x 768, set by the test's environment): the design
// placement at 240/328 would leave the lower part of the window, with its buttons, the time axis
// and the status bar, below the screen's edge.
class TestSmallScreen : public QObject {
  Q_OBJECT

 private slots:
  void firstStartFitsTheScreen() {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    if (area.bottom() >= TMainFrm::kDesignTop + TMainFrm::kClientHeight)
      QSKIP("needs a screen lower than the design placement reaches");
    AppFixture f;
    TMainFrm& frm = f.Create();
    frm.show();
    QTRY_VERIFY2(area.contains(frm.frameGeometry()),
                 qPrintable(QStringLiteral("%1,%2 %3x%4")
                                .arg(frm.frameGeometry().left())
                                .arg(frm.frameGeometry().top())
                                .arg(frm.frameGeometry().width())
                                .arg(frm.frameGeometry().height())));
    // It is moved as little as it must; it shrinks only where the screen cannot hold it.
    QCOMPARE(frm.width(), 970);
    QCOMPARE(frm.frameGeometry().left(), 240);
    QCOMPARE(frm.frameGeometry().bottom(), area.bottom());
  }

  // A design size larger than the screen: the window is shrunk to the available area.
  void designSizeShrunkToTheAvailableArea() {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget window;
    window.setObjectName(QStringLiteral("BigFrm"));
    window.resize(area.width() + 300, area.height() + 200);
    window.move(100, 100);
    const IniFile none(QStringLiteral("/nonexistent/Vestaplot.ini"));
    LoadPlacement(&window, none);
    window.show();
    QTRY_VERIFY(FinishPlacement(&window));
    QCOMPARE(window.frameGeometry(), area);
  }
};

QTEST_MAIN(TestSmallScreen)
#include "tst_smallscreen.moc"
