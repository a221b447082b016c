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

#include <optional>
#include <random>
#include <span>

#include "system/stt/ogg_opus.h"
#include "system/stt/opus_packet_stream.h"
#include "system/stt/recording_segments.h"
#include "system/stt/upload_pcm16.h"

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
  std::string path = std::filesystem::temp_directory_path() /
                     ("lorvo-bench-speech-" + std::to_string(getpid()) + ".raw");
  std::string command = LORVO_TEST_SOURCE_DIR;
  command.append("/env/make-speech '").append(path).append("' >/dev/null 2>&1");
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
  state.counters["size_vs_c10"] =
      static_cast<double>(ogg.size()) / static_cast<double>(reference.size());
  state.counters["snr_db"] = snr_db(input, decoded);
  state.counters["snr_c10_db"] = snr_db(input, reference_pcm);
  state.counters["vs_c10_db"] = snr_db(reference_pcm, decoded);
  state.counters["chosen"] = complexity == lorvo::system::stt::kOpusComplexity ? 1 : 0;
}

// A minute captured at 48 kHz, as the capture delivers it in 10 ms blocks.
const std::vector<float>& captured_minute() {
  static const auto samples = [] {
    auto pcm = speech_like(48000, 60);
    std::vector<float> f(pcm.size());
    for (size_t i = 0; i < f.size(); ++i) f[i] = pcm[i] / 32768.0f;
    return f;
  }();
  return samples;
}
constexpr size_t kBlock = 480;

// The work done while a minute is recorded, block by block as the worker
// does it: reduction to 16 kHz 16-bit and every final frame encoded. Its CPU
// time over the minute of recording is the recording-time cost (the CPU
// column, against 60 000 ms of audio).
void BM_EncodeWhileRecordingMinute(benchmark::State& state) {
  const auto& samples = captured_minute();
  for (auto _ : state) {
    lorvo::system::stt::UploadPcm16 converter(48000);
    std::vector<int16_t> pcm;
    auto stream = lorvo::system::stt::OpusPacketStream::create(16000);
    for (size_t at = 0; at < samples.size(); at += kBlock) {
      converter.push(
          std::span<const float>(samples).subspan(at, std::min(kBlock, samples.size() - at)), pcm);
      if (auto done = stream->advance(pcm); !done) return state.SkipWithError(done.error().c_str());
    }
    benchmark::DoNotOptimize(stream->encoded_frames());
  }
}

// The key is released after a minute: the worker converts the last block,
// encodes the last frames and the tail, and the upload compares the page's
// PCM with the encoded PCM and writes the stream. The minute before the last
// block is encoded outside the timing, as it is while recording.
void BM_FinishRecordedMinute(benchmark::State& state) {
  const auto& samples = captured_minute();
  const auto upload = lorvo::system::stt::upload_pcm16(samples, 48000);
  const std::string body(reinterpret_cast<const char*>(upload.data()), upload.size() * 2);
  const size_t last_block = samples.size() - kBlock;
  size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    lorvo::system::stt::UploadPcm16 converter(48000);
    std::vector<int16_t> pcm;
    auto stream = lorvo::system::stt::OpusPacketStream::create(16000);
    for (size_t at = 0; at < last_block; at += kBlock) {
      converter.push(std::span<const float>(samples).subspan(at, kBlock), pcm);
      (void)stream->advance(pcm);
    }
    state.ResumeTiming();
    converter.push(std::span<const float>(samples).subspan(last_block), pcm);
    converter.finish(pcm);
    auto packets = stream->finish(pcm);
    if (!packets) return state.SkipWithError(packets.error().c_str());
    if (body.size() != pcm.size() * 2 || std::memcmp(body.data(), pcm.data(), body.size()) != 0)
      return state.SkipWithError("the page's PCM differs from the encoded PCM");
    auto ogg =
        lorvo::system::stt::ogg_opus_stream(*packets, lorvo::system::stt::random_ogg_serial());
    bytes = ogg.size();
    benchmark::DoNotOptimize(ogg.data());
  }
  state.counters["ogg_bytes"] = static_cast<double>(bytes);
}

// A recording of `seconds` captured at 48 kHz in 10 ms blocks.
std::vector<float> captured(int seconds) {
  auto pcm = speech_like(48000, seconds);
  std::vector<float> f(pcm.size());
  for (size_t i = 0; i < f.size(); ++i) f[i] = pcm[i] / 32768.0f;
  return f;
}

// The work done while `seconds` are recorded at 48 kHz, block by block as
// the worker does it: reduction to 16 kHz 16-bit and every final frame of
// the upload's streams encoded. Its CPU time against the recording's length
// is the recording-time cost.
void BM_EncodeWhileRecording(benchmark::State& state) {
  const auto samples = captured(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    lorvo::system::stt::RecordingSegments segments(48000);
    for (size_t at = 0; at < samples.size(); at += kBlock)
      segments.take(
          std::span<const float>(samples).subspan(at, std::min(kBlock, samples.size() - at)));
    if (auto failure = segments.failure(); !failure.empty())
      return state.SkipWithError(failure.c_str());
    benchmark::DoNotOptimize(segments.captured());
  }
}

