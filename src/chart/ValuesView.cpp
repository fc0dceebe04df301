#include "chart/ValuesView.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "core/Strings.h"
#include "record/ValuesModel.h"

namespace {

// Rows above a viewport position, counted from its top; negative above it.
int RowsDown(int y, int rowHeight) {
  return y >= 0 ? y / rowHeight : -((-y + rowHeight - 1) / rowHeight);
}

// What stands between the values of a line: a double-click takes the characters between two.
bool Separates(QChar c) {
  return c == u';' || c == u'>' || c.isSpace();
}

// One line of text laid out in `font`, for finding places in it.
struct LaidOut {
  LaidOut(const QString& text, const QFont& font) : layout(text, font) {
    layout.beginLayout();
    line = layout.createLine();
    layout.endLayout();
  }
  QTextLayout layout;
  QTextLine line;
};

}  // namespace

ValuesView::ValuesView(QWidget* parent) : QAbstractItemView(parent) {
  setObjectName(QStringLiteral("Memo"));
  setEditTriggers(NoEditTriggers);
  // The selection is the view's own, of characters, as in a text box.
  setSelectionMode(NoSelection);
  setTabKeyNavigation(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setAutoScroll(false);
  setCursor(Qt::IBeamCursor);
  viewport()->setCursor(Qt::IBeamCursor);
  rowHeight_ = fontMetrics().height() + 2;

  copyAction_ = new QAction(QString(Strings::kValuesCopy), this);
  copyAction_->setObjectName(QStringLiteral("ValuesCopyAction"));
  copyAction_->setShortcut(QKeySequence::Copy);
  copyAction_->setShortcutContext(Qt::WidgetShortcut);
  connect(copyAction_, &QAction::triggered, this, &ValuesView::CopySelection);
  addAction(copyAction_);

  selectAllAction_ = new QAction(QString(Strings::kValuesSelectAll), this);
  selectAllAction_->setObjectName(QStringLiteral("ValuesSelectAllAction"));
  selectAllAction_->setShortcut(QKeySequence::SelectAll);
  selectAllAction_->setShortcutContext(Qt::WidgetShortcut);
  connect(selectAllAction_, &QAction::triggered, this, &ValuesView::selectAll);
  addAction(selectAllAction_);
}

void ValuesView::setModel(QAbstractItemModel* model) {
  if (model_) disconnect(model_, nullptr, this, nullptr);
  shaped_.clear();
  anchor_ = caret_ = {};
  QAbstractItemView::setModel(model);
  model_ = qobject_cast<ValuesModel*>(model);
  followLast_ = true;
  MeasureLongest();
  updateGeometries();
  if (!model) return;
  // Whether to follow is decided before the row arrives: once it is in, the view is no longer at
  // the bottom. While the page is hidden nobody sees the rows; the view catches up when shown.
  connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] {
    if (isVisible()) followLast_ = AtBottom();
  });
  if (isVisible()) scrollToBottom();
}

int ValuesView::RowCount() const {
  return model() ? model()->rowCount(rootIndex()) : 0;
}

int ValuesView::FullRows() const {
  return std::max(1, viewport()->height() / rowHeight_);
}

int ValuesView::TopRow() const {
  return verticalScrollBar()->value();
}

bool ValuesView::AtBottom() const {
  const QScrollBar* bar = verticalScrollBar();
  return bar->value() >= bar->maximum();
}

int ValuesView::Margin() const {
  return style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
}

void ValuesView::updateGeometries() {
  MeasureUnmeasured();
  // The scroll bar counts rows: an appended line changes its range by one and moves nothing.
  QScrollBar* bar = verticalScrollBar();
  bar->setRange(0, std::max(0, RowCount() - FullRows()));
  bar->setPageStep(FullRows());
  bar->setSingleStep(1);
  // Sideways, pixels: as far as the widest line the view knows of.
  QScrollBar* across = horizontalScrollBar();
  across->setRange(0, std::max(0, widest_ + 2 * Margin() - viewport()->width()));
  across->setPageStep(std::max(1, viewport()->width()));
  across->setSingleStep(std::max(1, fontMetrics().averageCharWidth() * 2));
  QAbstractItemView::updateGeometries();
}

void ValuesView::scrollContentsBy(int dx, int dy) {
  if (dx != 0 || std::abs(dy) >= FullRows()) {
    viewport()->update();
    return;
  }
  // What stays in sight is moved, not painted again; only the rows that came in are.
  viewport()->scroll(0, dy * rowHeight_);
  // Moved up, the row that was cut off at the bottom is now whole: it is painted with the new.
  if (dy < 0) {
    const int top = (FullRows() + dy) * rowHeight_;
    viewport()->update(QRect(0, top, viewport()->width(), viewport()->height() - top));
  }
}

