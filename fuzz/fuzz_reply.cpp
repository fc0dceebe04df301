// A reply line: split into fields, its status read, and handled as the answer to a request of
// each kind.
//
// Checked: the integer reading agrees with the grammar worked out here once more with
// std::from_chars, and a value read back from its own decimal text is the same; fields re-joined
// with quotes split into the same fields; handling a line consumes exactly the head request and
// tells the window at most one thing.

#include <fuzzer/FuzzedDataProvider.h>

#include <charconv>
#include <cstdint>
#include <optional>

#include "FuzzSupport.h"
#include "core/RuntimeRules.h"
#include "link/Exchange.h"
#include "link/Protocol.h"
#include "link/Request.h"
#include "testing/ManualTime.h"

namespace {

// Leading spaces, an optional sign, then decimal digits, or hexadecimal ones behind "$", "x",
// "X", "0x" or "0X"; nothing after them; the value within 32 bits signed.
std::optional<int> ReferenceInt32(const QString& text) {
  const QByteArray latin = text.toLatin1();
  if (QString::fromLatin1(latin) != text) return std::nullopt;  // digits are all Latin-1
  std::string_view s(latin.constData(), std::size_t(latin.size()));
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (!s.empty() && (s.front() == '$' || s.front() == 'x' || s.front() == 'X')) {
    base = 16;
    s.remove_prefix(1);
  } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return std::nullopt;
  // from_chars takes neither a sign nor a prefix here, so only digits remain to be read.
  if (s.front() == '-' || s.front() == '+') return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  if (ptr != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) return std::nullopt;
  if (magnitude > (negative ? 2147483648ull : 2147483647ull)) return std::nullopt;
  return int(negative ? -std::int64_t(magnitude) : std::int64_t(magnitude));
}

QString Quoted(const QStringList& fields) {
  QString line;
  for (const QString& f : fields) {
    if (!line.isEmpty()) line += u' ';
    line += u'"' + QString(f).replace(u'"', QLatin1String("\"\"")) + u'"';
  }
  return line;
}

void CheckLine(const QString& line) {
  const std::optional<int> parsed = ParseInt32(line);
  FUZZ_CHECK(parsed == ReferenceInt32(line));
  if (parsed) FUZZ_CHECK(ParseInt32(QString::number(*parsed)) == parsed);
  FUZZ_CHECK(ReadStatus(line) == StrToIntDef(line, -1));

  const QStringList fields = SplitFields(line);
  for (const QString& f : fields) {
    if (!f.isEmpty() && !line.contains(u'"'))
      FUZZ_CHECK(std::none_of(f.begin(), f.end(), [](QChar c) { return c.unicode() <= 32; }));
  }
  if (!line.contains(u'"')) {
    FUZZ_CHECK(
        std::none_of(fields.begin(), fields.end(), [](const QString& f) { return f.isEmpty(); }));
  }
  FUZZ_CHECK(SplitFields(Quoted(fields)) == fields);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const qint32 kind = in.ConsumeIntegralInRange<qint32>(ReqTempInner, ReqConsole);
  const bool wide = in.ConsumeBool();
  const std::string rest = in.ConsumeRemainingBytesAsString();
  // The exchange hands on Latin-1 text bytes; the splitting itself must take any text.
  const QString line = wide ? QString::fromUtf8(rest.data(), qsizetype(rest.size()))
                            : QString::fromLatin1(rest.data(), qsizetype(rest.size()));
  CheckLine(line);
  const QStringList fields = SplitFields(line);
  for (qsizetype i = 0; i < fields.size() && i < 3; ++i) CheckLine(fields[i]);

  ManualTime time;
  CountingHost host;
  FuzzDevice device(65);
  Exchange exchange(host, time);
  exchange.SetCurDevice(&device);
  exchange.QueueRequest(kind, kind == ReqConsole    ? ConsoleCommand(QStringLiteral("x"))
                              : kind == ReqSetWrite ? SetWriteCommand(QStringLiteral("1"))
                                                    : ReadCommand(kind));
  exchange.QueueRequest(ReqReady, ReadCommand(ReqReady));
  exchange.HandleReply(line);
  FUZZ_CHECK(exchange.Requests().size() == 1);
  FUZZ_CHECK(exchange.Requests().front().Kind == ReqReady);
  FUZZ_CHECK(host.calls <= 1);
  FUZZ_CHECK(exchange.ReplyFields() == fields);
  exchange.SetCurDevice(nullptr);
  return 0;
}
