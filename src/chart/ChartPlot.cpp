#include "ChartPlot.h"

#include <QPaintEngine>
#include <QPaintEvent>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "FastLinePlottable.h"

namespace {

// QCustomPlot keeps the pictures of the last sixteen tick labels of an axis and offers no way to
// keep more; a value axis of a tall chart shows up to twenty, and past sixteen every label is
// laid out and rendered afresh at each redraw, in turn pushing out the next one. These reach the
// protected cache through a pointer to member, which a derived class may name.
struct AxisPainterOf : QCPAxis {
  static QCPAxisPainterPrivate* Get(QCPAxis& axis) { return axis.*(&AxisPainterOf::mAxisPainter); }
};
struct LabelCacheOf : QCPAxisPainterPrivate {
  static void Widen(QCPAxisPainterPrivate& painter, int labels) {
    auto& cache = painter.*(&LabelCacheOf::mLabelCache);
    if (cache.maxCost() < labels) cache.setMaxCost(labels);
  }
};

}  // namespace

ChartPaintBuffer::ChartPaintBuffer(const QSize& size, double devicePixelRatio,
                                   const ChartPlot* plot)
    : QCPAbstractPaintBuffer(size, devicePixelRatio), plot_(plot) {
  ChartPaintBuffer::reallocateBuffer();
}

QCPPainter* ChartPaintBuffer::startPainting() {
  return new QCPPainter(&image_);
}

void ChartPaintBuffer::draw(QCPPainter* painter) const {
  if (painter && painter->isActive()) painter->drawImage(0, 0, image_);
}

bool ChartPaintBuffer::CopyStraight(QPainter* painter) const {
  // Only onto the image the raster engine paints (a window's backing store), at one pixel a
  // pixel and whole pixels apart, through the system clip alone, into pixels of the same bytes
  // (an opaque picture's pixels are the same in RGB32).
  QPaintEngine* engine = painter->paintEngine();
  if (!opaque_ || !engine || engine->type() != QPaintEngine::Raster || painter->hasClipping() ||
      image_.devicePixelRatio() != 1)
    return false;
  QPaintDevice* device = engine->paintDevice();
  if (!device || device->devType() != QInternal::Image) return false;
  auto* target = static_cast<QImage*>(device);
  if (target->devicePixelRatio() != 1 || !target->isDetached() ||
      (target->format() != image_.format() && target->format() != QImage::Format_RGB32))
    return false;
  const QTransform transform = painter->deviceTransform();
  if (transform.type() > QTransform::TxTranslate || transform.dx() != std::round(transform.dx()) ||
      transform.dy() != std::round(transform.dy()))
    return false;
  const QPoint offset(int(transform.dx()), int(transform.dy()));
  const QRect area = image_.rect().translated(offset) & target->rect();
  QRegion region = engine->systemClip();
  region = region.isEmpty() ? QRegion(area) : region & area;
  uchar* to = target->bits();
  const qsizetype toStride = target->bytesPerLine(), fromStride = image_.bytesPerLine();
  const uchar* from = image_.constBits();
  for (const QRect& rect : region) {
    const std::size_t bytes = std::size_t(rect.width()) * 4;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
      std::memcpy(to + y * toStride + rect.left() * 4,
                  from + (y - offset.y()) * fromStride + (rect.left() - offset.x()) * 4, bytes);
  }
  return true;
}

void ChartPaintBuffer::CopyTo(QCPPainter* painter) const {
  if (!painter || !painter->isActive()) return;
  if (CopyStraight(painter)) return;
  // The raster engine hands a copy of more than about a hundred rows to its thread pool, whose
  // start and wait cost more than copying the whole plot on one core: the copy goes in bands
  // below that size.
  constexpr int kBand = 64;
  painter->save();
  painter->setCompositionMode(QPainter::CompositionMode_Source);
  const double ratio = image_.devicePixelRatio();
  for (int y = 0; y < image_.height(); y += kBand)
    painter->drawImage(QPointF(0, y / ratio), image_,
                       QRect(0, y, image_.width(), std::min(kBand, image_.height() - y)));
  painter->restore();
}

void ChartPaintBuffer::clear(const QColor& color) {
  opaque_ = false;
  if (plot_ && plot_->background().isNull()) {
    const QBrush& brush = plot_->BackgroundBrush();
    if (brush.style() == Qt::SolidPattern && brush.color().alpha() == 255) {
      FillAround(qPremultiply(brush.color().rgba()), plot_->CoveredByBackground());
      opaque_ = true;
      return;
    }
  }
  image_.fill(color);
}

