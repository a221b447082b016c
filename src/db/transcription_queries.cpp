/*
 * Maps `transcriptions` rows to records and back, and runs the statements of the history list. A
 * page read goes from fetch_transcriptions to page_rows, which picks a plan from remembered keys,
 * and on to run_plan, which executes it; the rows that come back leave new keys for later pages.
 * Keys and row counts are kept per Pool in maps under one mutex and tagged with a generation
 * number. Insert, update and delete raise that number after they succeed, and any further write
 * added here has to do the same, or later reads may rely on outdated positions.
 */
#include "db/transcription_queries.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "db/query_results.h"
#include "db/row_read.h"
#include "db/transcription_page_keys.h"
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
    // One element of another type drops the whole list: ["a", 1] reads as absent, not as ["a"].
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
  // These two columns are read into locals because they only become part of the record together,
  // as one audio snapshot.
  std::optional<std::string> audio_path, warnings_json;
  std::optional<int64_t> audio_duration_ms;
  auto timestamp = row.get<int64_t>("timestamp");
  if (!timestamp) return fail(std::move(timestamp).error());
  t.timestamp = *timestamp;
  // The braced list performs all the reads, in the order written, before the loop looks at the
  // first status. The error returned is therefore that of the first failing column in this list,
  // and later columns have been read by then.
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
  // The path decides: a duration stored without a path is left out of the record, and
  // transcription_params would write both back as NULL.
  if (audio_path)
    t.audio = domain::transcription::TranscriptionAudioSnapshot{*audio_path,
                                                                audio_duration_ms.value_or(0)};
  t.warnings = parse_warnings(warnings_json);
  return t;
}

std::optional<std::string> serialize_warnings(
    const std::optional<std::vector<std::string>>& warnings) {
  if (!warnings) return std::nullopt;
  // An empty list becomes "[]" and not NULL, so parse_warnings can tell it from an absent one when
  // it is read back.
  return commands::json(*warnings).dump();
}

