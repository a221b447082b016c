/*
 * Holds recently stopped recordings in one list behind one mutex. keep_last_recording adds at the
 * front and trims from the back; the two range functions look an id up and return a span together
 * with a shared pointer that owns its samples.
 */
#include "system/last_recording.h"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <mutex>

namespace lorvo::system {
namespace {

std::mutex g_mutex;
std::deque<std::shared_ptr<const LastRecording>> g_kept;  // newest first

size_t bytes_of(const LastRecording& recording) {
  return recording.samples.size() * sizeof(float);
}

std::shared_ptr<const LastRecording> kept(uint64_t id) {
  std::lock_guard lock(g_mutex);
  auto it = std::find_if(g_kept.begin(), g_kept.end(), [id](const auto& r) { return r->id == id; });
  return it == g_kept.end() ? nullptr : *it;
}

}  // namespace

void keep_last_recording(LastRecording recording) {
  auto next = std::make_shared<const LastRecording>(std::move(recording));
  std::lock_guard lock(g_mutex);
  g_kept.push_front(std::move(next));
  // The newest always stays; the older ones while all fit in the budget.
  size_t total = bytes_of(*g_kept.front());
  auto it = std::next(g_kept.begin());
  // Stops at the first one that does not fit: with 40 MiB newest and 30 MiB next, the next is
  // dropped, and so is everything older, however small.
  for (; it != g_kept.end() && total + bytes_of(**it) <= kKeptRecordingBytes; ++it)
    total += bytes_of(**it);
  // This drops only the list's reference; a range handed out earlier keeps its samples.
  g_kept.erase(it, g_kept.end());
}

Result<RecordingRange> last_recording_range(uint64_t id, size_t start, size_t end) {
  auto recording = kept(id);
  if (!recording) return fail(fmt::format("Recording {} is no longer held", id));
  // Also refuses an empty range, and keeps end - start from wrapping below.
  if (start >= end || end > recording->samples.size())
    return fail(fmt::format("Samples {} to {} lie outside recording {}", start, end, id));
  std::span<const float> all(recording->samples);
  return RecordingRange{recording, all.subspan(start, end - start), recording->sample_rate};
}

Result<RecordingRange> last_recording_whole(uint64_t id) {
  auto recording = kept(id);
  if (!recording) return fail(fmt::format("Recording {} is no longer held", id));
  return RecordingRange{recording, std::span<const float>(recording->samples),
                        recording->sample_rate};
}

}  // namespace lorvo::system
