// The statements of `chat_messages` (the row mapping sits with the
// conversations, in conversation_queries.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/conversation_queries.h"
#include "db/pool.h"

namespace lorvo::db::chat_message_queries {

// The messages of one conversation, oldest first.
DbResult<std::vector<domain::chat_message::ChatMessage>> fetch_chat_messages_by_conversation(
    Pool& pool, std::string_view conversation_id);
// Fails with the foreign-key error when the conversation is not stored.
DbStatus insert_chat_message(Pool& pool, const domain::chat_message::ChatMessage& m);
// Writes content and metadata (absent metadata becomes NULL).
DbStatus update_chat_message(Pool& pool, const domain::chat_message::ChatMessage& m);
// One delete per id, in order, in one transaction: all are gone or none is.
DbStatus delete_chat_messages(Pool& pool, const std::vector<std::string>& ids);

}  // namespace lorvo::db::chat_message_queries
