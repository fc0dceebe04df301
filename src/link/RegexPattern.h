#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <memory>

// A Perl-compatible regular expression compiled with no options of the user's: case-sensitive and
// searched anywhere in the subject, which is taken as UTF-8. Subjects are device strings and the
// pattern comes from the settings file, so both are outside input: bytes that are not valid UTF-8
// simply cannot take part in a match, and a pattern that backtracks without end gives up at a
// match limit instead of hanging the program.
class RegexPattern {
 public:
  enum class MatchResult { Match, NoMatch, LimitReached };

  // Enough for any sane pattern against a USB string descriptor (at most 126 UTF-16 units, so a
  // few hundred UTF-8 bytes); a catastrophic one stops within milliseconds.
  static constexpr std::uint32_t kMatchLimit = 200000;
  static constexpr std::uint32_t kDepthLimit = 10000;
  static constexpr std::uint32_t kHeapLimitKiB = 4096;

  explicit RegexPattern(const QString& pattern);
  ~RegexPattern();
  RegexPattern(const RegexPattern&) = delete;
  RegexPattern& operator=(const RegexPattern&) = delete;
  RegexPattern(RegexPattern&& other) noexcept;
  RegexPattern& operator=(RegexPattern&& other) noexcept;

  const QString& Pattern() const { return pattern_; }
  bool IsValid() const { return code_ != nullptr; }
  // PCRE2's own message and the offset (in UTF-8 bytes) where compiling stopped; empty and -1
  // for a valid pattern.
  const QString& ErrorMessage() const { return errorMessage_; }
  qsizetype ErrorOffset() const { return errorOffset_; }

  // An invalid pattern matches nothing.
  MatchResult Match(QByteArrayView utf8Subject) const;
  bool IsMatch(QByteArrayView utf8Subject) const {
    return Match(utf8Subject) == MatchResult::Match;
  }
  bool IsMatch(const QString& subject) const { return IsMatch(QByteArrayView(subject.toUtf8())); }

 private:
  struct Compiled;

  QString pattern_;
  QString errorMessage_;
  qsizetype errorOffset_ = -1;
  std::unique_ptr<Compiled> code_;
};
