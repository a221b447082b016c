// SQL values as they cross the wrapper: a bound parameter going in, a column
// coming out. The five SQLite storage classes, nothing more; records convert
// their fields to and from these in their row mappings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace lorvo::db {

struct Blob {
  std::vector<uint8_t> bytes;
  bool operator==(const Blob&) const = default;
};

enum class StorageClass { kNull, kInteger, kReal, kText, kBlob };

// "NULL", "INTEGER", "REAL", "TEXT", "BLOB".
std::string_view storage_class_name(StorageClass c);

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(int64_t{b ? 1 : 0}) {}  // booleans are stored as 1 and 0
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> &&
                                          (std::is_signed_v<I> || sizeof(I) < sizeof(int64_t)),
                                      int> = 0>
  Value(I i) : data_(static_cast<int64_t>(i)) {}
  Value(double d) : data_(d) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(Blob b) : data_(std::move(b)) {}
  template <class T>
  Value(const std::optional<T>& o) {
    if (o) *this = Value(*o);
  }

  StorageClass storage_class() const { return static_cast<StorageClass>(data_.index()); }
  bool is_null() const { return data_.index() == 0; }

  // Only valid for the matching storage class.
  int64_t as_integer() const { return std::get<1>(data_); }
  double as_real() const { return std::get<2>(data_); }
  const std::string& as_text() const { return std::get<3>(data_); }
  const Blob& as_blob() const { return std::get<4>(data_); }

  bool operator==(const Value&) const = default;

 private:
  std::variant<std::monostate, int64_t, double, std::string, Blob> data_;
};

using Params = std::vector<Value>;

}  // namespace lorvo::db
