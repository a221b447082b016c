/*
 * Moves captured samples from the capture thread to a worker that encodes them, then serves the
 * finished streams to uploads. take() fills pending_ under the mutex, and run() swaps it out and
 * encodes outside the lock, so capture does not wait for Opus. After end() the worker finishes its
 * segments, publishes them in segments_ and sets done_, for which the lookups wait. A separate
 * list with its own mutex keeps the encoders of recently stopped recordings.
 */
#include "system/stt/recording_encoder.h"

#include <algorithm>
#include <deque>
#include <utility>

#include "system/stt/upload_pcm16.h"
#include "utils/logging.h"

namespace lorvo::system::stt {
namespace {

constexpr const char* kTarget = "desktop_lib::commands";

struct Kept {
  uint64_t id;
  std::shared_ptr<RecordingEncoder> encoder;
};

std::mutex stopped_mutex;
std::deque<Kept> stopped;  // newest first

}  // namespace

// The threshold is at least 1: with a rate of 0 it would otherwise be 0, and the worker's wait
// would return at once on an empty queue. At 48 kHz it is 4800 samples.
RecordingEncoder::RecordingEncoder(uint32_t capture_rate, int complexity)
    : wake_samples_(std::max<size_t>(capture_rate / 10, 1)) {
  worker_ = std::thread([this, capture_rate, complexity] { run(capture_rate, complexity); });
}

// Closing discards what is still queued, but the join waits until the worker is through with the
// block in hand.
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
  // Fewer than wake_samples_ samples may be queued, and take() does not wake the worker for those.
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
      // The swap keeps the lock short and hands the previous block's storage back for reuse; that
      // block has been encoded already, so it is cleared.
      block.swap(pending_);
      pending_.clear();
      // Read under the same lock as the swap: take() refuses samples once ended_ is set, so this
      // block is then surely the last.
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

const RecordingSegments* RecordingEncoder::finished_segments() {
  std::unique_lock lock(mutex_);
  // Returns at once before end(), as the wait could otherwise last as long as the recording.
  if (!ended_) return nullptr;
  finished_.wait(lock, [&] { return done_; });
  // Done: the segments no longer change, and the uploads of several
  // segments look them up side by side.
  return &*segments_;
}

std::optional<std::string> RecordingEncoder::stream_for(std::string_view pcm, uint32_t sample_rate,
                                                        uint32_t serial) {
  // Checked before the lookup so that a rate that cannot match does not wait for the worker.
  if (sample_rate != kUploadRate) return std::nullopt;
  const RecordingSegments* segments = finished_segments();
  if (!segments) return std::nullopt;
  return segments->stream_for(pcm, serial);
}

std::optional<std::string> RecordingEncoder::stream_for(std::string_view pcm,
                                                        uint32_t sample_rate) {
  return stream_for(pcm, sample_rate, random_ogg_serial());
}

std::optional<std::string> RecordingEncoder::stream_for_range(size_t start, size_t end,
                                                              uint32_t serial) {
  const RecordingSegments* segments = finished_segments();
  if (!segments) return std::nullopt;
  return segments->stream_for_range(start, end, serial);
}

std::vector<std::shared_ptr<RecordingEncoder>> keep_stopped_recording(
    uint64_t recording_id, std::shared_ptr<RecordingEncoder> encoder) {
  // Those dropped end outside the lock: an encoder's end joins its worker.
  std::vector<std::shared_ptr<RecordingEncoder>> dropped;
  std::lock_guard lock(stopped_mutex);
  stopped.push_front({recording_id, std::move(encoder)});
  while (stopped.size() > kKeptEncoders) {
    dropped.push_back(std::move(stopped.back().encoder));
    stopped.pop_back();
  }
  return dropped;
}

std::shared_ptr<RecordingEncoder> stopped_recording() {
  std::lock_guard lock(stopped_mutex);
  return stopped.empty() ? nullptr : stopped.front().encoder;
}

// The shared pointer keeps the encoder alive for the caller even if a later stop drops it from the
// list.
std::shared_ptr<RecordingEncoder> stopped_recording(uint64_t recording_id) {
  std::lock_guard lock(stopped_mutex);
  for (const Kept& kept : stopped)
    if (kept.id == recording_id) return kept.encoder;
  return nullptr;
}

}  // namespace lorvo::system::stt