void ValuesView::Widen(int width) {
  if (width <= widest_) return;
  widest_ = width;
  QScrollBar* across = horizontalScrollBar();
  across->setRange(0, std::max(0, widest_ + 2 * Margin() - viewport()->width()));
}

void ValuesView::MeasureUnmeasured() {
  if (unmeasured_ < 0) return;
  const int row = unmeasured_;
  unmeasured_ = -1;
  if (row < RowCount()) Widen(fontMetrics().horizontalAdvance(ShownText(row)));
}

void ValuesView::MeasureLongest() {
  unmeasured_ = -1;
  widest_ = 0;
  if (!model_ || model_->Count() == 0) return;
  // Measuring every line of a file would cost the open its time: the line of the most bytes is
  // measured, and lines as they are shown widen the view further.
  Widen(fontMetrics().horizontalAdvance(ShownText(model_->Lines().LongestLine())));
}

void ValuesView::rowsInserted(const QModelIndex& parent, int start, int end) {
  if (unmeasured_ >= start) unmeasured_ += end - start + 1;
  MeasureUnmeasured();
  QAbstractItemView::rowsInserted(parent, start, end);
  // Rows inserted before others move the shaped ones and the selection; appended rows (the only
  // kind a recording makes) move nothing.
  if (end + 1 < RowCount()) {
    shaped_.clear();
    anchor_ = caret_ = {};
  }
  int unmeasured = -1;
  if (end - start < 64) {
    // Hidden, the last line waits to be measured until it is complete: a poll cycle's line
    // takes its values one at a time.
    const int last = isVisible() || end + 1 < RowCount() ? end : end - 1;
    for (int row = start; row <= last; ++row)
      Widen(fontMetrics().horizontalAdvance(ShownText(row)));
    if (last < end) unmeasured = end;
  } else {
    MeasureLongest();
  }
  updateGeometries();
  unmeasured_ = unmeasured;
  if (followLast_ && isVisible())
    scrollToBottom();
  else if (start <= TopRow() + FullRows())
    viewport()->update();
}

void ValuesView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
  MeasureUnmeasured();
  shaped_.clear();
  anchor_ = caret_ = {};
  QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
}

void ValuesView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                             const QList<int>& roles) {
  if (topLeft.isValid() && bottomRight.isValid() && bottomRight.row() - topLeft.row() < 64) {
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
      shaped_.remove(row);
      if (row == unmeasured_ && !isVisible()) continue;
      Widen(fontMetrics().horizontalAdvance(ShownText(row)));
      if (row == unmeasured_) unmeasured_ = -1;
    }
  } else {
    shaped_.clear();
    MeasureLongest();
  }
  // A changed line may be shorter than the place the selection ended in.
  anchor_ = Clamped(anchor_);
  caret_ = Clamped(caret_);
  QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
}

void ValuesView::reset() {
  shaped_.clear();
  anchor_ = caret_ = {};
  QAbstractItemView::reset();
  followLast_ = true;
  MeasureLongest();
  updateGeometries();
  if (isVisible()) scrollToBottom();
  viewport()->update();
}

QRect ValuesView::visualRect(const QModelIndex& index) const {
  if (!index.isValid() || index.column() != 0) return {};
  return QRect(0, (index.row() - TopRow()) * rowHeight_, viewport()->width(), rowHeight_);
}

void ValuesView::scrollTo(const QModelIndex& index, ScrollHint hint) {
  if (!index.isValid()) return;
  const int row = index.row(), top = TopRow(), full = FullRows();
  QScrollBar* bar = verticalScrollBar();
  switch (hint) {
    case EnsureVisible:
      if (row < top)
        bar->setValue(row);
      else if (row >= top + full)
        bar->setValue(row - full + 1);
      break;
    case PositionAtTop:
      bar->setValue(row);
      break;
    case PositionAtBottom:
      bar->setValue(row - full + 1);
      break;
    case PositionAtCenter:
      bar->setValue(row - full / 2);
      break;
  }
}

QModelIndex ValuesView::indexAt(const QPoint& point) const {
  const int row = TopRow() + RowsDown(point.y(), rowHeight_);
  if (row < 0 || row >= RowCount() || point.x() < 0 || point.x() >= viewport()->width()) return {};
  return model()->index(row, 0, rootIndex());
}

