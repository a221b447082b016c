#include "system/last_recording.h"

#include <fmt/format.h>

#include <mutex>

namespace lorvo::system {
namespace {

std::mutex g_mutex;
std::shared_ptr<const LastRecording> g_kept;

std::shared_ptr<const LastRecording> kept() {
  std::lock_guard lock(g_mutex);
  return g_kept;
}

}  // namespace

void keep_last_recording(LastRecording recording) {
  auto next = std::make_shared<const LastRecording>(std::move(recording));
  std::lock_guard lock(g_mutex);
  g_kept = std::move(next);
}

Result<RecordingRange> last_recording_range(uint64_t id, size_t start, size_t end) {
  auto recording = kept();
  if (!recording || recording->id != id)
    return fail(fmt::format("Recording {} is no longer held", id));
  if (start >= end || end > recording->samples.size())
    return fail(fmt::format("Samples {} to {} lie outside recording {}", start, end, id));
  std::span<const float> all(recording->samples);
  return RecordingRange{recording, all.subspan(start, end - start), recording->sample_rate};
}

Result<RecordingRange> last_recording_whole(uint64_t id) {
  auto recording = kept();
  if (!recording || recording->id != id)
    return fail(fmt::format("Recording {} is no longer held", id));
  return last_recording_range(id, 0, recording->samples.size());
}

}  // namespace lorvo::system
