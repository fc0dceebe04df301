#include "chart/ValuesView.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QScrollBar>
#include <algorithm>

#include "app/Strings.h"
#include "chart/ValuesModel.h"

ValuesView::ValuesView(QWidget* parent) : QTableView(parent) {
  setObjectName(QStringLiteral("Memo"));
  setEditTriggers(NoEditTriggers);
  setSelectionBehavior(SelectRows);
  setSelectionMode(ExtendedSelection);
  setShowGrid(false);
  setWordWrap(false);
  setCornerButtonEnabled(false);
  setTabKeyNavigation(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setTextElideMode(Qt::ElideRight);
  setVerticalScrollMode(ScrollPerPixel);

  horizontalHeader()->hide();
  horizontalHeader()->setStretchLastSection(true);
  // Fixed sections are what keeps a million rows cheap: the header never asks the rows for sizes.
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 2);
  verticalHeader()->setMinimumSectionSize(1);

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
  QTableView::setModel(model);
  model_ = qobject_cast<ValuesModel*>(model);
  if (!model) return;
  // Whether to follow is decided before the row arrives: once it is in, the view is no longer at
  // the bottom.
  // Both ask the header for row positions, which it recounts over every row once rows came in.
  // While the page is hidden nobody sees the rows, so a long recording on the chart page costs
  // the same per poll cycle at a million lines as at ten thousand; the view catches up when shown.
  connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] {
    if (isVisible()) followLast_ = AtBottom();
  });
  connect(model, &QAbstractItemModel::rowsInserted, this, [this] {
    if (followLast_ && isVisible()) scrollToBottom();
  });
  connect(model, &QAbstractItemModel::modelReset, this, [this] {
    followLast_ = true;
    if (isVisible()) scrollToBottom();
  });
}

void ValuesView::hideEvent(QHideEvent* event) {
  followLast_ = AtBottom();
  QTableView::hideEvent(event);
}

void ValuesView::showEvent(QShowEvent* event) {
  QTableView::showEvent(event);
  if (followLast_) scrollToBottom();
}

bool ValuesView::AtBottom() {
  // Rows added since the last paint have not reached the scroll bar's range yet.
  executeDelayedItemsLayout();
  const QScrollBar* bar = verticalScrollBar();
  return bar->value() >= bar->maximum();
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
