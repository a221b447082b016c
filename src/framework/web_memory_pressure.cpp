/*
 * Allocates a fresh settings object on each call and overrides just its poll interval, so callers
 * share nothing.
 */
#include "framework/web_memory_pressure.h"

#include <webkit2/webkit2.h>

namespace lorvo::framework {

WebKitMemoryPressureSettings* web_process_memory_pressure_settings() {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(settings, kWebProcessMemoryPollSeconds);
  return settings;
}

}  // namespace lorvo::framework
