// How the application's web process watches its own memory. WebKit's
// thresholds stay; only the measuring is made rarer: at each poll the web
// process reads /proc/self/smaps, about 10 ms of kernel time for the engine's
// thousands of mappings (0.03 % of a core at WebKit's 30 s, as much as the
// rest of the idle application). The footprint held against the thresholds
// (the first at a third of 3 GB) only grows while the user works in the main
// window, and a shortage of the machine's memory is still told within
// seconds by WebKit's monitor in the application's own process, which this
// leaves as it is.
#pragma once

typedef struct _WebKitMemoryPressureSettings WebKitMemoryPressureSettings;

namespace lorvo::framework {

inline constexpr double kWebProcessMemoryPollSeconds = 300;

// WebKit's default settings with the poll interval above; the caller frees
// them (webkit_memory_pressure_settings_free) once the web context is made.
WebKitMemoryPressureSettings* web_process_memory_pressure_settings();

}  // namespace lorvo::framework
