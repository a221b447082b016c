/*
 * Reduces captured float samples to 16 kHz and rounds them to 16 bits. The constructor picks one
 * of three modes from the rate, and push() carries unfinished work over in the members, so block
 * borders leave no trace in the output. finish() adds the interpolated samples that had to wait
 * for the end; one converter serves one recording.
 */
#include "system/stt/upload_pcm16.h"

#include <algorithm>
#include <cmath>

namespace lorvo::system::stt {

int16_t upload_pcm16_sample(float x) {
  // Halves go up, not away from zero: 0.5 becomes 16384 and -0.5 becomes -16383.
  const double rounded = std::floor(static_cast<double>(x) * 32767.0 + 0.5);
  // Tested before the cast, because converting a NaN to an integer is undefined.
  if (std::isnan(rounded)) return 0;
  return static_cast<int16_t>(std::clamp(rounded, -32768.0, 32767.0));
}

UploadPcm16::UploadPcm16(uint32_t capture_rate) {
  // Zero is caught first, as it would pass the multiple test below and give blocks of 0 samples.
  // 48 kHz gives blocks of 3, and 44.1 kHz a ratio of 2.75625.
  if (capture_rate == 0 || capture_rate == kUploadRate) {
    mode_ = Mode::kAsIs;
  } else if (capture_rate % kUploadRate == 0) {
    mode_ = Mode::kBlocks;
    block_ = capture_rate / kUploadRate;
  } else {
    mode_ = Mode::kInterpolate;
    ratio_ = static_cast<double>(capture_rate) / static_cast<double>(kUploadRate);
  }
}

namespace {

float interpolate(float here, float next, double fraction) {
  // Kept apart so that no fused multiply-add changes the rounding.
  const double step = (static_cast<double>(next) - here) * fraction;
  volatile double scaled = step;
  return static_cast<float>(here + scaled);
}

}  // namespace

void UploadPcm16::push(std::span<const float> samples, std::vector<int16_t>& out) {
  switch (mode_) {
    case Mode::kAsIs:
      out.reserve(out.size() + samples.size());
      for (float x : samples) out.push_back(upload_pcm16_sample(x));
      return;
    case Mode::kBlocks:
      for (float x : samples) {
        sum_ += x;
        // A block may span several calls. One still incomplete at the end gives no output: 1000
        // samples at 48 kHz make 333, and the last input is left out.
        if (++in_block_ < block_) continue;
        out.push_back(upload_pcm16_sample(static_cast<float>(sum_ / block_)));
        sum_ = 0.0;
        in_block_ = 0;
      }
      return;
    case Mode::kInterpolate:
      break;
  }
  window_.insert(window_.end(), samples.begin(), samples.end());
  seen_ += samples.size();
  // Output `next_` needs inputs index and index + 1, and exists once the
  // input is long enough; the last input is only known to be the last at
  // the end.
  const auto count = static_cast<uint64_t>(std::floor(static_cast<double>(seen_) / ratio_));
  for (; next_ < count; ++next_) {
    const double position = static_cast<double>(next_) * ratio_;
    const auto index = static_cast<uint64_t>(std::floor(position));
    // At 8 kHz the ratio is 0.5, so 4 inputs allow 8 outputs, but output 6 lies at position 3 and
    // needs input 4; it waits.
    if (index + 1 >= seen_) break;
    const float here = window_[index - window_start_];
    const float next = window_[index + 1 - window_start_];
    out.push_back(
        upload_pcm16_sample(interpolate(here, next, position - static_cast<double>(index))));
  }
  // Keep the input from the next output's first sample on.
  const auto keep_from =
      std::min(seen_, static_cast<uint64_t>(std::floor(static_cast<double>(next_) * ratio_)));
  // Erasing from the front shifts the rest of the vector, so it is done only once more than 4096
  // samples are stale.
  if (keep_from - window_start_ > 4096) {
    window_.erase(window_.begin(),
                  window_.begin() + static_cast<std::ptrdiff_t>(keep_from - window_start_));
    window_start_ = keep_from;
  }
}

void UploadPcm16::finish(std::vector<int16_t>& out) {
  if (mode_ != Mode::kInterpolate) return;
  const auto count = static_cast<uint64_t>(std::floor(static_cast<double>(seen_) / ratio_));
  for (; next_ < count; ++next_) {
    const double position = static_cast<double>(next_) * ratio_;
    const auto index = static_cast<uint64_t>(std::floor(position));
    const float here = window_[index - window_start_];
    // The last input stands in for the missing one after it, so in the 8 kHz example outputs 6 and
    // 7 both equal input 3.
    const float next = window_[std::min(index + 1, seen_ - 1) - window_start_];
    out.push_back(
        upload_pcm16_sample(interpolate(here, next, position - static_cast<double>(index))));
  }
}

std::vector<int16_t> upload_pcm16(std::span<const float> samples, uint32_t capture_rate) {
  std::vector<int16_t> out;
  UploadPcm16 converter(capture_rate);
  converter.push(samples, out);
  converter.finish(out);
  return out;
}

}  // namespace lorvo::system::stt
