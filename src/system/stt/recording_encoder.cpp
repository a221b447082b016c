#include "system/stt/recording_encoder.h"

#include <algorithm>
#include <utility>

#include "system/stt/upload_pcm16.h"
#include "utils/logging.h"

namespace lorvo::system::stt {
namespace {

constexpr const char* kTarget = "desktop_lib::commands";

std::mutex stopped_mutex;
std::shared_ptr<RecordingEncoder> stopped;

}  // namespace

RecordingEncoder::RecordingEncoder(uint32_t capture_rate, int complexity)
    : wake_samples_(std::max<size_t>(capture_rate / 10, 1)) {
  worker_ = std::thread([this, capture_rate, complexity] { run(capture_rate, complexity); });
}

RecordingEncoder::~RecordingEncoder() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_one();
  worker_.join();
}

void RecordingEncoder::take(std::span<const float> samples) {
  if (samples.empty()) return;
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    if (pending_.size() < wake_samples_) return;
  }
  wake_.notify_one();
}

void RecordingEncoder::end() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  wake_.notify_one();
}

void RecordingEncoder::run(uint32_t capture_rate, int complexity) {
  RecordingSegments segments(capture_rate, complexity);
  std::vector<float> block;
  for (;;) {
    bool last = false;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return closing_ || ended_ || pending_.size() >= wake_samples_; });
      if (closing_) return;
      block.swap(pending_);
      pending_.clear();
      last = ended_;
    }
    segments.take(block);
    if (!last) continue;
    segments.finish();
    if (auto failure = segments.failure(); !failure.empty())
      logging::warn(kTarget, "[STT] encoding while recording failed: {}", failure);
    {
      std::lock_guard lock(mutex_);
      segments_.emplace(std::move(segments));
      done_ = true;
    }
    finished_.notify_all();
    return;
  }
}

std::optional<std::string> RecordingEncoder::stream_for(std::string_view pcm, uint32_t sample_rate,
                                                        uint32_t serial) {
  {
    std::unique_lock lock(mutex_);
    if (!ended_ || sample_rate != kUploadRate) return std::nullopt;
    finished_.wait(lock, [&] { return done_; });
  }
  // Done: the segments no longer change, and the uploads of several
  // segments look them up side by side.
  return segments_->stream_for(pcm, serial);
}

std::optional<std::string> RecordingEncoder::stream_for(std::string_view pcm,
                                                        uint32_t sample_rate) {
  return stream_for(pcm, sample_rate, random_ogg_serial());
}

void keep_stopped_recording(std::shared_ptr<RecordingEncoder> encoder) {
  std::shared_ptr<RecordingEncoder> replaced;
  std::lock_guard lock(stopped_mutex);
  replaced = std::exchange(stopped, std::move(encoder));
}

std::shared_ptr<RecordingEncoder> stopped_recording() {
  std::lock_guard lock(stopped_mutex);
  return stopped;
}

}  // namespace lorvo::system::stt