Params transcription_params(const Transcription& t) {
  std::optional<std::string> path;
  std::optional<int64_t> duration;
  if (t.audio) {
    path = t.audio->file_path;
    duration = t.audio->duration_ms;
  }
  // The place in this list is the parameter number: t.id binds ?1, which the update matches on,
  // and the warnings bind ?19. Swapping two entries of the same type would store them in each
  // other's columns without an error. Empty optionals bind as NULL.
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
// idx_transcriptions_timestamp, so every statement below walks the index
// (backward reads walk it the other way and turn the rows round).
constexpr const char* kPageOrder = "ORDER BY timestamp DESC, rowid ASC";
// Both terms are turned round, not just the timestamp. Rows (5, 1), (5, 2), (3, 7) as (timestamp,
// rowid) read backward as 7, 2, 1, which reversed() turns into the page order 1, 2, 7; with rowid
// left ascending, the tie would come out as 2, 1.
constexpr const char* kReverseOrder = "ORDER BY timestamp ASC, rowid DESC";

// Counting the table costs a walk of its smallest index, which is worth it
// only when the page lies far from every known row.
constexpr int64_t kCountWorthSkipping = 2000;

// A remembered COUNT(*), usable only while both the generation and the largest row id are the same
// as when it was taken.
struct CachedCount {
  uint64_t generation = 0;
  int64_t count = 0;
  int64_t max_rowid = 0;
};

// Starts at 1 because a default CachedCount or PageKeys carries generation 0 and so cannot match.
// The number is shared by all pools: a write through one also outdates what is kept for the
// others.
std::atomic<uint64_t> g_generation{1};
// Guards the two maps below. It is held only for map access, not while a statement runs, so two
// threads may count the same table at once; the later one simply stores its result over the
// other's.
std::mutex g_memo_mutex;
std::unordered_map<const Pool*, PageKeys> g_page_keys;
std::unordered_map<const Pool*, CachedCount> g_counts;

// Raising the number clears nothing itself; outdated entries are noticed when their generation is
// next compared.
void note_write() { g_generation.fetch_add(1); }

// Returns a copy, so the caller can plan and query without holding the lock.
std::vector<PageKey> known_keys(const Pool& pool, uint64_t generation) {
  std::lock_guard lock(g_memo_mutex);
  auto it = g_page_keys.find(&pool);
  return it == g_page_keys.end() ? std::vector<PageKey>{} : it->second.known(generation);
}

void forget_keys(const Pool& pool) {
  std::lock_guard lock(g_memo_mutex);
  g_page_keys[&pool].forget();
}

// A key holds while its row is still there with its timestamp and no row
// was added since (any insert raises the largest row id); a clear of the
// whole table by another module removes the row.
bool still_holds(Pool& pool, const PageKey& key) {
  // Both subqueries run in one statement and so see the same state of the table. The first yields
  // NULL when no row has this row id and timestamp.
  auto row = pool.fetch_one(
      "SELECT (SELECT id FROM transcriptions WHERE rowid = ?1 AND timestamp = ?2), "
      "(SELECT COALESCE(MAX(rowid), 0) FROM transcriptions)",
      {key.rowid, key.timestamp});
  // A failed check counts as a key that no longer holds: the page is then read without keys
  // instead of failing here.
  if (!row) return false;
  auto id = row->get<std::optional<std::string>>(size_t{0});
  auto max_rowid = row->get<int64_t>(size_t{1});
  // SQLite can give a freed row id to a new row, so the text id is compared as well. An empty
  // optional never equals a string, which covers the missing row.
  return id && *id == key.id && max_rowid && *max_rowid == key.max_rowid;
}

// ?1 and ?2 are the limit and the rows to skip, so a `where` text must number its own parameters
// from ?3. `where` and `order` are pasted into the SQL and have to be constants. key_of reads
// page_rowid and max_rowid by these names.
std::string page_statement(std::string_view where, const char* order) {
  return fmt::format(
      "SELECT {}, rowid AS page_rowid, (SELECT COALESCE(MAX(rowid), 0) FROM transcriptions) AS "
      "max_rowid "
      "FROM transcriptions {} {} LIMIT ?1 OFFSET ?2",
      kColumns, where, order);
}

DbResult<std::vector<Row>> reversed(DbResult<std::vector<Row>> rows) {
  if (rows) std::reverse(rows->begin(), rows->end());
  return rows;
}

DbResult<std::vector<Row>> run_plan(Pool& pool, const PagePlan& plan, int64_t limit, int64_t offset,
                                    std::optional<int64_t> count) {
  using From = PagePlan::From;
  // The plan must be complete: a key for the two key cases and a `count` above `offset` for
  // kBottom, since both are dereferenced unchecked. nearest_plan and page_rows see to that.
  switch (plan.from) {
    case From::kAfterKey: {
      // The parentheses alone define "after the key": for timestamp 500 and row id 7, row 8 at 500
      // qualifies and row 7 does not. The outer timestamp bound changes no result but gives SQLite
      // a plain range to seek in the index.
      static const std::string kAfter =
          page_statement("WHERE timestamp <= ?3 AND (timestamp < ?3 OR rowid > ?4)", kPageOrder);
      return pool.fetch_all(kAfter, {limit, plan.skip, plan.key->timestamp, plan.key->rowid});
    }
    case From::kBeforeKey: {
      // For a key at 400, offset 300 and limit 50, the skip is 50: reading back from 399 steps
      // over 399 to 350, takes 349 to 300, and reversed() puts 300 first.
      static const std::string kBefore =
          page_statement("WHERE timestamp >= ?3 AND (timestamp > ?3 OR rowid < ?4)", kReverseOrder);
      return reversed(
          pool.fetch_all(kBefore, {limit, plan.skip, plan.key->timestamp, plan.key->rowid}));
    }
    case From::kBottom: {
      static const std::string kFromBottom = page_statement("", kReverseOrder);
      // The last page may be short. With 1020 rows, offset 1000 and limit 50, only 20 rows belong
      // to it; taking 50 from the bottom would bring in 30 rows of earlier pages.
      const int64_t rows = std::min(limit, *count - offset);
      return reversed(pool.fetch_all(kFromBottom, {rows, plan.skip}));
    }
    case From::kTop:
      break;
  }
  static const std::string kFromTop = page_statement("", kPageOrder);
  return pool.fetch_all(kFromTop, {limit, offset});
}

// SQLite keeps no row count, so COUNT(*) walks the smallest index; the count
// is kept until this module next writes the table. The largest row id, read
// through the table's own b-tree in a few page reads, must also be unchanged,
// which catches a clear of the table by another module.
DbResult<int64_t> count_transcriptions_at(Pool& pool, uint64_t generation) {
  // MAX is NULL on an empty table; COALESCE makes it 0 so that the integer read below succeeds.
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
  // Filed under the generation the caller loaded before these queries. If a write raised the
  // number meanwhile, later calls won't match this entry and will count again.
  g_counts[&pool] = CachedCount{generation, *count, *max_rowid};
  return count;
}

// The page's rows, each with its row id and the table's largest row id,
// read from the nearest known row: the top, a key of an earlier page or,
// for a page far from both, the bottom of the table.
DbResult<std::vector<Row>> page_rows(Pool& pool, int64_t limit, int64_t offset,
                                     uint64_t generation) {
  // At the top there is nothing to skip, and values of zero or less stay out of the key
  // arithmetic. SQLite itself takes a negative LIMIT as no limit and a negative OFFSET as 0.
  if (limit <= 0 || offset <= 0) return run_plan(pool, PagePlan{}, limit, offset, std::nullopt);
  auto keys = known_keys(pool, generation);
  auto plan = nearest_plan(keys, limit, offset, std::nullopt);
  std::optional<int64_t> count;
  // With offset 5000, limit 50 and no keys, the skip of 5000 passes the threshold. A count of 5100
  // then offers the bottom with a skip of 5100 - 5000 - 50 = 50, which wins.
  if (plan.skip > kCountWorthSkipping) {
    auto counted = count_transcriptions_at(pool, generation);
    if (!counted) return fail(std::move(counted).error());
    // A page past the end is empty without another query, and run_plan can rely on count - offset
    // being positive.
    if (offset >= *counted) return std::vector<Row>{};
    count = *counted;
    plan = nearest_plan(keys, limit, offset, count);
  }
  // Only the chosen key is checked, but a failure drops them all, because an added row or a
  // cleared table puts the other positions in doubt too. The new plan starts at the top, or at the
  // bottom if the count is known and that is nearer.
  if (plan.key && !still_holds(pool, *plan.key)) {
    forget_keys(pool);
    plan = nearest_plan({}, limit, offset, count);
  }
  return run_plan(pool, plan, limit, offset, count);
}

std::optional<PageKey> key_of(const Row& row, const Transcription& t, int64_t position) {
  auto rowid = row.get<int64_t>("page_rowid");
  auto max_rowid = row.get<int64_t>("max_rowid");
  // Without both numbers the row just isn't remembered; the page itself is still returned.
  if (!rowid || !max_rowid) return std::nullopt;
  return PageKey{position, t.timestamp, *rowid, *max_rowid, t.id};
}

// The page's first and last rows become keys: the next page forward reads
// on after the last, the page before it reads back from the first.
void remember_page(const Pool& pool, uint64_t generation, int64_t offset,
                   const std::vector<Row>& rows, const std::vector<Transcription>& page) {
  // `rows` and `page` must be parallel and not empty, as front() and back() need an element.
  // Offset 100 with 50 rows gives keys at 100 and 149: the page at 150 then skips 150 - 149 - 1 =
  // 0 rows, and the page at 50 skips 100 - 50 - 50 = 0.
  auto first = key_of(rows.front(), page.front(), offset);
  auto last = key_of(rows.back(), page.back(), offset + static_cast<int64_t>(page.size()) - 1);
  std::lock_guard lock(g_memo_mutex);
  auto& keys = g_page_keys[&pool];
  if (first) keys.remember(generation, std::move(*first));
  if (last && page.size() > 1) keys.remember(generation, std::move(*last));
}

}  // namespace

