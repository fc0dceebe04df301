#pragma once

#include <QString>
#include <QWidget>
#include <array>

#include "core/Helper.h"
#include "record/RecordObserver.h"
#include "record/RecordingCore.h"

class Chart;
struct ChartPageHost;
class ChartSeries;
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

// The chart tab, the view of the recording core: the three measured series as the core records
// them, the time window and vertical scale, catching a series and reading points. Its buttons
// start and stop recording and clear the record. `regional` stands for the user's regional
// settings, whose time separator the point read-out uses. The chart's frame timer comes from
// `timers`.
class ChartPage : public QWidget, public RecordObserver {
  Q_OBJECT
 public:
  // Chart settings read from the settings file at start-up.
  struct ViewSettings {
    int MaxY = 2000;
    int RAxis = 0;
    int Frame = 1;
  };

  static constexpr int kSeriesCount = RecordingCore::kSeriesCount;
  static constexpr int kScaleSteps = 12;
  // The automatic vertical scale reaches this fraction of the data's span beyond it.
  static constexpr double kAutomaticMargin = 0.03;
  static constexpr int kFrameCount = 5;
  static constexpr int kScrollMax = 100;

  ChartPage(ChartPageHost& host, Dialogs& dialogs, TimerFactory& timers, RecordingCore& record,
            const FormatSettings& dateFormat, const FormatSettings& regional,
            QWidget* parent = nullptr);
  ~ChartPage() override;

  RecordingCore& Record() const { return record_; }

  // --- series and recording --------------------------------------------------------------------
  void CreateSeries();
  void RecordBtnClick();
  void ClearBtnClick();
  // Largest and smallest X of the series on the bottom axis.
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
  // The pointer over the chart at bottom-axis value x (at pos of the chart): the record time and
  // the three series' values there, by the nearest point of each, are shown beside it; hidden
  // when the pointer leaves the plot or no series has a point.
  void ChartPointerMoved(double x, QPoint pos);
  void HideHoverReadOut();
  QLabel* HoverReadOut() const { return hoverReadOut_; }

  // --- state -----------------------------------------------------------------------------------
  int CatchIndex() const { return catchIndex_; }
  int FrameIndex() const { return frameIndex_; }
  double FrameLength() const { return frameLength_; }
  double ViewStart() const { return viewStart_; }
  double ViewEnd() const { return viewEnd_; }
  int ScrollPos() const { return scrollPos_; }
  double MaxY() const { return maxY_; }
  int TrackBarPosition() const;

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
  // --- what the recording core tells ----------------------------------------------------------
  void PointRecorded(int seriesNumber, double x, double y) override;
  void PointRead(int seriesNumber, double x, double y) override;
  // On a reading thread: only the series' own points are touched; the chart hears of them when
  // the batch ends.
  void PointsRead(int seriesNumber, std::span<const DataPoint> points) override;
  void DataCleared() override;
  void TimeBaseRestarted() override;
  void RecordingChanged(bool recording) override;

  // The window remembered for a frame change and for leaving the whole-record view moves with a
  // fresh time base: left near X = 0 it would lie decades before the first point.
  void FollowTimeBase();
  QString RecordTime(const QString& format, double x, const FormatSettings& fs) const;

  ChartPageHost& host_;
  Dialogs& dialogs_;
  RecordingCore& record_;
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
  QLabel* hoverReadOut_ = nullptr;
  QCheckBox* cbXAuto_ = nullptr;
  QScrollBar* scrollBar_ = nullptr;
  QMenu* framePopup_ = nullptr;
  QActionGroup* frameGroup_ = nullptr;
  QMenu* catchPopup_ = nullptr;
  QActionGroup* catchGroup_ = nullptr;

  int catchIndex_ = 0;
  int frameIndex_ = 0;
  double frameLength_ = 0;
  double viewEnd_ = 0;
  double viewStart_ = 0;
  int scrollPos_ = 0;
  double maxY_ = 2000;
  int recordImageIndex_ = 0;
};