QModelIndex ValuesView::moveCursor(CursorAction, Qt::KeyboardModifiers) {
  // The view moves its own caret (keyPressEvent); the item view's cursor stays on its line.
  return RowCount() > 0 ? model()->index(int(caret_.row), 0, rootIndex()) : QModelIndex();
}

int ValuesView::horizontalOffset() const {
  return horizontalScrollBar()->value();
}

int ValuesView::verticalOffset() const {
  return TopRow() * rowHeight_;
}

bool ValuesView::isIndexHidden(const QModelIndex&) const {
  return false;
}

void ValuesView::setSelection(const QRect&, QItemSelectionModel::SelectionFlags) {}

QRegion ValuesView::visualRegionForSelection(const QItemSelection&) const {
  return {};
}

// --- places in the text ---------------------------------------------------------------------

QString ValuesView::ShownText(qsizetype row) const {
  if (row < 0 || row >= RowCount()) return {};
  return model_ ? model_->ShownLine(row)
                : model()->index(int(row), 0, rootIndex()).data().toString();
}

qsizetype ValuesView::LineLength(qsizetype row) const {
  if (row < 0 || row >= RowCount()) return 0;
  if (!model_) return ShownText(row).size();
  const QByteArrayView bytes = model_->Lines().LineUtf8(row);
  // Shown whole, a line's characters are those shown; a longer one is counted itself.
  return bytes.size() <= ValuesModel::kMaxShownChars ? ShownText(row).size()
                                                     : model_->Lines().Line(row).size();
}

double ValuesView::ColumnX(const QString& shown, qsizetype column) const {
  if (column <= 0 || shown.isEmpty()) return 0;
  const LaidOut laidOut(shown, font());
  return laidOut.line.cursorToX(int(std::min(column, shown.size())));
}

ValuesView::TextPos ValuesView::Clamped(TextPos pos) const {
  const qsizetype rows = RowCount();
  if (rows == 0) return {};
  pos.row = std::clamp<qsizetype>(pos.row, 0, rows - 1);
  pos.column = std::clamp<qsizetype>(pos.column, 0, LineLength(pos.row));
  return pos;
}

ValuesView::TextPos ValuesView::PosAt(const QPoint& point) const {
  const qsizetype rows = RowCount();
  if (rows == 0) return {};
  const qsizetype row =
      std::clamp<qsizetype>(TopRow() + RowsDown(point.y(), rowHeight_), 0, rows - 1);
  const QString shown = ShownText(row);
  const double x = point.x() + horizontalOffset() - Margin();
  if (x <= 0 || shown.isEmpty()) return {row, 0};
  const LaidOut laidOut(shown, font());
  qsizetype column = laidOut.line.xToCursor(x, QTextLine::CursorBetweenCharacters);
  // A line cut off for the view ends at its cut, before the "…".
  const qsizetype length = LineLength(row);
  if (shown.size() != length) column = std::min(column, shown.size() - 1);
  return {row, std::clamp<qsizetype>(column, 0, length)};
}

QPoint ValuesView::PointOf(TextPos pos) const {
  pos = Clamped(pos);
  const int x =
      int(std::lround(ColumnX(ShownText(pos.row), pos.column))) + Margin() - horizontalOffset();
  return QPoint(x, int(pos.row - TopRow()) * rowHeight_ + rowHeight_ / 2);
}

ValuesView::TextPos ValuesView::WordStart(TextPos pos) const {
  const QString line = model_ ? model_->Lines().Line(pos.row) : ShownText(pos.row);
  qsizetype c = std::min(pos.column, line.size());
  while (c > 0 && !Separates(line[c - 1])) --c;
  return {pos.row, c};
}

ValuesView::TextPos ValuesView::WordEnd(TextPos pos) const {
  const QString line = model_ ? model_->Lines().Line(pos.row) : ShownText(pos.row);
  qsizetype c = std::min(pos.column, line.size());
  while (c < line.size() && !Separates(line[c])) ++c;
  return {pos.row, c};
}

// --- the selection --------------------------------------------------------------------------

void ValuesView::UpdateRows(qsizetype first, qsizetype last) {
  if (first > last) std::swap(first, last);
  const qsizetype top = TopRow();
  const qsizetype from = std::max(first, top), to = std::min(last, top + FullRows());
  if (from > to) return;
  viewport()->update(
      QRect(0, int(from - top) * rowHeight_, viewport()->width(), int(to - from + 1) * rowHeight_));
}

void ValuesView::Select(TextPos anchor, TextPos caret) {
  const TextPos before[] = {anchor_, caret_};
  anchor_ = Clamped(anchor);
  caret_ = Clamped(caret);
  // The rows whose look changed: between the old and the new ends.
  const qsizetype first = std::min({before[0].row, before[1].row, anchor_.row, caret_.row});
  const qsizetype last = std::max({before[0].row, before[1].row, anchor_.row, caret_.row});
  UpdateRows(first, last);
  EnsureCaretVisible();
}

