// Redaction of dictated text and raw language-model output in log files
// before they leave the machine inside a diagnostics archive. A fixed,
// ordered list of regular-expression rules (Perl dialect, leftmost-first
// matching, multi-line anchors, "." stopping only at a line feed) is applied
// one after the other, each to the output of the one before.
//
// The sanitiser fails closed. Should the regular-expression engine refuse the
// whole text (a match or memory limit), the text is redacted again line by
// line; a line the engine refuses even on its own is left out and a marker
// line stands in its place. Nothing ever comes back unredacted because
// checking it failed.
//
// The rules are compiled once per process, on first use, and are safe to use
// from several threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lorvo::utils::log_sanitizer {

struct SanitizeRule {
  const char* pattern;
  const char* replacement;  // "$1" and "${1}" insert capture group 1
};

// The rules in the order they are applied. The quantifiers that can never
// give back a character to a later part of their pattern are written
// possessive ("*+", "++"), which matches exactly what the plain forms match
// but in time linear in the text: an unterminated quoted value is given up
// after one scan instead of being retried character by character.
inline constexpr SanitizeRule kRules[] = {
    {R"re((?m)(Received transcript:\s*+.*?"preview"\s*+:\s*+)"(?:[^"\\]++|\\.)*+")re",
     R"re(${1}"[REDACTED]")re"},
    {R"re((?m)(Processed transcript:)\s*.+$)re", "$1 [REDACTED]"},
    {R"re((?m)(LLM raw output:)\s*.+$)re", "$1 [REDACTED]"},
    {R"re((?m)(finalizing with transcript:)\s*.+$)re", "$1 [REDACTED]"},
    {R"re((?m)(final transcript:)\s*.+$)re", "$1 [REDACTED]"},
};

// The line that stands in for a line the engine could not check.
inline constexpr std::string_view kUncheckedLineMarker =
    "[log line removed: it could not be checked for dictated text]";

// Every rule, in order, each replacing all non-overlapping matches from the
// left; then a preview value that no quote ever closes is redacted from the
// value to the end of its line (the first rule needs the closing quote, and
// such a value is dictated text all the same). Text without a match comes
// back unchanged; never fails.
//
// Content that is not valid UTF-8 is sanitised byte by byte (every pattern is
// ASCII, so the labels are found all the same) and its invalid sequences are
// kept as they were: a stray byte never lets a transcript through.
std::string sanitize_log_content(std::string_view content);

// The engine's limits for one call (0 keeps the library's default). The
// whole-text pass and the line-by-line pass have their own, so tests can make
// either refuse.
struct EngineLimits {
  uint32_t whole_text_match_limit = 0;
  uint32_t line_match_limit = 0;
};
std::string sanitize_log_content(std::string_view content, const EngineLimits& limits);

}  // namespace lorvo::utils::log_sanitizer
