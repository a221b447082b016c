// The command that tells the main window, once, that the health guard put a
// backup in place of a damaged database at this start: the record is read
// and removed, so a reload or a second call answers null.
#include "commands/database_notice_commands.h"
#include "commands/registry.h"
#include "db/restore_notice.h"
#include "framework/dispatcher.h"
#include "utils/paths.h"

namespace lorvo::commands {
namespace {

// Reply: null, or {"backupPath", "backupTakenAt" (ms), "archivePath", "restoredAt" (ms)}.
Result<json> take_database_restore_notice(Context&) {
  auto db_path = system::paths::database_path();
  if (!db_path) return fail(db_path.error());
  auto notice = db::restore_notice::take_notice(*db_path);
  if (!notice) return json(nullptr);
  return json{{"backupPath", notice->backup_path},
              {"backupTakenAt", notice->backup_taken_at_ms},
              {"archivePath", notice->archive_path},
              {"restoredAt", notice->restored_at_ms}};
}

}  // namespace

void register_database_notice_commands(CommandTable& table) {
  table.add_async("take_database_restore_notice", take_database_restore_notice);
}

}  // namespace lorvo::commands
