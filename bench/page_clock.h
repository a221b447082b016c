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

// WebKit steps performance.now() and performance.timeOrigin, like
// Date.now(), in whole milliseconds (finer only in a cross-origin isolated
// process), so a wall() reading is up to a millisecond off. `arrival()`
// places the moment of its call exactly, at the cost of spinning up to a
// millisecond: it spins until the page clock steps, counting its turns. The
// step's wall time is known; the turns before it, against the turns of a
// whole millisecond of the same loop (measured once, at the start, as the
// most of many: a millisecond the scheduler took a part of has fewer), say
// how long before the step the call came. A spin that crossed more than one
// step was held up, and the call is put in the middle of the millisecond it
// came in. A longer spin would hold a core the presses' other readers need. The steps' wall time comes from a loop that
// watches both clocks: between two steps of the page clock, a step of
// Date.now() is an exact wall millisecond at a known fraction of the way,
// and the median of many keeps out the ones the scheduler disturbed.
// Defines `arrival()`; run after kPageClock.
inline constexpr const char* kArrivalClock = R"JS(
  const pageNow = () => performance.timeOrigin + performance.now();
  const spinToStep = () => {
    const from = pageNow();
    let turns = 0;
    let now;
    while ((now = pageNow()) === from) turns++;
    return [now, turns, from];
  };
  const stepOffset = (() => {
    const offsets = [];
    let page = pageNow(), date = Date.now(), pageStep = null, dateStep = null;
    for (let turn = 0, end = page + 300; page < end; turn++) {
      const p = pageNow(), d = Date.now();
      if (d !== date) { dateStep = [turn, d]; date = d; }
      if (p === page) continue;
      if (pageStep && dateStep && dateStep[0] > pageStep[0] && p - page === 1) {
        const fraction = (dateStep[0] - pageStep[0]) / (turn - pageStep[0]);
        offsets.push(pageStep[1] - (dateStep[1] - fraction));
      }
      pageStep = [turn, p];
      page = p;
    }
    // The first 100 ms let the engine compile the loop.
    const settled = offsets.slice(offsets.length / 3).sort((a, b) => a - b);
    return settled[settled.length >> 1];
  })();
  for (let i = 0; i < 100; i++) spinToStep();
  const wholeMs = (() => {
    let most = 0;
    for (let i = 0, last = spinToStep()[0]; i < 200; i++) {
      const [next, whole] = spinToStep();
      if (next - last === 1) most = Math.max(most, whole);
      last = next;
    }
    return most;
  })();
  const arrival = () => {
    const [step, turns, from] = spinToStep();
    if (step - from !== 1 || wholeMs === 0) return from - stepOffset + 0.5;
    return step - stepOffset - Math.min(1, turns / wholeMs);
  };
)JS";

// `body` run after the page clock is set, as an asynchronous script.
inline std::string with_page_clock(const std::string& body) {
  return std::string("const done = arguments[arguments.length - 1];\n") + kPageClock + body;
}

}  // namespace lorvo::bench
