// The logging facade. Any thread logs a record (level, target, message); the
// sinks installed at start (the log file, standard output, the web view)
// receive every record that passes the levels and the web-view throttle, as
// one formatted line.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>

namespace lorvo::logging {

enum class Level { kError = 1, kWarn = 2, kInfo = 3, kDebug = 4, kTrace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
};

// A sink receives the formatted line (without a line feed) and the record.
using Sink = std::function<void(const std::string& line, const Record& record)>;

// Adds a sink; returns its id for remove_sink. Thread-safe.
int add_sink(Sink sink);
void remove_sink(int id);

// True when a record of this level and target would be kept by the levels
// (debug overall, info for the HTTP client's targets). Cheap; callers test it
// before formatting expensive arguments.
bool enabled(Level level, std::string_view target);

// Formats and hands the record to every sink when the levels and the throttle
// let it pass. Never throws.
void write(Level level, std::string_view target, std::string_view message);

// "[%Y-%m-%d][%H:%M:%S%.3f][LEVEL][target] message" in local time.
std::string format_line(Level level, std::string_view target, std::string_view message);

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::kError, target)) write(Level::kError, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::kWarn, target)) write(Level::kWarn, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::kInfo, target)) write(Level::kInfo, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::kDebug, target)) write(Level::kDebug, target, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace lorvo::logging
