// Using the sign-in of the language-model vendor's command-line tool: its
// OAuth access token is read from "~/.claude/.credentials.json" for every
// request (never stored, cached or written) and one messages request is
// relayed with it for the web interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "utils/json_read.h"
#include "utils/result.h"

namespace lorvo::system::auth {

struct ClaudeOAuthRequestArgs {
  std::string model;
  uint32_t max_tokens = 0;
  commands::json messages = commands::json::array();
  std::optional<std::string> system;
};

Result<ClaudeOAuthRequestArgs> read_claude_oauth_request_args(const commands::json& value);

// The token from the credentials file of the user's home directory.
Result<std::string> read_claude_oauth_token();

// The request body: members in the byte order of their names.
std::string claude_request_body(const ClaudeOAuthRequestArgs& args);

// Sends the messages request to `api_base` + "/v1/messages"; the reply body
// on status 200.
Result<std::string> claude_oauth_request(const ClaudeOAuthRequestArgs& args, const std::string& api_base);

}  // namespace lorvo::system::auth
