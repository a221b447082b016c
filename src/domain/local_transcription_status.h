// The state of one local transcription helper as the web interface sees it:
// its mode and, while it runs, its loopback port, base URL and process id.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace lorvo::domain {

struct LocalTranscriptionStatus {
  std::string mode;  // "cpu" or "gpu"
  bool running = false;
  std::optional<uint16_t> port;
  std::optional<std::string> base_url;  // "http://127.0.0.1:{port}"
  std::optional<uint32_t> pid;
};

inline nlohmann::ordered_json to_json(const LocalTranscriptionStatus& s) {
  nlohmann::ordered_json j;
  j["mode"] = s.mode;
  j["running"] = s.running;
  j["port"] = s.port ? nlohmann::ordered_json(*s.port) : nlohmann::ordered_json(nullptr);
  j["baseUrl"] = s.base_url ? nlohmann::ordered_json(*s.base_url) : nlohmann::ordered_json(nullptr);
  j["pid"] = s.pid ? nlohmann::ordered_json(*s.pid) : nlohmann::ordered_json(nullptr);
  return j;
}

}  // namespace lorvo::domain
