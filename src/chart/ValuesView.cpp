#include "chart/ValuesView.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <algorithm>

#include "core/Strings.h"
#include "record/ValuesModel.h"

namespace {

// Rows above a viewport position, counted from its top; negative above it.
int RowsDown(int y, int rowHeight) {
  return y >= 0 ? y / rowHeight : -((-y + rowHeight - 1) / rowHeight);
}

}  // namespace

ValuesView::ValuesView(QWidget* parent) : QAbstractItemView(parent) {
  setObjectName(QStringLiteral("Memo"));
  setEditTriggers(NoEditTriggers);
  setSelectionBehavior(SelectRows);
  setSelectionMode(ExtendedSelection);
  setTabKeyNavigation(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setTextElideMode(Qt::ElideRight);
  setAutoScroll(true);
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
  connect(selectAllAction_, &QAction::triggered, this, &QAbstractItemView::selectAll);
  addAction(selectAllAction_);
}

void ValuesView::setModel(QAbstractItemModel* model) {
  if (model_) disconnect(model_, nullptr, this, nullptr);
  shaped_.clear();
  QAbstractItemView::setModel(model);
  model_ = qobject_cast<ValuesModel*>(model);
  followLast_ = true;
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

void ValuesView::updateGeometries() {
  // The scroll bar counts rows: an appended line changes its range by one and moves nothing.
  QScrollBar* bar = verticalScrollBar();
  bar->setRange(0, std::max(0, RowCount() - FullRows()));
  bar->setPageStep(FullRows());
  bar->setSingleStep(1);
  QAbstractItemView::updateGeometries();
}

void ValuesView::scrollContentsBy(int, int dy) {
  // What stays in sight is moved, not painted again; only the rows that came in are.
  if (std::abs(dy) >= FullRows()) {
    viewport()->update();
    return;
  }
  viewport()->scroll(0, dy * rowHeight_);
  // Moved up, the row that was cut off at the bottom is now whole: it is painted with the new.
  if (dy < 0) {
    const int top = (FullRows() + dy) * rowHeight_;
    viewport()->update(QRect(0, top, viewport()->width(), viewport()->height() - top));
  }
}

void ValuesView::rowsInserted(const QModelIndex& parent, int start, int end) {
  QAbstractItemView::rowsInserted(parent, start, end);
  // Rows inserted before others move the shaped ones; appended rows (the only kind a recording
  // makes) move nothing.
  if (end + 1 < RowCount()) shaped_.clear();
  updateGeometries();
  if (followLast_ && isVisible())
    scrollToBottom();
  else if (start <= TopRow() + FullRows())
    viewport()->update();
}

void ValuesView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
  shaped_.clear();
  QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
}

void ValuesView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                             const QList<int>& roles) {
  if (topLeft.isValid() && bottomRight.isValid() && bottomRight.row() - topLeft.row() < 64) {
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) shaped_.remove(row);
  } else {
    shaped_.clear();
  }
  QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
}

void ValuesView::reset() {
  shaped_.clear();
  QAbstractItemView::reset();
  followLast_ = true;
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

QModelIndex ValuesView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers) {
  const int rows = RowCount();
  if (rows == 0) return {};
  const QModelIndex current = currentIndex();
  // Without a current line, a step lands on the first line in sight.
  int row = current.isValid() ? current.row() : TopRow();
  switch (cursorAction) {
    case MoveUp:
    case MovePrevious:
      if (current.isValid()) --row;
      break;
    case MoveDown:
    case MoveNext:
      if (current.isValid()) ++row;
      break;
    case MovePageUp:
      if (current.isValid()) row -= FullRows();
      break;
    case MovePageDown:
      if (current.isValid()) row += FullRows();
      break;
    case MoveHome:
      row = 0;
      break;
    case MoveEnd:
      row = rows - 1;
      break;
    case MoveLeft:
    case MoveRight:
      break;
  }
  return model()->index(std::clamp(row, 0, rows - 1), 0, rootIndex());
}

int ValuesView::horizontalOffset() const {
  return 0;
}

int ValuesView::verticalOffset() const {
  return TopRow() * rowHeight_;
}

bool ValuesView::isIndexHidden(const QModelIndex&) const {
  return false;
}

