// A data file's bytes, of either format, with or without a byte order mark, opened with the
// decimal point, the comma and a separator that is more than one byte in UTF-8.
//
// Checked: every line of the file reaches the Values text (a file of the previous version gets
// one start line in front), no line handed on holds a line break, a converted line is valid
// UTF-8, points belong to series 1 to 3 at a finite time, and the progress bar stays in its range
// and is hidden at the end.

#include <QStringDecoder>
#include <cstdint>

#include "FuzzSupport.h"
#include "app/Clock.h"
#include "files/DataFileReader.h"
#include "files/DataFileSink.h"

namespace {

constexpr char16_t kSeparators[] = {u',', u'.', u'\u066B'};

class CheckingSink : public DataFileSink {
 public:
  explicit CheckingSink(bool rawUtf8) : rawUtf8_(rawUtf8) {}

  void AddLine(QByteArrayView utf8) override {
    FUZZ_CHECK(!utf8.contains('\r') && !utf8.contains('\n'));
    if (!rawUtf8_) {
      QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
      (void)decoder.decode(utf8);
      FUZZ_CHECK(!decoder.hasError());
    }
    ++lines;
  }
  void AddPoint(int seriesNumber, double x, double) override {
    FUZZ_CHECK(seriesNumber >= 1 && seriesNumber <= 3);
    FUZZ_CHECK(std::isfinite(x));
    ++points;
  }
  void ShowProgress(qsizetype maximum) override {
    FUZZ_CHECK(!shown && maximum >= 0);
    shown = true;
    maximum_ = maximum;
  }
  void SetProgress(qsizetype position) override {
    FUZZ_CHECK(shown && position >= 0 && position <= maximum_);
  }
  void HideProgress() override {
    FUZZ_CHECK(shown);
    shown = false;
  }

  qsizetype lines = 0;
  qsizetype points = 0;
  bool shown = false;

 private:
  bool rawUtf8_;
  qsizetype maximum_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  FormatSettings regional;
  regional.DecimalSeparator = QChar(kSeparators[data[0] % std::size(kSeparators)]);
  const FormatSettings dateFormat = MakeDateFormat(regional);
  const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));

  const bool rawUtf8 = DataFileReader::DetectEncoding(bytes) == DataFileReader::Encoding::Utf8;
  CheckingSink sink(rawUtf8);
  NullDialogs dialogs;
  const FixedClock clock(EncodeDateTime(2026, 12, 31, 5, 52, 53));
  DataFileReader reader(sink, dialogs, clock, dateFormat);
  const DataFileReader::Result result = reader.ReadBytes(bytes);

  FUZZ_CHECK(result.ok);
  FUZZ_CHECK(!sink.shown);
  FUZZ_CHECK(sink.lines == result.lines + (result.previousVersion ? 1 : 0));
  FUZZ_CHECK(dialogs.shown == (result.previousVersion ? 1 : 0));
  FUZZ_CHECK(result.startTime.has_value() == result.timeBase.has_value());
  if (result.timeBase) FUZZ_CHECK(*result.timeBase <= *result.startTime);
  return 0;
}
