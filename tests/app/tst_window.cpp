#include <sys/resource.h>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QPageLayout>
#include <QPrinter>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QtTest>
#include <cmath>

#include <csignal>

#include "../files/Openpyxl.h"
#include "AppFixture.h"
#include "app/ThermostatPanel.h"
#include "chart/Chart.h"
#include "chart/ChartSeries.h"
#include "chart/ValuesView.h"
#include "console/ConsoleEdit.h"
#include "core/Strings.h"

namespace {

constexpr double kMs = 1.0 / 86400000.0;
constexpr double kSecond = 1000 * kMs;
constexpr double kFrame15 = 15 * 60 * kSecond;

// The main window polling one virtual thermostat. The thermostat answers 20 ms after each
// command and DataTimer ticks every 2000 ms from the start (the thermostat's selection), so a
// cycle's inner temperature, outer temperature and power are handled 20, 40 and 60 ms after each
// tick. The clock starts at 15 December 2026 10:00:00.
struct Window : AppFixture {
  SimHidDevice* dev = nullptr;
  TMainFrm* w = nullptr;

  explicit Window(Dialogs* own = nullptr) {
    dev = PlugThermostat();
    if (own)
      frm = std::make_unique<TMainFrm>(&controller, own, &time, &time, IniPath());
    else
      Create();
    w = frm.get();
    controller.Start();
  }

  void RunTo(std::int64_t ms) { time.Advance(ms - time.NowMs()); }
  ChartSeries* Series(int n) const { return w->GraphPage->Series(n); }
  ChartAxis& Bottom() const { return w->Chart->BottomAxis(); }

  QString WriteFile(const QString& name, const QByteArray& bytes) const {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
    return path;
  }
  static QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  QStringList ValuesText() const {
    QStringList lines;
    for (qsizetype i = 0; i < w->Values().Count(); ++i) lines << w->Values().Lines().Line(i);
    return lines;
  }
  QString Fixed2(double value) const {
    return FloatToStrF(value, FloatFormat::Fixed, 8, 2, w->DateFormat);
  }
};

// Milliseconds from origin to x, as the whole number the manual clock produced.
std::int64_t MsFrom(double origin, double x) {
  return std::llround((x - origin) / kMs);
}

QAction* MenuItem(QMenu* menu, int tag) {
  for (QAction* a : menu->actions())
    if (a->data().toInt() == tag) return a;
  return nullptr;
}

// The print dialog of the script, confirmed on a PDF printer writing to `path`.
class PdfPrintDialogs : public ScriptedDialogs {
 public:
  explicit PdfPrintDialogs(QString path) : path_(std::move(path)) {}
  bool Print(QPrinter& printer) override {
    orientations << printer.pageLayout().orientation();
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path_);
    return ScriptedDialogs::Print(printer);
  }

  QList<QPageLayout::Orientation> orientations;  // the printer's when the dialog opened

 private:
  QString path_;
};

int PdfPageCount(const QByteArray& pdf) {
  static const QRegularExpression page(QStringLiteral("/Type\\s*/Page\\b(?!s)"));
  return static_cast<int>(QString::fromLatin1(pdf).count(page));
}

QSizeF PdfFirstMediaBox(const QByteArray& pdf) {
  static const QRegularExpression box(
      QStringLiteral("/MediaBox\\s*\\[\\s*([\\d.]+)\\s+([\\d.]+)\\s+([\\d.]+)\\s+([\\d.]+)"));
  const auto m = box.match(QString::fromLatin1(pdf));
  if (!m.hasMatch()) return {};
  return {m.captured(3).toDouble() - m.captured(1).toDouble(),
          m.captured(4).toDouble() - m.captured(2).toDouble()};
}

const QByteArray kCurrentFile =
    ">15/03/2024 10:00:00\r\n"
    "1;00:00:00; 25.31; 24.90; 12.50\r\n"
    "1;00:00:02; 25.32; 24.91; 12.40\r\n"
    ">15/03/2024 11:30:00\r\n"
    "1;00:00:04; 25.40; 25.00; 10.00\r\n";

}  // namespace

// Recording, the chart, the data files and the output actions driven through the main window,
// with a virtual thermostat answering the poll cycles on manual time.
class TestWindow : public QObject {
  Q_OBJECT

