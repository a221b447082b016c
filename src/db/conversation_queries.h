// Conversations and their messages: the row mappings of `conversations` and
// `chat_messages`.
#pragma once

#include "db/row.h"
#include "domain/chat_message.h"
#include "domain/conversation.h"

namespace lorvo::db::conversation_queries {
DbResult<domain::conversation::Conversation> row_to_conversation(const Row& row);
}  // namespace lorvo::db::conversation_queries

namespace lorvo::db::chat_message_queries {
DbResult<domain::chat_message::ChatMessage> row_to_chat_message(const Row& row);
}  // namespace lorvo::db::chat_message_queries
