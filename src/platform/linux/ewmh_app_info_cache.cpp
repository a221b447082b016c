/*
 * Keeps window answers in a list ordered by last use and icons in a map, both guarded by one
 * mutex. Lookups return copies, so a caller may change its answer and must call remember to store
 * it.
 */
#include "platform/linux/ewmh_app_info_cache.h"

namespace lorvo::platform {

std::optional<AppInfoCache::Remembered> AppInfoCache::answer_for(const FrontWindow& window) {
  std::lock_guard lock(mutex_);
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (!(it->window == window)) continue;
    windows_.splice(windows_.begin(), windows_, it);
    return windows_.front().remembered;
  }
  return std::nullopt;
}

void AppInfoCache::remember(const FrontWindow& window, const domain::CurrentAppInfoResponse& answer,
                            bool icon_drawn) {
  std::lock_guard lock(mutex_);
  // Erasing first keeps one entry per window, so a single pop_back is enough to hold the limit.
  std::erase_if(windows_, [&](const Entry& e) { return e.window == window; });
  windows_.push_front({window, {answer, icon_drawn}});
  if (windows_.size() > kWindows) windows_.pop_back();
}

std::optional<std::string> AppInfoCache::icon_of(const std::string& app_id) {
  std::lock_guard lock(mutex_);
  auto it = icons_.find(app_id);
  if (it == icons_.end()) return std::nullopt;
  return it->second;
}

void AppInfoCache::remember_icon(const std::string& app_id, const std::string& icon_base64) {
  std::lock_guard lock(mutex_);
  // A new id arriving at 64 icons empties the map and is stored alone; replacing a known id clears
  // nothing.
  if (icons_.size() >= kIcons && !icons_.contains(app_id)) icons_.clear();
  icons_[app_id] = icon_base64;
}

AppInfoCache& x11_app_info_cache() {
  static AppInfoCache cache;
  return cache;
}

}  // namespace lorvo::platform
