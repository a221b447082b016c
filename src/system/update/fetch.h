// Blocking HTTP GET for the updater (manifests and payloads), on libcurl.
// Redirects are followed only to https addresses. The body is kept in
// memory up to a limit; progress is reported as bytes arrive. Runs on the
// blocking pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "utils/result.h"

namespace lorvo::system::update {

struct FetchOptions {
  std::string accept;  // the Accept header; empty: none
  std::string user_agent;
  std::chrono::seconds connect_timeout{30};
  // The whole request; 0: none (payloads are limited by `stall_timeout`).
  std::chrono::seconds timeout{0};
  // Fails when fewer than one byte a second arrives for this long.
  std::chrono::seconds stall_timeout{60};
  uint64_t max_bytes = 0;  // 0: no limit
  // Once, when the first body byte of a successful answer arrives (or at
  // its end when it has none), with the announced length if any.
  std::function<void(std::optional<uint64_t>)> on_start;
  // For every piece of a successful answer's body.
  std::function<void(size_t)> on_chunk;
};

struct FetchResponse {
  long status = 0;
  std::string body;
};

Result<FetchResponse> fetch(const std::string& url, const FetchOptions& options);

}  // namespace lorvo::system::update
