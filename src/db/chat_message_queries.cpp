/*
 * Reads, adds, changes and deletes chat messages. Single statements go straight to the pool, while
 * the bulk delete holds one connection so that its transaction covers every id.
 */
#include "db/chat_message_queries.h"

#include "db/query_results.h"

namespace lorvo::db::chat_message_queries {

DbResult<std::vector<domain::chat_message::ChatMessage>> fetch_chat_messages_by_conversation(
    Pool& pool, std::string_view conversation_id) {
  auto rows = pool.fetch_all(
      "SELECT id, conversation_id, role, content, created_at, metadata FROM chat_messages WHERE "
      "conversation_id = ?1 "
      "ORDER BY created_at ASC",
      {conversation_id});
  if (!rows) return fail(std::move(rows).error());
  return map_rows(*rows, row_to_chat_message);
}

DbStatus insert_chat_message(Pool& pool, const domain::chat_message::ChatMessage& m) {
  return status_of(
      pool.execute("INSERT INTO chat_messages (id, conversation_id, role, content, created_at, "
                   "metadata) VALUES (?1, ?2, ?3, ?4, "
                   "?5, ?6)",
                   {m.id, m.conversation_id, m.role, m.content, m.created_at, m.metadata}));
}

DbStatus update_chat_message(Pool& pool, const domain::chat_message::ChatMessage& m) {
  // Only these two columns change; role, conversation and created_at stay as inserted.
  return status_of(
      pool.execute("UPDATE chat_messages SET content = ?2, metadata = ?3 WHERE id = ?1",
                   {m.id, m.content, m.metadata}));
}

DbStatus delete_chat_messages(Pool& pool, const std::vector<std::string>& ids) {
  // Nothing to delete, so no connection or write lock is taken.
  if (ids.empty()) return {};
  auto conn = pool.acquire();
  if (!conn) return fail(std::move(conn).error());
  // An early return below destroys tx uncommitted, which rolls back the deletes made so far. tx is
  // declared after conn and so is destroyed first, while the connection is still held.
  auto tx = (*conn)->begin_immediate();
  if (!tx) return fail(std::move(tx).error());
  for (const auto& id : ids) {
    if (auto done = (*conn)->execute("DELETE FROM chat_messages WHERE id = ?1", {id}); !done)
      return fail(std::move(done).error());
  }
  return tx->commit();
}

}  // namespace lorvo::db::chat_message_queries
