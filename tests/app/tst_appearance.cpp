#include <QAction>
#include <QImage>
#include <QScreen>
#include <QToolBar>
#include <QtTest>

#include "AppFixture.h"
#include "chart/RecordImage.h"
#include "core/Strings.h"

namespace {

QImage Picture(const QIcon& icon, int size = 32) {
  return icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
}

// True when the picture has something drawn: not empty and not one flat colour.
bool Drawn(const QImage& image) {
  if (image.isNull()) return false;
  const QRgb first = image.pixel(0, 0);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) != first) return true;
  return false;
}

// Every picture of `icons` is drawn and differs from every other one.
void VerifyDistinctPictures(const QList<QPair<QString, QIcon>>& icons) {
  for (qsizetype i = 0; i < icons.size(); ++i) {
    QVERIFY2(Drawn(Picture(icons[i].second)), qPrintable(icons[i].first));
    for (qsizetype j = 0; j < i; ++j)
      QVERIFY2(Picture(icons[i].second) != Picture(icons[j].second),
               qPrintable(icons[i].first + QStringLiteral(" = ") + icons[j].first));
  }
}

}  // namespace

// What the window shows besides its behaviour: the pictures, the icon and that no control of the
// chart page's right-hand column is cut off.
class TestAppearance : public QObject {
  Q_OBJECT

 private slots:
  // The chart page's image list: record, stop, clear, catch and frame, each its own picture.
  void chartButtonsHaveTheirImages() {
    AppFixture f;
    TMainFrm& w = f.Create();
    QList<QPair<QString, QIcon>> list;
    for (int i = 0; i < RecordImage::kCount; ++i)
      list.append({QStringLiteral("image %1").arg(i), RecordImage::Icon(i)});
    VerifyDistinctPictures(list);
    QVERIFY(RecordImage::Icon(RecordImage::kCount).isNull());
    const QImage record = Picture(RecordImage::Icon(RecordImage::kRecord));
    QCOMPARE(Picture(w.RecordBtn->icon()), record);
    QCOMPARE(Picture(w.ClearBtn->icon()), Picture(RecordImage::Icon(RecordImage::kClear)));
    QCOMPARE(Picture(w.CatchBtn->icon()), Picture(RecordImage::Icon(RecordImage::kCatch)));
    QCOMPARE(Picture(w.FrameBtn->icon()), Picture(RecordImage::Icon(RecordImage::kFrame)));
    f.PlugThermostat();
    f.controller.Start();
    w.GraphPage->RecordBtnClick();
    QCOMPARE(w.GraphPage->RecordImageIndex(), int(RecordImage::kStop));
    QCOMPARE(Picture(w.RecordBtn->icon()), Picture(RecordImage::Icon(RecordImage::kStop)));
    w.GraphPage->RecordBtnClick();
    QCOMPARE(Picture(w.RecordBtn->icon()), record);
  }

  // Every tool button has a picture of its own, and the window shows the program's icon.
  void toolBarPicturesAndWindowIcon() {
    AppFixture f;
    TMainFrm& w = f.Create();
    QList<QPair<QString, QIcon>> list;
    for (QToolButton* b :
         {w.OpenGraphBtn, w.SaveGraphBtn, w.PrintBtn, w.CopyBtn, w.SettingsBtn, w.AdaptersBtn})
      list.append({b->objectName(), b->icon()});
    list.append({QStringLiteral("window icon"), w.windowIcon()});
    VerifyDistinctPictures(list);
    QCOMPARE(Picture(w.windowIcon(), 64),
             Picture(QIcon(QStringLiteral(":/icons/vestaplot.svg")), 64));
  }

  // At the design size and at the smallest size the window allows, every control of the column
  // right of the chart lies whole inside its page, clear of the page's edges and of each other,
  // at least as large as it asks to be; the catch panel holds every name it can show, and the
  // scale track bar leaves room for each of its steps.
  void rightColumnShowsWhole_data() {
    QTest::addColumn<bool>("smallest");
    QTest::newRow("design size") << false;
    QTest::newRow("smallest size") << true;
  }
  void rightColumnShowsWhole() {
    QFETCH(bool, smallest);
    AppFixture f;
    TMainFrm& w = f.Create();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    if (smallest) {
      w.resize(1, 1);
      QCOMPARE(w.size(), w.minimumSize());
    } else {
      QCOMPARE(w.size(), QSize(TMainFrm::kClientWidth, TMainFrm::kClientHeight));
    }
    QTRY_VERIFY(w.GraphPage->size() == w.GraphTab->size());
    QWidget* page = w.GraphPage;
    const QRect inside = page->rect().adjusted(2, 2, -2, -2);
    const QList<QWidget*> column = {w.stYScale, w.cbYAuto,  w.TrackBar, w.RecordBtn,
                                    w.ClearBtn, w.FrameBtn, w.CatchBtn, w.CatchPnl};
    QList<QRect> taken;
    for (QWidget* c : column) {
      const QRect r(c->mapTo(page, QPoint(0, 0)), c->size());
      QVERIFY2(c->isVisible(), qPrintable(c->objectName()));
      QVERIFY2(inside.contains(r), qPrintable(c->objectName() + QStringLiteral(" at %1,%2 %3x%4")
                                                                    .arg(r.x())
                                                                    .arg(r.y())
                                                                    .arg(r.width())
                                                                    .arg(r.height())));
      QVERIFY2(c->width() >= c->minimumSizeHint().width() &&
                   c->height() >= c->minimumSizeHint().height(),
               qPrintable(c->objectName()));
      for (const QRect& other : taken) QVERIFY2(!other.intersects(r), qPrintable(c->objectName()));
      taken.append(r);
    }
    for (QPushButton* b : {w.RecordBtn, w.ClearBtn, w.FrameBtn, w.CatchBtn})
      QVERIFY2(b->size().expandedTo(b->sizeHint()) == b->size(), qPrintable(b->objectName()));
    QVERIFY(w.TrackBar->height() >= ChartPage::kScaleSteps * 6);

    const QRect text = w.CatchPnl->contentsRect().adjusted(1, 1, -1, -1);
    for (const char* name : {Strings::kCatchNone, Strings::kSeriesUnnamed, Strings::kSeriesInner,
                             Strings::kSeriesOuter, Strings::kSeriesPower}) {
      const QRect needed = w.CatchPnl->fontMetrics().boundingRect(QString::fromUtf8(name));
      QVERIFY2(text.width() >= needed.width() && text.height() >= needed.height(), name);
    }
  }
};

QTEST_MAIN(TestAppearance)
#include "tst_appearance.moc"
