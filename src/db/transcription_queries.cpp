#include "db/transcription_queries.h"

#include <fmt/format.h>

#include "db/query_results.h"
#include "db/row_read.h"
#include "utils/json_bounds.h"

namespace lorvo::db::transcription_queries {
namespace {

// Unparsable or mistyped warnings are dropped, never an error: the row is
// still worth showing.
std::optional<std::vector<std::string>> parse_warnings(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto parsed = utils::json_bounds::parse_or_discarded<commands::json>(*text);
  if (parsed.is_discarded() || !parsed.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : parsed) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

DbResult<Transcription> row_to_transcription(const Row& row) {
  Transcription t;
  auto text = [&](const char* column, std::string& out) -> DbStatus {
    auto v = row.get<std::string>(column);
    if (!v) return fail(std::move(v).error());
    out = std::move(*v);
    return {};
  };
  auto optional_text = [&](const char* column, std::optional<std::string>& out) -> DbStatus {
    auto v = row.get<std::optional<std::string>>(column);
    if (!v) return fail(std::move(v).error());
    out = std::move(*v);
    return {};
  };
  auto optional_int = [&](const char* column, std::optional<int64_t>& out) -> DbStatus {
    auto v = row.get<std::optional<int64_t>>(column);
    if (!v) return fail(std::move(v).error());
    out = *v;
    return {};
  };
  std::optional<std::string> audio_path, warnings_json;
  std::optional<int64_t> audio_duration_ms;
  auto timestamp = row.get<int64_t>("timestamp");
  if (!timestamp) return fail(std::move(timestamp).error());
  t.timestamp = *timestamp;
  for (DbStatus s : {text("id", t.id),
                     text("transcript", t.transcript),
                     optional_text("audio_path", audio_path),
                     optional_int("audio_duration_ms", audio_duration_ms),
                     optional_text("model_size", t.model_size),
                     optional_text("inference_device", t.inference_device),
                     optional_text("raw_transcript", t.raw_transcript),
                     optional_text("sanitized_transcript", t.sanitized_transcript),
                     optional_text("transcription_prompt", t.transcription_prompt),
                     optional_text("post_process_prompt", t.post_process_prompt),
                     optional_text("transcription_api_key_id", t.transcription_api_key_id),
                     optional_text("post_process_api_key_id", t.post_process_api_key_id),
                     optional_text("transcription_mode", t.transcription_mode),
                     optional_text("post_process_mode", t.post_process_mode),
                     optional_text("post_process_device", t.post_process_device),
                     optional_int("transcription_duration_ms", t.transcription_duration_ms),
                     optional_int("postprocess_duration_ms", t.postprocess_duration_ms),
                     optional_text("warnings_json", warnings_json),
                     optional_text("remote_status", t.remote_status),
                     optional_text("remote_device_id", t.remote_device_id)}) {
    if (!s) return fail(std::move(s).error());
  }
  if (audio_path)
    t.audio = domain::transcription::TranscriptionAudioSnapshot{*audio_path,
                                                                audio_duration_ms.value_or(0)};
  t.warnings = parse_warnings(warnings_json);
  return t;
}

std::optional<std::string> serialize_warnings(
    const std::optional<std::vector<std::string>>& warnings) {
  if (!warnings) return std::nullopt;
  return commands::json(*warnings).dump();
}

Params transcription_params(const Transcription& t) {
  std::optional<std::string> path;
  std::optional<int64_t> duration;
  if (t.audio) {
    path = t.audio->file_path;
    duration = t.audio->duration_ms;
  }
  return {t.id,
          t.transcript,
          t.timestamp,
          path,
          duration,
          t.model_size,
          t.inference_device,
          t.raw_transcript,
          t.sanitized_transcript,
          t.transcription_prompt,
          t.post_process_prompt,
          t.transcription_api_key_id,
          t.post_process_api_key_id,
          t.transcription_mode,
          t.post_process_mode,
          t.post_process_device,
          t.transcription_duration_ms,
          t.postprocess_duration_ms,
          serialize_warnings(t.warnings),
          t.remote_status,
          t.remote_device_id};
}

DbResult<std::vector<Transcription>> fetch_transcriptions(Pool& pool, int64_t limit,
                                                          int64_t offset) {
  static const std::string kSql = fmt::format(
      "SELECT {} FROM transcriptions ORDER BY timestamp DESC LIMIT ?1 OFFSET ?2", kColumns);
  auto rows = pool.fetch_all(kSql, {limit, offset});
  if (!rows) return fail(std::move(rows).error());
  std::vector<Transcription> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    auto t = row_to_transcription(row);
    if (!t) return fail(std::move(t).error());
    out.push_back(std::move(*t));
  }
  return out;
}

DbStatus insert_transcription(Pool& pool, const Transcription& t) {
  static const std::string kSql = fmt::format(
      "INSERT INTO transcriptions ( {} ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, "
      "?16, ?17, ?18, ?19, ?20, ?21)",
      kColumns);
  auto done = pool.execute(kSql, transcription_params(t));
  if (!done) return fail(std::move(done).error());
  return {};
}

DbStatus update_transcription(Pool& pool, const Transcription& t) {
  static constexpr std::string_view kSql =
      "UPDATE transcriptions SET transcript = ?2, timestamp = ?3, audio_path = ?4, audio_duration_ms = ?5, "
      "model_size = ?6, inference_device = ?7, raw_transcript = ?8, sanitized_transcript = ?9, "
      "transcription_prompt = ?10, post_process_prompt = ?11, transcription_api_key_id = ?12, "
      "post_process_api_key_id = ?13, transcription_mode = ?14, post_process_mode = ?15, post_process_device = ?16, "
      "transcription_duration_ms = ?17, postprocess_duration_ms = ?18, warnings_json = ?19, remote_status = ?20, "
      "remote_device_id = ?21 WHERE id = ?1";
  auto done = pool.execute(kSql, transcription_params(t));
  if (!done) return fail(std::move(done).error());
  return {};
}

DbResult<Transcription> fetch_transcription_by_id(Pool& pool, std::string_view id) {
  static const std::string kSql = fmt::format("SELECT {} FROM transcriptions WHERE id = ?1", kColumns);
  auto row = pool.fetch_one(kSql, {id});
  if (!row) return fail(std::move(row).error());
  return row_to_transcription(*row);
}

DbStatus delete_transcription(Pool& pool, std::string_view id) {
  auto done = pool.execute("DELETE FROM transcriptions WHERE id = ?1", {id});
  if (!done) return fail(std::move(done).error());
  return {};
}

DbResult<std::optional<std::string>> fetch_audio_path(Pool& pool, std::string_view id) {
  auto row = pool.fetch_optional("SELECT audio_path FROM transcriptions WHERE id = ?1", {id});
  if (!row) return fail(std::move(row).error());
  if (!*row) return std::optional<std::string>{};
  return (*row)->get<std::optional<std::string>>("audio_path");
}

DbResult<std::optional<ExportFields>> fetch_export_fields(Pool& pool, std::string_view id) {
  auto row = pool.fetch_optional("SELECT transcript, raw_transcript, audio_path FROM transcriptions WHERE id = ?1", {id});
  if (!row) return fail(std::move(row).error());
  if (!*row) return std::optional<ExportFields>{};
  ExportFields fields;
  auto read = first_failure({read_into(**row, "transcript", fields.transcript),
                             read_into(**row, "raw_transcript", fields.raw_transcript),
                             read_into(**row, "audio_path", fields.audio_path)});
  if (!read) return fail(std::move(read).error());
  return std::optional<ExportFields>(std::move(fields));
}

DbResult<int64_t> count_transcriptions(Pool& pool) {
  auto row = pool.fetch_one("SELECT COUNT(*) FROM transcriptions");
  if (!row) return fail(std::move(row).error());
  return row->get<int64_t>(size_t{0});
}

}  // namespace lorvo::db::transcription_queries
