// The dictionary commands: list the entries that are not soft-deleted,
// create, update (which may also delete or restore an entry) and soft-delete.
// The writers reply the term they were given.
#include "commands/data_frame.h"
#include "commands/registry.h"
#include "db/term_queries.h"
#include "domain/term.h"

namespace lorvo::commands {
namespace {

using domain::term::Term;

Result<json> term_list(Context& ctx) {
  auto pool = database_pool(ctx);
  if (!pool) return fail(pool.error());
  auto terms = db::term_queries::fetch_terms(**pool);
  if (!terms) return fail(terms.error().to_string());
  return json_array(*terms);
}

Result<json> term_delete(Context& ctx) {
  auto id = ctx.arg<std::string>("id");
  if (!id) return fail(id.error());
  auto pool = database_pool(ctx);
  if (!pool) return fail(pool.error());
  if (auto done = db::term_queries::delete_term(**pool, *id); !done)
    return fail(done.error().to_string());
  return json(nullptr);
}

}  // namespace

void register_term_commands(CommandTable& table) {
  table.add_async("term_list", term_list);
  table.add_async("term_create", write_record<Term, db::term_queries::insert_term>("term"));
  table.add_async("term_update", write_record<Term, db::term_queries::update_term>("term"));
  table.add_async("term_delete", term_delete);
}

}  // namespace lorvo::commands
