/*
 * Filters each record by level and target, then by the throttle, formats it once and hands the
 * line to the registered sinks in order of registration. Sinks run under the list's mutex, so a
 * sink must not log or add or remove sinks.
 */
#include "system/logging.h"

#include <chrono>
#include <ctime>
#include <mutex>
#include <vector>

#include "system/log_throttle.h"

namespace lorvo::logging {
namespace {

struct SinkEntry {
  int id;
  Sink sink;
};

std::mutex& sinks_mutex() {
  static std::mutex m;
  return m;
}
std::vector<SinkEntry>& sinks() {
  static std::vector<SinkEntry> s;
  return s;
}
// Guarded by the sinks mutex; ids are not reused.
int g_next_sink_id = 1;

// The HTTP client's own records pass only at info and above.
bool is_http_client_target(std::string_view target) {
  for (std::string_view root : {std::string_view("curl"), std::string_view("libcurl")}) {
    if (target == root) return true;
    // Needs text after the separator: "curl::easy" matches, "curl::" and "curly" do not.
    if (target.size() > root.size() + 2 && target.substr(0, root.size()) == root &&
        target.substr(root.size(), 2) == "::")
      return true;
  }
  return false;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::kError: return "ERROR";
    case Level::kWarn: return "WARN";
    case Level::kInfo: return "INFO";
    case Level::kDebug: return "DEBUG";
    case Level::kTrace: return "TRACE";
  }
  return "INFO";
}

int add_sink(Sink sink) {
  std::lock_guard lock(sinks_mutex());
  int id = g_next_sink_id++;
  sinks().push_back({id, std::move(sink)});
  return id;
}

// Once this returns, the sink is not running and will not be called again.
void remove_sink(int id) {
  std::lock_guard lock(sinks_mutex());
  std::erase_if(sinks(), [id](const SinkEntry& e) { return e.id == id; });
}

bool enabled(Level level, std::string_view target) {
  if (level == Level::kTrace) return false;
  if (level == Level::kDebug && is_http_client_target(target)) return false;
  return true;
}

std::string format_line(Level level, std::string_view target, std::string_view message) {
  auto now = std::chrono::system_clock::now();
  std::time_t secs = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  // The remainder keeps the sign for times before 1970: -250 becomes 750.
  if (ms < 0) ms += 1000;
  std::tm local{};
  localtime_r(&secs, &local);
  char stamp[64];
  // The inner brackets complete the outer format: "[2025-06-01][14:03:07.042][INFO][target]
  // message".
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d][%H:%M:%S", &local);
  return fmt::format("[{}.{:03}][{}][{}] {}", stamp, ms, level_name(level), target, message);
}

void write(Level level, std::string_view target, std::string_view message) {
  // A failure in the throttle or in formatting loses the record but never reaches the caller.
  try {
    if (!enabled(level, target)) return;
    if (!system::log_throttle::allow_log(level, target)) return;
    std::string line = format_line(level, target, message);
    Record record{level, target, message};
    std::lock_guard lock(sinks_mutex());
    for (auto& entry : sinks()) {
      try {
        entry.sink(line, record);
      } catch (...) {
        // A failing output never stops the caller.
      }
    }
  } catch (...) {
  }
}

}  // namespace lorvo::logging
