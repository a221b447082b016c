/*
 * Reads the wait from a rate-limit message and turns it into a retry delay. The text between the
 * marker and the first "s" is either plain seconds or minutes and seconds parted by "m"; anything
 * else gives none.
 */
#include "system/stt/retry_after.h"

#include <charconv>
#include <cmath>
#include <string>

namespace lorvo::system::stt {
namespace {

std::string_view trim(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// A plain decimal number: optional sign, digits, optional fraction, optional
// exponent; the whole text must be used.
std::optional<double> parse_decimal(std::string_view text) {
  std::string_view digits = text;
  // std::from_chars takes a minus sign but no plus, so the plus is removed here, and "+-5" is
  // refused.
  const bool plus = !digits.empty() && digits.front() == '+';
  if (plus) digits.remove_prefix(1);
  if (digits.empty() || (plus && digits.front() == '-')) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // std::from_chars also accepts "inf" and "nan", which are no use as a wait.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

std::optional<double> parse_groq_retry_after(std::string_view body) {
  constexpr std::string_view kMarker = "try again in ";
  auto at = body.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = body.substr(at + kMarker.size());
  auto s = rest.find('s');
  if (s == std::string_view::npos) return std::nullopt;
  std::string_view amount = trim(rest.substr(0, s));
  // "1m2.5" gives 1 * 60 + 2.5 = 62.5 seconds. A wait of "500ms" arrives here as "500m", and its
  // empty seconds part makes the result none.
  auto m = amount.find('m');
  if (m == std::string_view::npos) return parse_decimal(amount);
  auto minutes = parse_decimal(trim(amount.substr(0, m)));
  auto seconds = parse_decimal(trim(amount.substr(m + 1)));
  if (!minutes || !seconds) return std::nullopt;
  return *minutes * 60 + *seconds;
}

uint64_t retry_delay_ms(double hint_seconds) {
  // A hint of 2.5 s gives 3000 ms.
  return static_cast<uint64_t>(std::floor((hint_seconds + 0.5) * 1000.0));
}

}  // namespace lorvo::system::stt
