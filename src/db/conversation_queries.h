// Conversations and their messages: the row mappings of `conversations` and
// `chat_messages`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/pool.h"
#include "db/row.h"
#include "domain/chat_message.h"
#include "domain/conversation.h"

namespace lorvo::db::conversation_queries {
DbResult<domain::conversation::Conversation> row_to_conversation(const Row& row);

// Most recently updated first.
DbResult<std::vector<domain::conversation::Conversation>> fetch_conversations(Pool& pool);
DbStatus insert_conversation(Pool& pool, const domain::conversation::Conversation& c);
// Writes the title and updated_at; created_at stays.
DbStatus update_conversation(Pool& pool, const domain::conversation::Conversation& c);
// The conversation's messages, then the conversation, in one transaction:
// either both are gone or nothing changed.
DbStatus delete_conversation(Pool& pool, std::string_view id);
}  // namespace lorvo::db::conversation_queries

namespace lorvo::db::chat_message_queries {
DbResult<domain::chat_message::ChatMessage> row_to_chat_message(const Row& row);
}  // namespace lorvo::db::chat_message_queries
