// The history table's row mapping and the statements of the history list:
// how a `transcriptions` row becomes a Transcription and back.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/pool.h"
#include "domain/transcription.h"

namespace lorvo::db::transcription_queries {

using domain::transcription::Transcription;

// The 21 columns in the order every statement of this table uses them.
inline constexpr std::string_view kColumns =
    "id, transcript, timestamp, audio_path, audio_duration_ms, model_size, inference_device, "
    "raw_transcript, "
    "sanitized_transcript, transcription_prompt, post_process_prompt, transcription_api_key_id, "
    "post_process_api_key_id, transcription_mode, post_process_mode, post_process_device, "
    "transcription_duration_ms, postprocess_duration_ms, warnings_json, remote_status, "
    "remote_device_id";

// Columns by name. `audio` is present exactly when audio_path is not NULL
// (durationMs 0 when audio_duration_ms is NULL); warnings_json that is not a
// JSON array of strings reads as absent. A column of the wrong type fails.
DbResult<Transcription> row_to_transcription(const Row& row);

// Absent stays absent (NULL); a list becomes its compact JSON array text.
std::optional<std::string> serialize_warnings(
    const std::optional<std::vector<std::string>>& warnings);

// ?1..?21 of the insert and update statements, in kColumns order.
Params transcription_params(const Transcription& t);

// Newest first: at most `limit` entries after skipping `offset`.
DbResult<std::vector<Transcription>> fetch_transcriptions(Pool& pool, int64_t limit,
                                                          int64_t offset);
DbResult<int64_t> count_transcriptions(Pool& pool);

// The statements of the history commands. Insert and update bind the 21
// values of transcription_params; the update replaces every non-key column.
DbStatus insert_transcription(Pool& pool, const Transcription& t);
DbStatus update_transcription(Pool& pool, const Transcription& t);
// "no rows returned ..." when no entry has the id.
DbResult<Transcription> fetch_transcription_by_id(Pool& pool, std::string_view id);
DbStatus delete_transcription(Pool& pool, std::string_view id);

// The stored audio path of an entry: none when no entry has the id or its
// audio_path is NULL (an empty text is returned as it is).
DbResult<std::optional<std::string>> fetch_audio_path(Pool& pool, std::string_view id);

// What the export of one entry reads; none when no entry has the id.
struct ExportFields {
  std::string transcript;
  std::optional<std::string> raw_transcript;
  std::optional<std::string> audio_path;
};
DbResult<std::optional<ExportFields>> fetch_export_fields(Pool& pool, std::string_view id);

}  // namespace lorvo::db::transcription_queries
