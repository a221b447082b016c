#include "db/transcription_queries.h"

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <unordered_map>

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

namespace {

// History pages run newest first, ties in row order, which is the order of
// idx_transcriptions_timestamp, so both statements below walk the index.
constexpr const char* kPageOrder = "ORDER BY timestamp DESC, rowid ASC";

// Where the last page of a pool ended. A page that starts there (the caller
// paging forward) seeks to it through the index instead of stepping over
// every row before it. It holds only while no row before it changed: the
// generation counts this module's writes, the row it names must still be
// there with its timestamp (a clear of the whole table removes it), and the
// largest row id must be the same (any insert raises it).
struct PageCursor {
  uint64_t generation = 0;
  int64_t end_offset = 0;
  int64_t timestamp = 0;
  int64_t rowid = 0;
  int64_t max_rowid = 0;
  std::string id;
};

struct CachedCount {
  uint64_t generation = 0;
  int64_t count = 0;
  int64_t max_rowid = 0;
};

std::atomic<uint64_t> g_generation{1};
std::mutex g_memo_mutex;
std::unordered_map<const Pool*, PageCursor> g_cursors;
std::unordered_map<const Pool*, CachedCount> g_counts;

void note_write() { g_generation.fetch_add(1); }

std::optional<PageCursor> cursor_at(const Pool& pool, int64_t offset, uint64_t generation) {
  std::lock_guard lock(g_memo_mutex);
  auto it = g_cursors.find(&pool);
  if (it == g_cursors.end() || it->second.generation != generation ||
      it->second.end_offset != offset)
    return std::nullopt;
  return it->second;
}

bool still_holds(Pool& pool, const PageCursor& cursor) {
  auto row = pool.fetch_one(
      "SELECT (SELECT id FROM transcriptions WHERE rowid = ?1 AND timestamp = ?2), "
      "(SELECT COALESCE(MAX(rowid), 0) FROM transcriptions)",
      {cursor.rowid, cursor.timestamp});
  if (!row) return false;
  auto id = row->get<std::optional<std::string>>(size_t{0});
  auto max_rowid = row->get<int64_t>(size_t{1});
  return id && *id == cursor.id && max_rowid && *max_rowid == cursor.max_rowid;
}

// The page's rows, each with its row id and the table's largest row id.
DbResult<std::vector<Row>> page_rows(Pool& pool, int64_t limit, int64_t offset, uint64_t generation) {
  if (offset > 0) {
    auto cursor = cursor_at(pool, offset, generation);
    if (cursor && still_holds(pool, *cursor)) {
      static const std::string kSeek = fmt::format(
          "SELECT {}, rowid AS page_rowid, (SELECT COALESCE(MAX(rowid), 0) FROM transcriptions) AS max_rowid "
          "FROM transcriptions WHERE timestamp <= ?1 AND (timestamp < ?1 OR rowid > ?2) {} LIMIT ?3",
          kColumns, kPageOrder);
      return pool.fetch_all(kSeek, {cursor->timestamp, cursor->rowid, limit});
    }
  }
  static const std::string kSkip = fmt::format(
      "SELECT {}, rowid AS page_rowid, (SELECT COALESCE(MAX(rowid), 0) FROM transcriptions) AS max_rowid "
      "FROM transcriptions {} LIMIT ?1 OFFSET ?2",
      kColumns, kPageOrder);
  return pool.fetch_all(kSkip, {limit, offset});
}

void remember_end(const Pool& pool, int64_t end_offset, uint64_t generation, const Row& last,
                  const Transcription& t) {
  auto rowid = last.get<int64_t>("page_rowid");
  auto max_rowid = last.get<int64_t>("max_rowid");
  if (!rowid || !max_rowid) return;
  std::lock_guard lock(g_memo_mutex);
  g_cursors[&pool] = PageCursor{generation, end_offset, t.timestamp, *rowid, *max_rowid, t.id};
}

}  // namespace

DbResult<std::vector<Transcription>> fetch_transcriptions(Pool& pool, int64_t limit,
                                                          int64_t offset) {
  const uint64_t generation = g_generation.load();
  auto rows = page_rows(pool, limit, offset, generation);
  if (!rows) return fail(std::move(rows).error());
  std::vector<Transcription> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    auto t = row_to_transcription(row);
    if (!t) return fail(std::move(t).error());
    out.push_back(std::move(*t));
  }
  if (!out.empty())
    remember_end(pool, offset + static_cast<int64_t>(out.size()), generation, rows->back(), out.back());
  return out;
}

DbStatus insert_transcription(Pool& pool, const Transcription& t) {
  static const std::string kSql = fmt::format(
      "INSERT INTO transcriptions ( {} ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, "
      "?16, ?17, ?18, ?19, ?20, ?21)",
      kColumns);
  auto done = pool.execute(kSql, transcription_params(t));
  if (!done) return fail(std::move(done).error());
  note_write();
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
  note_write();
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
  note_write();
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

// SQLite keeps no row count, so COUNT(*) walks the smallest index; the count
// is kept until this module next writes the table. The largest row id, read
// through the table's own b-tree in a few page reads, must also be unchanged,
// which catches a clear of the table by another module.
DbResult<int64_t> count_transcriptions(Pool& pool) {
  const uint64_t generation = g_generation.load();
  auto newest = pool.fetch_one("SELECT COALESCE(MAX(rowid), 0) FROM transcriptions");
  if (!newest) return fail(std::move(newest).error());
  auto max_rowid = newest->get<int64_t>(size_t{0});
  if (!max_rowid) return fail(std::move(max_rowid).error());
  {
    std::lock_guard lock(g_memo_mutex);
    auto it = g_counts.find(&pool);
    if (it != g_counts.end() && it->second.generation == generation &&
        it->second.max_rowid == *max_rowid)
      return it->second.count;
  }
  auto row = pool.fetch_one("SELECT COUNT(*) FROM transcriptions");
  if (!row) return fail(std::move(row).error());
  auto count = row->get<int64_t>(size_t{0});
  if (!count) return count;
  std::lock_guard lock(g_memo_mutex);
  g_counts[&pool] = CachedCount{generation, *count, *max_rowid};
  return count;
}

}  // namespace lorvo::db::transcription_queries
