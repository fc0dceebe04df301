/*
 * Builds the chart tab and keeps its axes, controls and read-outs in step with the recording core.
 * Buttons only ask the core to change; the core answers through the observer methods, and those
 * alter the series, the button's face and the time window. Controls and menus lead to methods that
 * set the chart's axes, sharing the caught series, the frame length, the remembered window and the
 * last scroll position. CreateSeries has to run before points arrive or a series is looked up, and
 * SetupChartView gives the scale and window their first values.
 */
#include "chart/ChartPage.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "chart/Chart.h"
#include "chart/ChartPageHost.h"
#include "chart/ChartSeries.h"
#include "chart/RecordImage.h"
#include "core/Dialogs.h"
#include "core/Strings.h"
#include "record/RecordTime.h"
#include "record/ValuesModel.h"

namespace {

// X values and frame lengths are counted in days, so a second is 1/86400 and a frame of 15 minutes
// is about 0.0104.
constexpr double kSecond = 1.0 / 86400.0;
constexpr double kMinute = 60.0 * kSecond;

const QString kReadOutTimeFormat = QStringLiteral("d h:nn:ss");
const QString kShortLabelFormat = QStringLiteral("h:nn:ss");
const QString kLongLabelFormat = QStringLiteral(" d h:nn:ss");

// The unit starts with a two-character separator. The series title uses it whole, while the hover
// read-out cuts those two characters off, so a new entry has to keep that form.
struct SeriesLook {
  const char* name;
  const char* unit;
  QColor color;
};
const std::array<SeriesLook, ChartPage::kSeriesCount> kSeriesLooks = {{
    {Strings::kSeriesInner, ", °C", QColor(0, 0, 255)},
    {Strings::kSeriesOuter, ", °C", QColor(255, 0, 255)},
    {Strings::kSeriesPower, ", %", QColor(128, 128, 128)},
}};

const std::array<const char*, ChartPage::kFrameCount> kFrameCaptions = {
    Strings::kFrame5Min, Strings::kFrame15Min, Strings::kFrame30Min, Strings::kFrame1Hour,
    Strings::kFrame2Hours};
// Runs parallel to kFrameCaptions: the same index picks caption and length, and it is also the
// number stored in the menu item and in the settings.
const std::array<double, ChartPage::kFrameCount> kFrameLengths = {
    5 * kMinute, 15 * kMinute, 30 * kMinute, 60 * kMinute, 120 * kMinute};

constexpr int kColumnMargin = 4;
constexpr int kCatchPanelMargin = 3;
constexpr int kTrackBarStepPixels = 8;

QPushButton* MakeButton(const QString& name, const QString& caption, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  return button;
}

}  // namespace

const std::array<const char*, ChartPage::kScaleSteps>& ChartPage::ScaleLabels() {
  static const std::array<const char*, kScaleSteps> labels = {
      "1000", "200", "50", "10", "2", "0.5", "0.1", "0.02", "0.005", "0.001", "0.0001", "0.00001"};
  return labels;
}

// Runs parallel to ScaleLabels. The axis reaches from minus to plus MaxY divided by the entry;
// with the default MaxY of 2000 the label is half that limit, for example 2000 / 20 = 100 beside
// the label "50".
const std::array<double, ChartPage::kScaleSteps>& ChartPage::ScaleDivisors() {
  static const std::array<double, kScaleSteps> divisors = {
      1, 5, 20, 100, 500, 2000, 10000, 50000, 200000, 1000000, 10000000, 100000000};
  return divisors;
}

double ChartPage::FrameLengthOf(int frameIndex) {
  // An index outside the table means entry 1, the 15 minute frame, which SetupChartView also falls
  // back to.
  if (frameIndex < 0 || frameIndex >= kFrameCount) frameIndex = 1;
  return kFrameLengths[static_cast<size_t>(frameIndex)];
}

