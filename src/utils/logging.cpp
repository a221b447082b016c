// The facade's filters and fan-out. Outputs are kept as an immutable list
// that writers copy under a short lock and call without it, so an output may
// itself be slow, be removed meanwhile, or log (such records are dropped
// rather than recursing).
#include "utils/logging.h"

#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include "utils/early_log.h"
#include "utils/log_throttle.h"

namespace lorvo::logging {
namespace {

struct SinkEntry {
  int id;
  std::shared_ptr<const Sink> sink;
};
using SinkList = std::vector<SinkEntry>;

// A function-local static is built on first use, so code that logs during static initialization
// finds it ready; sinks() and early() work the same way.
std::mutex& sinks_mutex() {
  static std::mutex m;
  return m;
}
// Replaced whole on every change; readers hold their own copy.
std::shared_ptr<const SinkList>& sinks() {
  static std::shared_ptr<const SinkList> s = std::make_shared<const SinkList>();
  return s;
}
// Guarded by sinks_mutex(). Ids count up from 1 and are not reused after a removal.
int g_next_sink_id = 1;
// Set by write while this thread runs the sinks; a write made from inside one returns at once.
thread_local bool t_in_sink = false;

// Owns its strings, because the views in a Record last only as long as the caller's text.
struct EarlyRecord {
  std::string line;
  Level level;
  std::string target;
  std::string message;
};

struct EarlyBuffer {
  std::mutex mutex;
  bool open = false;
  std::vector<EarlyRecord> records;
  size_t dropped = 0;
};

EarlyBuffer& early() {
  static EarlyBuffer buffer;
  return buffer;
}

void keep_early(const std::string& line, Level level, std::string_view target,
                std::string_view message) {
  auto& buffer = early();
  std::lock_guard lock(buffer.mutex);
  if (!buffer.open) return;
  // When full, the earliest records stay and later ones are only counted; flush_early_records
  // reports the count.
  if (buffer.records.size() >= kEarlyBufferCapacity) {
    ++buffer.dropped;
    return;
  }
  buffer.records.push_back({line, level, std::string(target), std::string(message)});
}

// The lock covers only the pointer copy; the list behind it never changes, so the caller walks it
// unlocked.
std::shared_ptr<const SinkList> current_sinks() {
  std::lock_guard lock(sinks_mutex());
  return sinks();
}

// The HTTP client's own records pass only at info and above.
bool is_http_client_target(std::string_view target) {
  // A target matches as the bare root, or as the root, "::" and at least one more character:
  // "curl" and "curl::multi" match, "curly" and "curl::" do not.
  for (std::string_view root : {std::string_view("curl"), std::string_view("libcurl")}) {
    if (target == root) return true;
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
  auto shared = std::make_shared<const Sink>(std::move(sink));
  std::lock_guard lock(sinks_mutex());
  int id = g_next_sink_id++;
  // Changes go into a fresh copy, since a write on another thread may be walking the old list.
  auto next = std::make_shared<SinkList>(*sinks());
  next->push_back({id, std::move(shared)});
  sinks() = std::move(next);
  return id;
}

// An id that matches nothing leaves the entries as they were. A write that already took its list
// may still call the removed sink after this returns.
void remove_sink(int id) {
  std::lock_guard lock(sinks_mutex());
  auto next = std::make_shared<SinkList>(*sinks());
  std::erase_if(*next, [id](const SinkEntry& e) { return e.id == id; });
  sinks() = std::move(next);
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
  if (ms < 0) ms += 1000;
  std::tm local{};
  localtime_r(&secs, &local);
  char stamp[64];
  // The pattern closes the date's bracket and opens the time's; the outer pair comes from the
  // format call below.
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d][%H:%M:%S", &local);
  return fmt::format("[{}.{:03}][{}][{}] {}", stamp, ms, level_name(level), target, message);
}

void begin_early_buffer() {
  auto& buffer = early();
  std::lock_guard lock(buffer.mutex);
  buffer.open = true;
}

bool early_buffer_open() {
  auto& buffer = early();
  std::lock_guard lock(buffer.mutex);
  return buffer.open;
}

// The buffer is closed and emptied under one lock, so a second call finds it closed and sends
// nothing twice. The sinks run after that lock is released, so a sink that logs does not block on
// the buffer's mutex.
void flush_early_records() {
  std::vector<EarlyRecord> records;
  size_t dropped = 0;
  {
    auto& buffer = early();
    std::lock_guard lock(buffer.mutex);
    if (!buffer.open) return;
    buffer.open = false;
    records.swap(buffer.records);
    dropped = buffer.dropped;
    buffer.dropped = 0;
  }
  if (dropped > 0) {
    constexpr std::string_view kTarget = "desktop_lib::logging";
    std::string note = fmt::format("{} start-up records did not fit the early buffer", dropped);
    // Appended last and stamped with the time of the flush, while the kept lines carry the time
    // they were written.
    records.push_back(
        {format_line(Level::kWarn, kTarget, note), Level::kWarn, std::string(kTarget), note});
  }
  auto list = current_sinks();
  for (const auto& kept : records) {
    Record record{kept.level, kept.target, kept.message};
    for (const auto& entry : *list) {
      try {
        (*entry.sink)(kept.line, record);
      } catch (...) {
      }
    }
  }
}

void write(Level level, std::string_view target, std::string_view message) {
  if (t_in_sink) return;
  try {
    if (!enabled(level, target)) return;
    // Asked before formatting, so a refused record costs no line and does not reach the early
    // buffer either.
    if (!system::log_throttle::allow_log(level, target)) return;
    std::string line = format_line(level, target, message);
    keep_early(line, level, target, message);
    Record record{level, target, message};
    auto list = current_sinks();
    t_in_sink = true;
    for (const auto& entry : *list) {
      try {
        (*entry.sink)(line, record);
      } catch (...) {
        // A failing output never stops the caller.
      }
    }
    t_in_sink = false;
  } catch (...) {
    t_in_sink = false;
  }
}

}  // namespace lorvo::logging