void ValuesView::MoveCaret(TextPos to, bool extend) {
  Select(extend ? anchor_ : Clamped(to), to);
}

void ValuesView::selectAll() {
  const qsizetype rows = RowCount();
  if (rows == 0) return;
  Select({0, 0}, {rows - 1, LineLength(rows - 1)});
}

void ValuesView::EnsureCaretVisible() {
  if (RowCount() == 0) return;
  scrollTo(model()->index(int(caret_.row), 0, rootIndex()), EnsureVisible);
  QScrollBar* across = horizontalScrollBar();
  const int x = int(std::lround(ColumnX(ShownText(caret_.row), caret_.column)));
  const int room = std::max(1, viewport()->width() - 2 * Margin());
  const int slack = fontMetrics().averageCharWidth() * 4;
  if (x < across->value())
    across->setValue(std::max(0, x - slack));
  else if (x > across->value() + room)
    across->setValue(x - room + slack);
}

QString ValuesView::SelectedText() const {
  if (!HasSelection() || RowCount() == 0) return {};
  const TextPos from = std::min(anchor_, caret_), to = std::max(anchor_, caret_);
  auto line = [this](qsizetype row) { return model_ ? model_->Lines().Line(row) : ShownText(row); };
  if (from.row == to.row) return line(from.row).mid(from.column, to.column - from.column);
  QString text = line(from.row).mid(from.column);
  text += u'\n';
  // The lines between whole, as one walk of the store: select all over a million lines is one.
  if (to.row - from.row > 1 && model_) {
    text += model_->JoinedLines({{from.row + 1, to.row - 1}});
    text += u'\n';
  } else {
    for (qsizetype row = from.row + 1; row < to.row; ++row) text += line(row) + u'\n';
  }
  text += line(to.row).left(to.column);
  return text;
}

void ValuesView::CopySelection() const {
  const QString text = SelectedText();
  if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

// --- keys and mouse -------------------------------------------------------------------------

void ValuesView::keyPressEvent(QKeyEvent* event) {
  const qsizetype rows = RowCount();
  const bool extend = event->modifiers() & Qt::ShiftModifier;
  const bool words = event->modifiers() & Qt::ControlModifier;
  if (rows == 0) {
    event->ignore();
    return;
  }
  TextPos to = caret_;
  switch (event->key()) {
    case Qt::Key_Left:
      if (words) {
        // Over the separators before the caret, then to the start of the value before them.
        const QString line = model_ ? model_->Lines().Line(to.row) : ShownText(to.row);
        while (to.column > 0 && Separates(line[to.column - 1])) --to.column;
        if (to.column == 0 && to.row > 0 && caret_.column == 0) {
          --to.row;
          to.column = LineLength(to.row);
        } else {
          to = WordStart(to);
        }
      } else if (to.column > 0) {
        --to.column;
      } else if (to.row > 0) {
        --to.row;
        to.column = LineLength(to.row);
      }
      break;
    case Qt::Key_Right:
      if (words) {
        const QString line = model_ ? model_->Lines().Line(to.row) : ShownText(to.row);
        if (to.column >= line.size() && to.row + 1 < rows) {
          ++to.row;
          to.column = 0;
        } else {
          to = WordEnd(to);
          while (to.column < line.size() && Separates(line[to.column])) ++to.column;
        }
      } else if (to.column < LineLength(to.row)) {
        ++to.column;
      } else if (to.row + 1 < rows) {
        ++to.row;
        to.column = 0;
      }
      break;
    case Qt::Key_Up:
      --to.row;
      break;
    case Qt::Key_Down:
      ++to.row;
      break;
    case Qt::Key_PageUp:
      to.row -= FullRows();
      break;
    case Qt::Key_PageDown:
      to.row += FullRows();
      break;
    case Qt::Key_Home:
      if (words) to.row = 0;
      to.column = 0;
      break;
    case Qt::Key_End:
      if (words) to.row = rows - 1;
      to.column = LineLength(to.row);
      break;
    default:
      // Typing changes nothing in a read-only text; other keys belong to the window.
      event->ignore();
      return;
  }
  MoveCaret(Clamped(to), extend);
  event->accept();
}

void ValuesView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  setFocus(Qt::MouseFocusReason);
  dragging_ = true;
  MoveCaret(PosAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
}

void ValuesView::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_ || !(event->buttons() & Qt::LeftButton)) return;
  // Dragged out of the view: it scrolls on towards the mouse.
  const QPoint p = event->position().toPoint();
  QScrollBar* bar = verticalScrollBar();
  if (p.y() < 0) bar->setValue(bar->value() - 1);
  if (p.y() >= viewport()->height()) bar->setValue(bar->value() + 1);
  MoveCaret(PosAt(p), true);
}