ChartPage::ChartPage(ChartPageHost& host, Dialogs& dialogs, TimerFactory& timers,
                     RecordingCore& record, const FormatSettings& dateFormat,
                     const FormatSettings& regional, QWidget* parent)
    : QWidget(parent),
      host_(host),
      dialogs_(dialogs),
      record_(record),
      dateFormat_(dateFormat),
      regional_(regional) {
  setObjectName(QStringLiteral("GraphPage"));

  chart_ = new Chart(timers, this);
  chart_->SetFormatSettings(dateFormat_);
  // The values under the pointer, in a box of the tool tips' colours that the mouse goes through.
  hoverReadOut_ = new QLabel(chart_);
  hoverReadOut_->setObjectName(QStringLiteral("HoverReadOut"));
  hoverReadOut_->setTextFormat(Qt::PlainText);
  hoverReadOut_->setAttribute(Qt::WA_TransparentForMouseEvents);
  hoverReadOut_->setFrameShape(QFrame::Box);
  hoverReadOut_->setMargin(3);
  hoverReadOut_->setAutoFillBackground(true);
  hoverReadOut_->setForegroundRole(QPalette::ToolTipText);
  hoverReadOut_->setBackgroundRole(QPalette::ToolTipBase);
  hoverReadOut_->hide();
  // The automatic scale leaves room above and below the traces: 100 % power is not the frame.
  chart_->RightAxis().SetAutomaticMargin(kAutomaticMargin);
  // Time labels count recorded days from the record's origin, like the data lines.
  chart_->BottomAxis().SetDateTimeWriter([this](const QString& format, double x) {
    // The origin is asked for at each label, so labels follow when the core gets a new one.
    return FormatRecordTime(format, x, record_.RecordOrigin(), dateFormat_);
  });

  // The bar under the chart.
  cbXAuto_ = new QCheckBox(QString(Strings::kXAuto), this);
  cbXAuto_->setObjectName(QStringLiteral("cbXAuto"));
  cbXAuto_->setToolTip(QString(Strings::kXAutoHint));
  scrollBar_ = new QScrollBar(Qt::Horizontal, this);
  scrollBar_->setObjectName(QStringLiteral("ScrollBar"));
  scrollBar_->setRange(0, kScrollMax);
  scrollBar_->setPageStep(0);
  scrollBar_->setValue(kScrollMax);
  auto* bottomBar = new QHBoxLayout;
  bottomBar->addWidget(cbXAuto_);
  bottomBar->addWidget(scrollBar_, 1);

  auto* left = new QVBoxLayout;
  left->setContentsMargins(0, 0, 0, kColumnMargin);
  left->addWidget(chart_, 1);
  left->addLayout(bottomBar);

  // The panel right of the chart.
  stYScale_ = new QLabel(this);
  stYScale_->setObjectName(QStringLiteral("stYScale"));
  stYScale_->setAlignment(Qt::AlignCenter);
  cbYAuto_ = new QCheckBox(QString(Strings::kYAuto), this);
  cbYAuto_->setObjectName(QStringLiteral("cbYAuto"));
  cbYAuto_->setToolTip(QString(Strings::kYAutoHint));
  trackBar_ = new QSlider(Qt::Vertical, this);
  trackBar_->setObjectName(QStringLiteral("TrackBar"));
  trackBar_->setToolTip(QString(Strings::kTrackBarHint));
  trackBar_->setRange(0, kScaleSteps - 1);
  // Position 0 (the coarsest scale) is at the top.
  trackBar_->setInvertedAppearance(true);
  trackBar_->setInvertedControls(true);
  trackBar_->setTickPosition(QSlider::TicksBothSides);
  trackBar_->setPageStep(1);
  recordBtn_ = MakeButton(QStringLiteral("RecordBtn"), QString(Strings::kRecord), this);
  recordBtn_->setIcon(RecordImage::Icon(RecordImage::kRecord));
  clearBtn_ = MakeButton(QStringLiteral("ClearBtn"), QString(Strings::kClear), this);
  clearBtn_->setIcon(RecordImage::Icon(RecordImage::kClear));
  frameBtn_ = MakeButton(QStringLiteral("FrameBtn"), QString(Strings::kFrame), this);
  frameBtn_->setIcon(RecordImage::Icon(RecordImage::kFrame));
  catchBtn_ = MakeButton(QStringLiteral("CatchBtn"), QString(Strings::kCatch), this);
  catchBtn_->setIcon(RecordImage::Icon(RecordImage::kCatch));
  catchPnl_ = new QLabel(QString(Strings::kCatchNone), this);
  catchPnl_->setObjectName(QStringLiteral("CatchPnl"));
  catchPnl_->setAlignment(Qt::AlignCenter);
  catchPnl_->setTextFormat(Qt::PlainText);
  // A box drawn on all four sides, with room around its text.
  catchPnl_->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  catchPnl_->setMargin(kCatchPanelMargin);
  // As wide as the longest name it can show, so that the column does not move when it changes.
  int widest = catchPnl_->fontMetrics().horizontalAdvance(QString(Strings::kCatchNone));
  for (const char* name : {Strings::kSeriesUnnamed, Strings::kSeriesInner, Strings::kSeriesOuter,
                           Strings::kSeriesPower})
    widest = std::max(widest, catchPnl_->fontMetrics().horizontalAdvance(QString(name)));
  catchPnl_->setMinimumWidth(widest + 2 * (catchPnl_->frameWidth() + kCatchPanelMargin));
  // Each scale step gets room enough to be told apart.
  trackBar_->setMinimumHeight(kScaleSteps * kTrackBarStepPixels);

  // The column right of the chart keeps clear of the page's edges.
  auto* right = new QVBoxLayout;
  right->setContentsMargins(kColumnMargin, kColumnMargin, kColumnMargin, kColumnMargin);
  right->addWidget(stYScale_);
  right->addWidget(cbYAuto_);
  right->addWidget(trackBar_, 1, Qt::AlignHCenter);
  right->addWidget(recordBtn_);
  right->addWidget(clearBtn_);
  right->addWidget(frameBtn_);
  right->addWidget(catchBtn_);
  right->addWidget(catchPnl_);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(left, 1);
  layout->addLayout(right);

  framePopup_ = new QMenu(this);
  framePopup_->setObjectName(QStringLiteral("FramePopup"));
  frameGroup_ = new QActionGroup(framePopup_);
  frameGroup_->setExclusive(true);
  for (int i = 0; i < kFrameCount; ++i) {
    QAction* item = framePopup_->addAction(QString(kFrameCaptions[static_cast<size_t>(i)]));
    item->setCheckable(true);
    // The index travels with the item; FramePopupItemClick reads it back to find the frame's
    // length.
    item->setData(i);
    frameGroup_->addAction(item);
  }
  catchPopup_ = new QMenu(this);
  catchPopup_->setObjectName(QStringLiteral("CatchPopup"));
  catchGroup_ = new QActionGroup(catchPopup_);
  catchGroup_->setExclusive(true);

  connect(recordBtn_, &QPushButton::clicked, this, [this] { RecordBtnClick(); });
  connect(clearBtn_, &QPushButton::clicked, this, [this] { ClearBtnClick(); });
  connect(frameBtn_, &QPushButton::clicked, this, [this] { FrameBtnClick(); });
  connect(catchBtn_, &QPushButton::clicked, this, [this] { CatchBtnClick(); });
  // clicked comes from the user's action and not from setChecked, so code that ticks a box has to
  // call the matching method itself. The valueChanged signals of the slider and scroll bar below
  // fire for changes made by code as well.
  connect(cbYAuto_, &QCheckBox::clicked, this, [this] { cbYAutoClick(); });
  connect(cbXAuto_, &QCheckBox::clicked, this, [this] { cbXAutoClick(); });
  connect(trackBar_, &QSlider::valueChanged, this, [this] { TrackBarChange(); });
  connect(scrollBar_, &QScrollBar::valueChanged, this, [this] { ScrollBarChange(); });
  connect(framePopup_, &QMenu::triggered, this, [this](QAction* a) { FramePopupItemClick(a); });
  connect(catchPopup_, &QMenu::triggered, this, [this](QAction* a) { CatchPopupItemClick(a); });
  connect(
      chart_, &Chart::SeriesClicked, this,
      [this](ChartSeries* s, int index, Qt::MouseButton button) { SeriesClick(s, index, button); });
  connect(chart_, &Chart::Clicked, this, [this] { ChartClick(); });
  connect(chart_, &Chart::PointerMoved, this,
          [this](double x, QPoint pos) { ChartPointerMoved(x, pos); });
  connect(chart_, &Chart::PointerLeft, this, [this] { HideHoverReadOut(); });
  // Registered last, when the widgets that the notifications touch exist.
  record_.AddObserver(*this);
}

