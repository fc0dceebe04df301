#pragma once

#include <QAbstractItemView>
#include <QHash>
#include <QStaticText>

class QAction;
class ValuesModel;

// The read-only Values text: one line per row, all rows of one height, painted straight from the
// line store. A poll cycle appends a line at a million lines as cheaply as at ten: nothing is
// kept per row but the shaped text of the rows on screen, and the scroll bar counts rows, so that
// an append moves no row positions. While the last line is in sight, the view follows new lines.
//
// It behaves as a read-only text box: a caret and one selection of characters, made by mouse
// (a drag within and across lines, a double-click takes one value, Shift+click extends) and by
// keyboard (arrows, Home, End, Page Up and Down, with Ctrl for words and the whole text, with
// Shift to select); copying gives exactly the selected characters. A line wider than the view is
// scrolled to sideways.
class ValuesView : public QAbstractItemView {
  Q_OBJECT
 public:
  // A place between two characters: the line, and the characters of it before the place.
  struct TextPos {
    qsizetype row = 0;
    qsizetype column = 0;
    friend bool operator==(const TextPos&, const TextPos&) = default;
    friend auto operator<=>(const TextPos&, const TextPos&) = default;
  };

  explicit ValuesView(QWidget* parent = nullptr);

  void setModel(QAbstractItemModel* model) override;
  ValuesModel* Model() const { return model_; }

  // The selected characters, lines joined by "\n".
  QString SelectedText() const;
  bool HasSelection() const { return anchor_ != caret_; }
  void CopySelection() const;
  // The selection from `anchor` to `caret` (each kept within the text); the caret is brought
  // into sight.
  void Select(TextPos anchor, TextPos caret);
  TextPos Caret() const { return caret_; }
  TextPos Anchor() const { return anchor_; }

  QAction* CopyAction() const { return copyAction_; }
  QAction* SelectAllAction() const { return selectAllAction_; }

  int RowHeight() const { return rowHeight_; }
  // The first row at the top of the viewport.
  int TopRow() const;
  // The place under a viewport position, the nearest one within the text.
  TextPos PosAt(const QPoint& point) const;
  // The viewport position of the left edge of the place, at the middle of its row.
  QPoint PointOf(TextPos pos) const;

  QRect visualRect(const QModelIndex& index) const override;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
  QModelIndex indexAt(const QPoint& point) const override;

 public slots:
  void selectAll() override;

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

  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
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
  int Margin() const;
  const QStaticText& ShapedLine(int row);
  // The characters of a line, and of the part of it the view shows.
  qsizetype LineLength(qsizetype row) const;
  QString ShownText(qsizetype row) const;
  // The x of a place in its shown line, from the line's left edge.
  double ColumnX(const QString& shown, qsizetype column) const;
  TextPos Clamped(TextPos pos) const;
  TextPos WordStart(TextPos pos) const;
  TextPos WordEnd(TextPos pos) const;
  // Moves the caret, and the anchor with it unless `extend`.
  void MoveCaret(TextPos to, bool extend);
  void EnsureCaretVisible();
  void UpdateRows(qsizetype first, qsizetype last);
  // The widest line the view knows of grows to `width` pixels.
  void Widen(int width);
  void MeasureLongest();
  // Widens to the line left unmeasured, if any.
  void MeasureUnmeasured();

  ValuesModel* model_ = nullptr;
  QAction* copyAction_ = nullptr;
  QAction* selectAllAction_ = nullptr;
  bool followLast_ = true;
  int rowHeight_ = 1;
  int widest_ = 0;  // pixels of the widest line shaped or measured
  // The last line, appended or changed while the view was hidden and not yet measured; -1 when
  // none. It is measured before the scroll bars are next laid out, at the latest when shown.
  int unmeasured_ = -1;
  TextPos anchor_;
  TextPos caret_;
  bool dragging_ = false;
  // The shaped text of the rows painted last, by row; rows that leave the viewport are dropped.
  QHash<int, QStaticText> shaped_;
};
