/*
 * Converts a chat message to JSON and back. The names in the reader's table have to match those
 * to_json writes, or a message sent out could not be read in again.
 */
#include "domain/chat_message.h"

namespace lorvo::domain::chat_message {

json to_json(const ChatMessage& m) {
  json out = json::object();
  out["id"] = m.id;
  out["conversationId"] = m.conversation_id;
  out["role"] = m.role;
  out["content"] = m.content;
  out["createdAt"] = m.created_at;
  put_or_null(out, "metadata", m.metadata);
  return out;
}

}  // namespace lorvo::domain::chat_message

namespace lorvo::commands {
using domain::chat_message::ChatMessage;

Result<ChatMessage> JsonRead<ChatMessage>::read(const json& v) {
  // Built on the first call and reused. `metadata` is the one field marked optional, as it is the
  // one std::optional member.
  static const std::vector<domain::Field<ChatMessage>> fields = {
      domain::field("id", &ChatMessage::id),
      domain::field("conversationId", &ChatMessage::conversation_id),
      domain::field("role", &ChatMessage::role),
      domain::field("content", &ChatMessage::content),
      domain::field("createdAt", &ChatMessage::created_at),
      domain::field("metadata", &ChatMessage::metadata, domain::Presence::kOptional),
  };
  return domain::read_record(v, "ChatMessage", fields);
}

}  // namespace lorvo::commands
