#include "link/RegexPattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <new>

struct RegexPattern::Compiled {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;

  ~Compiled() {
    pcre2_match_context_free(context);
    pcre2_code_free(code);
  }
};

RegexPattern::RegexPattern(const QString& pattern) : pattern_(pattern) {
  const QByteArray utf8 = pattern.toUtf8();
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  // UTF mode is how the subject is read, not a user option; MATCH_INVALID_UTF lets a product name
  // with broken UTF-8 be searched (its broken bytes just never match) instead of failing.
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(utf8.constData()), PCRE2_SIZE(utf8.size()),
                    PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &errorCode, &errorOffset, nullptr);
  if (code == nullptr) {
    PCRE2_UCHAR buffer[256];
    const int length = pcre2_get_error_message(errorCode, buffer, sizeof buffer);
    errorMessage_ = length > 0 ? QString::fromUtf8(reinterpret_cast<const char*>(buffer), length)
                               : QStringLiteral("error %1").arg(errorCode);
    errorOffset_ = qsizetype(errorOffset);
    return;
  }
  auto compiled = std::make_unique<Compiled>();
  compiled->code = code;
  compiled->context = pcre2_match_context_create(nullptr);
  if (compiled->context == nullptr) throw std::bad_alloc();
  pcre2_set_match_limit(compiled->context, kMatchLimit);
  pcre2_set_depth_limit(compiled->context, kDepthLimit);
  pcre2_set_heap_limit(compiled->context, kHeapLimitKiB);
  code_ = std::move(compiled);
}

RegexPattern::~RegexPattern() = default;
RegexPattern::RegexPattern(RegexPattern&& other) noexcept = default;
RegexPattern& RegexPattern::operator=(RegexPattern&& other) noexcept = default;

RegexPattern::MatchResult RegexPattern::Match(QByteArrayView utf8Subject) const {
  if (!code_) return MatchResult::NoMatch;
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
      pcre2_match_data_create(1, nullptr), &pcre2_match_data_free);
  if (!data) throw std::bad_alloc();
  // An empty view may carry a null pointer, which PCRE2 accepts only with length 0.
  static const char kEmpty = 0;
  const char* subject = utf8Subject.data() != nullptr ? utf8Subject.data() : &kEmpty;
  const int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject),
                             PCRE2_SIZE(utf8Subject.size()), 0, 0, data.get(), code_->context);
  if (rc >= 0) return MatchResult::Match;
  if (rc == PCRE2_ERROR_NOMATCH || rc == PCRE2_ERROR_PARTIAL) return MatchResult::NoMatch;
  // The match, depth and heap limits, and anything else PCRE2 refuses, end the search unmatched.
  return MatchResult::LimitReached;
}
