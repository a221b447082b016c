// The ways of drawing the pill's row of level bars that the CPU bench holds
// against each other, each a bare page for a 256 x 96 transparent window:
// the same 24 bars (3 px wide, 2 px gaps, fading in from the left) on the
// pill's dark body, fed the same levels, one step every 48 ms as the
// recorder reports them. They differ in what a step changes (which layers
// it repaints and which it merely moves), and two of them in what a frame
// goes through: one steps at half the rate, one paints without accelerated
// compositing. "frame" and "still" bound them: a frame with nothing to
// paint, and no frame at all.
#pragma once

#include <string>
#include <string_view>

namespace lorvo::bench {

struct LevelPage {
  const char* name;   // the bench part is "bare-levels" or "bare-levels-<name>"
  const char* about;  // what a step does, for the report
  const char* body;   // the pill's markup and its style
  const char* draw;   // script defining draw(history), history[i] in [0, 1]
  int step_ms = 48;
  bool accelerated = true;  // the view's accelerated compositing, as the overlays have
  // The bars painted by the window over a still page, as the application's
  // pill has them: the page runs no script per step. Each step goes
  // straight onto the window over the page's pixels read once, or with
  // `redraw` the whole view is drawn again for it.
  bool native = false;
  bool redraw = false;
};

// Each step shifts the history left, takes a new level at the right and
// draws. STEP_MS is replaced by the page's step.
inline constexpr const char* kLevelFeed = R"JS(
const history = new Array(24).fill(0);
let phase = 0;
setInterval(() => {
  phase += 0.7;
  history.shift();
  history.push(0.5 + 0.45 * Math.sin(phase) * Math.sin(phase / 3.1));
  draw(history);
}, STEP_MS);
)JS";

inline constexpr const char* kCanvasBars = R"JS(
const context = document.querySelector("canvas").getContext("2d");
function draw(history) {
  context.clearRect(0, 0, 120, 32);
  context.fillStyle = "#ff3b30";
  history.forEach((level, i) => {
    const h = Math.max(2, Math.round(level * 32));
    context.globalAlpha = 0.35 + 0.65 * i / 23;
    context.beginPath();
    context.roundRect(i * 5, (32 - h) / 2, 3, h, 1.5);
    context.fill();
  });
}
)JS";

inline constexpr const char* kLayeredCanvas =
    R"(<style>canvas{display:block;will-change:transform}</style>
<div id="pill"><canvas width="120" height="32"></canvas></div>)";

inline constexpr const char* kScaledBars = R"JS(
const pill = document.getElementById("pill");
const bars = Array.from({length: 24}, (_, i) => {
  const bar = pill.appendChild(document.createElement("i"));
  bar.style.left = i * 5 + "px";
  bar.style.opacity = 0.35 + 0.65 * i / 23;
  return bar;
});
function draw(history) {
  history.forEach((level, i) => {
    bars[i].style.transform = "scaleY(" + Math.max(2, Math.round(level * 32)) / 32 + ")";
  });
}
)JS";

inline const LevelPage kLevelPages[] = {
    {"canvas", "repaints a 120 x 32 canvas of its own layer", kLayeredCanvas, kCanvasBars},
    {"canvas-flat", "repaints a 120 x 32 canvas painted into the window's root layer",
     R"(<style>canvas{display:block}</style>
<div id="pill"><canvas width="120" height="32"></canvas></div>)",
     kCanvasBars},
    {"canvas-own-body",
     "repaints a canvas of its own layer over a pill body of its own layer, the root layer left "
     "empty",
     R"(<style>#pill{will-change:transform}canvas{display:block;will-change:transform}</style>
<div id="pill"><canvas width="120" height="32"></canvas></div>)",
     kCanvasBars},
    {"scale", "moves 24 bars of their own layers by transform: scaleY",
     R"(<style>#pill{position:relative}
#pill i{position:absolute;top:0;width:3px;height:32px;border-radius:1.5px;background:#ff3b30;
will-change:transform;transform:scaleY(0)}</style>
<div id="pill"></div>)",
     kScaledBars},
    {"scale-flat", "scales 24 bars by transform: scaleY, painted into the window's root layer",
     R"(<style>#pill{position:relative}
#pill i{position:absolute;top:0;width:3px;height:32px;border-radius:1.5px;background:#ff3b30;
transform:scaleY(0)}</style>
<div id="pill"></div>)",
     kScaledBars},
    {"frame", "moves one 1 x 1 layer by a pixel: a frame with nothing to paint",
     R"(<style>#dot{width:1px;height:1px;background:#ff3b30;will-change:transform}</style>
<div id="pill"><div id="dot"></div></div>)",
     R"JS(
const dot = document.getElementById("dot");
let odd = false;
function draw() {
  odd = !odd;
  dot.style.transform = odd ? "translateX(1px)" : "none";
}
)JS"},
    {"still", "changes nothing: the timer and its script alone", R"(<div id="pill"></div>)",
     "function draw() {}"},
    {"half-rate", "repaints the canvas of its own layer every 96 ms: half the frames",
     kLayeredCanvas, kCanvasBars, 96},
    {"unaccelerated",
     "repaints the canvas with the view's accelerated compositing off (which a transparent overlay "
     "cannot use: its cleared pixels keep what they showed)",
     kLayeredCanvas, kCanvasBars, 48, false},
    {"native",
     "paints the bars from the window over a still page, each step put straight on the window, as "
     "the application does",
     R"(<div id="pill"></div>)", "", 48, true, true},
    {"native-redraw",
     "paints the bars from the window over a still page, the whole view drawn again for each step",
     R"(<div id="pill"></div>)", "", 48, true, true, true},
};

inline const LevelPage* find_level_page(std::string_view name) {
  for (const auto& page : kLevelPages)
    if (name == page.name) return &page;
  return nullptr;
}

inline std::string level_page_html(const LevelPage& page) {
  std::string feed = page.native ? "" : kLevelFeed;
  const std::string_view step = "STEP_MS";
  if (!feed.empty()) feed.replace(feed.find(step), step.size(), std::to_string(page.step_ms));
  return std::string(R"(<!doctype html><html><head><title>levels</title>
<style>html,body{margin:0;background:transparent}
#pill{margin:32px 68px;width:120px;height:32px;border-radius:16px;background:rgba(0,0,0,.92)}</style>
</head><body>)") +
         page.body + "<script>" + page.draw + feed + "</script></body></html>";
}

}  // namespace lorvo::bench
