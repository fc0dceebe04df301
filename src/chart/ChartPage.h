#pragma once

#include <QString>
#include <QWidget>
#include <array>

#include "app/Helper.h"

class Chart;
struct ChartPageHost;
class ChartSeries;
class Clock;
class Dialogs;
class QAction;
class QActionGroup;
class QCheckBox;
class QLabel;
class QMenu;
class QPushButton;
class QScrollBar;
class QSlider;
class TimerFactory;
class ValuesModel;

// The chart tab: the three measured series and their recording into the chart and the Values
// text, the time window and vertical scale, catching a series and reading points. The window
// owns the Values text's model and passes it in; the page adds its lines. `regional` stands for
// the user's regional settings, whose time separator the point read-out uses. The chart's frame
// timer comes from `timers`.
class ChartPage : public QWidget {
  Q_OBJECT
 public:
  // Chart settings read from the settings file at start-up.
  struct ViewSettings {
    int MaxY = 2000;
    int RAxis = 0;
    int Frame = 1;
  };

  static constexpr int kSeriesCount = 3;
  static constexpr int kScaleSteps = 12;
  static constexpr int kFrameCount = 5;
  static constexpr int kScrollMax = 100;

  ChartPage(ChartPageHost& host, Dialogs& dialogs, const Clock& clock, TimerFactory& timers,
            ValuesModel& values, const FormatSettings& dotFormat, const FormatSettings& dateFormat,
            const FormatSettings& regional, QWidget* parent = nullptr);
  ~ChartPage() override;

  // --- series and recording --------------------------------------------------------------------
  void CreateSeries();
  void AddValue(const QString& valueText, int seriesNumber);
  void AddPoint(double x, double value, int seriesNumber);
  void RecordBtnClick();
  void StartTimeBase();
  void ClearBtnClick();
  void ClearData();
  // The Values text was replaced by a file's lines. The rest of a poll cycle begun before goes
  // to the series only; a recording that goes on starts a fresh stretch unless the text begins
  // with a start line, since a text without one reads back as the previous version.
  void ValuesReplaced();
  double MaxX() const;
  double MinX() const;

  // --- view and scaling ------------------------------------------------------------------------
  void SetupChartView(const ViewSettings& settings);
  void TrackBarChange();
  void cbYAutoClick();
  void FollowData();
  void UpdateTimeFormat();
  void FrameBtnClick();
  void FramePopupItemClick(QAction* item);
  void cbXAutoClick();
  void ScrollBarChange();

  // --- inspection ------------------------------------------------------------------------------
  void ResetCatch();
  void BuildCatchMenu();
  void ShowCatch(const QString& text);
  void CatchBtnClick();
  void CatchPopupItemClick(QAction* item);
  void SeriesClick(ChartSeries* series, int valueIndex, Qt::MouseButton button);
  void ChartClick();

  // --- state -----------------------------------------------------------------------------------
  bool Recording() const { return recording_; }
  double StartTime() const { return startTime_; }
  double TimeBase() const { return timeBase_; }
  // Opening a file sets the time base from the file's start line (its month is the record's
  // origin).
  void SetTimeBase(double startTime, double timeBase);
  int CatchIndex() const { return catchIndex_; }
  int FrameIndex() const { return frameIndex_; }
  double FrameLength() const { return frameLength_; }
  double ViewStart() const { return viewStart_; }
  double ViewEnd() const { return viewEnd_; }
  int ScrollPos() const { return scrollPos_; }
  double MaxY() const { return maxY_; }
  int TrackBarPosition() const;
  // Where the record's X axis begins: the recorded day of an X counts from its month.
  double RecordOrigin() const { return recordOrigin_; }

  static double FrameLengthOf(int frameIndex);
  static const std::array<const char*, kScaleSteps>& ScaleLabels();
  static const std::array<double, kScaleSteps>& ScaleDivisors();

  Chart* GetChart() const { return chart_; }
  ChartSeries* Series(int seriesNumber) const;  // 1..3
  QSlider* TrackBar() const { return trackBar_; }
  QCheckBox* YAutoBox() const { return cbYAuto_; }
  QCheckBox* XAutoBox() const { return cbXAuto_; }
  QScrollBar* ScrollBar() const { return scrollBar_; }
  QPushButton* RecordBtn() const { return recordBtn_; }
  QPushButton* ClearBtn() const { return clearBtn_; }
  QPushButton* FrameBtn() const { return frameBtn_; }
  QPushButton* CatchBtn() const { return catchBtn_; }
  QLabel* YScaleLabel() const { return stYScale_; }
  QLabel* CatchPnl() const { return catchPnl_; }
  QMenu* FramePopup() const { return framePopup_; }
  QMenu* CatchPopup() const { return catchPopup_; }
  // 0 for the record picture, 1 for the stop picture.
  int RecordImageIndex() const { return recordImageIndex_; }

 private:
  void SetRecordOrigin(double timeBase);
  void AppendStartLine();
  QString RecordTime(const QString& format, double x, const FormatSettings& fs) const;

  ChartPageHost& host_;
  Dialogs& dialogs_;
  const Clock& clock_;
  ValuesModel& values_;
  FormatSettings dotFormat_;
  FormatSettings dateFormat_;
  FormatSettings regional_;

  Chart* chart_ = nullptr;
  QLabel* stYScale_ = nullptr;
  QCheckBox* cbYAuto_ = nullptr;
  QSlider* trackBar_ = nullptr;
  QPushButton* recordBtn_ = nullptr;
  QPushButton* clearBtn_ = nullptr;
  QPushButton* frameBtn_ = nullptr;
  QPushButton* catchBtn_ = nullptr;
  QLabel* catchPnl_ = nullptr;
  QCheckBox* cbXAuto_ = nullptr;
  QScrollBar* scrollBar_ = nullptr;
  QMenu* framePopup_ = nullptr;
  QActionGroup* frameGroup_ = nullptr;
  QMenu* catchPopup_ = nullptr;
  QActionGroup* catchGroup_ = nullptr;

  bool recording_ = false;
  // The last line of the Values text is the data line of the current poll cycle, so the outer
  // temperature and the power belong behind it.
  bool cycleLineOpen_ = false;
  double startTime_ = 0;
  double timeBase_ = 0;
  double recordOrigin_ = 0;
  int catchIndex_ = 0;
  int frameIndex_ = 0;
  double frameLength_ = 0;
  double viewEnd_ = 0;
  double viewStart_ = 0;
  int scrollPos_ = 0;
  double maxY_ = 2000;
  int recordImageIndex_ = 0;
};
