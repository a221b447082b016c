// The audio upload: the web interface sends the recording of one dictation as
// raw 16-bit little-endian PCM with two headers (read in pcm_upload.h), or
// names the recording the native side still holds, and it is stored as the
// transcription's WAV file. The write runs on the blocking
// pool, never on the thread that delivers calls.
#include "commands/pcm_upload.h"
#include "commands/registry.h"
#include "framework/dispatcher.h"
#include "system/audio_store.h"
#include "system/last_recording.h"
#include "system/stt/upload_pcm16.h"
#include "utils/logging.h"

namespace lorvo::commands {
namespace {

// The recording the native side still holds, reduced to 16 kHz the way the
// upload is. It stays held: a slow transcript's row (and its audio) is
// written before the last uploads of a long recording have left.
Result<json> store_named_recording(const NamedRecordingUpload& named) {
  auto whole = system::last_recording_whole(named.recording_id);
  if (!whole) return fail(whole.error());
  std::vector<int16_t> pcm = system::stt::upload_pcm16(whole->samples, whole->sample_rate);
  std::vector<float> samples(pcm.size());
  for (size_t i = 0; i < pcm.size(); ++i) samples[i] = static_cast<float>(pcm[i]) / 32767.0f;
  auto saved = system::audio_store::save_transcription_audio(named.transcription_id, samples,
                                                             system::stt::kUploadRate);
  if (!saved) return fail(saved.error().message);
  return domain::transcription::to_json(*saved);
}

Result<json> store_transcription_audio_pcm16(Context& ctx) {
  auto named = read_named_recording_upload(ctx.call());
  if (!named) return fail(std::move(named).error());
  if (*named) return store_named_recording(**named);
  auto upload = read_pcm_upload(ctx.call());
  if (!upload) return fail(std::move(upload).error());
  auto saved = system::audio_store::save_transcription_audio(upload->transcription_id,
                                                             upload->samples, upload->sample_rate);
  if (!saved) return fail(saved.error().message);
  return domain::transcription::to_json(*saved);
}

// Every failure is logged once, then replied.
Result<json> logged(Context& ctx) {
  auto result = store_transcription_audio_pcm16(ctx);
  if (!result)
    logging::error("desktop_lib::commands", "store_transcription_audio_pcm16 failed: {}",
                   result.error());
  return result;
}

}  // namespace

void register_audio_store_commands(CommandTable& table) {
  table.add_async("store_transcription_audio_pcm16", logged);
}

}  // namespace lorvo::commands
