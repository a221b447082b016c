// The audio upload: the web interface sends the recording of one dictation as
// raw 16-bit little-endian PCM with two headers (read in pcm_upload.h), and it
// is stored as the transcription's WAV file. The write runs on the blocking
// pool, never on the thread that delivers calls.
#include "commands/pcm_upload.h"
#include "commands/registry.h"
#include "framework/dispatcher.h"
#include "system/audio_store.h"
#include "utils/logging.h"

namespace lorvo::commands {
namespace {

Result<json> store_transcription_audio_pcm16(Context& ctx) {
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
