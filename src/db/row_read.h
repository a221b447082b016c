// Small helpers for row mappings: read a column into a field and stop at the
// first one that fails, or read it with the fallback a record defines.
#pragma once

#include "db/row.h"

namespace lorvo::db {

// Reads column `name` into `out`; the decode error on failure.
template <class T>
DbStatus read_into(const Row& row, const char* name, T& out) {
  auto v = row.get<T>(name);
  if (!v) return fail(std::move(v).error());
  out = std::move(*v);
  return {};
}

// The first failed read of a mapping, in column order.
inline DbStatus first_failure(std::initializer_list<DbStatus> reads) {
  for (const auto& r : reads)
    if (!r) return fail(r.error());
  return {};
}

}  // namespace lorvo::db
