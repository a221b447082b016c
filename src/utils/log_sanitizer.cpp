// The log sanitiser on PCRE2. Valid UTF-8 is matched in UTF mode with Unicode
// properties, so "." takes a whole character and "\s" every Unicode white
// space; anything else is matched as bytes with the same patterns. The line
// feed is the only newline: a carriage return before it is an ordinary
// character that "." takes with the rest of the line.
#include "utils/log_sanitizer.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <memory>
#include <optional>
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
struct MatchContextDeleter {
  void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};
struct CompileContextDeleter {
  void operator()(pcre2_compile_context* context) const { pcre2_compile_context_free(context); }
};
using Code = std::unique_ptr<pcre2_code, CodeDeleter>;

// After the five rules: a preview value that no quote closes, to the end of
// the text, is dictated text all the same; its line is redacted from the
// value on. (The first rule cannot take it: it needs the closing quote.)
constexpr SanitizeRule kUnclosedPreviewRule = {
    R"re((?m)(Received transcript:\s*+.*?"preview"\s*+:\s*+)"(?:[^"\\\n]++|\\.)*+$)re",
    R"re(${1}"[REDACTED]")re"};

// The compiled rules for one reading of the text, the closing rule last.
using CompiledRules = std::array<Code, kRuleCount + 1>;

// The patterns are fixed: one that does not compile is a defect of this file,
// caught by the first test that sanitises anything.
CompiledRules compile_rules(uint32_t options) {
  std::unique_ptr<pcre2_compile_context, CompileContextDeleter> context(
      pcre2_compile_context_create(nullptr));
  pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
  CompiledRules rules;
  for (size_t i = 0; i < kRuleCount + 1; ++i) {
    const char* pattern = i < kRuleCount ? kRules[i].pattern : kUnclosedPreviewRule.pattern;
    int code = 0;
    PCRE2_SIZE offset = 0;
    rules[i].reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                 options, &code, &offset, context.get()));
    if (!rules[i]) {
      std::array<PCRE2_UCHAR, 256> message{};
      pcre2_get_error_message(code, message.data(), message.size());
      throw std::logic_error(std::string("log sanitizer rule does not compile: ") +
                             reinterpret_cast<const char*>(message.data()));
    }
    // Machine code where the library has it; the interpreter otherwise.
    (void)pcre2_jit_compile(rules[i].get(), PCRE2_JIT_COMPLETE);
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

// Replaces every match of `rule` in `text`; none when the engine refuses
// (a match, depth or memory limit). The first attempt writes into a buffer a
// little larger than the input; when that is too small PCRE2 says how much
// is needed and the call is made once more.
std::optional<std::string> apply(const pcre2_code* rule, const char* replacement,
                                 std::string_view text, uint32_t extra_options,
                                 uint32_t match_limit) {
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> match(
      pcre2_match_data_create_from_pattern(rule, nullptr));
  std::unique_ptr<pcre2_match_context, MatchContextDeleter> context(
      pcre2_match_context_create(nullptr));
  if (!match || !context) return std::nullopt;
  if (match_limit > 0) pcre2_set_match_limit(context.get(), match_limit);
  const uint32_t options =
      PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | extra_options;
  std::string out(text.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    PCRE2_SIZE length = out.size();
    int result = pcre2_substitute(rule, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                                  options, match.get(), context.get(),
                                  reinterpret_cast<PCRE2_SPTR>(replacement), PCRE2_ZERO_TERMINATED,
                                  reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
    if (result >= 0) {
      out.resize(length);
      return out;
    }
    if (result != PCRE2_ERROR_NOMEMORY || attempt > 0) return std::nullopt;
    out.assign(length, '\0');
  }
  return std::nullopt;
}

std::optional<std::string> apply_all(const CompiledRules& rules, std::string_view text,
                                     uint32_t extra_options, uint32_t match_limit) {
  std::string current(text);
  for (size_t i = 0; i < kRuleCount + 1; ++i) {
    const char* replacement =
        i < kRuleCount ? kRules[i].replacement : kUnclosedPreviewRule.replacement;
    auto next = apply(rules[i].get(), replacement, current, extra_options, match_limit);
    if (!next) return std::nullopt;
    current = std::move(*next);
  }
  return current;
}

// ---- the line-by-line pass ----------------------------------------------------
//
// A rule may reach past the end of its line: "\s*" after a label crosses line
// feeds, and a quoted preview value runs to its closing quote wherever that
// is. Line by line the engine cannot see that, so such a line hands a carry to
// the lines after it, and the carry redacts at least what the whole-text
// rules would have.

constexpr std::string_view kReceivedLabel = "Received transcript:";
constexpr std::string_view kPreviewKey = "\"preview\"";
constexpr std::string_view kLineLabels[] = {
    kReceivedLabel,
    "Processed transcript:", "LLM raw output:", "finalizing with transcript:", "final transcript:"};

enum class Carry {
  kNone,
  kNextContentLine,  // the first line after the blank ones goes
  kQuotedValue,      // everything up to the next unescaped quote goes
};

// The length of the Unicode white-space character at `at` in UTF-8, or 0.
size_t unicode_space_at(std::string_view s, size_t at) {
  auto byte = [&](size_t k) { return at + k < s.size() ? static_cast<uint8_t>(s[at + k]) : 0; };
  uint8_t c = byte(0);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
  if (c == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3;
  if (c == 0xE2 && byte(1) == 0x80 &&
      (byte(2) <= 0x8A || byte(2) == 0xA8 || byte(2) == 0xA9 || byte(2) == 0xAF))
    return 3;
  if (c == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) return 3;
  if (c == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;
  return 0;
}

size_t skip_space(std::string_view s, size_t at) {
  while (at < s.size()) {
    size_t n = unicode_space_at(s, at);
    if (n == 0) break;
    at += n;
  }
  return at;
}

bool is_blank(std::string_view s) {
  return skip_space(s, 0) == s.size();
}

// True when a label is followed by nothing but white space to the end of the
// line: the whole-text rule would take the next line with it.
bool ends_with_bare_label(std::string_view line) {
  for (std::string_view label : kLineLabels) {
    for (size_t at = line.find(label); at != std::string_view::npos;
         at = line.find(label, at + 1)) {
      if (is_blank(line.substr(at + label.size()))) return true;
    }
  }
  return false;
}

// The offset just past the unescaped closing quote at or after `from`, or npos.
size_t past_closing_quote(std::string_view s, size_t from) {
  for (size_t i = from; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
      continue;
    }
    if (s[i] == '"') return i + 1;
  }
  return std::string_view::npos;
}

struct OpenValue {
  size_t quote_at;  // the value's opening quote
  Carry carry;
};

// A preview after "Received transcript:" whose value does not end on this
// line (the rules already replaced every value that does), or a "preview"
// key whose colon or value is on a later line.
std::optional<OpenValue> open_preview_value(std::string_view line) {
  for (size_t label = line.find(kReceivedLabel); label != std::string_view::npos;
       label = line.find(kReceivedLabel, label + 1)) {
    for (size_t key = line.find(kPreviewKey, label); key != std::string_view::npos;
         key = line.find(kPreviewKey, key + 1)) {
      size_t at = skip_space(line, key + kPreviewKey.size());
      if (at == line.size()) return OpenValue{at, Carry::kNextContentLine};
      if (line[at] != ':') continue;
      at = skip_space(line, at + 1);
      if (at == line.size()) return OpenValue{at, Carry::kNextContentLine};
      if (line[at] != '"') continue;
      if (past_closing_quote(line, at + 1) == std::string_view::npos)
        return OpenValue{at, Carry::kQuotedValue};
    }
  }
  return std::nullopt;
}

std::string sanitize_by_line(std::string_view text, const CompiledRules& rules,
                             uint32_t extra_options, uint32_t match_limit) {
  std::string out;
  out.reserve(text.size());
  Carry carry = Carry::kNone;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    std::string_view newline = end == std::string_view::npos ? "" : "\n";
    if (end == std::string_view::npos) end = text.size();
    std::string_view body = text.substr(pos, end - pos);
    pos = end + newline.size();

    if (carry == Carry::kNextContentLine) {
      if (!is_blank(body)) carry = Carry::kNone;
      continue;
    }
    if (carry == Carry::kQuotedValue) {
      size_t rest = past_closing_quote(body, 0);
      if (rest == std::string_view::npos) continue;
      body = body.substr(rest);
      carry = Carry::kNone;
    }

    // What this line hands on is read from the line as it was, so that it
    // holds even when the engine refuses the line itself.
    if (ends_with_bare_label(body))
      carry = Carry::kNextContentLine;
    else if (auto open = open_preview_value(body))
      carry = open->carry;
    auto checked = apply_all(rules, body, extra_options, match_limit);
    if (!checked) {
      out += kUncheckedLineMarker;
      out += newline;
      continue;
    }
    std::string line = std::move(*checked);
    // A label the rules left bare (nothing followed it on this line).
    if (carry == Carry::kNextContentLine && ends_with_bare_label(line)) line += " [REDACTED]";
    if (auto open = open_preview_value(line); open && open->carry == Carry::kQuotedValue)
      line = line.substr(0, open->quote_at) + "\"[REDACTED]\"";
    out += line;
    out += newline;
  }
  return out;
}

}  // namespace

std::string sanitize_log_content(std::string_view content) {
  return sanitize_log_content(content, EngineLimits{});
}

std::string sanitize_log_content(std::string_view content, const EngineLimits& limits) {
  const bool utf8 = encoding::is_valid_utf8(content);
  const CompiledRules& rules = utf8 ? text_rules() : byte_rules();
  // The content was just checked, so PCRE2 need not check it again per rule.
  const uint32_t extra = utf8 ? PCRE2_NO_UTF_CHECK : 0;
  if (auto whole = apply_all(rules, content, extra, limits.whole_text_match_limit)) return *whole;
  return sanitize_by_line(content, rules, extra, limits.line_match_limit);
}

}  // namespace lorvo::utils::log_sanitizer
