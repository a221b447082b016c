// The agent chats: conversations and their messages. Creates and updates
// reply the record as received. Deleting a conversation (its messages with
// it) and deleting several messages each run in one transaction, so a
// failure part-way leaves everything as it was.
#include "commands/data_frame.h"
#include "commands/registry.h"
#include "db/chat_message_queries.h"
#include "db/conversation_queries.h"
#include "domain/chat_message.h"
#include "domain/conversation.h"

namespace lorvo::commands {
namespace {

using domain::chat_message::ChatMessage;
using domain::conversation::Conversation;

Result<json> conversation_list(Context& ctx) {
  auto pool = database_pool(ctx);
  if (!pool) return fail(pool.error());
  // The query borrows the pool through the shared pointer held in `pool`, which keeps it alive
  // until the handler returns.
  auto conversations = db::conversation_queries::fetch_conversations(**pool);
  if (!conversations) return fail(conversations.error().to_string());
  return json_array(*conversations);
}

Result<json> conversation_delete(Context& ctx) {
  // The argument is read before the pool is asked for, so a malformed call fails without touching
  // the database.
  auto id = ctx.arg<std::string>("id");
  if (!id) return fail(id.error());
  auto pool = database_pool(ctx);
  if (!pool) return fail(pool.error());
  // One call covers the conversation and its messages. Deleting the messages separately from here
  // would fall outside the query's transaction.
  if (auto done = db::conversation_queries::delete_conversation(**pool, *id); !done)
    return fail(done.error().to_string());
  return json(nullptr);
}

Result<json> chat_message_list(Context& ctx) {
  // The key is camelCase, as the pages send it; a call without a readable conversation id is an
  // error, not a request for the messages of all conversations.
  auto conversation_id = ctx.arg<std::string>("conversationId");
  if (!conversation_id) return fail(conversation_id.error());
  auto pool = database_pool(ctx);
  if (!pool) return fail(pool.error());
  auto messages =
      db::chat_message_queries::fetch_chat_messages_by_conversation(**pool, *conversation_id);
  if (!messages) return fail(messages.error().to_string());
  return json_array(*messages);
}

Result<json> chat_message_delete_many(Context& ctx) {
  // The list is decoded as a whole, so one entry that is not a string fails the call before
  // anything is deleted.
  auto ids = ctx.arg<std::vector<std::string>>("ids");
  if (!ids) return fail(ids.error());
  auto pool = database_pool(ctx);
  if (!pool) return fail(pool.error());
  // All ids go down in one call. A loop of single deletes here would lose the all-or-nothing
  // result.
  if (auto done = db::chat_message_queries::delete_chat_messages(**pool, *ids); !done)
    return fail(done.error().to_string());
  return json(nullptr);
}

}  // namespace

// The create and update commands have no handler of their own: write_record makes one from the
// record type and the query, both fixed at compile time. Its string is the name of the argument
// that carries the record, so it must match what the pages send: "conversation" for conversations,
// "message" for chat messages.
void register_conversation_commands(CommandTable& table) {
  table.add_async("conversation_list", conversation_list);
  table.add_async(
      "conversation_create",
      write_record<Conversation, db::conversation_queries::insert_conversation>("conversation"));
  table.add_async(
      "conversation_update",
      write_record<Conversation, db::conversation_queries::update_conversation>("conversation"));
  table.add_async("conversation_delete", conversation_delete);
  table.add_async("chat_message_list", chat_message_list);
  table.add_async(
      "chat_message_create",
      write_record<ChatMessage, db::chat_message_queries::insert_chat_message>("message"));
  table.add_async(
      "chat_message_update",
      write_record<ChatMessage, db::chat_message_queries::update_chat_message>("message"));
  table.add_async("chat_message_delete_many", chat_message_delete_many);
}

}  // namespace lorvo::commands
