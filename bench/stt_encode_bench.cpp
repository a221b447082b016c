// Ogg Opus encoding of a minute of speech-like audio at both recording rates:
// the wall and CPU time it takes and how small the upload gets next to the
// same audio as a 16-bit WAV file. The complexity sweep shows what the chosen
// encoder complexity gives up against complexity 10: the stream's size and
// the decoded signal (its signal-to-noise ratio against the input, and
// against complexity 10's decoded signal).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include "fakes/ogg_inspect.h"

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

// The stream decoded at 48 kHz and taken back to the input rate.
std::vector<float> decode(const std::string& ogg, int rate) {
  auto full = lorvo::fakes::decode_ogg_opus_48k(ogg);
  const size_t step = static_cast<size_t>(48000 / rate);
  std::vector<float> out;
  out.reserve(full.size() / step + 1);
  for (size_t i = 0; i < full.size(); i += step) out.push_back(full[i]);
  return out;
}

double snr_db(const std::vector<float>& reference, const std::vector<float>& other) {
  double signal = 0, noise = 0;
  for (size_t i = 0; i < std::min(reference.size(), other.size()); ++i) {
    signal += double(reference[i]) * reference[i];
    noise += (double(reference[i]) - other[i]) * (double(reference[i]) - other[i]);
  }
  return noise > 0 ? 10 * std::log10(signal / noise) : 999;
}

// A minute of the test desktop's spoken sentence (espeak-ng, 16 kHz), looped;
// the synthetic voice when it cannot be made.
std::vector<int16_t> spoken_minute() {
  std::string path = std::filesystem::temp_directory_path() / ("lorvo-bench-speech-" + std::to_string(getpid()) + ".raw");
  std::string command = std::string(LORVO_TEST_SOURCE_DIR) + "/env/make-speech '" + path + "' >/dev/null 2>&1";
  std::vector<int16_t> sentence;
  if (std::system(command.c_str()) == 0) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    sentence.resize(bytes.size() / 2);
    std::memcpy(sentence.data(), bytes.data(), sentence.size() * 2);
    std::filesystem::remove(path);
  }
  if (sentence.empty()) return speech_like(16000, 60);
  std::vector<int16_t> out(16000 * 60);
  for (size_t i = 0; i < out.size(); ++i) out[i] = sentence[i % sentence.size()];
  return out;
}

void BM_OpusComplexity(benchmark::State& state) {
  constexpr int kRate = 16000;
  const int complexity = static_cast<int>(state.range(0));
  static const auto samples = spoken_minute();
  static const auto input = [] {
    std::vector<float> f(samples.size());
    for (size_t i = 0; i < f.size(); ++i) f[i] = samples[i] / 32768.0f;
    return f;
  }();
  static const auto reference = *lorvo::system::stt::encode_ogg_opus(samples, kRate, 10);
  static const auto reference_pcm = decode(reference, kRate);
  std::string ogg;
  for (auto _ : state) {
    auto encoded = lorvo::system::stt::encode_ogg_opus(samples, kRate, complexity);
    if (!encoded) {
      state.SkipWithError(encoded.error().c_str());
      return;
    }
    ogg = std::move(*encoded);
  }
  auto decoded = decode(ogg, kRate);
  state.counters["ogg_bytes"] = static_cast<double>(ogg.size());
  state.counters["size_vs_c10"] = static_cast<double>(ogg.size()) / static_cast<double>(reference.size());
  state.counters["snr_db"] = snr_db(input, decoded);
  state.counters["snr_c10_db"] = snr_db(input, reference_pcm);
  state.counters["vs_c10_db"] = snr_db(reference_pcm, decoded);
  state.counters["chosen"] = complexity == lorvo::system::stt::kOpusComplexity ? 1 : 0;
}

}  // namespace

BENCHMARK(BM_EncodeOggOpusMinute)
    ->Arg(16000)
    ->Arg(48000)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpusComplexity)
    ->DenseRange(0, 10)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
