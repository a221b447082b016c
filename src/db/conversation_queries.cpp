#include "db/conversation_queries.h"

#include "db/row_read.h"

namespace lorvo::db::conversation_queries {

DbResult<domain::conversation::Conversation> row_to_conversation(const Row& row) {
  domain::conversation::Conversation c;
  auto read = first_failure({read_into(row, "id", c.id), read_into(row, "title", c.title),
                             read_into(row, "created_at", c.created_at),
                             read_into(row, "updated_at", c.updated_at)});
  if (!read) return fail(std::move(read).error());
  return c;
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
