// Ogg Opus encoding of a minute of speech-like audio at both recording rates:
// the time it takes and how small the upload gets next to the same audio as
// a 16-bit WAV file.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "system/stt/ogg_opus.h"

namespace {

// Voiced sound: a wandering pitch with harmonics, syllable-rate amplitude
// changes and a little noise, so the encoder has real work to do.
std::vector<int16_t> speech_like(int rate, int seconds) {
  std::vector<int16_t> out(static_cast<size_t>(rate) * seconds);
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0, 300);
  double phase = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    double t = static_cast<double>(i) / rate;
    double pitch = 120 + 40 * std::sin(2 * M_PI * 0.7 * t);
    phase += 2 * M_PI * pitch / rate;
    double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 4 * t);
    double voice = 0;
    for (int h = 1; h <= 8; ++h) voice += std::sin(h * phase) / h;
    out[i] =
        static_cast<int16_t>(std::clamp(5000 * envelope * voice + noise(rng), -32768.0, 32767.0));
  }
  return out;
}

void BM_EncodeOggOpusMinute(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const auto samples = speech_like(rate, 60);
  size_t bytes = 0;
  for (auto _ : state) {
    auto ogg = lorvo::system::stt::encode_ogg_opus(samples, rate);
    if (!ogg) {
      state.SkipWithError(ogg.error().c_str());
      return;
    }
    bytes = ogg->size();
    benchmark::DoNotOptimize(ogg->data());
  }
  const double wav_bytes = 44.0 + 2.0 * samples.size();
  state.counters["ogg_bytes"] = static_cast<double>(bytes);
  state.counters["wav_bytes"] = wav_bytes;
  state.counters["wav_to_ogg"] = wav_bytes / static_cast<double>(bytes);
  state.counters["audio_x_realtime"] = benchmark::Counter(
      60.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_EncodeOggOpusMinute)->Arg(16000)->Arg(48000)->Unit(benchmark::kMillisecond);
