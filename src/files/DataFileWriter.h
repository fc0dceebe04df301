#pragma once

#include <QByteArrayView>
#include <QString>
#include <optional>

class LineStore;

// Writes the Values text as a data file: every line followed by CR LF, 8-bit text without a
// byte-order mark. The file is written beside the target and renamed over it only when complete,
// so a failed save leaves the earlier file as it was. In a folder where this user may not create
// files, a file the user may write is written in place instead, flushed to the disk and checked.
class DataFileWriter {
 public:
  // The error text (naming the file and the reason) when the file could not be written.
  static std::optional<QString> Save(const QString& path, const LineStore& lines);
  // The same way of saving for a file's bytes made elsewhere (an export).
  static std::optional<QString> SaveBytes(const QString& path, QByteArrayView bytes);
};
