// Small helpers for the statement functions of the query modules: turn rows
// into records with one mapping (the first row that fails ends the list, so a
// list is never returned in part) and drop a statement's change count.
#pragma once

#include <optional>
#include <type_traits>
#include <vector>

#include "db/row.h"

namespace lorvo::db {

template <class R>
struct ResultValue;
template <class T, class E>
struct ResultValue<Result<T, E>> {
  using type = T;
};
// The record type a row mapping gives.
template <class Mapping>
using MappedRecord = typename ResultValue<std::invoke_result_t<Mapping&, const Row&>>::type;

template <class Mapping>
DbResult<std::vector<MappedRecord<Mapping>>> map_rows(const std::vector<Row>& rows,
                                                      Mapping&& mapping) {
  using Record = MappedRecord<Mapping>;
  std::vector<Record> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    auto record = mapping(row);
    if (!record) return fail(std::move(record).error());
    out.push_back(std::move(*record));
  }
  return out;
}

template <class Mapping>
DbResult<std::optional<MappedRecord<Mapping>>> map_optional_row(const std::optional<Row>& row,
                                                                Mapping&& mapping) {
  using Record = MappedRecord<Mapping>;
  if (!row) return std::optional<Record>{};
  auto record = mapping(*row);
  if (!record) return fail(std::move(record).error());
  return std::optional<Record>(std::move(*record));
}

inline DbStatus status_of(DbResult<uint64_t> changed) {
  if (!changed) return fail(std::move(changed).error());
  return {};
}

}  // namespace lorvo::db
