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

}  // namespace lorvo::db::transcription_queries