ChartPage::~ChartPage() {
  // The core holds a reference to this page, so it must outlive the page and be told before the
  // page goes.
  record_.RemoveObserver(*this);
}

// Series are numbered from 1 here and from 0 in the chart; catchIndex_ uses the numbering from 1
// because its 0 means that none is caught.
ChartSeries* ChartPage::Series(int seriesNumber) const {
  return chart_->Series(seriesNumber - 1);
}

int ChartPage::TrackBarPosition() const {
  return trackBar_->value();
}

QString ChartPage::RecordTime(const QString& format, double x, const FormatSettings& fs) const {
  return FormatRecordTime(format, x, record_.RecordOrigin(), fs);
}

// --- series and recording --------------------------------------------------------------------

void ChartPage::CreateSeries() {
  chart_->SetLegendVisible(false);
  // The order of the table decides the series numbers: the first entry becomes Series(1). The
  // hover read-out looks its names and units up by the same order.
  for (const SeriesLook& look : kSeriesLooks) {
    ChartSeries* series = chart_->AddSeries();
    series->SetName(QString(look.name));
    series->SetTitle(QString(look.name) + QString(look.unit));
    series->SetColor(look.color);
    series->SetPenWidth(2);
    series->SetCursor(Qt::PointingHandCursor);
    series->SetActive(true);
  }
}

