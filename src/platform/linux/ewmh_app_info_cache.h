// What the frontmost-application lookup has already worked out: the answer
// for each window recently in front, keyed by what the window tells about
// itself, and each application's icon once it has been drawn. A window
// taking the focus that was not in front before is worked out afresh (its
// desktop entry found, its icon drawn unless its application's is known);
// a window already seen is answered from here. Safe for use from several
// threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "domain/current_app_info.h"

namespace lorvo::platform {

// What the window tells about its application; a change of any of these is
// a different application in front.
struct FrontWindow {
  unsigned long window = 0;
  std::optional<uint32_t> pid;
  std::optional<std::string> gtk_application_id;
  std::string wm_instance;
  std::string wm_class;
  bool operator==(const FrontWindow&) const = default;
};

class AppInfoCache {
 public:
  static constexpr size_t kWindows = 32;
  static constexpr size_t kIcons = 64;

  struct Remembered {
    domain::CurrentAppInfoResponse answer;
    // False when the answer carries the gradient: the window had no icon
    // then, so its icon is worth reading again.
    bool icon_drawn = false;
  };

  // The answer remembered for this window, if any.
  std::optional<Remembered> answer_for(const FrontWindow& window);
  // Remembers the answer for `window`, replacing an earlier one.
  void remember(const FrontWindow& window, const domain::CurrentAppInfoResponse& answer,
                bool icon_drawn);

  // The drawn icon of the application `app_id`, if known.
  std::optional<std::string> icon_of(const std::string& app_id);
  void remember_icon(const std::string& app_id, const std::string& icon_base64);

 private:
  struct Entry {
    FrontWindow window;
    Remembered remembered;
  };
  std::mutex mutex_;
  std::list<Entry> windows_;  // most recently in front first
  std::map<std::string, std::string> icons_;
};

// The cache the X11 lookup uses.
AppInfoCache& x11_app_info_cache();

}  // namespace lorvo::platform
