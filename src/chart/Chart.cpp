#include "Chart.h"

#include <qcustomplot.h>
#include <QBuffer>
#include <QMouseEvent>
#include <QPicture>
#include <QSvgGenerator>
#include <QVBoxLayout>
#include <algorithm>

#include "ChartPlot.h"
#include "FastLinePlottable.h"
#include "core/Timer.h"

namespace {

// The size a chart that has never been laid out is rendered at.
constexpr QSize kDefaultRenderSize(900, 560);

}  // namespace

Chart::Chart(QWidget* parent)
    : QWidget(parent),
      ownTimers_(std::make_unique<QtTimerFactory>(this)),
      plot_(new ChartPlot(this)) {
  Setup(*ownTimers_);
}

Chart::Chart(TimerFactory& timers, QWidget* parent) : QWidget(parent), plot_(new ChartPlot(this)) {
  Setup(timers);
}

void Chart::Setup(TimerFactory& timers) {
  setObjectName(QStringLiteral("Chart"));
  plot_->setObjectName(QStringLiteral("ChartPlot"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(plot_);

  plot_->setBackground(Qt::white);
  plot_->axisRect()->setBackground(Qt::black);
  plot_->legend->setVisible(false);
  plot_->setInteractions(QCP::Interactions());
  plot_->setMouseTracking(true);
  // A click on the chart must leave the keyboard where it was (a setpoint being typed), and
  // ChartClick decides alone where the focus goes from the track bar.
  plot_->setFocusPolicy(Qt::NoFocus);
  plot_->installEventFilter(this);

  const QPen frame(QColor(128, 128, 128));
  const QPen grid(QColor(96, 96, 96), 0, Qt::DotLine);
  for (QCPAxis* axis : plot_->axisRect()->axes()) {
    axis->setVisible(true);
    axis->setBasePen(frame);
    axis->setTickPen(frame);
    axis->setSubTickPen(frame);
    axis->setTickLabelColor(Qt::black);
    axis->grid()->setSubGridVisible(false);
    axis->grid()->setPen(grid);
    axis->grid()->setZeroLinePen(grid);
  }
  // The left and top axes only close the grey frame around the plot area.
  for (QCPAxis* axis : {plot_->yAxis, plot_->xAxis2}) {
    axis->setTicks(false);
    axis->setTickLabels(false);
    axis->grid()->setVisible(false);
  }
  plot_->yAxis2->setTickLabels(true);
  // A tall chart's value axis shows a label every two dozen pixels.
  plot_->KeepTickLabels(64);
  plot_->yAxis2->grid()->setVisible(true);
  plot_->xAxis->grid()->setVisible(true);

  auto redraw = [this] { RequestRedraw(); };
  bottom_ = std::make_unique<ChartAxis>(
      plot_->xAxis, true, [this](double& lo, double& hi) { return XExtent(lo, hi); }, redraw);
  right_ = std::make_unique<ChartAxis>(
      plot_->yAxis2, false, [this](double& lo, double& hi) { return YExtent(lo, hi); }, redraw);
  connect(plot_, &QCustomPlot::beforeReplot, this, &Chart::BeforeDraw);
  frameTimer_ = timers.CreateTimer(QStringLiteral("ChartFrameTimer"), kFrameMs);
  frameTimer_->SetOnTimer([this] { FrameTimerTimer(); });
  holdTimer_ = timers.CreateTimer(QStringLiteral("ChartHoldTimer"), kHoldMs);
  holdTimer_->SetOnTimer([this] { ReleaseRedraw(); });
  redrawPending_ = true;
}

Chart::~Chart() {
  // The plottables read the series' points; they go first.
  delete plot_;
  plot_ = nullptr;
}

ChartSeries* Chart::AddSeries() {
  auto* plottable = new FastLinePlottable(plot_->xAxis, plot_->yAxis2);
  QPen pen(Qt::blue, 1);
  plottable->setPen(pen);
  series_.push_back(std::make_unique<ChartSeries>(static_cast<int>(series_.size()), plottable,
                                                  [this] { RequestRedraw(); }));
  RequestRedraw();
  return series_.back().get();
}

void Chart::SetProfile(const std::vector<std::pair<double, double>>& points) {
  if (points.empty() && !profile_) return;
  if (!profile_) {
    profile_ = new QCPGraph(plot_->xAxis, plot_->yAxis2);
    profile_->setPen(QPen(QColor(255, 200, 0), 1.5, Qt::DashLine));
    profile_->setSelectable(QCP::stNone);
    profile_->removeFromLegend();
    profile_->setAdaptiveSampling(false);
  }
  QVector<double> x, y;
  x.reserve(qsizetype(points.size()));
  y.reserve(qsizetype(points.size()));
  for (const auto& [px, py] : points) {
    x.append(px);
    y.append(py);
  }
  // In order of time already; a step is two points at one time.
  profile_->setData(x, y, true);
  RequestRedraw();
}

int Chart::ProfilePointCount() const {
  return profile_ ? profile_->dataCount() : 0;
}

ChartSeries* Chart::Series(int index) const {
  if (index < 0 || index >= SeriesCount()) return nullptr;
  return series_[index].get();
}

bool Chart::XExtent(double& min, double& max) const {
  bool any = false;
  min = max = 0;
  for (const auto& s : series_) {
    if (!s->Active() || !s->HasFiniteX()) continue;
    min = any ? std::min(min, s->MinXValue()) : s->MinXValue();
    max = any ? std::max(max, s->MaxXValue()) : s->MaxXValue();
    any = true;
  }
  return any;
}

bool Chart::YExtent(double& min, double& max) const {
  bool any = false;
  min = max = 0;
  for (const auto& s : series_) {
    if (!s->Active() || !s->HasFiniteY()) continue;
    min = any ? std::min(min, s->MinYValue()) : s->MinYValue();
    max = any ? std::max(max, s->MaxYValue()) : s->MaxYValue();
    any = true;
  }
  return any;
}

double Chart::MaxXValue() const {
  double min, max;
  XExtent(min, max);
  return max;
}

double Chart::MinXValue() const {
  double min, max;
  XExtent(min, max);
  return min;
}

void Chart::SetLegendVisible(bool visible) {
  plot_->legend->setVisible(visible);
  RequestRedraw();
}

bool Chart::LegendVisible() const {
  return plot_->legend->visible();
}

void Chart::SetFormatSettings(const FormatSettings& fs) {
  bottom_->SetFormatSettings(fs);
  right_->SetFormatSettings(fs);
  RequestRedraw();
}

void Chart::RequestRedraw() {
  if (!plot_) return;
  redrawPending_ = true;
  // Enabling the enabled timer keeps its schedule: a frame ends kFrameMs after its first change.
  if (frameTimer_) frameTimer_->SetEnabled(true);
}

void Chart::HoldRedraw() {
  held_ = true;
  // Each hold waits its full time from now.
  holdTimer_->SetEnabled(false);
  holdTimer_->SetEnabled(true);
}

void Chart::ReleaseRedraw() {
  holdTimer_->SetEnabled(false);
  if (!held_) return;
  held_ = false;
  // A change held past its frame is drawn at the end of the next one.
  if (redrawPending_) frameTimer_->SetEnabled(true);
}

void Chart::FrameTimerTimer() {
  frameTimer_->SetEnabled(false);
  if (!redrawPending_) return;
  if (plot_->isVisible()) {
    if (held_) return;
    plot_->replot(QCustomPlot::rpQueuedRefresh);
    return;
  }
  // Not drawn until shown; the automatic ranges move on as if it were drawn, since a caught
  // series' scale reads them.
  PrepareDraw();
}

void Chart::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A resize while hidden has drawn the plot already as it was shown.
  if (redrawPending_) plot_->replot(QCustomPlot::rpQueuedRefresh);
}

void Chart::BeforeDraw() {
  ++redrawCount_;
  redrawPending_ = false;
  if (frameTimer_) frameTimer_->SetEnabled(false);
  PrepareDraw();
}

void Chart::PrepareDraw() {
  bottom_->FitToData();
  right_->FitToData();
}

void Chart::Redraw() {
  plot_->replot(QCustomPlot::rpImmediateRefresh);
}

void Chart::RunPendingRedraw() {
  if (redrawPending_) plot_->replot(QCustomPlot::rpQueuedRefresh);
}

QPointF Chart::PointPosition(const ChartSeries* series, int index) const {
  if (!series) return {};
  return plot_->mapTo(this, series->Plottable()->PointPixel(index));
}

std::pair<ChartSeries*, int> Chart::HitTest(const QPoint& pos) const {
  const QPointF plotPos = plot_->mapFrom(this, pos);
  // The series drawn last lies on top.
  for (auto it = series_.rbegin(); it != series_.rend(); ++it) {
    const double tolerance = std::max(3.0, (*it)->PenWidth() / 2.0 + 2);
    const int index = (*it)->Plottable()->HitIndex(plotPos, tolerance);
    if (index >= 0) return {it->get(), index};
  }
  return {nullptr, -1};
}

bool Chart::eventFilter(QObject* watched, QEvent* event) {
  if (watched != plot_) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      const QPoint pos = plot_->mapTo(this, mouse->position().toPoint());
      pressed_ = true;
      const auto [series, index] = HitTest(pos);
      if (series) emit SeriesClicked(series, index, mouse->button(), mouse->modifiers(), pos);
      break;
    }
    case QEvent::MouseButtonRelease: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (pressed_ && mouse->button() == Qt::LeftButton &&
          plot_->rect().contains(mouse->position().toPoint()))
        emit Clicked();
      pressed_ = false;
      break;
    }
    case QEvent::MouseMove: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      const QPoint at = mouse->position().toPoint();
      const auto hit = HitTest(plot_->mapTo(this, at));
      if (hit.first)
        plot_->setCursor(hit.first->Cursor());
      else
        plot_->unsetCursor();
      if (plot_->axisRect()->rect().contains(at))
        emit PointerMoved(plot_->xAxis->pixelToCoord(at.x()), plot_->mapTo(this, at));
      else
        emit PointerLeft();
      break;
    }
    case QEvent::Leave:
      emit PointerLeft();
      break;
    default:
      break;
  }
  return false;
}