DbResult<std::vector<Transcription>> fetch_transcriptions(Pool& pool, int64_t limit,
                                                          int64_t offset) {
  // Loaded once, before any query, so the new keys carry the generation in which the read began. A
  // write that ends in between raises the number and leaves those keys unused.
  const uint64_t generation = g_generation.load();
  auto rows = page_rows(pool, limit, offset, generation);
  if (!rows) return fail(std::move(rows).error());
  std::vector<Transcription> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    auto t = row_to_transcription(row);
    // One unreadable row fails the whole page, and no keys are remembered from it.
    if (!t) return fail(std::move(t).error());
    out.push_back(std::move(*t));
  }
  if (!out.empty()) remember_page(pool, generation, offset, *rows, out);
  return out;
}

DbStatus insert_transcription(Pool& pool, const Transcription& t) {
  static const std::string kSql = fmt::format(
      "INSERT INTO transcriptions ( {} ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, "
      "?16, ?17, ?18, ?19, ?20, ?21)",
      kColumns);
  auto done = pool.execute(kSql, transcription_params(t));
  if (!done) return fail(std::move(done).error());
  // Reached only after success; a failed insert leaves keys and counts in use.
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
  // An update can change the timestamp and so move the row within the order. The largest row id
  // stays the same then, so still_holds could miss it and the generation has to tell.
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
  // Deleting a row moves every row after it up by one place, while a key's own row and the largest
  // row id may both remain. Only the new generation outdates such keys.
  note_write();
  return {};
}

DbResult<std::optional<std::string>> fetch_audio_path(Pool& pool, std::string_view id) {
  auto row = pool.fetch_optional("SELECT audio_path FROM transcriptions WHERE id = ?1", {id});
  if (!row) return fail(std::move(row).error());
  // The outer optional tells whether a row was found, the inner one whether its path is NULL; both
  // end up as no path for the caller.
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
  // Shares the remembered count with page_rows, so a count taken for a distant page also answers
  // this call, and the other way round.
  return count_transcriptions_at(pool, g_generation.load());
}

}  // namespace lorvo::db::transcription_queries
