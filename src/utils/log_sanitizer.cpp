// The log sanitiser on PCRE2. Valid UTF-8 is matched in UTF mode with Unicode
// properties, so "." takes a whole character and "\s" every Unicode white
// space; anything else is matched as bytes with the same patterns. The line
// feed is the only newline: a carriage return before it is an ordinary
// character that "." takes with the rest of the line.
#include "utils/log_sanitizer.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "utils/encoding.h"

namespace lorvo::utils::log_sanitizer {
namespace {

constexpr size_t kRuleCount = std::size(kRules);

struct CodeDeleter {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
struct CompileContextDeleter {
  void operator()(pcre2_compile_context* context) const { pcre2_compile_context_free(context); }
};
using Code = std::unique_ptr<pcre2_code, CodeDeleter>;

// The compiled rules for one reading of the text.
using CompiledRules = std::array<Code, kRuleCount>;

// The patterns are fixed: one that does not compile is a defect of this file,
// caught by the first test that sanitises anything.
CompiledRules compile_rules(uint32_t options) {
  std::unique_ptr<pcre2_compile_context, CompileContextDeleter> context(
      pcre2_compile_context_create(nullptr));
  pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
  CompiledRules rules;
  for (size_t i = 0; i < kRuleCount; ++i) {
    int code = 0;
    PCRE2_SIZE offset = 0;
    rules[i].reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kRules[i].pattern),
                                 PCRE2_ZERO_TERMINATED, options, &code, &offset, context.get()));
    if (!rules[i]) {
      std::array<PCRE2_UCHAR, 256> message{};
      pcre2_get_error_message(code, message.data(), message.size());
      throw std::logic_error(std::string("log sanitizer rule does not compile: ") +
                             reinterpret_cast<const char*>(message.data()));
    }
  }
  return rules;
}

const CompiledRules& text_rules() {
  static const CompiledRules rules = compile_rules(PCRE2_UTF | PCRE2_UCP);
  return rules;
}

const CompiledRules& byte_rules() {
  static const CompiledRules rules = compile_rules(0);
  return rules;
}

// Replaces every match of `rule` in `text`. The first attempt writes into a
// buffer a little larger than the input; when that is too small PCRE2 says
// how much is needed and the call is made once more.
std::string apply(const pcre2_code* rule, const char* replacement, const std::string& text,
                  uint32_t extra_options) {
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> match(
      pcre2_match_data_create_from_pattern(rule, nullptr));
  const uint32_t options =
      PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | extra_options;
  std::string out(text.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    PCRE2_SIZE length = out.size();
    int result = pcre2_substitute(rule, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                                  options, match.get(), nullptr,
                                  reinterpret_cast<PCRE2_SPTR>(replacement), PCRE2_ZERO_TERMINATED,
                                  reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
    if (result >= 0) {
      out.resize(length);
      return out;
    }
    if (result != PCRE2_ERROR_NOMEMORY) break;
    out.assign(length, '\0');
  }
  // Matching these patterns cannot fail on text of a bounded size; should
  // the library refuse anyway, the text is left as it was rather than lost.
  std::fputs("[log_sanitizer] substitution failed; content left unchanged\n", stderr);
  return text;
}

}  // namespace

std::string sanitize_log_content(std::string_view content) {
  const bool utf8 = encoding::is_valid_utf8(content);
  const CompiledRules& rules = utf8 ? text_rules() : byte_rules();
  // The content was just checked, so PCRE2 need not check it again per rule.
  const uint32_t extra = utf8 ? PCRE2_NO_UTF_CHECK : 0;
  std::string text(content);
  for (size_t i = 0; i < kRuleCount; ++i)
    text = apply(rules[i].get(), kRules[i].replacement, text, extra);
  return text;
}

}  // namespace lorvo::utils::log_sanitizer
