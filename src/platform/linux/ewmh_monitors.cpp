// Monitors from XRandR (the monitor list, primary first), the visible area
// from the window manager's _NET_WORKAREA of the current desktop (clipped to
// each monitor), the cursor from the pointer, the scale from GDK_SCALE or
// the desktop's Gdk/WindowScalingFactor setting (the factor GTK draws with).
//
// The monitor is found in X coordinates, where pixel row 0 is the top row of
// the screen: the first monitor whose frame contains the cursor (right and
// bottom edges excluded). The result is then expressed in points with the
// origin at the bottom-left corner of the primary monitor and y growing
// upward, so the cursor on the top row of the primary monitor has a cursorY
// equal to that monitor's height and still belongs to it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#undef Status

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/ewmh_x11.h"
#include "platform/monitors.h"

namespace lorvo::platform {
namespace {

struct Rect {
  long x = 0, y = 0, width = 0, height = 0;
  bool contains(long px, long py) const {
    return x <= px && px < x + width && y <= py && py < y + height;
  }
  bool empty() const { return width <= 0 || height <= 0; }
};

Rect intersect(const Rect& a, const Rect& b) {
  long left = std::max(a.x, b.x), top = std::max(a.y, b.y);
  long right = std::min(a.x + a.width, b.x + b.width),
       bottom = std::min(a.y + a.height, b.y + b.height);
  return {left, top, right - left, bottom - top};
}

struct Layout {
  std::vector<Rect> monitors;  // primary first
  Rect work_area;
  long cursor_x = 0, cursor_y = 0;
  double scale = 1;
};

std::vector<Rect> read_monitors(Display* display, Window root) {
  std::vector<Rect> out;
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count);
  for (int i = 0; monitors && i < count; ++i) {
    Rect rect{monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height};
    if (monitors[i].primary)
      out.insert(out.begin(), rect);
    else
      out.push_back(rect);
  }
  if (monitors) XRRFreeMonitors(monitors);
  if (out.empty()) {
    int screen = DefaultScreen(display);
    out.push_back({0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)});
  }
  return out;
}

Rect read_work_area(Display* display, Window root, const Rect& fallback) {
  auto desktop = x11::long_property(display, root, "_NET_CURRENT_DESKTOP", XA_CARDINAL, 1);
  size_t index = desktop.empty() ? 0 : desktop[0];
  auto areas = x11::long_property(display, root, "_NET_WORKAREA", XA_CARDINAL, 4 * 64);
  if (areas.size() < 4 * (index + 1)) index = 0;
  if (areas.size() < 4) return fallback;
  const unsigned long* a = &areas[4 * index];
  return {static_cast<long>(a[0]), static_cast<long>(a[1]), static_cast<long>(a[2]),
          static_cast<long>(a[3])};
}

// Reads one integer setting from the XSETTINGS manager's property.
class SettingsReader {
 public:
  SettingsReader(const unsigned char* data, size_t size) : data_(data), size_(size) {}

  std::optional<int32_t> integer(std::string_view wanted) {
    if (size_ < 12) return std::nullopt;
    big_endian_ = data_[0] != 0;
    pos_ = 8;
    uint32_t count = 0;
    if (!card32(count)) return std::nullopt;
    for (uint32_t i = 0; i < count; ++i) {
      if (pos_ + 4 > size_) return std::nullopt;
      uint8_t type = data_[pos_];
      uint16_t name_length = card16_at(pos_ + 2);
      pos_ += 4;
      if (pos_ + padded(name_length) > size_) return std::nullopt;
      std::string_view name(reinterpret_cast<const char*>(data_ + pos_), name_length);
      pos_ += padded(name_length) + 4;  // name, last-change serial
      uint32_t value = 0;
      if (type == 0) {
        if (!card32(value)) return std::nullopt;
        if (name == wanted) return static_cast<int32_t>(value);
      } else if (type == 1) {
        if (!card32(value) || pos_ + padded(value) > size_) return std::nullopt;
        pos_ += padded(value);
      } else if (type == 2) {
        pos_ += 8;
      } else {
        return std::nullopt;
      }
    }
    return std::nullopt;
  }

