// The 16-bit 16 kHz samples the interface uploads for a recording, computed
// the same way to the bit: the capture rate's samples are reduced to 16 kHz
// (whole-block averages for a rate that is a multiple of 16 kHz, linear
// interpolation in double precision otherwise, each result kept as a float),
// then each sample becomes round(x × 32767) with halves rounded up, clamped
// to the 16-bit range (a NaN becomes 0). A rate of 0 or 16 kHz is taken as
// it is.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace lorvo::system::stt {

inline constexpr uint32_t kUploadRate = 16000;

int16_t upload_pcm16_sample(float x);

// Converts a recording delivered in pieces; the output is the same however
// the input is cut.
class UploadPcm16 {
 public:
  explicit UploadPcm16(uint32_t capture_rate);

  // Appends the samples that `samples` completes.
  void push(std::span<const float> samples, std::vector<int16_t>& out);
  // The recording has ended: appends the samples that needed its length.
  void finish(std::vector<int16_t>& out);

 private:
  enum class Mode { kAsIs, kBlocks, kInterpolate };
  Mode mode_;
  uint32_t block_ = 1;
  double ratio_ = 1.0;
  // Blocks: the running sum of the block begun.
  double sum_ = 0.0;
  uint32_t in_block_ = 0;
  // Interpolation: the input from `window_start_` on, the input's length so
  // far, and the next output's index.
  std::vector<float> window_;
  uint64_t window_start_ = 0;
  uint64_t seen_ = 0;
  uint64_t next_ = 0;
};

// The whole recording at once.
std::vector<int16_t> upload_pcm16(std::span<const float> samples, uint32_t capture_rate);

}  // namespace lorvo::system::stt
