/*
 * Turns text into 32-bit integers and lines into fields. Both integer helpers go through
 * ParseInt32 and differ only in how they report a failure. SplitFields works on its own and shares
 * no state with them.
 */
#include "core/RuntimeRules.h"

#include <cstdint>

namespace {

int HexDigit(QChar c) {
  const char16_t u = c.unicode();
  if (u >= u'0' && u <= u'9') return u - u'0';
  if (u >= u'a' && u <= u'f') return u - u'a' + 10;
  if (u >= u'A' && u <= u'F') return u - u'A' + 10;
  return -1;
}

}  // namespace

std::optional<int> ParseInt32(const QString& text) {
  const qsizetype n = text.size();
  qsizetype i = 0;
  while (i < n && text[i] == u' ') ++i;
  bool negative = false;
  if (i < n && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  int base = 10;
  if (i < n && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
    base = 16;
    i += 2;
  }
  // A lone sign or prefix, such as "-" or "$", ends here, as does empty text.
  if (i == n) return std::nullopt;
  // Accumulated as a magnitude so that the most negative value is accepted.
  constexpr std::int64_t kLimitPositive = 2147483647;
  const std::int64_t limit = negative ? kLimitPositive + 1 : kLimitPositive;
  std::int64_t magnitude = 0;
  for (; i < n; ++i) {
    const int digit = HexDigit(text[i]);
    // Rejects hex letters in a decimal number, and trailing blanks.
    if (digit < 0 || digit >= base) return std::nullopt;
    magnitude = magnitude * base + digit;
    // Checked after every digit, so the 64-bit magnitude cannot overflow however long the text is.
    if (magnitude > limit) return std::nullopt;
  }
  return static_cast<int>(negative ? -magnitude : magnitude);
}

int StrToIntDef(const QString& text, int def) {
  return ParseInt32(text).value_or(def);
}

bool TryStrToInt(const QString& text, int& value) {
  const std::optional<int> parsed = ParseInt32(text);
  // On failure the caller's variable keeps its old value.
  if (parsed) value = *parsed;
  return parsed.has_value();
}

QStringList SplitFields(const QString& line) {
  // NUL counts as a separator too: left out, a NUL would start an empty field that never advances.
  auto isSeparator = [](QChar c) { return c.unicode() <= 32; };
  QStringList fields;
  const qsizetype n = line.size();
  qsizetype i = 0;
  while (i < n && isSeparator(line[i])) ++i;
  while (i < n) {
    QString field;
    if (line[i] == u'"') {
      // Only a quote that starts a field opens quoting, and the closing one ends the field: "a"b
      // gives a and b. An unclosed quote runs to the end of the line.
      ++i;
      while (i < n) {
        if (line[i] == u'"') {
          if (i + 1 < n && line[i + 1] == u'"') {
            field += u'"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += line[i++];
      }
    } else {
      const qsizetype start = i;
      while (i < n && !isSeparator(line[i])) ++i;
      field = line.mid(start, i - start);
    }
    fields.append(field);
    while (i < n && isSeparator(line[i])) ++i;
  }
  return fields;
}
