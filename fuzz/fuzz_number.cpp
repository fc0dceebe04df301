// Number texts as the thermostat and the data files give them, read with "." and with the
// regional separators.
//
// Checked: the data file's quick reading gives bit for bit what the general reader gives; a
// finite value read back from its 18-digit general form is the same value; the other formats
// never fail on what was read.

#include <cstdint>

#include "FuzzSupport.h"
#include "core/Helper.h"
#include "files/DataLine.h"

namespace {

constexpr char16_t kSeparators[] = {u'.', u',', u'\u066B'};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  FormatSettings format;
  format.DecimalSeparator = QChar(kSeparators[data[0] % std::size(kSeparators)]);
  format.ThousandSeparator = data[0] & 0x10 ? u'\u00A0' : u',';
  const QByteArray utf8(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
  const QString text = QString::fromUtf8(utf8);

  const double value = ReadNumber(text, format);
  FUZZ_CHECK(SameNumber(ReadDataValue(utf8, format), value));
  // The setpoint entry's way: the user's comma made a point, read with the thermostat's format.
  (void)ReadNumber(CommaToDot(text), MakeDotFormat(format));

  if (std::isfinite(value)) {
    const QString general = FloatToStrF(value, FloatFormat::General, 18, 0, format);
    const double back = ReadNumber(general, format);
    // Zero loses its sign in the general form.
    FUZZ_CHECK(value == 0 ? back == 0 : SameNumber(back, value));
  }
  const QString fixed = FloatToStrF(value, FloatFormat::Fixed, 8, 2, format);
  FUZZ_CHECK(!fixed.isEmpty());
  const QString label = FormatValueLabel(value, format);
  FUZZ_CHECK(!label.isEmpty());
  (void)IsFiniteNumber(value);
  return 0;
}
