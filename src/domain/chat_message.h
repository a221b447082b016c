// One message of a conversation. `metadata` is a JSON text the web interface
// keeps and parses itself; it is written as null when absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "domain/record_reader.h"

namespace lorvo::domain::chat_message {

struct ChatMessage {
  std::string id{};
  std::string conversation_id{};
  std::string role{};
  std::string content{};
  int64_t created_at = 0;  // ms
  std::optional<std::string> metadata{};
  bool operator==(const ChatMessage&) const = default;
};

json to_json(const ChatMessage& m);

}  // namespace lorvo::domain::chat_message

namespace lorvo::commands {
template <>
struct JsonRead<domain::chat_message::ChatMessage> {
  static Result<domain::chat_message::ChatMessage> read(const json& v);
};
}  // namespace lorvo::commands
