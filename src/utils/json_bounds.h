// The bounds every reader of outside JSON checks before it parses: the text's
// size and how deep its arrays and objects nest. The parser itself keeps its
// own stack, but much that walks a parsed value afterwards (copies,
// comparisons, writers) recurses once per level, so a value nested a hundred
// thousand levels deep would overflow the thread's stack long after the
// parse succeeded. The scan here is linear, allocates nothing and stops at the
// first bracket past the limit.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lorvo::utils::json_bounds {

// Deeper than any record this program reads, shallow enough for every walk.
inline constexpr size_t kMaxDepth = 128;
// The default size cap of one JSON text from outside.
inline constexpr size_t kMaxBytes = 32 * 1024 * 1024;

struct Limits {
  size_t max_depth = kMaxDepth;
  size_t max_bytes = kMaxBytes;
};

// Why `text` is out of bounds ("JSON text of 40000000 bytes is larger than
// 33554432 bytes", "JSON nested deeper than 128 levels"), or none. Brackets
// inside strings do not count; malformed text is left to the parser.
std::optional<std::string> fault(std::string_view text, Limits limits = {});

// The nesting depth of `text` (0 for a scalar), counted like fault().
size_t depth(std::string_view text);

// Parses `text` when it is in bounds; a discarded value (is_discarded())
// otherwise or on a syntax error, like nlohmann's non-throwing parse.
template <class Json = nlohmann::json>
Json parse_or_discarded(std::string_view text, Limits limits = {}) {
  if (fault(text, limits)) return Json(Json::value_t::discarded);
  return Json::parse(text.begin(), text.end(), nullptr, false);
}

}  // namespace lorvo::utils::json_bounds
