/*
 * Reads what a page says it holds of a recording and builds the reply with the samples it lacks.
 * Both reply forms end in slice_reply, so a finished and a running recording answer in the same
 * shape.
 */
#include "commands/recording_tail.h"

#include "platform/recording_resume.h"

namespace lorvo::commands {
namespace {

// `offset` must be the position of the first sample in `samples`, since the page joins the pieces
// by it.
nlohmann::ordered_json slice_reply(std::span<const float> samples, uint32_t sample_rate, uint64_t recording_id,
                                   size_t offset) {
  nlohmann::ordered_json out = samples_reply(samples, sample_rate);
  out["recordingId"] = recording_id;
  out["offset"] = offset;
  return out;
}

}  // namespace

Result<std::optional<HeldSamples>> held_samples_arg(const Context& ctx) {
  auto id = ctx.optional_arg<uint64_t>("recordingId");
  if (!id) return fail(std::move(id).error());
  auto offset = ctx.optional_arg<uint64_t>("offset");
  if (!offset) return fail(std::move(offset).error());
  // These test presence, not value, so an offset of 0 counts as given.
  if (!*id && !*offset) return std::optional<HeldSamples>{};
  if (!*id || !*offset) {
    std::string_view missing = *id ? "offset" : "recordingId";
    return fail(invalid_args(missing, ctx.call().name,
                             fmt::format("command {} missing required key {}", ctx.call().name, missing)));
  }
  return std::optional<HeldSamples>(HeldSamples{**id, static_cast<size_t>(**offset)});
}

nlohmann::ordered_json samples_since_reply(std::span<const float> recorded, uint32_t sample_rate,
                                           uint64_t recording_id, const HeldSamples& held) {
  // The result must not exceed recorded.size(), as subspan requires; a result equal to it gives an
  // empty slice.
  size_t from = platform::audio::resume_offset(recording_id, recorded.size(), held.recording_id, held.offset);
  return slice_reply(recorded.subspan(from), sample_rate, recording_id, from);
}

nlohmann::ordered_json samples_since_reply(const platform::audio::RecordedSince& since) {
  return slice_reply(since.samples, since.sample_rate, since.id, since.offset);
}

}  // namespace lorvo::commands