void ChartPage::RecordBtnClick() {
  // The button's caption and picture are left alone here; they change in RecordingChanged, when
  // the core reports its new state.
  record_.SetRecording(!record_.Recording());
}

void ChartPage::ClearBtnClick() {
  // Enter must not throw the record away: No is the default.
  if (dialogs_.Warning(QString(Strings::kClearQuestion), Dialogs::Answer::No) !=
      Dialogs::Answer::Yes)
    return;
  record_.ClearRecord();
}

// --- what the recording core tells
// ----------------------------------------------------------------

void ChartPage::PointRecorded(int seriesNumber, double x, double y) {
  // A poll cycle's values come as series 1, 2, 3, each reply some time after the one before:
  // the chart draws them together once the cycle's last one is in.
  if (seriesNumber < kSeriesCount)
    chart_->HoldRedraw();
  else
    chart_->ReleaseRedraw();
  // The point has to be in the series before the next two calls, since FollowData looks at the
  // last value and UpdateTimeFormat at the extent of the record.
  Series(seriesNumber)->AddXY(x, y);
  FollowData();
  UpdateTimeFormat();
}

// Unlike PointRecorded this neither scrolls nor rescales, so reading back a record does not drag
// the view along point by point.
void ChartPage::PointRead(int seriesNumber, double x, double y) {
  Series(seriesNumber)->AddXY(x, y);
}

void ChartPage::PointsRead(int seriesNumber, std::span<const DataPoint> points) {
  Series(seriesNumber)->AppendXYs(points);
}

void ChartPage::RecordingChanged(bool recording) {
  recordBtn_->setText(QString(recording ? Strings::kStop : Strings::kRecord));
  recordImageIndex_ = recording ? RecordImage::kStop : RecordImage::kRecord;
  recordBtn_->setIcon(RecordImage::Icon(recordImageIndex_));
}

void ChartPage::TimeBaseRestarted() {
  FollowTimeBase();
}

// The window is remembered even while the whole record is shown; only the axis is left alone then,
// and cbXAutoClick uses the remembered end later.
void ChartPage::FollowTimeBase() {
  viewEnd_ = record_.TimeBase();
  viewStart_ = viewEnd_ - frameLength_;
  if (!cbXAuto_->isChecked()) chart_->BottomAxis().SetMinMax(viewStart_, viewEnd_);
}

void ChartPage::DataCleared() {
  HideHoverReadOut();
  for (int n = 1; n <= kSeriesCount; ++n) Series(n)->Clear();
  viewEnd_ = frameLength_ / 60.0;
  viewStart_ = viewEnd_ - frameLength_;
  if (!cbXAuto_->isChecked()) chart_->BottomAxis().SetMinMax(viewStart_, viewEnd_);
  // Set before the bar moves: setValue runs ScrollBarChange, which then finds no difference
  // between old and new position and scrolls by nothing.
  scrollPos_ = kScrollMax;
  scrollBar_->setValue(kScrollMax);
  // Called for its effect on the scale, which it sets again from the box and the slider. On the
  // way it can reach FollowData and scroll the time axis, so the window is set after it.
  cbYAutoClick();
  // The core's time base has begun the month afresh.
  FollowTimeBase();
  UpdateTimeFormat();
}