 private slots:
  void recordingOffChangesOnlyTheTemperature() {
    Window f;
    const double min = f.Bottom().Minimum();
    const double max = f.Bottom().Maximum();
    f.RunTo(2100);
    const QString first = f.w->LeftPanel->stTemp->text();
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d+\\.\\d\\d$")).match(first).hasMatch(),
             qPrintable(first));
    f.RunTo(20100);  // the bath warms towards its setpoint
    QVERIFY(f.w->LeftPanel->stTemp->text() != first);
    for (int n = 1; n <= 3; ++n) QCOMPARE(f.Series(n)->Count(), 0);
    QCOMPARE(f.w->Values().Count(), 0);
    QVERIFY(!f.w->Record().Modified());
    QCOMPARE(f.Bottom().Minimum(), min);
    QCOMPARE(f.Bottom().Maximum(), max);
    QVERIFY(f.w->StatusPanelText(StatusPanel::Message).isEmpty());
    QVERIFY(f.dialogs.History().empty());
  }

  // Started at 10:00:00.5 on 15 December, half a second after the thermostat was selected: the
  // first tick comes 1.5 s later and its inner temperature 20 ms after that.
  void firstPointIsTheMonthsFirstDayPlusTheReplyDelay() {
    Window f;
    f.RunTo(500);
    QTest::mouseClick(f.w->RecordBtn, Qt::LeftButton);
    const double dec1 = EncodeDateTime(2026, 12, 1);
    QCOMPARE(f.ValuesText(), QStringList{">15/12/2026 10:00:00"});
    QCOMPARE(f.w->RecordBtn->text(), QString::fromUtf8(Strings::kStop));
    QVERIFY(!f.w->OpenGraphBtn->isEnabled());
    QVERIFY(!f.w->SaveGraphBtn->isEnabled());
    // The actions stay enabled for their shortcuts.
    QVERIFY(f.w->OpenAction->isEnabled());
    QVERIFY(f.w->SaveAction->isEnabled());
    QCOMPARE(f.w->Record().TimeBase(), dec1);
    QCOMPARE(f.Bottom().Maximum(), dec1);
    QVERIFY(std::fabs(f.Bottom().Minimum() - (dec1 - kFrame15)) < 1e-9);
    QVERIFY(!f.w->Record().Modified());

    f.RunTo(2100);
    QCOMPARE(MsFrom(dec1, f.Series(1)->XValue(0)), 1520);
    QCOMPARE(MsFrom(dec1, f.Series(2)->XValue(0)), 1540);
    QCOMPARE(MsFrom(dec1, f.Series(3)->XValue(0)), 1560);
    QCOMPARE(f.w->Values().Count(), 2);
    QCOMPARE(f.w->Values().LastLine(),
             QStringLiteral("1;00:00:01; ") + f.Fixed2(f.Series(1)->YValue(0)) + "; " +
                 f.Fixed2(f.Series(2)->YValue(0)) + "; " + f.Fixed2(f.Series(3)->YValue(0)));
    QCOMPARE(f.w->LeftPanel->stTemp->text(), f.Fixed2(f.Series(1)->YValue(0)));
    QVERIFY(f.w->Record().Modified());
    // The first point lay beyond the window's right edge: it moved on by a tenth of the frame,
    // once for each of the three points.
    QVERIFY(std::fabs(f.Bottom().Maximum() - (dec1 + 90 * kSecond)) < 1e-9);
  }

  void stopWaitAndStartResumesWithoutAGap() {
    Window f;
    f.RunTo(500);
    f.w->GraphPage->RecordBtnClick();
    f.RunTo(3600500);
    f.w->GraphPage->RecordBtnClick();
    QVERIFY(!f.w->Record().Recording());
    QCOMPARE(f.w->RecordBtn->text(), QString::fromUtf8(Strings::kRecord));
    QVERIFY(f.w->OpenGraphBtn->isEnabled());
    const double lastX = f.w->GraphPage->MaxX();
    const qsizetype lines = f.w->Values().Count();
    QCOMPARE(lines, 1 + 1800);
    const int points = f.Series(1)->Count();

    f.RunTo(4200500);  // ten minutes of polling without recording
    QCOMPARE(f.Series(1)->Count(), points);
    QCOMPARE(f.w->Values().Count(), lines);
    f.w->GraphPage->RecordBtnClick();
    QCOMPARE(f.w->Values().LastLine(), QStringLiteral(">15/12/2026 11:10:00"));
    QCOMPARE(f.w->Record().TimeBase(), lastX);
    f.RunTo(4202100);
    const ChartSeries* s = f.Series(1);
    QCOMPARE(MsFrom(lastX, s->XValue(s->Count() - 1)), 1520);
    // 0:59:59.56 of recorded time before the pause, 1.52 s after it.
    QCOMPARE(f.w->Values().LastLine().left(11), QStringLiteral("1;01:00:01;"));
    QCOMPARE(f.ValuesText().filter(QRegularExpression(QStringLiteral("^>"))).size(), 2);
  }

  // The clear question in the middle of a poll cycle: its inner temperature is in, the outer
  // temperature and the power are still to come.
  void clearDuringARecording_data() {
    QTest::addColumn<bool>("yes");
    QTest::newRow("No") << false;
    QTest::newRow("Yes") << true;
  }
  void clearDuringARecording() {
    QFETCH(bool, yes);
    Window f;
    f.RunTo(500);
    f.w->GraphPage->RecordBtnClick();
    f.RunTo(6030);
    const QStringList before = f.ValuesText();
    QCOMPARE(before.size(), 4);
    f.dialogs.ExpectWarning(yes ? Dialogs::Answer::Yes : Dialogs::Answer::No);
    QTest::mouseClick(f.w->ClearBtn, Qt::LeftButton);
    QCOMPARE(f.dialogs.Texts(), QStringList{QString::fromUtf8(Strings::kClearQuestion)});
    QCOMPARE(f.dialogs.History()[0].defaultButton, Dialogs::Answer::No);  // Enter keeps the data
    QVERIFY(f.w->Record().Recording());
    if (!yes) {
      QCOMPARE(f.ValuesText(), before);
      QCOMPARE(f.Series(1)->Count(), 3);
      QVERIFY(f.w->Record().Modified());
      f.RunTo(6100);
      QCOMPARE(f.w->Values().LastLine().count(u';'), 4);
      return;
    }
    const double dec1 = EncodeDateTime(2026, 12, 1);
    for (int n = 1; n <= 3; ++n) QCOMPARE(f.Series(n)->Count(), 0);
    QCOMPARE(f.ValuesText(), QStringList{">15/12/2026 10:00:06"});
    QVERIFY(!f.w->Record().Modified());
    QCOMPARE(f.w->Record().TimeBase(), dec1);
    QCOMPARE(f.Bottom().Maximum(), dec1);
    // The rest of the cycle reaches the series but not the fresh start line.
    f.RunTo(6100);
    QCOMPARE(f.Series(1)->Count(), 0);
    QCOMPARE(f.Series(2)->Count(), 1);
    QCOMPARE(f.Series(3)->Count(), 1);
    QCOMPARE(f.ValuesText(), QStringList{">15/12/2026 10:00:06"});
    QVERIFY(f.w->Record().Modified());
    // The next inner temperature starts the text's first data line, from the month's first day.
    f.RunTo(8100);
    QCOMPARE(MsFrom(dec1, f.Series(1)->XValue(0)), 8020 - 6030);
    QCOMPARE(f.w->Values().Count(), 2);
    QVERIFY(f.w->Values().LastLine().startsWith(QStringLiteral("1;00:00:01; ")));
  }

  // Only the inner temperature decides between resuming and starting afresh.
  void startWithOnlyTheOtherSeriesFilledRestartsTheTimeBase() {
    Window f;
    f.RunTo(500);
    f.w->GraphPage->RecordBtnClick();
    f.RunTo(6030);
    f.dialogs.ExpectWarning(Dialogs::Answer::Yes);
    f.w->ClearBtn->click();
    f.RunTo(6100);
    f.w->GraphPage->RecordBtnClick();
    QCOMPARE(f.Series(1)->Count(), 0);
    QCOMPARE(f.Series(2)->Count(), 1);
    f.time.Advance(60 * 1000);
    f.w->GraphPage->RecordBtnClick();
    const double dec1 = EncodeDateTime(2026, 12, 1);
    QCOMPARE(f.w->Record().TimeBase(), dec1);
    QCOMPARE(f.w->Record().StartTime(), f.time.Now());
    QCOMPARE(f.Bottom().Maximum(), dec1);
  }

  // The catch menu as FormCreate builds it; an open puts a catch back to "Нет" and rebuilds it.
  void catchMenuAtStartAndAfterAnOpen() {
    Window f;
    auto checkMenu = [&] {
      const QList<QAction*> items = f.w->CatchPopup->actions();
      const QStringList captions = {
          QString::fromUtf8(Strings::kCatchNone), QString::fromUtf8(Strings::kSeriesInner),
          QString::fromUtf8(Strings::kSeriesOuter), QString::fromUtf8(Strings::kSeriesPower)};
      QCOMPARE(items.size(), 4);
      for (int i = 0; i < 4; ++i) {
        QCOMPARE(items[i]->text(), captions[i]);
        QCOMPARE(items[i]->data().toInt(), i);
        QCOMPARE(items[i]->isChecked(), i == 0);
      }
      QCOMPARE(f.w->CatchPnl->text(), captions[0]);
      QCOMPARE(f.w->GraphPage->CatchIndex(), 0);
    };
    checkMenu();
    // The first letter of the temperature series is the Latin T.
    QCOMPARE(f.w->CatchPopup->actions()[1]->text().front(), QChar(u'T'));
    MenuItem(f.w->CatchPopup, 3)->trigger();
    QCOMPARE(f.w->GraphPage->CatchIndex(), 3);
    QCOMPARE(f.w->CatchPnl->text(), QString::fromUtf8(Strings::kSeriesPower));
    f.dialogs.ExpectOpenFile(f.WriteFile("a.csv", kCurrentFile));
    f.w->OpenAction->trigger();
    checkMenu();
  }

  void readOutByLeftClickClearedByRightClick() {
    Window f;
    f.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.w));
    f.RunTo(500);
    f.w->GraphPage->RecordBtnClick();
    f.RunTo(6100);
    f.w->Chart->Redraw();
    QWidget* plot = f.w->Chart->findChild<QWidget*>(QStringLiteral("ChartPlot"));
    QVERIFY(plot);
    // The power lies far below the temperatures on the ±2000 scale, so its line is alone there.
    const QPoint point =
        plot->mapFrom(f.w->Chart, f.w->Chart->PointPosition(f.Series(3), 1).toPoint());
    QTest::mouseClick(plot, Qt::LeftButton, {}, point);
    QCOMPARE(f.w->StatusPanelText(StatusPanel::Message),
             QStringLiteral("X = 1 0:00:03, Y = ") +
                 FloatToStrF(f.Series(3)->YValue(1), FloatFormat::General, 8, 1, f.w->DateFormat));
    QTest::mouseClick(plot, Qt::RightButton, {}, point);
    QCOMPARE(f.w->StatusPanelText(StatusPanel::Message), QString());
  }

  // While the Values page is shown the chart draws nothing; shown again it draws once, and what
  // it shows then is what a full redraw of the record shows.
  // With the chart page shown, a poll cycle's three values are drawn by one redraw, however far
  // apart its replies come, within 50 ms of the cycle's last value.
  void chartDrawsOncePerCycle_data() {
    QTest::addColumn<int>("replyDelayMs");
    QTest::newRow("replies 20 ms apart") << 20;
    QTest::newRow("replies 5 ms apart") << 5;
  }
  void chartDrawsOncePerCycle() {
    QFETCH(int, replyDelayMs);
    Window f;
    f.dev->SetReplyDelayMs(replyDelayMs);
    f.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.w));
    f.RunTo(500);
    f.w->GraphPage->RecordBtnClick();
    f.RunTo(2400);
    QCoreApplication::processEvents();
    long long redraws = f.w->Chart->RedrawCount();
    std::int64_t lastValueAt = -1;
    int cycles = 0;
    for (std::int64_t ms = 2400; ms < 2400 + 3 * 2000; ++ms) {
      f.RunTo(ms);
      if (f.Series(3)->Count() > cycles) {
        cycles = f.Series(3)->Count();
        lastValueAt = ms;
      }
      if (f.w->Chart->RedrawCount() != redraws) {
        QCOMPARE(f.w->Chart->RedrawCount(), redraws + 1);
        redraws = f.w->Chart->RedrawCount();
        // Drawn after the cycle's last value, not before it, and soon enough.
        QVERIFY2(lastValueAt >= 0 && ms - lastValueAt <= 50, qPrintable(QString::number(ms)));
        QCOMPARE(f.Series(1)->Count(), cycles);
        QCOMPARE(f.Series(2)->Count(), cycles);
        lastValueAt = -1;
      }
    }
    QCOMPARE(cycles, 4);
    QCOMPARE(lastValueAt, -1);
  }

  void chartDrawsOnlyWhenShown() {
    Window f;
    f.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.w));
    f.RunTo(500);
    f.w->GraphPage->RecordBtnClick();
    f.w->Tabs->setCurrentWidget(f.w->ValTab);
    QCoreApplication::processEvents();
    const long long before = f.w->Chart->RedrawCount();
    for (int cycle = 1; cycle <= 10; ++cycle) {
      f.RunTo(500 + cycle * 2000);
      QCoreApplication::processEvents();
    }
    QCOMPARE(f.Series(1)->Count(), 10);
    QCOMPARE(f.w->Chart->RedrawCount(), before);
    f.w->Tabs->setCurrentWidget(f.w->GraphTab);
    QCoreApplication::processEvents();
    f.RunTo(f.time.NowMs() + 1000);
    QCOMPARE(f.w->Chart->RedrawCount(), before + 1);
    QWidget* plot = f.w->Chart->findChild<QWidget*>(QStringLiteral("ChartPlot"));
    QVERIFY(plot);
    const QImage shown = plot->grab().toImage();
    f.w->Chart->Redraw();
    QCOMPARE(plot->grab().toImage(), shown);
  }

  void fileDialogs() {
    Window f;
    f.w->Record().SetModified(true);
    f.dialogs.ExpectSaveFile(std::nullopt);
    f.w->SaveAction->trigger();
    QVERIFY(f.w->Record().Modified());  // cancelled
    f.dialogs.ExpectConfirmation(Dialogs::Answer::Yes).ExpectOpenFile(std::nullopt);
    f.w->OpenAction->trigger();
    QVERIFY(f.w->Record().Modified());
    const auto& shown = f.dialogs.History();
    QCOMPARE(shown.size(), std::size_t(3));
    const QString filter = QString::fromUtf8(Strings::kFileFilter) + QStringLiteral(";;") +
                           QString::fromUtf8(Strings::kAllFilesFilter);
    const QString saveFilter = QString::fromUtf8(Strings::kFileFilter) + QStringLiteral(";;") +
                               QString::fromUtf8(Strings::kWorkbookFilter) + QStringLiteral(";;") +
                               QString::fromUtf8(Strings::kAllFilesFilter);
    QCOMPARE(shown[0].text, QString::fromUtf8(Strings::kSaveDlgTitle));
    QCOMPARE(shown[0].fileDialog.filter, saveFilter);
    QCOMPARE(shown[0].fileDialog.defaultExtension, QStringLiteral("csv"));
    QVERIFY(shown[0].fileDialog.overwritePrompt);
    QVERIFY(shown[0].fileDialog.initialPath.isEmpty());
    QCOMPARE(shown[1].text, QString::fromUtf8(Strings::kOpenLosesData));
    QCOMPARE(shown[1].defaultButton, Dialogs::Answer::No);  // Enter keeps the data
    QCOMPARE(shown[2].text, QString::fromUtf8(Strings::kOpenDlgTitle));
    QCOMPARE(shown[2].fileDialog.filter, filter);
    QCOMPARE(shown[2].fileDialog.defaultExtension, QStringLiteral("csv"));
    QVERIFY(!shown[2].fileDialog.overwritePrompt);
    QVERIFY(shown[2].fileDialog.initialPath.isEmpty());

    // Once a file is chosen, both dialogs start in its folder; a cancelled dialog changes it not.
    QDir(f.dir.path()).mkdir(QStringLiteral("records"));
    const QString folder = f.dir.filePath(QStringLiteral("records"));
    f.dialogs.Clear();
    f.dialogs.ExpectSaveFile(folder + QStringLiteral("/a.csv"))
        .ExpectOpenFile(std::nullopt)
        .ExpectSaveFile(std::nullopt);
    f.w->SaveAction->trigger();
    f.w->OpenAction->trigger();
    f.w->SaveAction->trigger();
    QCOMPARE(f.dialogs.Pending(), 0);
    QCOMPARE(f.dialogs.History()[0].fileDialog.initialPath, QString());
    QCOMPARE(f.dialogs.History()[1].fileDialog.initialPath, folder);
    QCOMPARE(f.dialogs.History()[2].fileDialog.initialPath, folder);
  }

  // Open in its order: the question, the dialog, the clear, the read with the progress bar shown,
  // the bottom axis on the last frame (or automatic), the catch, Modified.
  void openReplacesTheRecord_data() {
    QTest::addColumn<bool>("previousVersion");
    QTest::addColumn<bool>("wholeRecord");
    QTest::newRow("current format") << false << false;
    QTest::newRow("current format, whole record view") << false << true;
    QTest::newRow("previous version") << true << false;
  }
  void openReplacesTheRecord() {
    QFETCH(bool, previousVersion);
    QFETCH(bool, wholeRecord);
    Window f;
    f.RunTo(500);
    f.w->GraphPage->RecordBtnClick();
    f.RunTo(4100);
    f.w->GraphPage->RecordBtnClick();
    QVERIFY(f.w->Record().Modified());
    if (wholeRecord) QTest::mouseClick(f.w->cbXAuto, Qt::LeftButton);
    QVERIFY(f.w->ProgressBar->isHidden());
    const QStringList before = f.ValuesText();
    const QString path =
        f.WriteFile("a.csv", previousVersion ? QByteArray("10:15:30; 25.31; 24.90; 12.50\r\n"
                                                          "10:15:32; 25.32; 24.91; 12.40\r\n")
                                             : kCurrentFile);
    f.dialogs.ExpectConfirmation(Dialogs::Answer::Yes, [&] { QCOMPARE(f.ValuesText(), before); });
    f.dialogs.ExpectOpenFile(path, [&] {
      QCOMPARE(f.ValuesText(), before);
      QVERIFY(f.w->ProgressBar->isHidden());
    });
    if (previousVersion)
      f.dialogs.ExpectInformation([&] {
        QVERIFY(f.w->ProgressBar->isVisible());
        QCOMPARE(f.Series(1)->Count(), 0);  // cleared before the read
      });
    f.w->show();
    f.time.Advance(1000);
    f.w->OpenAction->trigger();
    QCOMPARE(f.dialogs.Pending(), 0);
    QVERIFY(f.w->ProgressBar->isHidden());
    QVERIFY(!f.w->Record().Modified());
    QVERIFY(!f.w->Record().Recording());

    const double now = f.time.Now();
    if (previousVersion) {
      QCOMPARE(f.dialogs.Texts().last(), QString::fromUtf8(Strings::kPreviousVersionFile));
      QCOMPARE(f.ValuesText(),
               (QStringList{">15/12/2026 10:00:05", "1; 10:15:30; 25.31; 24.90; 12.50",
                            "1; 10:15:32; 25.32; 24.91; 12.40"}));
      QCOMPARE(f.w->Record().StartTime(), now);
      QCOMPARE(f.w->Record().TimeBase(), EncodeDateTime(2026, 12, 1));
      QCOMPARE(MsFrom(EncodeDateTime(2026, 12, 1, 10, 15, 32), f.Series(3)->XValue(1)), 0);
    } else {
      QCOMPARE(f.ValuesText().join(u'\n').toUtf8() + "\n",
               QByteArray(kCurrentFile).replace('\r', ""));
      QCOMPARE(f.w->Record().StartTime(), EncodeDateTime(2024, 3, 15, 10, 0, 0));
      QCOMPARE(f.w->Record().TimeBase(), EncodeDateTime(2024, 3, 1));
      QCOMPARE(f.Series(1)->Count(), 3);
      QCOMPARE(f.Series(3)->YValue(2), 10.0);
      QCOMPARE(MsFrom(EncodeDateTime(2024, 3, 1, 0, 0, 4), f.Series(2)->XValue(2)), 0);
    }
    const double maxX = f.w->GraphPage->MaxX();
    QCOMPARE(f.Bottom().Automatic(), wholeRecord);
    if (!wholeRecord) {
      QCOMPARE(f.Bottom().Maximum(), maxX);
      QVERIFY(std::fabs(f.Bottom().Minimum() - (maxX - kFrame15)) < 1e-9);
    }
    QCOMPARE(f.w->ScrollBar->value(), 100);
    QCOMPARE(f.Bottom().DateTimeFormat(), QStringLiteral("h:nn:ss"));
  }

  // The time labels follow the loaded data: a file of more than a day shows its days.
  void openOfARecordLongerThanADay() {
    Window f;
    QCOMPARE(f.Bottom().DateTimeFormat(), QStringLiteral("h:nn:ss"));
    f.dialogs.ExpectOpenFile(f.WriteFile(
        "a.csv", ">15/03/2024 10:00:00\r\n1;00:00:00; 1; 2; 3\r\n3;00:00:00; 1; 2; 3\r\n"));
    f.w->OpenAction->trigger();
    QCOMPARE(f.Bottom().DateTimeFormat(), QStringLiteral(" d h:nn:ss"));
    QCOMPARE(f.Bottom().Maximum(), EncodeDateTime(2024, 3, 3));
  }

  // A record resumed after an open continues from the file's last point and its days: the data
  // lines it adds read back at their own X.
  void recordingResumedAfterAnOpenContinuesTheFile() {
    Window f;
    f.dialogs.ExpectOpenFile(f.WriteFile("a.csv", kCurrentFile));
    f.w->OpenAction->trigger();
    const double maxX = f.w->GraphPage->MaxX();
    f.RunTo(500);
    f.w->GraphPage->RecordBtnClick();
    QCOMPARE(f.w->Record().TimeBase(), maxX);
    f.RunTo(2100);
    QCOMPARE(MsFrom(maxX, f.Series(1)->XValue(3)), 1520);
    QVERIFY(f.w->Values().LastLine().startsWith(QStringLiteral("1;00:00:05; ")));
    f.w->GraphPage->RecordBtnClick();
    const QString path = f.dir.filePath("b.csv");
    f.dialogs.ExpectSaveFile(path);
    f.w->SaveAction->trigger();
    const QStringList saved = f.ValuesText();
    f.dialogs.ExpectOpenFile(path);
    f.w->OpenAction->trigger();
    QCOMPARE(f.ValuesText(), saved);
    QCOMPARE(f.Series(1)->Count(), 4);
    QCOMPARE(MsFrom(EncodeDateTime(2024, 3, 1, 0, 0, 5), f.Series(1)->XValue(3)), 0);
  }

  // Ctrl+O during a recording: the file is loaded and the recording goes on into it.
  void openDuringARecording() {
    Window f;
    f.RunTo(500);
    f.w->GraphPage->RecordBtnClick();
    f.RunTo(2100);
    f.w->show();
    f.w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.w));
    f.dialogs.ExpectConfirmation(Dialogs::Answer::Yes)
        .ExpectOpenFile(f.WriteFile("a.csv", kCurrentFile));
    QTest::keyClick(f.w, Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(f.dialogs.Pending(), 0);
    QVERIFY(f.w->Record().Recording());
    QVERIFY(!f.w->Record().Modified());
    QCOMPARE(f.w->Values().Count(), 5);
    f.RunTo(4100);
    QCOMPARE(f.w->Values().Count(), 6);
    QCOMPARE(f.Series(1)->Count(), 4);
    QVERIFY(f.w->Record().Modified());
    // The workbook stamps each line with the moment it was measured: the file's lines by their
    // stretches, the line recorded since by the moment of its poll cycle, though it follows
    // the file's last stretch, which began an hour and a half after the file's time base.
    if (Python().isEmpty()) QSKIP("no python3 with openpyxl (scripts/setup installs it)");
    const QString xlsx = f.dir.filePath(QStringLiteral("record.xlsx"));
    f.dialogs.ExpectSaveFile(xlsx, 1);
    f.w->SaveAction->trigger();
    QCOMPARE(MomentColumn(xlsx), QStringList({"2024-03-15 10:00:00", "2024-03-15 10:00:02",
                                              "2024-03-15 11:30:02", "2026-12-15 10:00:04"}));
  }

  // Ctrl+O in the middle of a poll cycle: its inner temperature went to the record before the
  // open, its outer temperature and power come after it and go to the series only. A loaded text
  // that would not read back in the current format gets a fresh start line for the recording
  // that goes on, so that the record saved afterwards reads back whole.
  void openInTheMiddleOfARecordedCycle_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QStringList>("loaded");  // the Values text right after the open
    const QString fresh = QStringLiteral(">15/12/2026 10:00:06");
    QTest::newRow("empty file") << QByteArray() << true << QStringList{fresh};
    QTest::newRow("missing file") << QByteArray() << false << QStringList{fresh};
    QTest::newRow("current file")
        << kCurrentFile << true
        << QString::fromLatin1(kCurrentFile).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QTest::newRow("previous version")
        << QByteArray("10:15:30; 25.31; 24.90; 12.50\r\n") << true
        << QStringList{fresh, QStringLiteral("1; 10:15:30; 25.31; 24.90; 12.50")};
  }
  void openInTheMiddleOfARecordedCycle() {
    QFETCH(QByteArray, file);
    QFETCH(bool, exists);
    QFETCH(QStringList, loaded);
    Window f;
    f.RunTo(500);
    f.w->GraphPage->RecordBtnClick();
    f.RunTo(6030);
    const QString path = exists ? f.WriteFile("a.csv", file) : f.dir.filePath("gone.csv");
    f.dialogs.ExpectConfirmation(Dialogs::Answer::Yes).ExpectOpenFile(path);
    if (!exists) f.dialogs.ExpectError();
    if (file.startsWith("10:")) f.dialogs.ExpectInformation();
    f.w->OpenAction->trigger();
    QCOMPARE(f.dialogs.Pending(), 0);
    QVERIFY(f.w->Record().Recording());
    QCOMPARE(f.ValuesText(), loaded);
    const int points = f.Series(1)->Count();
    QCOMPARE(f.Series(3)->Count(), points);
    f.RunTo(6100);
    QCOMPARE(f.ValuesText(), loaded);
    QCOMPARE(f.Series(2)->Count(), points + 1);
    QCOMPARE(f.Series(3)->Count(), points + 1);
    // The next cycle is recorded whole; a fresh stretch starts at its own time base, in the
    // window.
    f.RunTo(8100);
    QCOMPARE(f.w->Values().Count(), loaded.size() + 1);
    QCOMPARE(f.w->Values().LastLine().count(u';'), 4);
    if (points == 0) {
      const double x = f.Series(1)->XValue(0);
      QCOMPARE(MsFrom(EncodeDateTime(2026, 12, 1), x), 8020 - 6030);
      QVERIFY(f.Bottom().Minimum() <= x && x <= f.Bottom().Maximum());
    }

    f.w->GraphPage->RecordBtnClick();
    const QStringList recorded = f.ValuesText();
    const QString saved = f.dir.filePath("b.csv");
    f.dialogs.ExpectSaveFile(saved).ExpectOpenFile(saved);
    f.w->SaveAction->trigger();
    // Read back in the current format (no box announcing the previous version), every value
    // of the recorded cycle in its own series.
    f.w->OpenAction->trigger();
    QCOMPARE(f.dialogs.Pending(), 0);
    QCOMPARE(f.ValuesText(), recorded);
    for (int n = 1; n <= 3; ++n) QCOMPARE(f.Series(n)->Count(), points + 1);
  }

  // The file went away between the dialog and the read: an error box naming it; the record is
  // cleared and Modified keeps its value.
  void openOfAMissingFile() {
    Window f;
    f.RunTo(500);
    f.w->GraphPage->RecordBtnClick();
    f.RunTo(4100);
    f.w->GraphPage->RecordBtnClick();
    const QString path = f.dir.filePath("gone.csv");
    f.dialogs.ExpectConfirmation(Dialogs::Answer::Yes).ExpectOpenFile(path).ExpectError();
    f.w->OpenAction->trigger();
    QCOMPARE(f.dialogs.Pending(), 0);
    QVERIFY2(f.dialogs.Texts().last().contains(path), qPrintable(f.dialogs.Texts().last()));
    QCOMPARE(f.w->Values().Count(), 0);
    for (int n = 1; n <= 3; ++n) QCOMPARE(f.Series(n)->Count(), 0);
    QVERIFY(f.w->Record().Modified());
    QVERIFY(f.w->ProgressBar->isHidden());
  }

  // A save that fails part of the way (here by a file size limit, which holds for a privileged
  // user too) leaves the earlier file whole, says so and keeps Modified.
  void failedSaveKeepsTheOldFile() {
    Window f;
    f.RunTo(500);
    f.w->GraphPage->RecordBtnClick();
    f.RunTo(100500);
    QVERIFY(f.w->Values().Lines().ByteSize() > 1024);
    const QString path = f.WriteFile("old.csv", "earlier content\r\n");
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 512;
    f.dialogs.ExpectSaveFile(path, [&] { setrlimit(RLIMIT_FSIZE, &limited); });
    f.dialogs.ExpectError([&] { setrlimit(RLIMIT_FSIZE, &saved); });
    f.w->SaveAction->trigger();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    QCOMPARE(f.dialogs.Pending(), 0);
    QVERIFY(f.dialogs.Texts().last().contains(path));
    QCOMPARE(Window::ReadFile(path), QByteArray("earlier content\r\n"));
    QCOMPARE(QDir(f.dir.path()).entryList({"*.csv*"}, QDir::Files), QStringList{"old.csv"});
    QVERIFY(f.w->Record().Modified());
    // The same save without the limit replaces the file and clears Modified.
    f.dialogs.ExpectSaveFile(path);
    f.w->SaveAction->trigger();
    QVERIFY(!f.w->Record().Modified());
    QVERIFY(Window::ReadFile(path).startsWith(">15/12/2026 10:00:00\r\n1;00:00:01; "));
  }

  // The workbook entry of the save dialog exports: the record, Modified and the data file stay
  // as they are, and a failed export says so.
  void exportLeavesTheRecord() {
    Window f;
    f.RunTo(500);
    f.w->GraphPage->RecordBtnClick();
    f.RunTo(10500);
    const QStringList record = f.ValuesText();
    const QString csv = f.WriteFile("record.csv", "earlier content\r\n");
    const QString xlsx = f.dir.filePath(QStringLiteral("record.xlsx"));
    f.dialogs.ExpectSaveFile(xlsx, 1);
    f.w->SaveAction->trigger();
    QCOMPARE(f.dialogs.Pending(), 0);
    QVERIFY(f.w->Record().Modified());
    QCOMPARE(f.ValuesText(), record);
    QVERIFY(Window::ReadFile(xlsx).startsWith("PK"));  // a zip container
    QCOMPARE(Window::ReadFile(csv), QByteArray("earlier content\r\n"));
    f.dialogs.ExpectSaveFile(f.dir.filePath(QStringLiteral("none/record.xlsx")), 1).ExpectError();
    f.w->SaveAction->trigger();
    QCOMPARE(f.dialogs.Pending(), 0);
    QVERIFY(f.w->Record().Modified());
    // The first entry saves as before.
    f.dialogs.ExpectSaveFile(csv, 0);
    f.w->SaveAction->trigger();
    QVERIFY(!f.w->Record().Modified());
    QVERIFY(Window::ReadFile(csv).startsWith(">15/12/2026 10:00:00\r\n"));
  }

  // Отмена in the export's progress box ends the export: no workbook, an earlier one as it was,
  // no error, the box gone.
  void cancelledExportLeavesNoFile() {
    Window f;
    f.RunTo(500);
    f.w->GraphPage->RecordBtnClick();
    f.RunTo(10500);
    const QString xlsx = f.dir.filePath(QStringLiteral("record.xlsx"));
    auto exportCancelled = [&] {
      bool clicked = false;
      // Runs as soon as the export turns the event loop.
      QMetaObject::invokeMethod(
          f.w,
          [&] {
            auto* box = f.w->findChild<QProgressDialog*>(QStringLiteral("ExportProgress"));
            if (!box || !box->isVisible()) return;
            for (QPushButton* button : box->findChildren<QPushButton*>())
              if (button->text() == QString::fromUtf8(Strings::kCancel)) {
                button->click();
                clicked = true;
              }
          },
          Qt::QueuedConnection);
      f.dialogs.ExpectSaveFile(xlsx, 1);
      f.w->SaveAction->trigger();
      return clicked && f.dialogs.Pending() == 0 &&
             f.dialogs.History().back().kind == ScriptedDialogs::Kind::SaveFile &&
             !f.w->findChild<QProgressDialog*>(QStringLiteral("ExportProgress"));
    };
    QVERIFY(exportCancelled());
    QVERIFY(!QFile::exists(xlsx));
    f.WriteFile(QStringLiteral("record.xlsx"), "earlier");
    QVERIFY(exportCancelled());
    QCOMPARE(Window::ReadFile(xlsx), QByteArray("earlier"));
    QVERIFY(f.w->Record().Modified());
  }

  void printsOneLandscapePage() {
    QTemporaryDir out;
    const QString pdf = out.filePath(QStringLiteral("chart.pdf"));
    PdfPrintDialogs dialogs(pdf);
    Window f(&dialogs);
    f.RunTo(500);
    f.w->GraphPage->RecordBtnClick();
    f.RunTo(8100);
    const int points = f.Series(1)->Count();
    dialogs.ExpectPrint(true);
    QTest::mouseClick(f.w->PrintBtn, Qt::LeftButton);
    QCOMPARE(dialogs.Pending(), 0);
    const QByteArray bytes = Window::ReadFile(pdf);
    QCOMPARE(PdfPageCount(bytes), 1);
    const QSizeF page = PdfFirstMediaBox(bytes);
    QVERIFY2(page.width() > page.height(), "not landscape");
    QCOMPARE(f.Series(1)->Count(), points);
    // Asked again, the printer is back in its own orientation; a cancelled dialog prints nothing.
    QFile::remove(pdf);
    dialogs.ExpectPrint(false);
    f.w->PrintAction->trigger();
    QVERIFY(!QFile::exists(pdf));
    QCOMPARE(dialogs.orientations,
             (QList<QPageLayout::Orientation>{QPageLayout::Portrait, QPageLayout::Portrait}));
  }

  // Above the printed chart: the thermostat while recording, the file's name for an opened
  // record, then the record's first start and the moment of printing; the series' legend.
  void printedPageSaysWhatItShows() {
    Window f;
    f.RunTo(500);
    f.w->GraphPage->RecordBtnClick();
    f.RunTo(8100);
    PrintHeading heading = f.w->PrintHeadingNow();
    QCOMPARE(heading.line, QStringLiteral("Термостат KV-1 (Lab Thermostat) — запись начата "
                                          "15/12/2026 10:00:00 — напечатано 15/12/2026 10:00:08"));
    QCOMPARE(heading.legend.size(), std::size_t(3));
    QCOMPARE(heading.legend[0].title, QStringLiteral("Tвнутр, °C"));
    QCOMPARE(heading.legend[0].color, f.Series(1)->Color());
    QCOMPARE(heading.legend[2].title, QStringLiteral("Мощность, %"));
    // Stopped, the record still names its thermostat.
    f.w->GraphPage->RecordBtnClick();
    QVERIFY(f.w->PrintHeadingNow().line.startsWith(QStringLiteral("Термостат KV-1")));
    f.dialogs.ExpectConfirmation(Dialogs::Answer::Yes)
        .ExpectOpenFile(f.WriteFile("a.csv", kCurrentFile));
    f.w->OpenAction->trigger();
    f.RunTo(9000);
    QCOMPARE(f.w->PrintHeadingNow().line,
             QStringLiteral("Файл a.csv — запись начата 15/03/2024 10:00:00 — напечатано "
                            "15/12/2026 10:00:09"));
  }

  // The copy button and Ctrl+C on the chart page put the chart on the clipboard as SVG and PNG;
  // Ctrl+C on the Values page copies the selected lines instead.
  void copyPutsTheChartOnTheClipboard() {
    Window f;
    f.w->show();
    f.w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.w));
    QClipboard* clipboard = QGuiApplication::clipboard();
    auto hasChart = [&] {
      const QMimeData* mime = clipboard->mimeData();
      return mime && mime->data(QStringLiteral("image/svg+xml")).contains("<svg") &&
             mime->hasImage() &&
             qvariant_cast<QImage>(mime->imageData()).size() == f.w->Chart->size();
    };
    clipboard->setText(QStringLiteral("before"));
    QTest::mouseClick(f.w->CopyBtn, Qt::LeftButton);  // the empty chart
    QVERIFY(hasChart());

    f.RunTo(500);
    f.w->GraphPage->RecordBtnClick();
    f.RunTo(4100);
    clipboard->setText(QStringLiteral("before"));
    QTest::keyClick(f.w->Chart, Qt::Key_C, Qt::ControlModifier);
    QVERIFY(hasChart());

    f.w->Tabs->setCurrentWidget(f.w->ValTab);
    f.w->Memo->setFocus();
    f.w->Memo->selectAll();
    QTest::keyClick(f.w->Memo, Qt::Key_C, Qt::ControlModifier);
    QVERIFY(!clipboard->mimeData()->hasFormat(QStringLiteral("image/svg+xml")));
    QCOMPARE(clipboard->text(), f.ValuesText().join(u'\n'));
    // The tool button still copies the chart there.
    QTest::mouseClick(f.w->CopyBtn, Qt::LeftButton);
    QVERIFY(hasChart());
  }

  // A click on the chart leaves the keyboard focus where it was, except that it moves from the
  // track bar to the frame button.
  void chartClickKeepsTheFocus() {
    Window f;
    f.w->show();
    f.w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.w));
    QWidget* plot = f.w->Chart->findChild<QWidget*>(QStringLiteral("ChartPlot"));
    QVERIFY(plot);
    f.w->TrackBar->setFocus();
    QVERIFY(f.w->TrackBar->hasFocus());
    QTest::mouseClick(plot, Qt::LeftButton, {}, plot->rect().center());
    QVERIFY(f.w->FrameBtn->hasFocus());
    f.w->LeftPanel->edSet->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_2);
    QTest::mouseClick(plot, Qt::LeftButton, {}, plot->rect().center());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_5);
    QVERIFY(f.w->LeftPanel->edSet->hasFocus());
    QCOMPARE(f.w->LeftPanel->edSet->text(), QStringLiteral("25"));
  }

  // The read-out's time uses the regional time separator, its value the regional decimal
  // separator; the data lines keep ":".
  void readOutWithTheRegionalSeparators() {
    FormatSettings finnish = CommaRegion();
    finnish.TimeSeparator = u'.';
    AppFixture f;
    TMainFrm& w = f.Create(&finnish);
    w.GraphPage->RecordBtnClick();
    ChartPage& page = *w.GraphPage;
    w.Record().AddPoint(w.Record().TimeBase() + (5 * 60 + 3) * kSecond, 25.37, 1);
    page.SeriesClick(page.Series(1), 0, Qt::LeftButton);
    QCOMPARE(w.StatusPanelText(StatusPanel::Message), QStringLiteral("X = 1 0.05.03, Y = 25,37"));
    QCOMPARE(w.Values().LastLine(), QStringLiteral("1;00:05:03; 25,37"));
  }

  void consolePageTakesTheFocus() {
    Window f;
    f.w->show();
    f.w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.w));
    f.w->Tabs->setCurrentWidget(f.w->ConsoleTab);
    QVERIFY(f.w->edConsole->hasFocus());
    QVERIFY(f.w->CopyAction->shortcut().isEmpty());
    f.w->Tabs->setCurrentWidget(f.w->GraphTab);
    QCOMPARE(f.w->CopyAction->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_C));
  }
};

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
