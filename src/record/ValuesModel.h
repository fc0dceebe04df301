#pragma once

#include <QAbstractListModel>

#include "files/LineStore.h"

// The Values text as a one-column list model over a LineStore, so that a view with a fixed row
// height shows a million lines without laying out each of them.
class ValuesModel : public QAbstractListModel {
  Q_OBJECT
 public:
  // A line longer than this is shown cut off (with "…") in the view; copying gives it whole.
  static constexpr qsizetype kMaxShownChars = 4096;

  explicit ValuesModel(QObject* parent = nullptr);

  const LineStore& Lines() const { return lines_; }
  qsizetype Count() const { return lines_.Count(); }
  QString LastLine() const { return lines_.LastLine(); }

  void AppendLine(const QString& line);
  void AppendLineUtf8(QByteArrayView line);
  // Both do nothing while the text has no line.
  void ReplaceLastLine(const QString& line);
  void AppendToLastLine(const QString& suffix);
  void Clear();
  // Replaces the whole text at once (a file that was read); one reset instead of a row insertion
  // per line.
  void SetLines(LineStore lines);

  // A line as the view shows it: cut off (with "…") beyond kMaxShownChars.
  QString ShownLine(qsizetype row) const;

  // The given rows' lines (ascending, without duplicates) joined by "\n".
  QString JoinedLines(const QList<std::pair<qsizetype, qsizetype>>& rowRanges) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  LineStore lines_;
};
