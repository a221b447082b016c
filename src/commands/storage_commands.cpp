// The storage commands: the web interface's small files (application icons)
// under the data folder's "storage", by relative path. They run inside the
// dispatcher; each builds the repository over the storage folder for its
// one call.
#include "commands/registry.h"
#include "domain/record_reader.h"
#include "framework/dispatcher.h"
#include "system/storage_repository.h"
#include "utils/paths.h"

namespace lorvo::commands {

// The argument of storage_upload_data: the relative path and the bytes, sent
// as a JSON array of numbers from 0 to 255.
struct StorageUploadArgs {
  std::string path;
  std::vector<uint8_t> data;
};

template <>
struct JsonRead<StorageUploadArgs> {
  static Result<StorageUploadArgs> read(const json& v) {
    static const std::vector<domain::Field<StorageUploadArgs>> fields = {
        domain::field("path", &StorageUploadArgs::path),
        domain::field("data", &StorageUploadArgs::data),
    };
    return domain::read_record(v, "StorageUploadArgs", fields);
  }
};

namespace {

Result<system::storage_repo::StorageRepo> storage() {
  auto root = system::paths::storage_dir();
  if (!root) return fail(root.error());
  return system::storage_repo::StorageRepo(*root);
}

Result<json> storage_exists_many(Context& ctx) {
  auto paths = ctx.arg<std::vector<std::string>>("paths");
  if (!paths) return fail(paths.error());
  auto repo = storage();
  if (!repo) return fail(repo.error());
  json out = json::array();
  for (const auto& path : *paths) out.push_back(repo->exists(path));
  return out;
}

Result<json> storage_upload_data(Context& ctx) {
  auto args = ctx.arg<StorageUploadArgs>("args");
  if (!args) return fail(args.error());
  auto repo = storage();
  if (!repo) return fail(repo.error());
  if (auto done = repo->upload_data(args->path, args->data); !done) return fail(done.error());
  return json(nullptr);
}

Result<json> storage_get_download_url(Context& ctx) {
  auto path = ctx.arg<std::string>("path");
  if (!path) return fail(path.error());
  auto repo = storage();
  if (!repo) return fail(repo.error());
  auto url = repo->get_download_url(*path);
  if (!url) return fail(url.error());
  return json(*url);
}

}  // namespace

void register_storage_commands(CommandTable& table) {
  table.add_sync("storage_exists_many", storage_exists_many);
  table.add_sync("storage_upload_data", storage_upload_data);
  table.add_sync("storage_get_download_url", storage_get_download_url);
}

}  // namespace lorvo::commands