// The bodies the page uploads for a recording: the whole recording up to
// 60 s, else 60 s segments beginning every 55 s, each cut from the capture
// and then reduced to 16 kHz 16-bit on its own.
std::vector<std::string> page_upload_bodies(const std::vector<float>& samples, uint32_t rate) {
  const size_t length = rate * 60;
  const size_t step = rate * 55;
  std::vector<std::string> bodies;
  for (size_t start = 0;; start += step) {
    const size_t end = std::min(start + length, samples.size());
    auto pcm = lorvo::system::stt::upload_pcm16(
        std::span<const float>(samples).subspan(start, end - start), rate);
    bodies.emplace_back(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2);
    if (end >= samples.size()) break;
  }
  return bodies;
}

// What the recording encodes while the user speaks: every block but the last.
void take_while_recording(lorvo::system::stt::RecordingSegments& segments,
                          const std::vector<float>& samples) {
  for (size_t at = 0; at + kBlock < samples.size(); at += kBlock)
    segments.take(std::span<const float>(samples).subspan(at, kBlock));
}

// The release: the last block goes in and the segments are finished.
void release(lorvo::system::stt::RecordingSegments& segments, const std::vector<float>& samples) {
  segments.take(std::span<const float>(samples).subspan(samples.size() - kBlock));
  segments.finish();
}

// The key is released after `seconds`: everything from the last capture
// block to every upload body's Ogg Opus stream in hand, the stream encoded
// while recording where the upload gets one and a fresh encode of the body
// where it does not. The recording before the last block is encoded outside
// the timing, as it is while recording. `fresh_encodes` counts the bodies
// that had to be encoded at the release.
void BM_ReleaseToSegmentStreams(benchmark::State& state) {
  constexpr uint32_t kRate = 48000;
  const auto samples = captured(static_cast<int>(state.range(0)));
  const auto bodies = page_upload_bodies(samples, kRate);
  size_t bytes = 0;
  size_t fresh = 0;
  for (auto _ : state) {
    state.PauseTiming();
    lorvo::system::stt::RecordingSegments segments(kRate);
    take_while_recording(segments, samples);
    state.ResumeTiming();
    release(segments, samples);
    bytes = 0;
    fresh = 0;
    for (const std::string& body : bodies) {
      auto ogg = segments.stream_for(body, lorvo::system::stt::random_ogg_serial());
      if (!ogg) {
        std::vector<int16_t> body_pcm(body.size() / 2);
        std::memcpy(body_pcm.data(), body.data(), body.size());
        auto encoded = lorvo::system::stt::encode_ogg_opus(body_pcm, 16000);
        if (!encoded) return state.SkipWithError(encoded.error().c_str());
        ogg = std::move(*encoded);
        ++fresh;
      }
      bytes += ogg->size();
      benchmark::DoNotOptimize(ogg->data());
    }
  }
  state.counters["bodies"] = static_cast<double>(bodies.size());
  state.counters["fresh_encodes"] = static_cast<double>(fresh);
  state.counters["ogg_bytes"] = static_cast<double>(bytes);
}

// The same release for uploads that name their segment by its capture
// samples, as the page's do: no body is made or compared, each segment's
// stream is written from the packets encoded while recording.
void BM_ReleaseToNamedSegmentStreams(benchmark::State& state) {
  constexpr uint32_t kRate = 48000;
  const auto samples = captured(static_cast<int>(state.range(0)));
  const size_t length = kRate * 60;
  const size_t step = kRate * 55;
  size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    lorvo::system::stt::RecordingSegments segments(kRate);
    take_while_recording(segments, samples);
    state.ResumeTiming();
    release(segments, samples);
    bytes = 0;
    for (size_t start = 0;; start += step) {
      const size_t end = std::min(start + length, samples.size());
      auto ogg = segments.stream_for_range(start, end, lorvo::system::stt::random_ogg_serial());
      if (!ogg) return state.SkipWithError("a segment had no stream");
      bytes += ogg->size();
      benchmark::DoNotOptimize(ogg->data());
      if (end >= samples.size()) break;
    }
  }
  state.counters["ogg_bytes"] = static_cast<double>(bytes);
}

}  // namespace

BENCHMARK(BM_EncodeWhileRecordingMinute)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FinishRecordedMinute)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeWhileRecording)
    ->Arg(180)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
// Each iteration first encodes the recording outside the timing: a fixed
// count keeps the run short.
BENCHMARK(BM_ReleaseToSegmentStreams)
    ->Arg(3)
    ->Arg(61)
    ->Arg(125)
    ->Arg(180)
    ->Iterations(20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReleaseToNamedSegmentStreams)
    ->Arg(3)
    ->Arg(15)
    ->Arg(60)
    ->Arg(125)
    ->Iterations(20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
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
