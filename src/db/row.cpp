/*
 * Converts stored SQLite values into C++ types and looks columns up by name. The decoders check
 * the storage class first and return a reason text on failure, to which the typed reads of Row add
 * the column. NULL fails in all the decoders here; a column that may be NULL has to be read as an
 * optional.
 */
#include "db/row.h"

#include <fmt/format.h>

#include <limits>

#include "utils/encoding.h"

namespace lorvo::db {
namespace {

std::string mismatch(std::string_view expected, const Value& v) {
  return fmt::format("mismatched types: expected {}, found {}", expected,
                     storage_class_name(v.storage_class()));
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
  // Reached only by a value outside the enumeration; leaving out a default case lets the compiler
  // warn when a new class is not handled.
  return "NULL";
}

// Compares exactly, including case, and the first match wins when names repeat. The pointer refers
// into this row and must not outlive it.
const Value* Row::find(std::string_view name) const {
  for (size_t i = 0; i < names_->size(); ++i)
    if ((*names_)[i] == name) return &values_[i];
  return nullptr;
}

Result<std::string> Decode<std::string>::from(const Value& v) {
  if (v.storage_class() != StorageClass::kText) return fail(mismatch("TEXT", v));
  // SQLite does not verify that TEXT is valid UTF-8, so it is checked here.
  if (auto fault = utils::encoding::find_utf8_fault(v.as_text()))
    return fail(fmt::format("invalid utf-8 sequence at byte {}", fault->valid_up_to));
  return v.as_text();
}

Result<int64_t> Decode<int64_t>::from(const Value& v) {
  if (v.storage_class() != StorageClass::kInteger) return fail(mismatch("INTEGER", v));
  return v.as_integer();
}

Result<int32_t> Decode<int32_t>::from(const Value& v) {
  if (v.storage_class() != StorageClass::kInteger) return fail(mismatch("INTEGER", v));
  int64_t i = v.as_integer();
  // Compared at 64 bits before narrowing: 2147483647 passes, while 2147483648 is refused instead
  // of wrapping to a negative number.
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
  // Whole numbers may be stored as INTEGER, depending on the column's affinity; beyond 2^53 the
  // conversion may round.
  if (v.storage_class() == StorageClass::kInteger) return static_cast<double>(v.as_integer());
  return fail(mismatch("REAL", v));
}

Result<Blob> Decode<Blob>::from(const Value& v) {
  if (v.storage_class() != StorageClass::kBlob) return fail(mismatch("BLOB", v));
  return v.as_blob();
}

}  // namespace lorvo::db