void ValuesView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
  const int rows = RowCount();
  if (!selectionModel() || rows == 0) return;
  const QRect r = rect.normalized();
  // A drag that runs past the last line selects up to it; one that starts below selects nothing.
  const int first = std::max(0, TopRow() + RowsDown(r.top(), rowHeight_));
  const int last = std::min(rows - 1, TopRow() + RowsDown(r.bottom(), rowHeight_));
  if (first > last) return;
  selectionModel()->select(
      QItemSelection(model()->index(first, 0, rootIndex()), model()->index(last, 0, rootIndex())),
      command);
}

QRegion ValuesView::visualRegionForSelection(const QItemSelection& selection) const {
  const int top = TopRow(), bottom = top + FullRows();
  QRegion region;
  for (const QItemSelectionRange& range : selection) {
    const int first = std::max(range.top(), top), last = std::min(range.bottom(), bottom);
    if (first <= last)
      region += QRect(0, (first - top) * rowHeight_, viewport()->width(),
                      (last - first + 1) * rowHeight_);
  }
  return region;
}

const QStaticText& ValuesView::ShapedLine(int row) {
  auto it = shaped_.find(row);
  if (it != shaped_.end()) return *it;
  QString text =
      model_ ? model_->ShownLine(row) : model()->index(row, 0, rootIndex()).data().toString();
  const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
  const int room = viewport()->width() - 2 * margin;
  const QFontMetrics metrics = fontMetrics();
  if (metrics.horizontalAdvance(text) > room)
    text = metrics.elidedText(text, textElideMode(), room);
  QStaticText shaped(text);
  shaped.setTextFormat(Qt::PlainText);
  shaped.setPerformanceHint(QStaticText::AggressiveCaching);
  shaped.prepare(QTransform(), font());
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
  const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
  const int textTop = (rowHeight_ - fontMetrics().height()) / 2;
  const QRect dirty = event->rect();
  const QModelIndex current = currentIndex();
  const QItemSelectionModel* selection = selectionModel();
  const int first = std::max(top, top + RowsDown(dirty.top(), rowHeight_));
  const int last = std::min(end, top + RowsDown(dirty.bottom(), rowHeight_) + 1);
  for (int row = first; row < last; ++row) {
    const QRect rect(0, (row - top) * rowHeight_, viewport()->width(), rowHeight_);
    const QModelIndex index = model()->index(row, 0, rootIndex());
    const bool selected = selection && selection->isSelected(index);
    if (selected) painter.fillRect(rect, colors.brush(group, QPalette::Highlight));
    painter.setPen(colors.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    painter.drawStaticText(margin, rect.top() + textTop, ShapedLine(row));
    if (hasFocus() && index == current) {
      QStyleOptionFocusRect focus;
      focus.initFrom(this);
      focus.rect = rect;
      focus.backgroundColor = colors.color(group, selected ? QPalette::Highlight : QPalette::Base);
      style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
  }
}

void ValuesView::resizeEvent(QResizeEvent* event) {
  shaped_.clear();  // lines are cut to the width
  const bool atBottom = AtBottom();
  QAbstractItemView::resizeEvent(event);
  updateGeometries();
  if (atBottom) scrollToBottom();
}

void ValuesView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) {
    rowHeight_ = fontMetrics().height() + 2;
    shaped_.clear();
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

QString ValuesView::SelectedText() const {
  if (!model_ || !selectionModel()) return {};
  // Walk the selection's ranges, not its indexes: select all over a million lines is one range.
  QList<std::pair<qsizetype, qsizetype>> ranges;
  for (const QItemSelectionRange& range : selectionModel()->selection())
    ranges.append({range.top(), range.bottom()});
  std::sort(ranges.begin(), ranges.end());
  QList<std::pair<qsizetype, qsizetype>> merged;
  for (const auto& range : ranges) {
    if (!merged.isEmpty() && range.first <= merged.last().second + 1)
      merged.last().second = std::max(merged.last().second, range.second);
    else
      merged.append(range);
  }
  return model_->JoinedLines(merged);
}

void ValuesView::CopySelection() const {
  const QString text = SelectedText();
  if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

void ValuesView::contextMenuEvent(QContextMenuEvent* event) {
  copyAction_->setEnabled(selectionModel() && selectionModel()->hasSelection());
  QMenu menu(this);
  menu.addAction(copyAction_);
  menu.addAction(selectAllAction_);
  menu.exec(event->globalPos());
  copyAction_->setEnabled(true);
}