double ChartPage::MaxX() const {
  return chart_->MaxXValue();
}
double ChartPage::MinX() const {
  return chart_->MinXValue();
}

// --- view and scaling ------------------------------------------------------------------------

void ChartPage::SetupChartView(const ViewSettings& settings) {
  maxY_ = settings.MaxY;
  {
    // Silenced because TrackBarChange is called directly below. It has to run even when the stored
    // position equals the present one, and Qt sends no signal in that case.
    const QSignalBlocker block(trackBar_);
    trackBar_->setRange(0, kScaleSteps - 1);
    trackBar_->setValue(std::clamp(settings.RAxis, 0, kScaleSteps - 1));
  }
  chart_->RightAxis().SetMinMax(-maxY_, maxY_);
  chart_->RightAxis().SetIncrement(0.0001);
  chart_->RightAxis().SetVisible(true);
  // On the first set-up frameLength_ is still 0 here, so the scrolling at the end of FollowData
  // moves the time axis by nothing.
  TrackBarChange();

  frameIndex_ = settings.Frame >= 0 && settings.Frame < kFrameCount ? settings.Frame : 1;
  frameGroup_->actions().at(frameIndex_)->setChecked(true);
  frameLength_ = FrameLengthOf(frameIndex_);

  // The window ends a sixtieth of the frame after X = 0: a frame of 15 minutes runs from 14 min 45
  // s before it to 15 s after it.
  viewEnd_ = frameLength_ / 60.0;
  viewStart_ = viewEnd_ - frameLength_;
  chart_->BottomAxis().SetMinMax(viewStart_, viewEnd_);
  chart_->BottomAxis().SetIncrement(kSecond);
  UpdateTimeFormat();
  scrollPos_ = scrollBar_->value();
}

// Position 3 with MaxY 2000 gives 2000 / 100 = 20, an axis from -20 to 20. FollowData comes after
// it because the new range may leave out the caught series' last value: at 50 the axis moves on to
// 30..70.
void ChartPage::TrackBarChange() {
  const int p = std::clamp(trackBar_->value(), 0, kScaleSteps - 1);
  stYScale_->setText(QString(ScaleLabels()[static_cast<size_t>(p)]));
  const double limit = maxY_ / ScaleDivisors()[static_cast<size_t>(p)];
  chart_->RightAxis().SetMinMax(-limit, limit);
  FollowData();
}

// Ticked with nothing caught, the axis scales itself. Ticked with a series caught, it is fitted to
// that series' extremes at this moment, given more than two points. Unticked, the slider's scale
// comes back.
void ChartPage::cbYAutoClick() {
  if (cbYAuto_->isChecked()) {
    trackBar_->setEnabled(false);
    if (catchIndex_ <= 0) {
      chart_->RightAxis().SetAutomatic(true);
    } else {
      const ChartSeries* caught = Series(catchIndex_);
      // Gaps have no place on the scale: a series of nothing but gaps leaves it alone.
      if (caught->Count() > 2 && caught->HasFiniteY())
        chart_->RightAxis().SetMinMax(caught->MinYValue(), caught->MaxYValue());
    }
    return;
  }
  trackBar_->setEnabled(true);
  chart_->RightAxis().SetAutomatic(false);
  TrackBarChange();
}

// Keeps the newest data in view. The vertical axis moves only when the caught series' last value
// lies outside it, and keeps its span: on 0..20 a value of 25 gives 15..35. The time axis is asked
// to scroll by a tenth of the frame, 90 s for 15 minutes, unless it is automatic.
void ChartPage::FollowData() {
  if (catchIndex_ > 0) {
    const ChartSeries* caught = Series(catchIndex_);
    if (caught->Count() > 0) {
      const double y = caught->YValue(caught->Count() - 1);
      ChartAxis& axis = chart_->RightAxis();
      const double span = axis.Maximum() - axis.Minimum();
      // A gap (NaN or an infinite reading) is no position to centre on: centred on INF the
      // axis would end at the coordinate limit, with a span no later value could recover from.
      if (std::isfinite(y) && (y > axis.Maximum() || y < axis.Minimum()))
        axis.SetMinMax(y - span * 0.5, y + span * 0.5);
    }
  }
  if (!chart_->BottomAxis().Automatic()) chart_->BottomAxis().Scroll(frameLength_ * 0.1, true);
}

