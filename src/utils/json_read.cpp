/*
 * Supports the reading of JSON arguments and the wording of what is wrong with them.
 * parse_json_checking_duplicates() turns text into a value and notices repeated keys, which the
 * finished value could no longer show. ObjectReader then gives access to the members of an object,
 * or records an error when the value is something else. The message functions build on
 * describe_unexpected(), which names a value by its kind and, for scalars, its content.
 */
#include "utils/json_read.h"

#include <fmt/format.h>

#include <algorithm>

#include "utils/float_format.h"
#include "utils/json_bounds.h"

namespace lorvo::commands {
namespace {

// The escaped form of a string as the reader quotes it: "a\"b\n".
std::string quoted(const std::string& s) {
  std::string out = "\"";
  // Unsigned, so that the bytes of multi-byte UTF-8 characters are not negative and taken for
  // control characters below.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) out += fmt::format("\\u{{{:x}}}", c);
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

std::string describe_unexpected(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    // Unsigned and signed integers are read separately, because an unsigned value above the
    // int64_t maximum would come out negative.
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<uint64_t>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<int64_t>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", utils::format_f64_with_point(v.get<double>()));
    case json::value_t::string: return "string " + quoted(v.get<std::string>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "unknown";
  }
}

std::string invalid_type(const json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_unexpected(v), expected);
}

std::string invalid_value(const json& v, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_unexpected(v), expected);
}

// Keeps a pointer to `value` instead of a copy, so the value must outlive the reader and the
// pointers find() returns.
ObjectReader::ObjectReader(const json& value, std::string_view expected) {
  if (!value.is_object()) {
    error_ = invalid_type(value, expected);
    return;
  }
  object_ = &value;
}

// Returns a null pointer for an absent member or when the value was no object. A member holding
// JSON null gives a real pointer, so callers can tell the two apart.
const json* ObjectReader::find(std::string_view key) const {
  if (!object_) return nullptr;
  auto it = object_->find(key);
  return it == object_->end() ? nullptr : &*it;
}

std::string ObjectReader::fmt_missing(std::string_view key) { return fmt::format("missing field `{}`", key); }

// The wording depends on the count: one variant gives "expected `a`", two give "expected `a` or
// `b`", three give "expected one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view got, const std::vector<std::string_view>& variants) {
  std::string list;
  for (size_t i = 0; i < variants.size(); ++i) {
    if (i) list += ", ";
    list += fmt::format("`{}`", variants[i]);
  }
  if (variants.empty()) return fmt::format("unknown variant `{}`, there are no variants", got);
  if (variants.size() == 2) return fmt::format("unknown variant `{}`, expected `{}` or `{}`", got, variants[0], variants[1]);
  return fmt::format("unknown variant `{}`, expected {}{}", got, variants.size() == 1 ? "" : "one of ", list);
}

Result<json> parse_json_checking_duplicates(std::string_view text, std::span<const std::string_view> fields) {
  // Out of the shared size and depth bounds: their message, before parsing.
  if (auto fault = utils::json_bounds::fault(text)) return fail(std::move(*fault));
  // One set of member names per open object; the parser reports each key
  // before its value, so nesting follows the object start and end events.
  std::vector<std::vector<std::string>> open_objects;
  // Holds the first counted duplicate; later ones do not replace it.
  std::optional<std::string> duplicate;
  // An empty `fields` makes every key count. Otherwise only the listed names do, at whatever depth
  // they occur.
  auto counts = [&](const std::string& key) {
    return fields.empty() || std::find(fields.begin(), fields.end(), key) != fields.end();
  };
  json::parser_callback_t track = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start: open_objects.emplace_back(); break;
      case json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case json::parse_event_t::key: {
        const auto& key = parsed.get_ref<const std::string&>();
        // A key belongs to the innermost open object, so {"a":1,"b":{"a":2}} has no duplicate
        // while {"a":1,"a":2} reports `a`.
        auto& seen = open_objects.back();
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
          if (!duplicate && counts(key)) duplicate = key;
        } else {
          seen.push_back(key);
        }
        break;
      }
      default: break;
    }
    // Returning false would make the parser drop the element; the callback only watches.
    return true;
  };
  try {
    json value = json::parse(text.begin(), text.end(), track);
    // Looked at after the whole text has parsed, so a syntax error anywhere is reported ahead of a
    // duplicate.
    if (duplicate) return fail(fmt::format("duplicate field `{}`", *duplicate));
    return value;
  } catch (const json::exception& e) {
    return fail(std::string(e.what()));
  }
}

}  // namespace lorvo::commands
