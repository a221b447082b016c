/*
 * Maps rows of conversations and chat_messages to domain objects and runs the statements that
 * list, insert, update and delete conversations. A failure on the way is handed up as the same db
 * Error, with no partly filled object beside it. Listing and the single writes go straight through
 * the pool, while the delete borrows one connection because its two statements must share a
 * transaction.
 */
#include "db/conversation_queries.h"

#include "db/query_results.h"
#include "db/row_read.h"

namespace lorvo::db::conversation_queries {

DbResult<domain::conversation::Conversation> row_to_conversation(const Row& row) {
  domain::conversation::Conversation c;
  // The reads in the braces have all run, in order, before first_failure looks at them. Columns
  // are found by name, so a query that feeds this mapper must select these four.
  auto read = first_failure({read_into(row, "id", c.id), read_into(row, "title", c.title),
                             read_into(row, "created_at", c.created_at),
                             read_into(row, "updated_at", c.updated_at)});
  if (!read) return fail(std::move(read).error());
  return c;
}

DbResult<std::vector<domain::conversation::Conversation>> fetch_conversations(Pool& pool) {
  auto rows = pool.fetch_all("SELECT id, title, created_at, updated_at FROM conversations ORDER BY updated_at DESC");
  if (!rows) return fail(std::move(rows).error());
  return map_rows(*rows, row_to_conversation);
}

DbStatus insert_conversation(Pool& pool, const domain::conversation::Conversation& c) {
  return status_of(pool.execute("INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?1, ?2, ?3, ?4)",
                                {c.id, c.title, c.created_at, c.updated_at}));
}

DbStatus update_conversation(Pool& pool, const domain::conversation::Conversation& c) {
  // The numbers tie values to places: ?1 is the id although it stands last in the SQL, so the list
  // starts with c.id. An id that matches no row changes nothing and still succeeds, as DbStatus
  // carries no row count.
  return status_of(
      pool.execute("UPDATE conversations SET title = ?2, updated_at = ?3 WHERE id = ?1", {c.id, c.title, c.updated_at}));
}

DbStatus delete_conversation(Pool& pool, std::string_view id) {
  auto conn = pool.acquire();
  if (!conn) return fail(std::move(conn).error());
  // tx is declared after conn and so is destroyed first, which lets an early return below roll
  // back while the connection is still borrowed.
  auto tx = (*conn)->begin_immediate();
  if (!tx) return fail(std::move(tx).error());
  for (std::string_view sql : {"DELETE FROM chat_messages WHERE conversation_id = ?1", "DELETE FROM conversations WHERE id = ?1"}) {
    if (auto done = (*conn)->execute(sql, {id}); !done) return fail(std::move(done).error());
  }
  return tx->commit();
}

}  // namespace lorvo::db::conversation_queries

namespace lorvo::db::chat_message_queries {

DbResult<domain::chat_message::ChatMessage> row_to_chat_message(const Row& row) {
  domain::chat_message::ChatMessage m;
  auto read = first_failure(
      {read_into(row, "id", m.id), read_into(row, "conversation_id", m.conversation_id),
       read_into(row, "role", m.role), read_into(row, "content", m.content),
       read_into(row, "created_at", m.created_at), read_into(row, "metadata", m.metadata)});
  if (!read) return fail(std::move(read).error());
  return m;
}

}  // namespace lorvo::db::chat_message_queries
