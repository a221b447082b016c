/*
 * Writes a dictation and its audio reference as JSON and reads them back. The writers set their
 * keys one by one, while the readers hand a static table of keys, members and presence to
 * read_record. Both key lists are kept by hand, so a new field needs a member in the struct, a
 * line in to_json and a line in the table. A spelling that differs between the two would lose the
 * value on its way back.
 */
#include "domain/transcription.h"

namespace lorvo::domain::transcription {

json to_json(const TranscriptionAudioSnapshot& audio) {
  json out = json::object();
  out["filePath"] = audio.file_path;
  out["durationMs"] = audio.duration_ms;
  return out;
}

json to_json(const Transcription& t) {
  json out = json::object();
  out["id"] = t.id;
  out["transcript"] = t.transcript;
  out["timestamp"] = t.timestamp;
  // The nested object is built by the overload above, so the absent case is tested here instead of
  // in put_or_omit; the key is left out just the same.
  if (t.audio) out["audio"] = to_json(*t.audio);
  put_or_omit(out, "modelSize", t.model_size);
  put_or_omit(out, "inferenceDevice", t.inference_device);
  put_or_omit(out, "rawTranscript", t.raw_transcript);
  put_or_omit(out, "sanitizedTranscript", t.sanitized_transcript);
  put_or_omit(out, "transcriptionPrompt", t.transcription_prompt);
  put_or_omit(out, "postProcessPrompt", t.post_process_prompt);
  put_or_omit(out, "transcriptionApiKeyId", t.transcription_api_key_id);
  put_or_omit(out, "postProcessApiKeyId", t.post_process_api_key_id);
  put_or_omit(out, "transcriptionMode", t.transcription_mode);
  put_or_omit(out, "postProcessMode", t.post_process_mode);
  put_or_omit(out, "postProcessDevice", t.post_process_device);
  put_or_omit(out, "transcriptionDurationMs", t.transcription_duration_ms);
  put_or_omit(out, "postprocessDurationMs", t.postprocess_duration_ms);
  put_or_omit(out, "warnings", t.warnings);
  put_or_omit(out, "remoteStatus", t.remote_status);
  put_or_omit(out, "remoteDeviceId", t.remote_device_id);
  return out;
}

}  // namespace lorvo::domain::transcription

namespace lorvo::commands {
using namespace domain;
using domain::transcription::Transcription;
using domain::transcription::TranscriptionAudioSnapshot;

Result<TranscriptionAudioSnapshot> JsonRead<TranscriptionAudioSnapshot>::read(const json& v) {
  static const std::vector<Field<TranscriptionAudioSnapshot>> fields = {
      field("filePath", &TranscriptionAudioSnapshot::file_path),
      field("durationMs", &TranscriptionAudioSnapshot::duration_ms),
  };
  return read_record(v, "TranscriptionAudioSnapshot", fields);
}

Result<Transcription> JsonRead<Transcription>::read(const json& v) {
  // Marks the keys that may be missing. The three fields without it, id, transcript and timestamp,
  // must be there.
  constexpr auto kOpt = Presence::kOptional;
  // The keys marked kOpt are the ones to_json may leave out, so a record written with just its id,
  // transcript and timestamp reads back with its optionals empty.
  static const std::vector<Field<Transcription>> fields = {
      field("id", &Transcription::id),
      field("transcript", &Transcription::transcript),
      field("timestamp", &Transcription::timestamp),
      field("audio", &Transcription::audio, kOpt),
      field("modelSize", &Transcription::model_size, kOpt),
      field("inferenceDevice", &Transcription::inference_device, kOpt),
      field("rawTranscript", &Transcription::raw_transcript, kOpt),
      field("sanitizedTranscript", &Transcription::sanitized_transcript, kOpt),
      field("transcriptionPrompt", &Transcription::transcription_prompt, kOpt),
      field("postProcessPrompt", &Transcription::post_process_prompt, kOpt),
      field("transcriptionApiKeyId", &Transcription::transcription_api_key_id, kOpt),
      field("postProcessApiKeyId", &Transcription::post_process_api_key_id, kOpt),
      field("transcriptionMode", &Transcription::transcription_mode, kOpt),
      field("postProcessMode", &Transcription::post_process_mode, kOpt),
      field("postProcessDevice", &Transcription::post_process_device, kOpt),
      field("transcriptionDurationMs", &Transcription::transcription_duration_ms, kOpt),
      field("postprocessDurationMs", &Transcription::postprocess_duration_ms, kOpt),
      field("warnings", &Transcription::warnings, kOpt),
      field("remoteStatus", &Transcription::remote_status, kOpt),
      field("remoteDeviceId", &Transcription::remote_device_id, kOpt),
  };
  return read_record(v, "Transcription", fields);
}

}  // namespace lorvo::commands
