// The pill's level bars in the running application: the placement the pill's
// page sends goes to a LevelBarsDriver on the main thread, the recorder's
// level reports follow it there while it records (and only then: no report
// crosses threads otherwise), a GLib timer beats the pulse while it loads,
// and each picture goes to the pill's window, which paints it over its page.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "overlay/level_bars_driver.h"

namespace lorvo::framework {
class AppHandle;
}

namespace lorvo::overlay {

class PillLevelBars : public std::enable_shared_from_this<PillLevelBars> {
 public:
  // The application's one instance, made and kept in its managed state on
  // first use; it follows the overlays' level reports from then on.
  static std::shared_ptr<PillLevelBars> of(framework::AppHandle& app);

  explicit PillLevelBars(framework::AppHandle& app);
  ~PillLevelBars();
  PillLevelBars(const PillLevelBars&) = delete;
  PillLevelBars& operator=(const PillLevelBars&) = delete;

  // Any thread: the new placement, or none to take the bars away.
  void place(std::optional<LevelBarsSpec> spec);

 private:
  // Main thread.
  void apply(std::optional<LevelBarsSpec> spec);
  void levels(const std::vector<float>& levels);
  void follow_pulse();

  framework::AppHandle& app_;
  LevelBarsDriver driver_;        // main thread
  std::atomic<bool> recording_{false};  // whether reports go to the main thread
  unsigned pulse_source_ = 0;     // main thread
};

}  // namespace lorvo::overlay
