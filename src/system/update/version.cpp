// Parsing and ordering of semantic versions (see version.h).
#include "system/update/version.h"

#include <charconv>

namespace lorvo::system::update {
namespace {

// An empty string is not a number, so read_number() refuses the middle part of "1..2".
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Refuses a leading zero ("01") but takes "0" itself. from_chars reports a value above
// 18446744073709551615 as out of range, so such a part makes the version invalid instead of
// wrapping.
std::optional<uint64_t> read_number(std::string_view s) {
  if (!all_digits(s)) return std::nullopt;
  if (s.size() > 1 && s.front() == '0') return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Empty parts are kept: "a..b" gives "a", "" and "b", and "" gives one empty part. The callers
// need this to refuse stray dots. The parts are views into the text behind `s`.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    parts.push_back(
        s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// `numbers_strict` is set for pre-release identifiers and not for build ones: "1.0.0-01" is
// refused, "1.0.0+01" is accepted.
bool valid_identifiers(const std::vector<std::string_view>& ids, bool numbers_strict) {
  for (auto id : ids) {
    if (id.empty()) return false;
    for (char c : id)
      if (!is_identifier_char(c)) return false;
    if (numbers_strict && all_digits(id) && id.size() > 1 && id.front() == '0') return false;
  }
  return true;
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  bool a_num = all_digits(a), b_num = all_digits(b);
  if (a_num && b_num) {
    // parse_semver() lets no leading zeros through, so the longer digit string is the larger
    // number ("9" is below "10") and equal lengths order like text. Without a conversion, numbers
    // beyond 64 bits cannot overflow.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (a_num) return std::strong_ordering::less;
  if (b_num) return std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  // The build part has to go first because it may contain '-': in "1.0.0+a-b" the search for a
  // dash below would otherwise cut inside it.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    if (!valid_identifiers(split(text.substr(plus + 1), '.'), false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  SemVer version;
  // The first '-' ends the numbers; later ones belong to identifiers, so "1.0.0-rc-1.2" gives
  // "rc-1" and "2".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    auto ids = split(text.substr(dash + 1), '.');
    if (!valid_identifiers(ids, true)) return std::nullopt;
    for (auto id : ids) version.pre_release.emplace_back(id);
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = read_number(core[0]), minor = read_number(core[1]), patch = read_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre_release.empty() && b.pre_release.empty()) return std::strong_ordering::equal;
  if (a.pre_release.empty()) return std::strong_ordering::greater;
  if (b.pre_release.empty()) return std::strong_ordering::less;
  size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (size_t i = 0; i < n; ++i)
    if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  // Reached when the shared identifiers are equal: "1.0.0-rc" ranks below "1.0.0-rc.1".
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace lorvo::system::update
