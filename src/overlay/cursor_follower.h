// The cursor follower: every 60 ms while an overlay is shown it keeps the
// pill and the toast at the bottom centre of the monitor under the mouse
// cursor, applies the pill's
// size mode (growing at once, shrinking after a delay so a quick switch back
// does not flicker), decides whether the pill is hovered and switches it
// between click-through and interactive, telling the pages through
// "pill_expanded".
//
// CursorFollower is the decision of one tick, free of windows and clocks so
// it can be driven with made-up screens. Coordinates are X11 global logical
// points: origin at the top-left of the whole screen, y growing downward, so
// monitors stacked above or below each other place correctly.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "domain/monitor_at_cursor.h"
#include "domain/overlay_types.h"

namespace lorvo::framework {
class AppHandle;
}

namespace lorvo::overlay {

using Clock = std::chrono::steady_clock;

inline constexpr std::chrono::milliseconds kFollowInterval{60};
// Once the pointer has kept still for kStillAfter, with nothing under way,
// the ticks come at kStillInterval until it moves again or the overlays'
// state changes: a still pointer moves no overlay, and waking at the full
// rate for it cost the application and the X server a round trip each time.
inline constexpr std::chrono::milliseconds kStillInterval{200};
inline constexpr std::chrono::milliseconds kStillAfter{1000};
inline constexpr std::chrono::milliseconds kShrinkDelay{380};

// The monitor under the cursor: its visible area (without panels), its
// scale and the cursor, in global logical points.
struct CursorScreen {
  double visible_x = 0;
  double visible_y = 0;
  double visible_width = 0;
  double visible_height = 0;
  double scale = 1;
  double cursor_x = 0;
  double cursor_y = 0;
};

// The platform's monitor answer counts y upward from the primary monitor's
// bottom edge. `flip_top` is that edge in the follower's top-down points;
// with it the answer converts exactly, the cursor included (the platform
// reads the cursor and the monitors in one go).
CursorScreen cursor_screen_from_platform(const domain::MonitorAtCursor& m, double flip_top);

// The flip reference from one cursor position seen both ways at once: the
// platform's upward y and GDK's top-down y of the same point, which GDK
// gives in whole points (rounded down), so the sum lies within one point
// below the whole-point edge. It depends only on the monitor layout, so it
// can be kept until the layout changes.
double flip_top_from_cursor(const domain::MonitorAtCursor& m, int pointer_y);

struct TickInput {
  std::optional<CursorScreen> screen;  // none: the cursor is on no monitor
  PillWindowSize size = PillWindowSize::kDictation;
  OverlayPhase phase = OverlayPhase::kIdle;
  bool hover_enabled = false;
  bool pill_exists = true;
  bool toast_exists = true;
  Clock::time_point now;
};

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct PillExpanded {
  bool expanded = false;
  bool hovered = false;
  bool operator==(const PillExpanded&) const = default;
};

// What one tick asks of the windows; each unset field means "leave it".
struct TickActions {
  std::optional<LogicalSize> pill_size;  // set with pill_position
  std::optional<Point> pill_position;
  std::optional<Point> toast_position;
  std::optional<bool> pill_click_through;
  std::optional<PillExpanded> emit;
};

class CursorFollower {
 public:
  TickActions tick(const TickInput& in);

  LogicalSize current_size() const { return current_; }
  // A shrink waits for its deadline.
  bool settling() const { return pending_.has_value(); }
  bool interactive() const { return interactive_; }
  bool hovered() const { return hovered_; }

 private:
  // The screen rounded to thousandths: equal signatures are the same place.
  struct Signature {
    long long v[5];
    bool operator==(const Signature&) const = default;
  };
  static Signature signature_of(const CursorScreen& s);

  std::optional<Signature> last_screen_;
  LogicalSize current_ = pill_size(PillWindowSize::kDictation);
  std::optional<LogicalSize> pending_;
  Clock::time_point pending_deadline_{};
  bool hovered_ = false;
  bool interactive_ = false;
  PillWindowSize last_size_ = PillWindowSize::kDictation;
};

// Starts the follower as a GLib timer on the main thread (GTK is not
// thread-safe, so ticks touch the windows directly). Call on the main
// thread after the overlays exist and the overlay state is registered. The
// timer runs only while the pill or the toast is shown: it ticks at once
// when one comes up, so it appears on the monitor under the cursor, and
// stops when the last one goes, so an idle application does not wake for
// it. In between it slows down while the pointer keeps still (above) and
// ticks at once when the phase, the size mode or the hover switch changes.
// The returned owner stops the timer when destroyed.
class FollowerTimer {
 public:
  virtual ~FollowerTimer() = default;
  // Whether the timer is running (an overlay is shown).
  virtual bool awake() const = 0;
  // Whether it runs at kStillInterval (the pointer kept still).
  virtual bool slowed() const = 0;
};
std::unique_ptr<FollowerTimer> start_cursor_follower(framework::AppHandle& app);

}  // namespace lorvo::overlay
