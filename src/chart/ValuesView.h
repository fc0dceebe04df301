#pragma once

#include <QAbstractItemView>
#include <QHash>
#include <QStaticText>

class QAction;
class ValuesModel;

// The read-only Values text: one line per row, all rows of one height, painted straight from the
// line store. A poll cycle appends a line at a million lines as cheaply as at ten: nothing is
// kept per row but the shaped text of the rows on screen, and the scroll bar counts rows, so that
// an append moves no row positions. Lines are selectable by mouse and keyboard and copied as
// text. While the last line is in sight, the view follows new lines.
class ValuesView : public QAbstractItemView {
  Q_OBJECT
 public:
  explicit ValuesView(QWidget* parent = nullptr);

  void setModel(QAbstractItemModel* model) override;
  ValuesModel* Model() const { return model_; }

  // The selected lines in text order, joined by "\n".
  QString SelectedText() const;
  void CopySelection() const;

  QAction* CopyAction() const { return copyAction_; }
  QAction* SelectAllAction() const { return selectAllAction_; }

  int RowHeight() const { return rowHeight_; }
  // The first row at the top of the viewport.
  int TopRow() const;

  QRect visualRect(const QModelIndex& index) const override;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
  QModelIndex indexAt(const QPoint& point) const override;

 protected:
  QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
  int horizontalOffset() const override;
  int verticalOffset() const override;
  bool isIndexHidden(const QModelIndex& index) const override;
  void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
  QRegion visualRegionForSelection(const QItemSelection& selection) const override;
  void updateGeometries() override;
  void scrollContentsBy(int dx, int dy) override;
  void rowsInserted(const QModelIndex& parent, int start, int end) override;
  void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
  void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                   const QList<int>& roles = QList<int>()) override;
  void reset() override;

  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  int RowCount() const;
  // Rows that fit the viewport whole (at least one).
  int FullRows() const;
  bool AtBottom() const;
  const QStaticText& ShapedLine(int row);

  ValuesModel* model_ = nullptr;
  QAction* copyAction_ = nullptr;
  QAction* selectAllAction_ = nullptr;
  bool followLast_ = true;
  int rowHeight_ = 1;
  // The shaped text of the rows painted last, by row; rows that leave the viewport are dropped.
  QHash<int, QStaticText> shaped_;
};
