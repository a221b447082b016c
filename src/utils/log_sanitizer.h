// Redaction of dictated text and raw language-model output in log files
// before they leave the machine inside a diagnostics archive. A fixed,
// ordered list of regular-expression rules (Perl dialect, leftmost-first
// matching, multi-line anchors, "." stopping only at a line feed) is applied
// one after the other, each to the output of the one before.
//
// The rules are compiled once per process, on first use, and are safe to use
// from several threads at once.
#pragma once

#include <string>
#include <string_view>

namespace lorvo::utils::log_sanitizer {

struct SanitizeRule {
  const char* pattern;
  const char* replacement;  // "$1" and "${1}" insert capture group 1
};

// The rules in the order they are applied.
inline constexpr SanitizeRule kRules[] = {
    {R"re((?m)(Received transcript:\s*.*?"preview"\s*:\s*)"(?:[^"\\]|\\.)*")re",
     R"re(${1}"[REDACTED]")re"},
    {R"re((?m)(Processed transcript:)\s*.+$)re", "$1 [REDACTED]"},
    {R"re((?m)(LLM raw output:)\s*.+$)re", "$1 [REDACTED]"},
    {R"re((?m)(finalizing with transcript:)\s*.+$)re", "$1 [REDACTED]"},
    {R"re((?m)(final transcript:)\s*.+$)re", "$1 [REDACTED]"},
};

// Every rule, in order, each replacing all non-overlapping matches from the
// left. Text without a match comes back unchanged; never fails.
//
// Content that is not valid UTF-8 is sanitised byte by byte (every pattern is
// ASCII, so the labels are found all the same) and its invalid sequences are
// kept as they were: a stray byte never lets a transcript through.
std::string sanitize_log_content(std::string_view content);

}  // namespace lorvo::utils::log_sanitizer
