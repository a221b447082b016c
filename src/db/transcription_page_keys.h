// Where known history pages start and end, so that a page asked for by its
// offset is read from the nearest known row instead of stepping over every
// row before it. Each key names one row by its place in the history order
// (timestamp descending, row id ascending) and by its (timestamp, row id)
// sort key; a page read forward starts right after a key before it, a page
// read backward ends right before a key after it. Keys hold only while the
// table is unchanged: they belong to one write generation of the history
// module, and each is checked against the table before it is used.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lorvo::db::transcription_queries {

struct PageKey {
  int64_t position = 0;  // the row's 0-based place, newest first
  int64_t timestamp = 0;
  int64_t rowid = 0;
  int64_t max_rowid = 0;  // the table's largest row id when the key was read
  std::string id;
};

// How to read a page of `limit` rows at `offset`: skip `skip` rows from the
// top (no key), after `key` reading forward, or before `key` (or from the
// end of the table, no key) reading backward.
struct PagePlan {
  enum class From { kTop, kAfterKey, kBeforeKey, kBottom } from = From::kTop;
  std::optional<PageKey> key;
  int64_t skip = 0;
};

// The plan with the fewest rows to step over among the top, the keys and,
// when `count` is known, the bottom of the table.
PagePlan nearest_plan(const std::vector<PageKey>& keys, int64_t limit, int64_t offset,
                      std::optional<int64_t> count);

// The keys of one pool, kept while its write generation stays the same.
class PageKeys {
 public:
  std::vector<PageKey> known(uint64_t generation) const;
  // Keeps `key` (the most recent kMaxKeys of a generation).
  void remember(uint64_t generation, PageKey key);
  void forget();

 private:
  static constexpr size_t kMaxKeys = 64;
  uint64_t generation_ = 0;
  std::vector<PageKey> keys_;
};

}  // namespace lorvo::db::transcription_queries
