// Semantic versions of the application and of the releases an update
// manifest announces: "MAJOR.MINOR.PATCH", an optional "-pre.release" and an
// optional "+build" (ignored when comparing), with an optional leading "v".
// An update is offered only when its version ranks above the running one.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvo::system::update {

struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers; empty = a release
};

// Nothing for text that is not a semantic version (leading zeros, missing
// parts, empty identifiers, characters outside [0-9A-Za-z-]).
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence by the semantic-versioning rules: numbers first, a pre-release
// below its release, identifiers compared numerically when both are
// numbers, else by their ASCII text, a longer list above its prefix.
std::strong_ordering compare(const SemVer& a, const SemVer& b);

inline bool is_newer(const SemVer& candidate, const SemVer& running) {
  return compare(candidate, running) == std::strong_ordering::greater;
}

}  // namespace lorvo::system::update
