// The dictation history: list a page, count, create, update (the whole row,
// read back), delete (the row first, then its audio file), load an entry's
// audio, and export one entry as a zip archive where the user chooses.
//
// Audio paths come from the rows, so they are used only when they resolve
// inside the audio folder (no ".." component, no symbolic link out).
#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "commands/data_frame.h"
#include "commands/registry.h"
#include "db/transcription_queries.h"
#include "domain/transcription.h"
#include "framework/binary_reply.h"
#include "platform/save_dialog.h"
#include "system/audio_store.h"
#include "system/export_archive.h"
#include "system/path_containment.h"
#include "utils/float_format.h"
#include "utils/logging.h"

namespace lorvo::commands {
namespace {

namespace queries = db::transcription_queries;
using domain::transcription::Transcription;

constexpr int64_t kDefaultPageSize = 20;
constexpr size_t kSuggestedIdCharacters = 8;
constexpr const char* kLog = "desktop_lib::commands";

Result<json> transcription_list(Context& ctx) {
  auto limit = ctx.optional_arg<uint32_t>("limit");
  if (!limit) return fail(limit.error());
  auto offset = ctx.optional_arg<uint32_t>("offset");
  if (!offset) return fail(offset.error());
  auto pool = database_pool(ctx);
  if (!pool) return fail(pool.error());
  auto page =
      queries::fetch_transcriptions(**pool, limit->value_or(kDefaultPageSize), offset->value_or(0));
  if (!page) return fail(page.error().to_string());
  return json_array(*page);
}

Result<json> transcription_count(Context& ctx) {
  auto pool = database_pool(ctx);
  if (!pool) return fail(pool.error());
  auto count = queries::count_transcriptions(**pool);
  if (!count) return fail(count.error().to_string());
  return json(
      static_cast<uint32_t>(std::clamp<int64_t>(*count, 0, std::numeric_limits<uint32_t>::max())));
}

Result<json> transcription_update(Context& ctx) {
  auto transcription = ctx.arg<Transcription>("transcription");
  if (!transcription) return fail(transcription.error());
  auto pool = database_pool(ctx);
  if (!pool) return fail(pool.error());
  if (auto done = queries::update_transcription(**pool, *transcription); !done)
    return fail(done.error().to_string());
  auto stored = queries::fetch_transcription_by_id(**pool, transcription->id);
  if (!stored) return fail(stored.error().to_string());
  return to_json(*stored);
}

// Deletes the stored file of an entry whose row is already gone; failures
// are logged, never returned: the entry itself is deleted.
void delete_entry_audio(const std::string& id, const std::string& path) {
  auto dir = system::audio_store::audio_dir();
  if (!dir) {
    logging::error(kLog, "Failed to delete audio file for transcription {}: {}", id,
                   dir.error().message);
    return;
  }
  if (!system::resolves_inside(*dir, path)) {
    logging::error(kLog, "Failed to delete audio file for transcription {}: {}", id,
                   "Refusing to delete audio outside of managed directory");
    return;
  }
  system::audio_store::delete_audio_entries({{id, path}});
}

// Runs on the blocking pool, so the file work needs no further hand-off.
Result<json> transcription_delete(Context& ctx) {
  auto id = ctx.arg<std::string>("id");
  if (!id) return fail(id.error());
  auto pool = database_pool(ctx);
  if (!pool) return fail(pool.error());
  auto path = queries::fetch_audio_path(**pool, *id);
  if (!path) return fail(path.error().to_string());
  // The row goes first: if that fails the entry keeps its audio.
  if (auto done = queries::delete_transcription(**pool, *id); !done)
    return fail(done.error().to_string());
  if (*path && !(*path)->empty()) delete_entry_audio(*id, **path);
  return json(nullptr);
}

Result<json> transcription_audio_load(Context& ctx) {
  auto id = ctx.arg<std::string>("id");
  if (!id) return fail(id.error());
  auto pool = database_pool(ctx);
  if (!pool) return fail(pool.error());
  auto path = queries::fetch_audio_path(**pool, *id);
  if (!path) return fail(path.error().to_string());
  if (!*path || (*path)->empty()) return fail("No audio snapshot available for this transcription");
  auto dir = system::audio_store::audio_dir();
  if (!dir) return fail(dir.error().message);
  if (!system::resolves_inside(*dir, **path))
    return fail("Audio snapshot path is outside the managed directory");
  auto audio = system::audio_store::load_audio_samples(**path);
  if (!audio) return fail(audio.error().message);
  return samples_reply(audio->samples, audio->sample_rate);
}

// "lorvo-" and the id's first eight characters (not bytes).
std::string suggested_file_name(const std::string& id) {
  size_t end = 0, characters = 0;
  while (end < id.size() && characters < kSuggestedIdCharacters) {
    ++end;
    while (end < id.size() && (static_cast<unsigned char>(id[end]) & 0xC0) == 0x80) ++end;
    ++characters;
  }
  return fmt::format("lorvo-{}.zip", id.substr(0, end));
}

// The archive is written on the blocking pool once the user has chosen.
void write_export(std::shared_ptr<Context> ctx, queries::ExportFields fields,
                  std::filesystem::path destination, Completion done) {
  ctx->app().runtime().spawn_blocking(
      [fields = std::move(fields), destination = std::move(destination), done = std::move(done)] {
        auto dir = system::audio_store::audio_dir();
        if (!dir) return done(fail(dir.error().message));
        system::export_archive::ArchiveInput input{destination, fields.transcript,
                                                   fields.raw_transcript, fields.audio_path, *dir};
        if (auto written = system::export_archive::write_transcription_archive(input); !written)
          return done(fail(written.error()));
        done(json(true));
      });
}

// Reads the entry, then asks the dialog and returns: no thread waits for the
// user. The entry is read before the dialog opens.
void export_transcription(std::shared_ptr<Context> ctx, Completion done) {
  auto id = ctx->arg<std::string>("id");
  if (!id) return done(fail(id.error()));
  auto pool = database_pool(*ctx);
  if (!pool) return done(fail(pool.error()));
  ctx->app().runtime().spawn_blocking(
      [ctx, id = std::move(*id), pool = std::move(*pool), done = std::move(done)] {
        auto fields = queries::fetch_export_fields(*pool, id);
        if (!fields) return done(fail(fields.error().to_string()));
        if (!*fields) return done(fail("Transcription not found"));
        auto dialog = ctx->state<platform::SaveDialog>("dialog");
        if (!dialog) return done(fail(dialog.error()));
        platform::SaveDialogOptions options{suggested_file_name(id), "ZIP Archive", {"zip"}};
        (*dialog)->ask_save_path(
            std::move(options), [ctx, fields = std::move(**fields),
                                 done](std::optional<std::filesystem::path> chosen) mutable {
              if (!chosen) return done(json(false));
              write_export(ctx, std::move(fields), std::move(*chosen), std::move(done));
            });
      });
}

}  // namespace

void register_transcription_commands(CommandTable& table) {
  table.add_async("transcription_list", transcription_list);
  table.add_async("transcription_count", transcription_count);
  table.add_async("transcription_create",
                  write_record<Transcription, queries::insert_transcription>("transcription"));
  table.add_async("transcription_update", transcription_update);
  table.add_async("transcription_delete", transcription_delete);
  table.add_async("transcription_audio_load", transcription_audio_load);
  table.add_async_callback("export_transcription", export_transcription);
}

}  // namespace lorvo::commands
