// The time, day and start-stamp readers of the data files, and the date-time formatting they are
// written with.
//
// Checked: a time of day lies in the day and reads back from its own formatted text; the day
// number agrees with the grammar worked out here with std::from_chars; a start stamp lies in its
// month, that month's start is what StartOfTheMonth gives, and the stamp reads back from the text
// the program writes for it. Formatting takes any format and any double.

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "FuzzSupport.h"
#include "core/Helper.h"
#include "files/DataLine.h"

namespace {

const QString kStampFormat = QStringLiteral("dd/mm/yyyy hh:nn:ss");

std::optional<int> ReferenceDay(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.front() == '-' || s.front() == '+') return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (ptr != s.data() + s.size() || ec != std::errc()) return std::nullopt;
  if (magnitude > (negative ? 2147483648ull : 2147483647ull)) return std::nullopt;
  return int(negative ? -std::int64_t(magnitude) : std::int64_t(magnitude));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArrayView text(reinterpret_cast<const char*>(data), qsizetype(size));
  const FormatSettings format = MakeDateFormat(FormatSettings{});

  if (const std::optional<double> t = ReadTimeOfDay(text)) {
    FUZZ_CHECK(*t >= 0 && *t < 1);
    const QByteArray again = FormatDateTime(QStringLiteral("h:n:s"), *t, format).toUtf8();
    FUZZ_CHECK(ReadTimeOfDay(again) == t);
  }

  FUZZ_CHECK(ReadDayNumber(text) ==
             ReferenceDay(std::string_view(reinterpret_cast<const char*>(data), size)));

  if (const std::optional<StartStamp> stamp = ReadStartStamp(text)) {
    FUZZ_CHECK(stamp->monthStart <= stamp->dateTime && stamp->dateTime < stamp->monthStart + 31);
    FUZZ_CHECK(StartOfTheMonth(stamp->dateTime) == stamp->monthStart);
    // Before 30 December 1899 the encoding adds the time to a negative day count while the
    // formatting takes the fraction's magnitude as the time; no recording starts there.
    if (stamp->dateTime >= 0) {
      const QByteArray written = FormatDateTime(kStampFormat, stamp->dateTime, format).toUtf8();
      const std::optional<StartStamp> again = ReadStartStamp(written);
      FUZZ_CHECK(again.has_value());
      FUZZ_CHECK(std::fabs(again->dateTime - stamp->dateTime) < 1e-9);
      FUZZ_CHECK(again->monthStart == stamp->monthStart);
    }
  }

  // Any double and any format: the first eight bytes are the date-time.
  if (size >= sizeof(double)) {
    double dateTime = 0;
    std::memcpy(&dateTime, data, sizeof dateTime);
    const QString formatText = QString::fromUtf8(text.sliced(sizeof(double)));
    const QString formatted = FormatDateTime(formatText, dateTime, format);
    // Years are held within 1 to 9999: no format character writes more than three ("z").
    FUZZ_CHECK(formatted.size() <= 3 * formatText.size());
  }
  return 0;
}
