// Test processes walk windows other programs own: a window can be destroyed
// between listing it and reading its properties. Xlib's default handler
// exits the process on such an error, which in a test leaves the program
// under test running with nobody to stop it. Tests install this handler
// instead: a request on a vanished window simply fails.
#pragma once

#include <X11/Xlib.h>

namespace lorvo::testing {

inline int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// Process-wide; safe to call more than once.
inline void keep_going_on_x_errors() { XSetErrorHandler(ignore_x_error); }

}  // namespace lorvo::testing
