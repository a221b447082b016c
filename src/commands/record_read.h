// The table-driven reader of argument records and unit enumerations, with
// the rules every such argument follows:
//
// Records, from a JSON object: each member whose key is a field of the record
// is read by the field's type, visiting the keys in ascending byte order (so
// of several bad members the one with the smallest key is reported); other
// members are ignored; then the first required field, in field order, that
// was not given fails with "missing field `k`". From a JSON array: element i
// is field i; a short array fails with "invalid length {n}, expected struct
// {Name} with {N} elements" unless only defaulted fields are missing, a long
// one with "invalid length {n}, expected fewer elements in array". Any other
// value fails with "invalid type: {found}, expected struct {Name}".
//
//   struct AppTargetUpsertArgs { std::string id, name; std::optional<std::string> tone_id; };
//   const RecordSpec<AppTargetUpsertArgs> kSpec{"AppTargetUpsertArgs", {
//       required("id", &AppTargetUpsertArgs::id),
//       required("name", &AppTargetUpsertArgs::name),
//       optional_defaulted("toneId", &AppTargetUpsertArgs::tone_id)}};
//   auto args = kSpec.read(value);
//
// Unit enumerations: a string naming the variant, or an object whose single
// member's key names it with a null value. See read_unit_variant.
#pragma once

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "utils/json_read.h"
#include "utils/result.h"

namespace lorvo::commands {

enum class Presence {
  kRequired,           // must be given; null is a wrong type
  kOptional,           // absent or null is none; holds its place in the array form
  kOptionalDefaulted,  // as kOptional, and may be left off the end of the array form
  kDefaultedFalse,     // a bool that may be absent (and left off the end); absent is false
};

template <class R>
struct FieldSpec {
  std::string_view key;
  Presence presence;
  // Reads a present, non-null (or, for required fields, any) value into the record.
  std::function<Status(R&, const json&)> read;
};

template <class R, class T>
FieldSpec<R> required(std::string_view key, T R::*member) {
  return {key, Presence::kRequired, [member](R& r, const json& v) -> Status {
            auto value = JsonRead<T>::read(v);
            if (!value) return fail(std::move(value).error());
            r.*member = std::move(*value);
            return {};
          }};
}

template <class R, class T>
FieldSpec<R> optional_field(std::string_view key, std::optional<T> R::*member, Presence presence) {
  return {key, presence, [member](R& r, const json& v) -> Status {
            auto value = JsonRead<T>::read(v);
            if (!value) return fail(std::move(value).error());
            r.*member = std::move(*value);
            return {};
          }};
}

template <class R, class T>
FieldSpec<R> optional(std::string_view key, std::optional<T> R::*member) {
  return optional_field(key, member, Presence::kOptional);
}

template <class R, class T>
FieldSpec<R> optional_defaulted(std::string_view key, std::optional<T> R::*member) {
  return optional_field(key, member, Presence::kOptionalDefaulted);
}

template <class R>
FieldSpec<R> defaulted_false(std::string_view key, bool R::*member) {
  auto field = required(key, member);
  field.presence = Presence::kDefaultedFalse;
  return field;
}

// "struct Name with 1 element" / "struct Name with 5 elements".
std::string struct_with_elements(std::string_view name, size_t count);

// A record's name and fields in field order. The record must be
// default-constructible with every optional field none and every defaulted
// bool false.
template <class R>
class RecordSpec {
 public:
  RecordSpec(std::string_view name, std::vector<FieldSpec<R>> fields)
      : name_(name), fields_(std::move(fields)) {
    for (size_t i = 0; i < fields_.size(); ++i) by_key_.push_back(i);
    std::sort(by_key_.begin(), by_key_.end(),
              [this](size_t a, size_t b) { return fields_[a].key < fields_[b].key; });
  }

  std::string_view name() const { return name_; }

  Result<R> read(const json& value) const {
    if (value.is_object()) return read_object(value);
    if (value.is_array()) return read_array(value);
    return fail(invalid_type(value, "struct " + std::string(name_)));
  }

 private:
  static bool is_optional(Presence p) {
    return p == Presence::kOptional || p == Presence::kOptionalDefaulted;
  }
  static bool may_be_left_off(Presence p) {
    return p == Presence::kOptionalDefaulted || p == Presence::kDefaultedFalse;
  }

  // Reads one given value; null is none for optional fields.
  static Status read_given(const FieldSpec<R>& field, R& record, const json& v) {
    if (is_optional(field.presence) && v.is_null()) return {};
    return field.read(record, v);
  }

  Result<R> read_object(const json& object) const {
    R record{};
    for (size_t index : by_key_) {
      const auto& field = fields_[index];
      auto it = object.find(field.key);
      if (it == object.end()) continue;
      if (auto st = read_given(field, record, *it); !st) return fail(st.error());
    }
    for (const auto& field : fields_) {
      if (field.presence == Presence::kRequired && !object.contains(field.key))
        return fail(ObjectReader::fmt_missing(field.key));
    }
    return record;
  }

  Result<R> read_array(const json& array) const {
    R record{};
    const size_t given = array.size();
    for (size_t i = 0; i < fields_.size(); ++i) {
      const auto& field = fields_[i];
      if (i >= given) {
        if (may_be_left_off(field.presence)) continue;
        return fail(fmt::format("invalid length {}, expected {}", given,
                                struct_with_elements(name_, fields_.size())));
      }
      if (auto st = read_given(field, record, array[i]); !st) return fail(st.error());
    }
    if (given > fields_.size())
      return fail(fmt::format("invalid length {}, expected fewer elements in array", given));
    return record;
  }

  std::string_view name_;
  std::vector<FieldSpec<R>> fields_;
  std::vector<size_t> by_key_;
};

// Reads a unit enumeration given by name and returns the variant's index in
// `variants`: a string, or an object with one member (the name) whose value
// is null. Failures: "unknown variant `x`, expected ...", "invalid type:
// {found}, expected unit variant", "invalid value: map, expected map with a
// single key", "invalid type: {found}, expected string or map".
Result<size_t> read_unit_variant(const json& value, std::span<const std::string_view> variants);

}  // namespace lorvo::commands
