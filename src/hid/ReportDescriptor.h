#pragma once

#include <QByteArray>
#include <QString>

// What the program needs from a HID report descriptor: the length of the largest output report
// as the device's capabilities give it (the report ID byte included, whether or not the device
// numbers its reports) and whether reports carry a report ID byte at all. The descriptor comes
// from the device, so anything that does not parse cleanly yields no usable output report rather
// than a guess.
class ReportDescriptor {
 public:
  static ReportDescriptor Parse(const QByteArray& descriptor);

  // True when the descriptor parsed and declares at least one output report with data.
  bool HasOutputReport() const { return outputReportByteLength_ > 0; }
  // The largest output report in bytes plus one report ID byte; 0 without a usable output report.
  int OutputReportByteLength() const { return outputReportByteLength_; }
  // The largest input report in bytes plus one report ID byte; 0 when there is none.
  int InputReportByteLength() const { return inputReportByteLength_; }
  // True when the descriptor declares report IDs: input reports then start with their ID.
  bool NumberedReports() const { return numberedReports_; }
  // Empty when the descriptor parsed; otherwise why it has no usable output report.
  QString Error() const { return error_; }

 private:
  int outputReportByteLength_ = 0;
  int inputReportByteLength_ = 0;
  bool numberedReports_ = false;
  QString error_;
};