void ChartPage::UpdateTimeFormat() {
  // The span is in days, so the day number joins the labels once the record covers more than one
  // day.
  const double span = std::fabs(MaxX() - MinX());
  chart_->BottomAxis().SetDateTimeFormat(span > 1.0 ? kLongLabelFormat : kShortLabelFormat);
}

void ChartPage::FrameBtnClick() {
  framePopup_->popup(QCursor::pos());
}

void ChartPage::FramePopupItemClick(QAction* item) {
  if (!item || !frameGroup_->actions().contains(item)) return;
  // A click in the menu has ticked the item already; this covers a direct call with an item.
  item->setChecked(true);
  frameIndex_ = item->data().toInt();
  frameLength_ = FrameLengthOf(frameIndex_);
  // While the whole record is shown the new length is only remembered; cbXAutoClick applies it
  // when the box is cleared.
  if (chart_->BottomAxis().Automatic()) return;
  // Data at or past the window's end push the end to a sixtieth of the frame beyond the newest
  // point. With an hour's frame and the newest point at 10:00 the window is 9:01 to 10:01.
  if (MaxX() >= viewEnd_) viewEnd_ = MaxX() + frameLength_ / 60.0;
  chart_->BottomAxis().SetMinMax(viewEnd_ - frameLength_, viewEnd_);
}

void ChartPage::cbXAutoClick() {
  ChartAxis& bottom = chart_->BottomAxis();
  if (cbXAuto_->isChecked()) {
    // Comes first, while the axis still has fixed limits: moving the bar scrolls the window to its
    // newest position through ScrollBarChange, and that window is what gets remembered below.
    scrollBar_->setValue(scrollBar_->maximum());
    scrollBar_->setEnabled(false);
    viewStart_ = bottom.Minimum();
    viewEnd_ = bottom.Maximum();
    bottom.SetAutomatic(true);
  } else {
    scrollBar_->setEnabled(true);
    bottom.SetAutomatic(false);
    if (MaxX() >= viewEnd_) viewEnd_ = MaxX() + frameLength_ / 60.0;
    bottom.SetMinMax(viewEnd_ - frameLength_, viewEnd_);
  }
  UpdateTimeFormat();
}

// Scrolls by the bar's movement, not to an absolute place. With a record of 10 hours, a move from
// 100 to 90 gives 10 * (-10 h) / 100, one hour back. This holds only while scrollPos_ is the bar's
// last position, so it is updated even when nothing scrolls.
void ChartPage::ScrollBarChange() {
  const int position = scrollBar_->value();
  const int travel = scrollBar_->maximum() - scrollBar_->minimum();
  if (travel > 0) {
    // The bar's full travel spans the record from its first point to its newest.
    const double offset = (scrollPos_ - position) * (MinX() - MaxX()) / travel;
    chart_->BottomAxis().Scroll(offset, false);
  }
  scrollPos_ = position;
}

// --- inspection ------------------------------------------------------------------------------

void ChartPage::ResetCatch() {
  // The menu keeps its tick until BuildCatchMenu runs, which sets it from catchIndex_.
  catchIndex_ = 0;
  ShowCatch(QString(Strings::kCatchNone));
}

void ChartPage::BuildCatchMenu() {
  // actions() returns a list of its own, so items can be taken out of the group and deleted during
  // the loop.
  for (QAction* item : catchGroup_->actions()) {
    catchGroup_->removeAction(item);
    catchPopup_->removeAction(item);
    delete item;
  }
  QAction* none = catchPopup_->addAction(QString(Strings::kCatchNone));
  none->setCheckable(true);
  none->setData(0);
  catchGroup_->addAction(none);
  // Ticked as the starting choice. The group is exclusive, so ticking the caught series further
  // down clears it again.
  none->setChecked(true);
  for (int i = 1; i <= chart_->SeriesCount(); ++i) {
    const QString name = chart_->Series(i - 1)->Name();
    QAction* item =
        catchPopup_->addAction(name.isEmpty() ? QString(Strings::kSeriesUnnamed) : name);
    item->setCheckable(true);
    item->setData(i);
    catchGroup_->addAction(item);
    if (i == catchIndex_) {
      item->setChecked(true);
      ShowCatch(item->text());
    }
  }
}

void ChartPage::ShowCatch(const QString& text) {
  catchPnl_->setText(text);
}

