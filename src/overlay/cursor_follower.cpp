/*
 * Converts the platform's upward coordinates to top-down ones and decides, tick by tick, what the
 * overlay windows should change. A tick first settles the pill's size, then places the pill and
 * toast, then works out hovering from the previous tick's interactive state. Results are mostly
 * differences from remembered state, so ticks must run in sequence on one object.
 */
#include "overlay/cursor_follower.h"

#include <cmath>

namespace lorvo::overlay {
// With height 1080, flip_top 1080 and a 30-point top panel, visible_y is 30 and stays 30. For an
// equal monitor stacked above the primary, flip_top is 2160 and a visible_y of -1080 becomes 0.
CursorScreen cursor_screen_from_platform(const domain::MonitorAtCursor& m, double flip_top) {
  // The platform keeps visibleY as the frame height minus the visible top
  // counted upward; undone here against the same reference.
  return CursorScreen{m.visible_x,          m.visible_y - m.height + flip_top,
                      m.visible_width,      m.visible_height,
                      m.scale_factor,       m.cursor_x,
                      flip_top - m.cursor_y};
}

// An upward y of 580.5 and a pointer_y of 499 sum to 1079.5, giving 1080. The small subtraction
// keeps floating-point noise just above a whole number from rounding up to the next point.
double flip_top_from_cursor(const domain::MonitorAtCursor& m, int pointer_y) {
  return std::ceil(pointer_y + m.cursor_y - 1e-6);
}

CursorFollower::Signature CursorFollower::signature_of(const CursorScreen& s) {
  // The cursor is left out of the signature, so moving within one monitor does not count as a
  // screen change.
  auto milli = [](double v) { return static_cast<long long>(std::llround(v * 1000.0)); };
  return {{milli(s.visible_x), milli(s.visible_y), milli(s.visible_width), milli(s.visible_height),
           milli(s.scale)}};
}

TickActions CursorFollower::tick(const TickInput& in) {
  TickActions out;
  if (!in.screen) return out;
  const CursorScreen& m = *in.screen;

  const LogicalSize target = pill_size(in.size);
  const bool mode_changed = in.size != last_size_;
  last_size_ = in.size;

  const Signature sig = signature_of(m);
  const bool screen_changed = !last_screen_ || !(*last_screen_ == sig);
  last_screen_ = sig;

  bool resize = false;
  if (!mode_changed) {
    if (pending_ && in.now >= pending_deadline_) {
      current_ = *pending_;
      pending_.reset();
      resize = true;
    }
  } else if (target.width > current_.width || target.height > current_.height) {
    // Growth in either dimension applies at once and cancels a waiting shrink.
    current_ = target;
    pending_.reset();
    resize = true;
  } else if (target == current_) {
    pending_.reset();
  } else {
    // With ticks 60 ms apart, a shrink requested at 0 ms lands on the 420 ms tick, the first past
    // 380. Returning to the current size before then cancels it.
    pending_ = target;
    pending_deadline_ = in.now + kShrinkDelay;
  }

  // Computed after the size is settled, so a resized pill keeps its bottom edge and centre.
  const Point pill{m.visible_x + (m.visible_width - current_.width) * 0.5,
                   m.visible_y + m.visible_height - current_.height - kPillBottomMargin};
  if (in.pill_exists && resize) {
    out.pill_size = current_;
    out.pill_position = pill;
  } else if (in.pill_exists && screen_changed) {
    out.pill_position = pill;
  }
  if (in.toast_exists && screen_changed)
    out.toast_position =
        Point{m.visible_x + (m.visible_width - kToastSize.width) * 0.5,
              m.visible_y + m.visible_height - kToastSize.height - kToastBottomMargin};
  if (!in.pill_exists) return out;

  // The hover area is larger once the pill is interactive, so the cursor
  // does not fall off the edge of the small idle target.
  const double aw = interactive_ ? 144 : 56;
  const double ah = interactive_ ? 88 : 14;
  // On a 1920-point-wide area starting at 0, the idle target spans x 932 to 988 and the
  // interactive one 888 to 1032, so a cursor at 900 can keep a hover but not start one.
  const double left = m.visible_x + (m.visible_width - aw) * 0.5;
  const double top = m.visible_y + m.visible_height - ah - kPillBottomMargin;
  const bool hovered = in.hover_enabled && left <= m.cursor_x && m.cursor_x <= left + aw &&
                       top <= m.cursor_y && m.cursor_y <= top + ah;
  const bool hover_changed = hovered != hovered_;
  hovered_ = hovered;

  const bool expanded =
      hovered || in.phase != OverlayPhase::kIdle || in.size != PillWindowSize::kDictation;
  if (expanded != interactive_) {
    out.pill_click_through = !expanded;
    interactive_ = expanded;
    out.emit = PillExpanded{expanded, hovered};
  } else if (hover_changed) {
    out.emit = PillExpanded{expanded, hovered};
  }
  return out;
}

}  // namespace lorvo::overlay
