// The page's wall clock, to hold page-side times against the bench's own.
// performance.timeOrigin may be off by a millisecond or more from the wall
// clock; Date.now() is the exact wall clock in whole milliseconds, so the
// smallest difference of the two over many readings is the page clock's
// offset. The script defines `offset` and `wall()` for the script after it.
#pragma once

#include <string>

namespace lorvo::bench {

inline constexpr const char* kPageClock = R"JS(
  let offset = Infinity;
  for (const start = performance.now(); performance.now() - start < 60;) {
    const d = performance.timeOrigin + performance.now() - Date.now();
    if (d < offset) offset = d;
  }
  const wall = () => performance.timeOrigin + performance.now() - offset;
)JS";

// `body` run after the page clock is set, as an asynchronous script.
inline std::string with_page_clock(const std::string& body) {
  return std::string("const done = arguments[arguments.length - 1];\n") + kPageClock + body;
}

}  // namespace lorvo::bench
