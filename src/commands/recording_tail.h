// The samples of a recording past what a page already holds. While a
// recording runs the page reads what is new now and then (`read_recording`),
// so that at the stop only the rest has to cross: `stop_recording` given the
// recording's id and the count the page holds replies with the samples from
// there on. Each such reply names its recording and the offset its samples
// start at; an offset of 0 is the whole recording, so a page holding samples
// of another recording starts over and never joins two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "framework/binary_reply.h"
#include "framework/dispatcher.h"
#include "platform/recorder.h"
#include "utils/result.h"

namespace lorvo::commands {

// What a page holds: the first `offset` samples of recording `recording_id`.
struct HeldSamples {
  uint64_t recording_id = 0;
  size_t offset = 0;
};

// The arguments "recordingId" and "offset", none when the call gives neither;
// one without the other, or a value that is not a count, is refused.
Result<std::optional<HeldSamples>> held_samples_arg(const Context& ctx);

// {"samples": the samples of the recording `recording_id` that a page holding
// `held` lacks, "sampleRate", "recordingId", "offset": where they start}.
// Only those samples are copied.
nlohmann::ordered_json samples_since_reply(std::span<const float> recorded, uint32_t sample_rate,
                                           uint64_t recording_id, const HeldSamples& held);

// The same reply for what the recorder copied out of a running recording.
nlohmann::ordered_json samples_since_reply(const platform::audio::RecordedSince& since);

}  // namespace lorvo::commands
