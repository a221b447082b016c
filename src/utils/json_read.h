// The strict JSON reader behind every command argument and record. Each type
// has a JsonRead<T> with `read(const json&) -> Result<T>`; failures carry the
// reader's detail texts ("invalid type: null, expected a string",
// "invalid value: integer `70000`, expected u16", "missing field `id`", ...),
// which the dispatcher wraps into "invalid args `key` for command `name`: ...".
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace lorvo::commands {

// Key order is kept: records are written with their keys in field order.
using json = nlohmann::ordered_json;

// How a JSON value is named in an "invalid type"/"invalid value" detail:
// null, boolean `true`, integer `5`, floating point `1.5`, string "x",
// sequence, map.
std::string describe_unexpected(const json& value);
std::string invalid_type(const json& value, std::string_view expected);
std::string invalid_value(const json& value, std::string_view expected);

template <class T, class Enable = void>
struct JsonRead;

template <class T>
Result<T> read_json(const json& value) {
  return JsonRead<T>::read(value);
}

template <>
struct JsonRead<std::string> {
  static Result<std::string> read(const json& v) {
    if (!v.is_string()) return fail(invalid_type(v, "a string"));
    return v.get<std::string>();
  }
};

template <>
struct JsonRead<bool> {
  static Result<bool> read(const json& v) {
    if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
    return v.get<bool>();
  }
};

// Integers: only JSON integers in range; floats are refused as serde does.
template <class T>
struct IntegerName;
template <> struct IntegerName<uint8_t> { static constexpr const char* kName = "u8"; };
template <> struct IntegerName<uint16_t> { static constexpr const char* kName = "u16"; };
template <> struct IntegerName<uint32_t> { static constexpr const char* kName = "u32"; };
template <> struct IntegerName<uint64_t> { static constexpr const char* kName = "u64"; };
template <> struct IntegerName<int32_t> { static constexpr const char* kName = "i32"; };
template <> struct IntegerName<int64_t> { static constexpr const char* kName = "i64"; };

template <class T>
struct JsonRead<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static Result<T> read(const json& v) {
    constexpr const char* name = IntegerName<T>::kName;
    if (v.is_number_unsigned()) {
      uint64_t u = v.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return fail(invalid_value(v, name));
      return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
      int64_t i = v.get<int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (i < 0) return fail(invalid_value(v, name));
        if (static_cast<uint64_t>(i) > static_cast<uint64_t>(std::numeric_limits<T>::max()))
          return fail(invalid_value(v, name));
      } else {
        if (i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
            i > static_cast<int64_t>(std::numeric_limits<T>::max()))
          return fail(invalid_value(v, name));
      }
      return static_cast<T>(i);
    }
    return fail(invalid_type(v, name));
  }
};

template <>
struct JsonRead<double> {
  static Result<double> read(const json& v) {
    if (!v.is_number()) return fail(invalid_type(v, "f64"));
    return v.get<double>();
  }
};

template <>
struct JsonRead<float> {
  static Result<float> read(const json& v) {
    if (!v.is_number()) return fail(invalid_type(v, "f32"));
    return static_cast<float>(v.get<double>());
  }
};

// Any JSON value, passed on unchanged.
template <>
struct JsonRead<json> {
  static Result<json> read(const json& v) { return v; }
};

// Absent is handled by the caller; here null is none.
template <class T>
struct JsonRead<std::optional<T>> {
  static Result<std::optional<T>> read(const json& v) {
    if (v.is_null()) return std::optional<T>{};
    auto inner = JsonRead<T>::read(v);
    if (!inner) return fail(std::move(inner).error());
    return std::optional<T>(std::move(*inner));
  }
};

template <class T>
struct JsonRead<std::vector<T>> {
  static Result<std::vector<T>> read(const json& v) {
    if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& element : v) {
      auto item = JsonRead<T>::read(element);
      if (!item) return fail(std::move(item).error());
      out.push_back(std::move(*item));
    }
    return out;
  }
};

template <class T>
struct JsonRead<std::map<std::string, T>> {
  static Result<std::map<std::string, T>> read(const json& v) {
    if (!v.is_object()) return fail(invalid_type(v, "a map"));
    std::map<std::string, T> out;
    for (auto it = v.begin(); it != v.end(); ++it) {
      auto item = JsonRead<T>::read(it.value());
      if (!item) return fail(std::move(item).error());
      out.emplace(it.key(), std::move(*item));
    }
    return out;
  }
};

// Reads the fields of a record object, in the record's field order:
//   ObjectReader r(v, "struct Hotkey");  if (!r) return fail(r.error());
//   auto id = r.required<std::string>("id");  if (!id) return fail(id.error());
//   auto keys = r.optional<std::vector<std::string>>("keys");
// Unknown members are ignored.
class ObjectReader {
 public:
  ObjectReader(const json& value, std::string_view expected);

  explicit operator bool() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  const json* find(std::string_view key) const;

  template <class T>
  Result<T> required(std::string_view key) const {
    const json* v = find(key);
    if (!v) return fail(fmt_missing(key));
    return JsonRead<T>::read(*v);
  }

  // Absent or null gives none.
  template <class T>
  Result<std::optional<T>> optional(std::string_view key) const {
    const json* v = find(key);
    if (!v || v->is_null()) return std::optional<T>{};
    auto inner = JsonRead<T>::read(*v);
    if (!inner) return fail(std::move(inner).error());
    return std::optional<T>(std::move(*inner));
  }

  // Absent gives `fallback` (serde's #[serde(default)]); null is read as T.
  template <class T>
  Result<T> or_default(std::string_view key, T fallback) const {
    const json* v = find(key);
    if (!v) return fallback;
    return JsonRead<T>::read(*v);
  }

  static std::string fmt_missing(std::string_view key);

 private:
  const json* object_ = nullptr;
  std::string error_;
};

// The unknown-variant detail: "unknown variant `x`, expected `a`" for one
// variant, "... expected `a` or `b`" for two, "... expected one of `a`, `b`,
// `c`" for more.
std::string unknown_variant(std::string_view got, const std::vector<std::string_view>& variants);

// Parses JSON text for a record that refuses repeated members: an object that
// holds a member twice fails with "duplicate field `name`" (the first repeat
// in document order, at any depth). With `fields`, only those member names
// count, so members the record ignores may repeat. A syntax error fails with
// the parser's message. (The plain parser keeps one of the values silently.)
Result<json> parse_json_checking_duplicates(std::string_view text, std::span<const std::string_view> fields = {});

}  // namespace lorvo::commands
