// clear_local_data: empties the user's records in one transaction (all
// eight tables or none), then compacts the file. A failed compaction is only
// logged: the records are gone either way. Writing styles, application
// targets, paired devices and the stored audio files are kept.
#include "commands/data_frame.h"
#include "commands/registry.h"
#include "db/local_data_queries.h"
#include "utils/logging.h"

namespace lorvo::commands {
namespace {

Result<json> clear_local_data(Context& ctx) {
  auto pool = database_pool(ctx);
  if (!pool) return fail(pool.error());
  if (auto cleared = db::local_data_queries::clear_local_tables(**pool); !cleared)
    return fail(cleared.error().to_string());
  if (auto vacuumed = db::local_data_queries::vacuum(**pool); !vacuumed)
    logging::warn("desktop_lib::commands", "VACUUM failed after clearing local data: {}",
                  vacuumed.error().to_string());
  return json(nullptr);
}

}  // namespace

void register_local_data_commands(CommandTable& table) {
  table.add_async("clear_local_data", clear_local_data);
}

}  // namespace lorvo::commands
