#include "record/ValuesModel.h"

#include <limits>

ValuesModel::ValuesModel(QObject* parent) : QAbstractListModel(parent) {}

void ValuesModel::AppendLine(const QString& line) {
  AppendLineUtf8(line.toUtf8());
}

void ValuesModel::AppendLineUtf8(QByteArrayView line) {
  if (lines_.Count() >= std::numeric_limits<int>::max()) {
    lines_.AppendUtf8(line);  // beyond what a view can show; kept for saving
    return;
  }
  const int row = int(lines_.Count());
  beginInsertRows(QModelIndex(), row, row);
  lines_.AppendUtf8(line);
  endInsertRows();
}

void ValuesModel::ReplaceLastLine(const QString& line) {
  if (lines_.IsEmpty()) return;
  lines_.ReplaceLast(line);
  if (lines_.Count() > rowCount()) return;
  const QModelIndex last = index(rowCount() - 1);
  emit dataChanged(last, last, {Qt::DisplayRole});
}

void ValuesModel::AppendToLastLine(const QString& suffix) {
  if (lines_.IsEmpty()) return;
  lines_.AppendToLast(suffix);
  if (lines_.Count() > rowCount()) return;
  const QModelIndex last = index(rowCount() - 1);
  emit dataChanged(last, last, {Qt::DisplayRole});
}

void ValuesModel::Clear() {
  beginResetModel();
  lines_.Clear();
  endResetModel();
}

void ValuesModel::SetLines(LineStore lines) {
  beginResetModel();
  lines_ = std::move(lines);
  endResetModel();
}

QString ValuesModel::JoinedLines(const QList<std::pair<qsizetype, qsizetype>>& rowRanges) const {
  QByteArray text;
  bool first = true;
  for (const auto& [top, bottom] : rowRanges) {
    for (qsizetype row = qMax<qsizetype>(top, 0); row <= bottom && row < lines_.Count(); ++row) {
      if (!first) text.append('\n');
      first = false;
      const QByteArrayView line = lines_.LineUtf8(row);
      text.append(line.data(), line.size());
    }
  }
  return QString::fromUtf8(text);
}

int ValuesModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  // A view counts rows in int; lines beyond that stay in the store (and in a saved file).
  return int(qMin<qsizetype>(lines_.Count(), std::numeric_limits<int>::max()));
}

QVariant ValuesModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) return {};
  return ShownLine(index.row());
}

QString ValuesModel::ShownLine(qsizetype row) const {
  const QByteArrayView line = lines_.LineUtf8(row);
  // Laying out a line of megabytes would stall every repaint; a cell shows only its start.
  // Bytes are cut generously (at most 4 per character) and the text then trimmed to characters.
  if (line.size() <= kMaxShownChars) return QString::fromUtf8(line);
  QString shown = QString::fromUtf8(line.first(qMin(line.size(), kMaxShownChars * 4)));
  if (shown.size() <= kMaxShownChars) return shown;
  shown.truncate(kMaxShownChars);
  return shown + QChar(0x2026);
}

Qt::ItemFlags ValuesModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}