void ChartPaintBuffer::FillAround(quint32 pixel, QRect hole) {
  hole &= image_.rect();
  if (hole.isEmpty() || image_.format() != QImage::Format_ARGB32_Premultiplied) {
    image_.fill(pixel);
    return;
  }
  const int width = image_.width();
  for (int y = 0; y < image_.height(); ++y) {
    auto* row = reinterpret_cast<quint32*>(image_.scanLine(y));
    if (y < hole.top() || y > hole.bottom()) {
      std::fill_n(row, width, pixel);
    } else {
      std::fill_n(row, hole.left(), pixel);
      std::fill(row + hole.right() + 1, row + width, pixel);
    }
  }
}

void ChartPaintBuffer::reallocateBuffer() {
  setInvalidated();
  image_ = QImage(mSize * mDevicePixelRatio, QImage::Format_ARGB32_Premultiplied);
  image_.setDevicePixelRatio(mDevicePixelRatio);
  opaque_ = false;
}

ChartPlot::ChartPlot(QWidget* parent) : QCustomPlot(parent) {
  // Nothing of the chart goes on the overlay layer; as a buffer of its own it would cost a clear
  // and a blend of the whole plot at each redraw.
  if (QCPLayer* overlay = layer(QStringLiteral("overlay"))) overlay->setMode(QCPLayer::lmLogical);
  UseStockBuffers(false);
  // Every line is read before any pixel of the redraw is written (see PrepareLine).
  connect(this, &QCustomPlot::afterLayout, this, [this] {
    for (int i = 0; i < plottableCount(); ++i)
      if (auto* line = qobject_cast<FastLinePlottable*>(plottable(i))) line->PrepareLine();
  });
  connect(this, &QCustomPlot::afterReplot, this, [this] {
    for (int i = 0; i < plottableCount(); ++i)
      if (auto* line = qobject_cast<FastLinePlottable*>(plottable(i))) line->ForgetPreparedLine();
  });
}

void ChartPlot::KeepTickLabels(int labels) {
  for (QCPAxis* axis : axisRect()->axes())
    if (QCPAxisPainterPrivate* painter = AxisPainterOf::Get(*axis))
      LabelCacheOf::Widen(*painter, labels);
}

void ChartPlot::UseStockBuffers(bool stock) {
  // QCustomPlot makes its own buffer when it finds none; a buffer in the list is kept.
  mPaintBuffers.clear();
  if (!stock)
    mPaintBuffers.append(QSharedPointer<QCPAbstractPaintBuffer>(
        new ChartPaintBuffer(viewport().size(), bufferDevicePixelRatio(), this)));
}

QRect ChartPlot::CoveredByBackground() const {
  // Only with every layer in the one buffer, at one pixel a pixel, and only what the axis rect
  // fills with an opaque colour through the clip its layer draws it with.
  const QCPAxisRect* rect = axisRect();
  if (mPaintBuffers.size() != 1 || bufferDevicePixelRatio() != 1 || !rect ||
      !rect->realVisibility() || !rect->background().isNull())
    return {};
  const QBrush brush = rect->backgroundBrush();
  if (brush.style() != Qt::SolidPattern || brush.color().alpha() != 255) return {};
  // QCustomPlot draws each layerable clipped to its clip rect, the viewport, a row higher.
  return rect->rect() & viewport().translated(0, -1);
}

void ChartPlot::paintEvent(QPaintEvent* event) {
  const auto* base = mPaintBuffers.isEmpty()
                         ? nullptr
                         : dynamic_cast<const ChartPaintBuffer*>(mPaintBuffers.first().data());
  // A change of the screen's pixel ratio is QCustomPlot's to handle, and so is a buffer that
  // holds anything else than the whole opaque background.
  if (!base || !base->Opaque() || !qFuzzyCompare(bufferDevicePixelRatio(), devicePixelRatioF()) ||
      viewport() != rect()) {
    QCustomPlot::paintEvent(event);
    return;
  }
  QCPPainter painter(this);
  if (!painter.isActive()) return;
  base->CopyTo(&painter);
  for (qsizetype i = 1; i < mPaintBuffers.size(); ++i) mPaintBuffers[i]->draw(&painter);
}
