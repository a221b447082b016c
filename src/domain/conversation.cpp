/*
 * Converts a conversation to JSON and back, using the same four names in both directions; a rename
 * has to be made in to_json and in the reader's table together.
 */
#include "domain/conversation.h"

namespace lorvo::domain::conversation {

json to_json(const Conversation& c) {
  json out = json::object();
  out["id"] = c.id;
  out["title"] = c.title;
  out["createdAt"] = c.created_at;
  out["updatedAt"] = c.updated_at;
  return out;
}

}  // namespace lorvo::domain::conversation

namespace lorvo::commands {
using domain::conversation::Conversation;

Result<Conversation> JsonRead<Conversation>::read(const json& v) {
  // Constant after its first use, so calls share one table.
  static const std::vector<domain::Field<Conversation>> fields = {
      domain::field("id", &Conversation::id),
      domain::field("title", &Conversation::title),
      domain::field("createdAt", &Conversation::created_at),
      domain::field("updatedAt", &Conversation::updated_at),
  };
  return domain::read_record(v, "Conversation", fields);
}

}  // namespace lorvo::commands
