#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "app/Helper.h"

class Clock;
class DataFileSink;
class Dialogs;

// Opens a data file of the current or the previous format and hands its lines and points to a
// sink. The caller has already cleared the measured data; it shows the error box when reading
// fails and afterwards sets the time window, the catch menu and Modified.
class DataFileReader {
 public:
  enum class Encoding { Ansi, Utf8, Utf16Le, Utf16Be };

  struct Result {
    bool ok = true;
    QString error;  // names the file and the reason when !ok
    bool previousVersion = false;
    qsizetype lines = 0;  // lines of the file
    // Set when the file gives them: the last leading start line, or the moment of opening for
    // a file of the previous version. Otherwise StartTime and TimeBase stay as they were.
    std::optional<double> startTime;
    std::optional<double> timeBase;
  };

  // `dateFormat` is the Values text's format record; `clock` gives the moment of opening;
  // `dialogs` shows the box announcing a file of the previous version.
  DataFileReader(DataFileSink& sink, Dialogs& dialogs, const Clock& clock,
                 const FormatSettings& dateFormat);

  // Errors of opening and reading come before any line reaches the sink. Only running out of
  // memory can stop a read part of the way; the sink then holds part of the file, and a caller
  // that fills a fresh store and takes it over only on success shows nothing of it.
  Result Read(const QString& path);
  // The same for a file's bytes already in memory.
  Result ReadBytes(const QByteArray& bytes);

  static Encoding DetectEncoding(const QByteArray& bytes, qsizetype* bomLength = nullptr);

 private:
  DataFileSink& sink_;
  Dialogs& dialogs_;
  const Clock& clock_;
  FormatSettings dateFormat_;
};
