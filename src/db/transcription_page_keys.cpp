/*
 * Chooses the cheapest starting point for reading a history page and keeps the row keys that serve
 * as such points, dropping them once they belong to another generation.
 */
#include "db/transcription_page_keys.h"

#include <algorithm>

namespace lorvo::db::transcription_queries {

PagePlan nearest_plan(const std::vector<PageKey>& keys, int64_t limit, int64_t offset,
                      std::optional<int64_t> count) {
  PagePlan best{PagePlan::From::kTop, std::nullopt, offset};
  auto consider = [&](PagePlan plan) {
    if (plan.skip < best.skip) best = std::move(plan);
  };
  for (const auto& key : keys) {
    // With offset 150 and limit 50, a key at 99 skips 150 - 99 - 1 = 50 rows and a key at 400
    // skips 400 - 150 - 50 = 200. A key inside the page, from 150 to 199, fits neither direction.
    if (key.position < offset)
      consider({PagePlan::From::kAfterKey, key, offset - key.position - 1});
    else if (key.position >= offset + limit)
      consider({PagePlan::From::kBeforeKey, key, key.position - offset - limit});
  }
  if (count && offset < *count)
    consider(
        {PagePlan::From::kBottom, std::nullopt, std::max<int64_t>(0, *count - offset - limit)});
  return best;
}

std::vector<PageKey> PageKeys::known(uint64_t generation) const {
  if (generation != generation_) return {};
  return keys_;
}

void PageKeys::remember(uint64_t generation, PageKey key) {
  if (generation != generation_) {
    keys_.clear();
    generation_ = generation;
  }
  std::erase_if(keys_, [&](const PageKey& k) { return k.position == key.position; });
  // New keys go to the back, so the front is the one remembered longest ago.
  if (keys_.size() >= kMaxKeys) keys_.erase(keys_.begin());
  keys_.push_back(std::move(key));
}

void PageKeys::forget() {
  keys_.clear();
}

}  // namespace lorvo::db::transcription_queries
