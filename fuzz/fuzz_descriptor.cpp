// A HID report descriptor as a device may send it.
//
// Checked: a descriptor either parses with an output report or says why not; lengths stay within
// what a report of the kernel's largest size can hold; parsing twice gives the same result.

#include <cstdint>

#include "FuzzSupport.h"
#include "hid/ReportDescriptor.h"

namespace {

// 16384 bytes of fields plus the report ID byte.
constexpr int kLargestReport = 16384 + 1;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  const ReportDescriptor d = ReportDescriptor::Parse(bytes);
  FUZZ_CHECK(d.HasOutputReport() == d.Error().isEmpty());
  FUZZ_CHECK(d.HasOutputReport() == (d.OutputReportByteLength() > 0));
  FUZZ_CHECK(d.OutputReportByteLength() >= 0 && d.OutputReportByteLength() <= kLargestReport);
  FUZZ_CHECK(d.InputReportByteLength() >= 0 && d.InputReportByteLength() <= kLargestReport);
  if (d.HasOutputReport()) FUZZ_CHECK(d.OutputReportByteLength() >= 2);

  const ReportDescriptor again = ReportDescriptor::Parse(bytes);
  FUZZ_CHECK(again.OutputReportByteLength() == d.OutputReportByteLength());
  FUZZ_CHECK(again.InputReportByteLength() == d.InputReportByteLength());
  FUZZ_CHECK(again.NumberedReports() == d.NumberedReports());
  FUZZ_CHECK(again.Error() == d.Error());
  return 0;
}
