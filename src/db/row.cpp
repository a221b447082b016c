#include "db/row.h"

#include <fmt/format.h>

#include <limits>

namespace lorvo::db {
namespace {

std::string mismatch(std::string_view expected, const Value& v) {
  return fmt::format("mismatched types: expected {}, found {}", expected,
                     storage_class_name(v.storage_class()));
}

// The byte offset of the first invalid UTF-8 sequence, or npos.
size_t invalid_utf8_at(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return i;
    uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < n; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 0x2) return i;
      cp = (cp << 6) | (cc & 0x3F);
    }
    bool overlong = (n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return i;
    i += n;
  }
  return std::string::npos;
}

}  // namespace

std::string_view storage_class_name(StorageClass c) {
  switch (c) {
    case StorageClass::kNull:
      return "NULL";
    case StorageClass::kInteger:
      return "INTEGER";
    case StorageClass::kReal:
      return "REAL";
    case StorageClass::kText:
      return "TEXT";
    case StorageClass::kBlob:
      return "BLOB";
  }
  return "NULL";
}

const Value* Row::find(std::string_view name) const {
  for (size_t i = 0; i < names_->size(); ++i)
    if ((*names_)[i] == name) return &values_[i];
  return nullptr;
}

Result<std::string> Decode<std::string>::from(const Value& v) {
  if (v.storage_class() != StorageClass::kText) return fail(mismatch("TEXT", v));
  if (size_t at = invalid_utf8_at(v.as_text()); at != std::string::npos)
    return fail(fmt::format("invalid utf-8 sequence at byte {}", at));
  return v.as_text();
}

Result<int64_t> Decode<int64_t>::from(const Value& v) {
  if (v.storage_class() != StorageClass::kInteger) return fail(mismatch("INTEGER", v));
  return v.as_integer();
}

Result<int32_t> Decode<int32_t>::from(const Value& v) {
  if (v.storage_class() != StorageClass::kInteger) return fail(mismatch("INTEGER", v));
  int64_t i = v.as_integer();
  if (i < std::numeric_limits<int32_t>::min() || i > std::numeric_limits<int32_t>::max())
    return fail(fmt::format("value {} is out of range for a 32-bit integer", i));
  return static_cast<int32_t>(i);
}

Result<bool> Decode<bool>::from(const Value& v) {
  if (v.storage_class() != StorageClass::kInteger) return fail(mismatch("INTEGER", v));
  return v.as_integer() != 0;
}

Result<double> Decode<double>::from(const Value& v) {
  if (v.storage_class() == StorageClass::kReal) return v.as_real();
  if (v.storage_class() == StorageClass::kInteger) return static_cast<double>(v.as_integer());
  return fail(mismatch("REAL", v));
}

Result<Blob> Decode<Blob>::from(const Value& v) {
  if (v.storage_class() != StorageClass::kBlob) return fail(mismatch("BLOB", v));
  return v.as_blob();
}

}  // namespace lorvo::db