 private:
  static size_t padded(size_t n) { return (n + 3) & ~size_t{3}; }
  uint16_t card16_at(size_t at) const {
    return big_endian_ ? static_cast<uint16_t>(data_[at] << 8 | data_[at + 1])
                       : static_cast<uint16_t>(data_[at + 1] << 8 | data_[at]);
  }
  bool card32(uint32_t& out) {
    if (pos_ + 4 > size_) return false;
    const unsigned char* b = data_ + pos_;
    out = big_endian_ ? (uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3])
                      : (uint32_t{b[3]} << 24 | uint32_t{b[2]} << 16 | uint32_t{b[1]} << 8 | b[0]);
    pos_ += 4;
    return true;
  }

  const unsigned char* data_;
  size_t size_;
  size_t pos_ = 0;
  bool big_endian_ = false;
};

std::optional<int32_t> xsettings_scale(Display* display) {
  std::string selection = "_XSETTINGS_S" + std::to_string(DefaultScreen(display));
  Window owner = XGetSelectionOwner(display, x11::atom(display, selection.c_str()));
  if (owner == None) return std::nullopt;
  x11::ErrorTrap trap(display);
  Atom settings = x11::atom(display, "_XSETTINGS_SETTINGS");
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  int status = XGetWindowProperty(display, owner, settings, 0, 1 << 16, False, settings, &type,
                                  &format, &count, &remaining, &data);
  std::optional<int32_t> scale;
  if (status == Success && !trap.failed() && data && format == 8)
    scale = SettingsReader(data, count).integer("Gdk/WindowScalingFactor");
  if (data) XFree(data);
  return scale;
}

double scale_factor(Display* display) {
  if (const char* env = std::getenv("GDK_SCALE"); env && *env) {
    int value = std::atoi(env);
    if (value >= 1) return value;
  }
  if (auto setting = xsettings_scale(display); setting && *setting >= 1) return *setting;
  return 1;
}

std::optional<Layout> read_layout() {
  std::optional<Layout> layout;
  auto status = x11::with_display([&](Display* display) {
    Window root = DefaultRootWindow(display);
    Window root_return = None, child = None;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display, root, &root_return, &child, &root_x, &root_y, &win_x, &win_y,
                       &mask))
      return;
    Layout out;
    out.monitors = read_monitors(display, root);
    out.work_area = read_work_area(display, root, out.monitors.front());
    out.cursor_x = root_x;
    out.cursor_y = root_y;
    out.scale = scale_factor(display);
    layout = std::move(out);
  });
  if (!status) return std::nullopt;
  return layout;
}

// The monitor under the cursor with its visible area, in points, flipped.
std::optional<domain::MonitorAtCursor> monitor_from(const Layout& layout) {
  const Rect* frame = nullptr;
  for (const auto& monitor : layout.monitors)
    if (monitor.contains(layout.cursor_x, layout.cursor_y)) {
      frame = &monitor;
      break;
    }
  if (!frame) return std::nullopt;
  Rect visible = intersect(*frame, layout.work_area);
  if (visible.empty()) visible = *frame;
  const Rect& primary = layout.monitors.front();
  const double s = layout.scale;
  const double top = static_cast<double>(primary.y + primary.height);
  auto flipped_y = [&](const Rect& r) { return (top - static_cast<double>(r.y + r.height)) / s; };

  domain::MonitorAtCursor m;
  m.x = frame->x / s;
  m.y = flipped_y(*frame);
  m.width = frame->width / s;
  m.height = frame->height / s;
  m.visible_x = visible.x / s;
  double vy = flipped_y(visible);
  m.visible_width = visible.width / s;
  m.visible_height = visible.height / s;
  m.visible_y = m.height - (vy + m.visible_height);
  m.scale_factor = s;
  m.cursor_x = layout.cursor_x / s;
  m.cursor_y = (top - static_cast<double>(layout.cursor_y)) / s;
  return m;
}

}  // namespace

std::optional<domain::MonitorAtCursor> get_monitor_at_cursor() {
  auto layout = read_layout();
  if (!layout) return std::nullopt;
  return monitor_from(*layout);
}

domain::ScreenVisibleArea get_screen_visible_area() {
  auto monitor = get_monitor_at_cursor();
  if (!monitor) return {};
  // Back from visibleY to the visible frame's own y, as the insets need it.
  double vy = monitor->height - monitor->visible_y - monitor->visible_height;
  domain::ScreenVisibleArea area;
  area.top_inset = (monitor->y + monitor->height) - (vy + monitor->visible_height);
  area.bottom_inset = vy - monitor->y;
  area.left_inset = monitor->visible_x - monitor->x;
  area.right_inset = (monitor->x + monitor->width) - (monitor->visible_x + monitor->visible_width);
  return area;
}

}  // namespace lorvo::platform
