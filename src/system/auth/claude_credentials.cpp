#include "system/auth/claude_credentials.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "domain/record_reader.h"
#include "system/http/http_client.h"
#include "system/http/response_text.h"
#include "system/http/shared_clients.h"
#include "utils/encoding.h"

namespace lorvo::system::auth {
namespace {

using commands::json;

std::optional<std::filesystem::path> home_directory() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return std::filesystem::path(pw->pw_dir);
  return std::nullopt;
}

}  // namespace

Result<ClaudeOAuthRequestArgs> read_claude_oauth_request_args(const json& value) {
  static const std::vector<domain::Field<ClaudeOAuthRequestArgs>> fields = {
      domain::field("model", &ClaudeOAuthRequestArgs::model),
      domain::field("maxTokens", &ClaudeOAuthRequestArgs::max_tokens),
      {"messages", domain::Presence::kRequired,
       [](ClaudeOAuthRequestArgs& r, const json& v) -> Status {
         if (!v.is_array()) return fail(commands::invalid_type(v, "a sequence"));
         r.messages = v;
         return {};
       }},
      domain::field("system", &ClaudeOAuthRequestArgs::system, domain::Presence::kOptional),
  };
  return domain::read_record(value, "ClaudeOAuthRequestArgs", fields);
}

Result<std::string> read_claude_oauth_token() {
  auto home = home_directory();
  if (!home) return fail("Could not determine home directory");
  auto path = *home / ".claude" / ".credentials.json";
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    return fail("Claude Code credentials not found. Sign in with Claude Code first (run `claude` in a terminal).");
  std::ifstream in(path, std::ios::binary);
  if (!in || S_ISDIR(info.st_mode)) {
    int code = S_ISDIR(info.st_mode) ? EISDIR : errno;
    return fail(fmt::format("Failed to read credentials file: {} (os error {})", std::strerror(code), code));
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  std::string text = bytes.str();
  if (!utils::encoding::is_valid_utf8(text))
    return fail("Failed to read credentials file: stream did not contain valid UTF-8");
  json parsed;
  try {
    parsed = json::parse(text);
  } catch (const json::parse_error& e) {
    return fail(fmt::format("Failed to parse credentials file: {}", e.what()));
  }
  constexpr const char* kNoToken = "No Claude OAuth access token found in credentials file";
  if (!parsed.is_object()) return fail(kNoToken);
  auto oauth = parsed.find("claudeAiOauth");
  if (oauth == parsed.end() || !oauth->is_object()) return fail(kNoToken);
  auto token = oauth->find("accessToken");
  if (token == oauth->end() || !token->is_string()) return fail(kNoToken);
  return token->get<std::string>();
}

std::string claude_request_body(const ClaudeOAuthRequestArgs& args) {
  json body = json::object();
  body["max_tokens"] = args.max_tokens;
  body["messages"] = args.messages;
  body["model"] = args.model;
  if (args.system) body["system"] = *args.system;
  return body.dump();
}

Result<std::string> claude_oauth_request(const ClaudeOAuthRequestArgs& args, const std::string& api_base) {
  auto token = read_claude_oauth_token();
  if (!token) return fail(token.error());
  http::ClientOptions options;
  options.name = "claude-oauth";
  options.connect_timeout = std::chrono::seconds(10);
  options.request_timeout = std::chrono::seconds(300);
  options.pooled = false;
  options.ca_file = http::tls_ca_file_setting();
  auto client = http::HttpClient::create(std::move(options));
  if (!client) return fail(fmt::format("Request failed: {}", client.error()));
  http::Request request;
  request.method = "POST";
  request.url = api_base + "/v1/messages";
  request.follow_redirects = false;  // never carry the bearer token elsewhere
  request.headers = {{"Authorization", "Bearer " + *token},
                     {"anthropic-version", "2023-06-01"},
                     {"anthropic-beta", "oauth-2025-04-20"},
                     {"Content-Type", "application/json"}};
  request.body = std::make_shared<const std::string>(claude_request_body(args));
  auto transfer = (*client)->start(std::move(request));
  auto head = transfer->wait_head();
  if (!head) return fail(fmt::format("Request failed: {}", head.error().message));
  auto body = transfer->wait_body();
  if (!body) return fail(fmt::format("Failed to read response: {}", body.error().message));
  std::string text = http::decode_text(*body, http::charset_of(head->header("Content-Type")));
  if (head->status != 200) return fail(fmt::format("{} {}", head->status, text));
  return text;
}

}  // namespace lorvo::system::auth
