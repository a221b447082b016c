// The agent API: a loopback HTTP/1.1 server through which other programs of
// the same user drive the application. It reads one request per connection,
// checks the bearer token and the body, hands the request to the main
// window's page as "agent_api_request" and writes back whatever the page
// answers through `respond` (or 504 when no answer comes in time). Clients
// find the port and token in "agent-api.json" in the configuration folder.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/app_handle.h"
#include "utils/result.h"

namespace lorvo::system::agent_api {

inline constexpr const char* kTarget = "desktop_lib::system::agent_api";
inline constexpr const char* kEndpointFileName = "agent-api.json";
inline constexpr const char* kRequestEvent = "agent_api_request";
inline constexpr const char* kMainWindow = "main";
inline constexpr uint64_t kMaxBodyBytes = 1048576;

struct Options {
  // How long a request waits for the page's answer.
  std::chrono::milliseconds answer_timeout{60000};
  // The request line and headers must arrive within this time and size, so a
  // client cannot hold a connection open or fill memory before it is checked.
  // A local program sends its head at once; the time is for a loaded machine.
  std::chrono::milliseconds head_timeout{5000};
  size_t max_head_bytes = 65536;
  size_t max_header_lines = 100;
  // Open connections at a time. Past it a new connection takes the place of
  // the oldest one still sending its head; when every one is a checked
  // request waiting for the page, the new one is refused with 503. Any local
  // process may connect without the token, so without a cap idle connections
  // could use up the process's descriptors.
  size_t max_connections = 256;
  // The first pause after a failed accept (descriptors or buffers ran out);
  // it doubles while the failures go on, up to the longest.
  std::chrono::milliseconds accept_retry_first{100};
  std::chrono::milliseconds accept_retry_longest{3200};
};

// Starts the server on the runtime and returns at once; the outcome is only
// logged. `app` must outlive the runtime.
void start(framework::AppHandle& app);

// Binds 127.0.0.1:0, writes the endpoint file and starts the accept loop on
// the runtime. Blocking (file output): run it on the blocking pool.
Result<uint16_t> start_inner(framework::AppHandle& app, const Options& options = {});

// Replaces "agent-api.json" in the configuration folder whole, readable and
// writable by the owner only from the moment it appears.
Status write_endpoint_file(uint16_t port, const std::string& token);

// {"error":message} as compact JSON.
std::string error_body(std::string_view message);

// The standard reason phrase of an HTTP status (empty for unregistered codes).
std::string_view reason_phrase(uint16_t status);

// The full response text for one answer.
std::string response_text(uint16_t status, std::string_view body);

// Completes the pending request `id` with the page's answer. Fails with
// "no pending agent api request {id}" when it is not waiting (never issued,
// already answered or given up).
Status respond(const std::string& id, uint16_t status, std::string body);

// Number of requests now waiting for an answer.
size_t pending_count();

}  // namespace lorvo::system::agent_api
