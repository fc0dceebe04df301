#pragma once

#include <QTableView>

class QAction;
class ValuesModel;

// The read-only Values text: one line per row, all rows of one height so that the view never
// measures them, lines selectable by mouse and keyboard and copied as text. While the last line is
// in sight, the view follows new lines.
class ValuesView : public QTableView {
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

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  bool AtBottom();

  ValuesModel* model_ = nullptr;
  QAction* copyAction_ = nullptr;
  QAction* selectAllAction_ = nullptr;
  bool followLast_ = true;
};
