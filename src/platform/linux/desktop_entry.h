// The installed desktop entries (.desktop files) an open window belongs to,
// found the ways a window names its program: by the entry's file name or by
// the entry's StartupWMClass. Shared by the frontmost-application readers of
// X11 and Wayland.
#pragma once

#include <gio/gdesktopappinfo.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

namespace lorvo::platform::desktop {

// Owns a GDesktopAppInfo; empty (no info) when nothing was found.
struct DesktopEntry {
  GDesktopAppInfo* info = nullptr;
  DesktopEntry() = default;
  explicit DesktopEntry(GDesktopAppInfo* i) : info(i) {}
  DesktopEntry(DesktopEntry&& o) noexcept : info(o.info) { o.info = nullptr; }
  DesktopEntry& operator=(DesktopEntry&& o) noexcept {
    std::swap(info, o.info);
    return *this;
  }
  DesktopEntry(const DesktopEntry&) = delete;
  DesktopEntry& operator=(const DesktopEntry&) = delete;
  ~DesktopEntry() {
    if (info) g_object_unref(info);
  }
  // The desktop file id without ".desktop".
  std::string id() const;
  std::string name() const;
};

// The entry whose file is `id`.desktop; none for an empty id.
DesktopEntry entry_by_id(const std::string& id);
// The first entry whose StartupWMClass is one of `classes` (ASCII case
// ignored; empty ones match nothing).
DesktopEntry entry_by_startup_class(std::initializer_list<std::string> classes);

// UTF-8 lower case.
std::string lower_case(const std::string& text);
// The process's short name from /proc; empty when unknown.
std::string process_name(std::optional<uint32_t> pid);

}  // namespace lorvo::platform::desktop