void ChartPage::CatchBtnClick() {
  catchPopup_->popup(QCursor::pos());
}

void ChartPage::CatchPopupItemClick(QAction* item) {
  if (!item || !catchGroup_->actions().contains(item)) return;
  item->setChecked(true);
  catchIndex_ = item->data().toInt();
  if (catchIndex_ > 0) {
    ShowCatch(item->text());
    // Brings the caught series into view at once instead of at its next point.
    FollowData();
  } else {
    ShowCatch(QString(Strings::kCatchNone));
  }
}

void ChartPage::SeriesClick(ChartSeries* series, int valueIndex, Qt::MouseButton button) {
  // Stays empty for another button or no series, and is written all the same, which clears an
  // earlier read-out from the panel.
  QString text;
  if (button == Qt::LeftButton && series) {
    text = QStringLiteral("X = ") +
           RecordTime(kReadOutTimeFormat, series->XValue(valueIndex), regional_) +
           QStringLiteral(", Y = ") +
           FloatToStrF(series->YValue(valueIndex), FloatFormat::General, 8, 1, dateFormat_);
  }
  host_.SetStatusPanelText(StatusPanel::Message, text);
}

void ChartPage::ChartPointerMoved(double x, QPoint pos) {
  if (!std::isfinite(x)) return HideHoverReadOut();
  // Each series' point nearest to x, and the record time of the nearest of them.
  QStringList lines;
  double nearestX = NAN;
  for (int n = 1; n <= kSeriesCount; ++n) {
    const ChartSeries* series = Series(n);
    if (series->Count() == 0) continue;
    // Takes the first point at or after x, or the last point when x lies beyond them all. The next
    // line steps back if the point before is as near or nearer: with points at 10 and 20, x = 14
    // picks 10, and so does the tie at 15. This relies on X values in ascending order.
    int i = std::clamp(series->Points().LowerBound(x), 0, series->Count() - 1);
    if (i > 0 && std::fabs(series->XValue(i - 1) - x) <= std::fabs(series->XValue(i) - x)) --i;
    const double px = series->XValue(i), y = series->YValue(i);
    // The first series with points replaces the NaN; after that only a strictly nearer point does,
    // so a tie keeps the earlier series' time.
    if (std::isnan(nearestX) || std::fabs(px - x) < std::fabs(nearestX - x)) nearestX = px;
    const SeriesLook& look = kSeriesLooks[size_t(n - 1)];
    lines << QString(look.name) + QStringLiteral(": ") +
                 (std::isfinite(y) ? FloatToStrF(y, FloatFormat::Fixed, 8, 2, dateFormat_)
                                   : QStringLiteral("—")) +
                 QStringLiteral(" ") + QString(look.unit).mid(2);
  }
  if (lines.isEmpty()) return HideHoverReadOut();
  // Put in front only now, because the nearest time is not known until each series has been looked
  // at.
  lines.prepend(RecordTime(kReadOutTimeFormat, nearestX, regional_));
  hoverReadOut_->setText(lines.join(u'\n'));
  // The box must have its new size before it is placed, since the position is worked out from that
  // size.
  hoverReadOut_->adjustSize();
  // Above and right of the pointer, clear of the chart's hint that shows below it; on the other
  // side where the chart ends.
  const QSize size = hoverReadOut_->size();
  // With a chart 800 wide, a box of 120 x 70 and the pointer at (750, 40), this gives (764, -40).
  // The box would end at 884, so x becomes 620, and the negative y becomes 60.
  QPoint at(pos.x() + 14, pos.y() - size.height() - 10);
  if (at.x() + size.width() > chart_->width()) at.setX(pos.x() - size.width() - 10);
  if (at.y() < 0) at.setY(pos.y() + 20);
  // In a chart too small for either side the box starts at the edge, so its first line, the time,
  // stays visible.
  hoverReadOut_->move(std::max(0, at.x()), std::max(0, at.y()));
  hoverReadOut_->raise();
  hoverReadOut_->show();
}

void ChartPage::HideHoverReadOut() {
  hoverReadOut_->hide();
}

void ChartPage::ChartClick() {
  // Takes the keyboard away from the slider, so that keys pressed after a click in the chart no
  // longer change the scale.
  if (trackBar_->hasFocus()) frameBtn_->setFocus();
}
