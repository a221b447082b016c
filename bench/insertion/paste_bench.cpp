// Paste latency: from the call to the text being visible in the target
// application, through the accessibility interface (a GTK entry) and through
// the clipboard (the target's terminal view, which pastes on Ctrl+Shift+V).
// Run inside the test desktop:
//   tests/env/desktop run -- build/bench/insertion/bench_paste
#include <benchmark/benchmark.h>

#include <chrono>

#include "platform/insertion.h"
#include "platform/linux/insertion/support/gtk_thread.h"
#include "platform/linux/insertion/support/target_app.h"

namespace {

using namespace lorvo;
using Clock = std::chrono::steady_clock;

struct Setup {
  testing::TargetApp app;
  platform::TextInserter inserter{platform::create_accessibility(),
                                  platform::create_clipboard(testing::GtkThread::shared()),
                                  platform::create_key_synthesizer()};
};

void measure(benchmark::State& state, const std::string& widget) {
  Setup setup;
  if (!setup.app.wait_ready()) {
    state.SkipWithError("the target window never became active");
    return;
  }
  setup.app.command("clip-set-text user clipboard");
  setup.app.focus(widget);
  for (auto _ : state) {
    setup.app.command("set " + widget + " ");
    auto began = Clock::now();
    auto pasted = setup.inserter.paste_text_into_focused_field("dictated words", std::nullopt);
    bool visible = testing::eventually(
        [&] { return setup.app.text_of(widget) == "dictated words"; }, std::chrono::seconds(5));
    auto spent = std::chrono::duration<double>(Clock::now() - began).count();
    if (!pasted || !visible) {
      state.SkipWithError("the text did not arrive");
      return;
    }
    state.SetIterationTime(spent);
  }
}

void BM_PasteThroughAccessibility(benchmark::State& state) {
  measure(state, "entry");
}
void BM_PasteThroughClipboard(benchmark::State& state) {
  measure(state, "terminal");
}

BENCHMARK(BM_PasteThroughAccessibility)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);
BENCHMARK(BM_PasteThroughClipboard)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