QSize Chart::RenderSize() const {
  // The plot fills the chart; before the chart is first shown only the chart has its size.
  const QSize size = this->size();
  return size.width() >= 100 && size.height() >= 100 ? size : kDefaultRenderSize;
}

void Chart::Render(QPainter& painter, const QRectF& target) {
  const QSize size = RenderSize();
  // Recording into a picture lays the chart out at screen resolution; replaying it scales
  // geometry and text alike, so a printer's resolution does not blow up the labels.
  QPicture picture;
  {
    QCPPainter recorder(&picture);
    recorder.setMode(QCPPainter::pmVectorized);
    recorder.setMode(QCPPainter::pmNoCaching);
    PrepareDraw();
    plot_->toPainter(&recorder, size.width(), size.height());
  }
  if (size != plot_->size()) RequestRedraw();
  painter.save();
  painter.translate(target.topLeft());
  painter.scale(target.width() / size.width(), target.height() / size.height());
  // A picture plays back enlarged by the device's resolution over its own; undo that.
  if (const QPaintDevice* device = painter.device();
      device && device->logicalDpiX() > 0 && device->logicalDpiY() > 0)
    painter.scale(double(picture.logicalDpiX()) / device->logicalDpiX(),
                  double(picture.logicalDpiY()) / device->logicalDpiY());
  painter.drawPicture(QPointF(0, 0), picture);
  painter.restore();
}

QByteArray Chart::ToSvg() {
  const QSize size = RenderSize();
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  QSvgGenerator generator;
  generator.setOutputDevice(&buffer);
  generator.setSize(size);
  generator.setViewBox(QRect(QPoint(0, 0), size));
  generator.setResolution(logicalDpiX());
  {
    QPainter painter(&generator);
    Render(painter, QRectF(QPointF(0, 0), size));
  }
  return buffer.data();
}

QImage Chart::ToImage() {
  const QSize size = RenderSize();
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter painter(&image);
  Render(painter, QRectF(QPointF(0, 0), size));
  return image;
}
