#pragma once

#include <qcustomplot.h>

#include <QImage>

// The chart's QCustomPlot. Its layers draw into one image that starts each redraw filled with the
// plot's background colour instead of transparent, so that the widget is painted by copying that
// image instead of filling the background and blending a translucent buffer over it; the pixels
// are the same, since whatever is drawn on the transparent parts of a buffer is laid over the
// background by the same arithmetic. The image is a plain QImage, which lets a plottable write
// pixels straight into it (see FastLinePlottable).
class ChartPlot : public QCustomPlot {
  Q_OBJECT
 public:
  explicit ChartPlot(QWidget* parent = nullptr);

  const QBrush& BackgroundBrush() const { return mBackgroundBrush; }
  // QCustomPlot's own translucent pixmap buffer instead of the opaque image, from the next
  // redraw on: the same picture, drawn the slow way; for comparing the two.
  void UseStockBuffers(bool stock);
  // Each axis of the axis rect keeps the rendered pictures of at least this many tick labels.
  void KeepTickLabels(int labels);
  // The part of the plot that the first thing drawn, the axis rect's background, covers with
  // opaque pixels; empty when that is not sure. The buffer need not be cleared there.
  QRect CoveredByBackground() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A paint buffer of QCustomPlot held as a QImage; the first buffer of a ChartPlot is filled with
// the plot's background at each clear when that background is one opaque colour.
class ChartPaintBuffer : public QCPAbstractPaintBuffer {
 public:
  ChartPaintBuffer(const QSize& size, double devicePixelRatio, const ChartPlot* plot);

  QCPPainter* startPainting() override;
  void draw(QCPPainter* painter) const override;
  void clear(const QColor& color) override;
  // Draws the image over whatever the painter's device holds.
  void CopyTo(QCPPainter* painter) const;
  // Copies the opaque image's bytes straight into those of the image the painter's engine
  // paints (a window's backing store) where it can, instead of through the raster engine's
  // blending; false when it cannot.
  bool CopyStraight(QPainter* painter) const;
  // Every pixel opaque since the last clear: the buffer may be copied instead of blended.
  bool Opaque() const { return opaque_; }

 protected:
  void reallocateBuffer() override;

 private:
  // Fills every pixel outside hole.
  void FillAround(quint32 pixel, QRect hole);

  QImage image_;
  const ChartPlot* plot_;  // whose background fills the buffer; null for a transparent one
  bool opaque_ = false;
};
