// One result row, owned: column names and values copied out of the statement,
// so a row outlives the pooled connection that produced it. Typed reads check
// the storage class and fail with the access layer's decode texts; this is
// where "the first column that cannot be decoded fails the whole query" comes
// from.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.h"
#include "db/value.h"

namespace lorvo::db {

// How a column value becomes a field of type T. Specialised below for
// std::string (TEXT, valid UTF-8), int64_t (INTEGER), int32_t (INTEGER in
// range), bool (INTEGER, non-zero is true), double (REAL or INTEGER), Blob and
// std::optional<T> (NULL is none). On failure: the reason text.
template <class T>
struct Decode;

template <>
struct Decode<std::string> {
  static Result<std::string> from(const Value& v);
};
template <>
struct Decode<int64_t> {
  static Result<int64_t> from(const Value& v);
};
template <>
struct Decode<int32_t> {
  static Result<int32_t> from(const Value& v);
};
template <>
struct Decode<bool> {
  static Result<bool> from(const Value& v);
};
template <>
struct Decode<double> {
  static Result<double> from(const Value& v);
};
template <>
struct Decode<Blob> {
  static Result<Blob> from(const Value& v);
};
template <class T>
struct Decode<std::optional<T>> {
  static Result<std::optional<T>> from(const Value& v) {
    if (v.is_null()) return std::optional<T>{};
    auto inner = Decode<T>::from(v);
    if (!inner) return fail(std::move(inner).error());
    return std::optional<T>(std::move(*inner));
  }
};

class Row {
 public:
  Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<Value> values)
      : names_(std::move(names)), values_(std::move(values)) {}

  size_t size() const { return values_.size(); }
  const std::string& name(size_t i) const { return (*names_)[i]; }
  const Value& value(size_t i) const { return values_[i]; }
  // The value of the column with that name, or null.
  const Value* find(std::string_view name) const;

  // By name: "no column found for name: x" or
  // "error occurred while decoding column \"x\": reason".
  template <class T>
  DbResult<T> get(std::string_view column) const {
    const Value* v = find(column);
    if (!v) return fail(Error::column_not_found(std::string(column)));
    auto decoded = Decode<T>::from(*v);
    if (!decoded)
      return fail(
          Error::column_decode("\"" + std::string(column) + "\"", std::move(decoded).error()));
    return std::move(*decoded);
  }

  // By position (for single-value statements such as a count).
  template <class T>
  DbResult<T> get(size_t index) const {
    if (index >= values_.size()) return fail(Error::column_not_found(std::to_string(index)));
    auto decoded = Decode<T>::from(values_[index]);
    if (!decoded)
      return fail(Error::column_decode(std::to_string(index), std::move(decoded).error()));
    return std::move(*decoded);
  }

  // By name, with a fallback for a value that is missing or of another type
  // (records whose rows define a fallback per column).
  template <class T>
  T get_or(std::string_view column, T fallback) const {
    auto v = get<T>(column);
    return v ? std::move(*v) : std::move(fallback);
  }

 private:
  std::shared_ptr<const std::vector<std::string>> names_;
  std::vector<Value> values_;
};

}  // namespace lorvo::db