void ValuesView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragging_ = false;
}

void ValuesView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || RowCount() == 0) return;
  const TextPos at = PosAt(event->position().toPoint());
  Select(WordStart(at), WordEnd(at));
  dragging_ = false;
}

// --- painting -------------------------------------------------------------------------------

const QStaticText& ValuesView::ShapedLine(int row) {
  auto it = shaped_.find(row);
  if (it != shaped_.end()) return *it;
  QStaticText shaped(ShownText(row));
  shaped.setTextFormat(Qt::PlainText);
  shaped.setPerformanceHint(QStaticText::AggressiveCaching);
  shaped.prepare(QTransform(), font());
  Widen(int(std::ceil(shaped.size().width())));
  return *shaped_.insert(row, shaped);
}

void ValuesView::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const int rows = RowCount(), top = TopRow();
  const int end = std::min(rows, top + viewport()->height() / rowHeight_ + 1);
  // Only the rows on screen keep their shaped text.
  for (auto it = shaped_.begin(); it != shaped_.end();)
    it = (it.key() < top || it.key() >= end) ? shaped_.erase(it) : std::next(it);

  const QPalette::ColorGroup group =
      isEnabled() ? (isActiveWindow() ? QPalette::Active : QPalette::Inactive) : QPalette::Disabled;
  const QPalette& colors = palette();
  const int left = Margin() - horizontalOffset();
  const int textTop = (rowHeight_ - fontMetrics().height()) / 2;
  const QRect dirty = event->rect();
  const TextPos from = std::min(anchor_, caret_), to = std::max(anchor_, caret_);
  const int first = std::max(top, top + RowsDown(dirty.top(), rowHeight_));
  const int last = std::min(end, top + RowsDown(dirty.bottom(), rowHeight_) + 1);
  const QColor text = colors.color(group, QPalette::Text);
  const QColor highlighted = colors.color(group, QPalette::HighlightedText);
  for (int row = first; row < last; ++row) {
    const int y = (row - top) * rowHeight_;
    const QStaticText& shaped = ShapedLine(row);
    painter.setPen(text);
    painter.drawStaticText(left, y + textTop, shaped);
    if (HasSelection() && row >= from.row && row <= to.row) {
      const QString shown = shaped.text();
      const double x1 = row == from.row ? ColumnX(shown, from.column) : 0;
      // A line end inside the selection shows as a space's width.
      const double x2 = row == to.row
                            ? ColumnX(shown, to.column)
                            : shaped.size().width() + fontMetrics().horizontalAdvance(u' ');
      const QRect band(left + int(std::floor(x1)), y, int(std::ceil(x2 - x1)), rowHeight_);
      painter.fillRect(band, colors.brush(group, QPalette::Highlight));
      painter.save();
      painter.setClipRect(band);
      painter.setPen(highlighted);
      painter.drawStaticText(left, y + textTop, shaped);
      painter.restore();
    }
    if (hasFocus() && row == caret_.row) {
      const int x = left + int(std::lround(ColumnX(shaped.text(), caret_.column)));
      painter.setPen(text);
      painter.drawLine(x, y + 1, x, y + rowHeight_ - 2);
    }
  }
}

void ValuesView::resizeEvent(QResizeEvent* event) {
  const bool atBottom = AtBottom();
  QAbstractItemView::resizeEvent(event);
  updateGeometries();
  if (atBottom) scrollToBottom();
}

void ValuesView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) {
    rowHeight_ = fontMetrics().height() + 2;
    shaped_.clear();
    MeasureLongest();
    updateGeometries();
  }
  QAbstractItemView::changeEvent(event);
}

void ValuesView::hideEvent(QHideEvent* event) {
  followLast_ = AtBottom();
  QAbstractItemView::hideEvent(event);
}

void ValuesView::showEvent(QShowEvent* event) {
  QAbstractItemView::showEvent(event);
  updateGeometries();
  if (followLast_) scrollToBottom();
}

void ValuesView::contextMenuEvent(QContextMenuEvent* event) {
  copyAction_->setEnabled(HasSelection());
  QMenu menu(this);
  menu.addAction(copyAction_);
  menu.addAction(selectAllAction_);
  menu.exec(event->globalPos());
  copyAction_->setEnabled(true);
}
