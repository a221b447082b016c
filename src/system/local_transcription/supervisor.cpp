/*
 * Runs one helper process per mode and answers whether it is usable. A start builds the
 * environment, spawns the helper, waits on a one-shot channel for its port and probes its health;
 * only then is it recorded as live. The channel, the kill mark and the live entry are how the
 * process's watcher thread and the starting thread meet. A mode's start lock is taken before its
 * other mutexes, and the handle and live-entry mutexes are never held together. The stop-all path
 * skips the start lock, so it can kill a helper whose start is still waiting.
 */
#include "system/local_transcription/supervisor.h"

#include <fmt/format.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <variant>

#include "system/http/http_client.h"
#include "system/http/response_text.h"
#include "system/local_transcription/helper_process.h"
#include "utils/logging.h"
#include "utils/paths.h"

extern char** environ;

namespace lorvo::system::local_transcription {
namespace fs = std::filesystem;
namespace {

constexpr auto kHealthRequestTimeout = std::chrono::milliseconds(2000);

// Relies on the lossy conversion changing malformed sequences, so text that comes back equal was
// valid.
bool is_valid_utf8(const std::string& s) {
  return http::utf8_lossy(s) == s;
}

// The result points into the caller's buffer and must not outlive it.
std::string_view trim_end(std::string_view s) {
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::string_view trim(std::string_view s) {
  s = trim_end(s);
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  return s;
}

// The health check's own client, built once on first use.
Result<std::shared_ptr<http::HttpClient>> health_http_client() {
  // The mutex covers the build as well, because the two modes may start at once. A failed build
  // leaves the pointer null, so the next call tries again.
  static std::mutex mutex;
  // Never deleted, so the pointer stays usable while static objects are destroyed at exit.
  static auto* client = new std::shared_ptr<http::HttpClient>();
  std::lock_guard lock(mutex);
  if (*client) return *client;
  http::ClientOptions options;
  options.name = "helper-health";
  options.request_timeout = kHealthRequestTimeout;
  options.pooled = true;
  auto built = http::HttpClient::create(options);
  if (!built) return fail(std::string("Failed to build local transcription health client"));
  *client = *built;
  return *client;
}

// The one-shot channel on which the watcher hands over the port, or the
// reason the helper will never announce one.
class PortChannel {
 public:
  using Value = std::variant<uint16_t, std::string>;

  bool used() const {
    std::lock_guard lock(mutex_);
    return used_;
  }
  // False when the channel was already used or closed.
  bool send(Value value) {
    {
      std::lock_guard lock(mutex_);
      // The first message wins. If a helper announces its port and then dies, the exit message is
      // refused and the waiting start still receives the port.
      if (used_ || closed_) return false;
      used_ = true;
      value_ = std::move(value);
    }
    cv_.notify_all();
    return true;
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  enum class Outcome { kValue, kClosed, kTimedOut };
  // Writes `out` only for kValue. The predicate also covers a value sent before the wait began,
  // whose notification nobody heard.
  Outcome wait(std::chrono::milliseconds timeout, Value& out) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [&] { return value_.has_value() || closed_; }))
      return Outcome::kTimedOut;
    // The value is tested before the closed flag, so a port sent just before the channel closed is
    // still delivered.
    if (!value_) return Outcome::kClosed;
    out = *value_;
    return Outcome::kValue;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool used_ = false;
  bool closed_ = false;
  std::optional<Value> value_;
};

// A missing part prints as "unknown": no code and signal 9 gives "Sidecar exited (code=unknown,
// signal=9)".
std::string exit_message(std::optional<int> code, std::optional<int> signal) {
  return fmt::format("Sidecar exited (code={}, signal={})",
                     code ? std::to_string(*code) : "unknown",
                     signal ? std::to_string(*signal) : "unknown");
}

}  // namespace

// The state of one mode's helper. The event callbacks hold it by shared pointer, so it stays valid
// for a watcher thread that is still delivering events after the supervisor is gone.
struct Supervisor::Slot {
  explicit Slot(HelperMode m) : mode(m), label(helper_label(m)) {}

  const HelperMode mode;
  const std::string label;
  std::mutex start_lock;  // held across a whole start or stop

  std::mutex handles_mutex;                 // the two handles below
  std::shared_ptr<HelperProcess> child;     // the running (or last) helper
  std::shared_ptr<HelperProcess> starting;  // the helper of a start in progress

  mutable std::mutex live_mutex;
  std::optional<LiveHelper> live_entry;
  // Set before a deliberate kill and consumed by the exit event, which then stays silent.
  std::atomic<bool> killed{false};

  std::optional<LiveHelper> live() const {
    std::lock_guard lock(live_mutex);
    return live_entry;
  }
  void set_live(LiveHelper helper) {
    std::lock_guard lock(live_mutex);
    live_entry = helper;
  }
  void clear_live() {
    std::lock_guard lock(live_mutex);
    live_entry.reset();
  }
  // Compares the pid because an old helper's exit may arrive late: if 100 was stopped and 101 is
  // live, the exit of 100 leaves the entry of 101 alone.
  void clear_live_for(uint32_t pid) {
    std::lock_guard lock(live_mutex);
    if (live_entry && live_entry->pid == pid) live_entry.reset();
  }

  // Marks the kill as ours so the exit is not reported, then kills.
  void kill_quietly(HelperProcess& process) {
    // The mark must come first, since the watcher can handle the exit as soon as the signal lands.
    killed = true;
    (void)process.kill();
  }
};

Result<fs::path> helper_dir() {
  const char* configured = std::getenv("LORVO_HELPER_DIR");
  // An empty variable counts as unset.
  if (configured && *configured) return fs::path(configured);
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(fmt::format("cannot find the running executable: {}", ec.message()));
  return exe.parent_path();
}

Result<fs::path> resolve_helper_executable(HelperMode mode) {
  auto dir = helper_dir();
  if (!dir) return fail(dir.error());
  fs::path path = *dir / helper_executable_name(mode);
  std::error_code ec;
  // The error-code overload returns false instead of throwing, so an unreadable folder gives the
  // same message as a missing file. This test is needed besides access(), which also grants X_OK
  // on a searchable directory.
  if (!fs::is_regular_file(path, ec))
    return fail(fmt::format(
        "no helper executable at {}; install the local transcription helper there (or point "
        "LORVO_HELPER_DIR at its folder), or choose an API key under Transcription, Speech to text",
        path.string()));
  if (::access(path.c_str(), X_OK) != 0)
    return fail(fmt::format("{} is not executable", path.string()));
  return path;
}

Result<HelperLocation> locate_helper(HelperMode mode) {
  auto dir = helper_dir();
  if (!dir) return fail(dir.error());
  HelperLocation location{*dir / helper_executable_name(mode)};
  std::error_code ec;
  location.installed =
      fs::is_regular_file(location.path, ec) && ::access(location.path.c_str(), X_OK) == 0;
  return location;
}

Result<std::vector<std::string>> spawn_env(HelperMode mode) {
  auto models = paths::transcription_models_dir();
  if (!models)
    return fail("Failed to resolve the transcription models directory: " + models.error());
  std::string models_text = models->string();
  // Linux paths can hold bytes that are not UTF-8; such a folder is refused before anything is
  // spawned.
  if (!is_valid_utf8(models_text))
    return fail(std::string("The transcription models directory is not valid UTF-8"));

  // Binding to port 0 lets the kernel choose a free port, hence the wait for the helper to
  // announce the real one.
  std::vector<std::pair<std::string, std::string>> extra = {
      {"TRANSCRIPTION_HELPER_HOST", kLoopbackHost},
      {"TRANSCRIPTION_HELPER_PORT", "0"},
      {"TRANSCRIPTION_HELPER_MODELS_DIR", models_text},
  };
  if (mode == HelperMode::kGpu) extra.emplace_back("GGML_VK_DISABLE_COOPMAT", "1");

  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    auto eq = text.find('=');
    // An entry without '=' gives npos, and the whole entry is then taken as the name.
    auto name = text.substr(0, eq);
    bool replaced = false;
    for (const auto& [key, _] : extra) replaced = replaced || name == key;
    // Inherited entries with an overridden name are dropped, not duplicated: getenv usually
    // returns the first match, which would be the inherited value.
    if (!replaced) env.emplace_back(text);
  }
  for (const auto& [key, value] : extra) env.push_back(key + "=" + value);
  return env;
}

namespace {

// Any failure just means "not healthy yet"; the caller probes again until its deadline.
bool check_health(http::HttpClient& client, const std::string& base_url, HelperMode mode) {
  http::Request request;
  request.url = base_url + "/health";
  auto t = client.start(std::move(request));
  auto head = t->wait_head();
  if (!head || head->status < 200 || head->status > 299) return false;
  auto body = t->wait_body();
  if (!body) return false;
  // With exceptions turned off, malformed JSON yields a discarded value, which the object test
  // below rejects.
  auto parsed = nlohmann::json::parse(*body, nullptr, false);
  if (!parsed.is_object()) return false;
  auto status = parsed.find("status");
  auto reported_mode = parsed.find("mode");
  if (status == parsed.end() || reported_mode == parsed.end() || !status->is_string() ||
      !reported_mode->is_string())
    return false;
  return status->get<std::string>() == "ok" && reported_mode->get<std::string>() == mode_text(mode);
}

bool wait_until_healthy(const std::string& base_url, HelperMode mode,
                        const SupervisorOptions& options) {
  auto client = health_http_client();
  if (!client) return false;
  const auto deadline = std::chrono::steady_clock::now() + options.health_timeout;
  // The deadline is checked only between probes, so the wait can overrun it: with the defaults, a
  // probe begun at 14.9 s may last until its own 2 s limit. A zero timeout makes no probe at all.
  while (std::chrono::steady_clock::now() < deadline) {
    if (check_health(**client, base_url, mode)) return true;
    std::this_thread::sleep_for(options.probe_interval);
  }
  return false;
}

// What the watcher thread does with the events of one helper.
ProcessEvents helper_events(const std::shared_ptr<Supervisor::Slot>& slot,
                            const std::shared_ptr<PortChannel>& port,
                            const std::shared_ptr<std::atomic<uint32_t>>& pid) {
  // The callbacks own what they use through shared pointers, because they run on the watcher
  // thread long after the start has returned.
  ProcessEvents events;
  events.on_spawn = [pid](uint32_t spawned) { pid->store(spawned); };
  events.on_stdout = [slot, port](const std::string& raw) {
    std::string decoded = http::utf8_lossy(raw);
    std::string_view line = trim(decoded);
    if (line.empty()) return;
    // A port line is not logged, and a repeated one has no effect on the channel.
    if (auto bound = parse_bound_port(line)) {
      port->send(*bound);
      return;
    }
    logging::debug(kLogTarget, "[{}] stdout: {}", slot->label, line);
  };
  events.on_stderr = [slot, pid](const std::string& raw) {
    std::string decoded = http::utf8_lossy(raw);
    logging::warn(kLogTarget, "[{}:{}] {}", slot->label, pid->load(), trim_end(decoded));
  };
  events.on_error = [slot, port](const std::string& message) {
    logging::warn(kLogTarget, "[{}] {}", slot->label, message);
    port->send("Sidecar failed before startup completed: " + message);
  };
  events.on_exit = [slot, port, pid](std::optional<int> code, std::optional<int> signal) {
    // Done before the kill mark is looked at, so the status drops the helper after an expected
    // exit too.
    slot->clear_live_for(pid->load());
    // Reads and resets the mark in one step. Nothing is sent here; a start still waiting is
    // released when on_end closes the channel.
    if (slot->killed.exchange(false)) return;
    auto message = exit_message(code, signal);
    logging::warn(kLogTarget, "[{}] {}", slot->label, message);
    port->send(message);
  };
  events.on_end = [port] { port->close(); };
  return events;
}

}  // namespace

Supervisor::Supervisor(SupervisorOptions options)
    : options_(options),
      cpu_(std::make_shared<Slot>(HelperMode::kCpu)),
      gpu_(std::make_shared<Slot>(HelperMode::kGpu)) {}

Supervisor::~Supervisor() {
  stop_all();
}

Supervisor::Slot& Supervisor::slot(HelperMode mode) const {
  return mode == HelperMode::kCpu ? *cpu_ : *gpu_;
}

Result<domain::LocalTranscriptionStatus> Supervisor::status(std::string_view mode) const {
  auto parsed = parse_helper_mode(mode);
  if (!parsed) return fail(parsed.error());
  // An empty live entry covers a helper that was never started, is still starting or has ended.
  return status_for(*parsed, slot(*parsed).live());
}

Result<domain::LocalTranscriptionStatus> Supervisor::ensure_started(std::string_view mode) {
  auto parsed = parse_helper_mode(mode);
  if (!parsed) return fail(parsed.error());
  Slot& s = slot(*parsed);
  std::lock_guard start_lock(s.start_lock);
  // A failed start leaves no live entry, so a caller that queued behind it makes its own attempt.
  if (auto live = s.live()) return status_for(s.mode, live);
  {
    // The helper this handle followed has ended (its watcher cleared the live
    // entry); the handle is only dropped.
    std::lock_guard lock(s.handles_mutex);
    s.child.reset();
  }
  return start_locked(s);
}

// The caller must hold the slot's start lock. Everything that can fail without a process is done
// first, so those errors need no cleanup.
Result<domain::LocalTranscriptionStatus> Supervisor::start_locked(Slot& s) {
  auto env = spawn_env(s.mode);
  if (!env) return fail(env.error());
  auto executable = resolve_helper_executable(s.mode);
  if (!executable)
    return fail(
        fmt::format("Failed to resolve the {} sidecar: {}", mode_text(s.mode), executable.error()));

  // The callbacks need shared ownership, which the reference cannot give.
  std::shared_ptr<Slot> shared = s.mode == HelperMode::kCpu ? cpu_ : gpu_;
  auto port = std::make_shared<PortChannel>();
  auto pid = std::make_shared<std::atomic<uint32_t>>(0);
  // Cleared before the helper exists, so its watcher never sees a stale mark.
  s.killed = false;
  auto spawned =
      HelperProcess::spawn(*executable, std::move(*env), helper_events(shared, port, pid));
  if (!spawned)
    return fail(
        fmt::format("Failed to spawn the {} sidecar: {}", mode_text(s.mode), spawned.error()));
  std::shared_ptr<HelperProcess> child = *spawned;
  {
    // Published at this point so that stop_all can reach the helper during the waits below.
    std::lock_guard lock(s.handles_mutex);
    s.starting = child;
  }
  auto give_up = [&](std::string error) -> Result<domain::LocalTranscriptionStatus> {
    s.kill_quietly(*child);
    std::lock_guard lock(s.handles_mutex);
    s.starting.reset();
    return fail(std::move(error));
  };

  PortChannel::Value value;
  switch (port->wait(options_.port_timeout, value)) {
    case PortChannel::Outcome::kTimedOut:
      return give_up(fmt::format("Timed out waiting for {} readiness", s.label));
    case PortChannel::Outcome::kClosed:
      return give_up(s.label + " exited before reporting its port");
    case PortChannel::Outcome::kValue:
      break;
  }
  // The string alternative carries the reason for the failure. Killing again in give_up does no
  // harm, as an ended process counts as killed.
  if (auto* error = std::get_if<std::string>(&value)) return give_up(*error);
  const uint16_t bound = std::get<uint16_t>(value);

  if (!wait_until_healthy(base_url_for(bound), s.mode, options_))
    return give_up(fmt::format("Timed out waiting for {} health", s.label));

  s.set_live({child->pid(), bound});
  {
    // Both handles change under one lock, so stop_all finds the helper in at least one of them.
    std::lock_guard lock(s.handles_mutex);
    s.child = child;
    s.starting.reset();
  }
  logging::info(kLogTarget, "[{}] started (pid={}, port={})", s.label, child->pid(), bound);
  // Reads the entry again, since the watcher may have cleared it already.
  return status_for(s.mode, s.live());
}

Status Supervisor::stop(std::string_view mode) {
  auto parsed = parse_helper_mode(mode);
  if (!parsed) return fail(parsed.error());
  Slot& s = slot(*parsed);
  std::lock_guard start_lock(s.start_lock);
  s.clear_live();
  std::shared_ptr<HelperProcess> child;
  {
    std::lock_guard lock(s.handles_mutex);
    // Moving empties the slot's handle, so a second stop finds nothing and succeeds.
    child = std::move(s.child);
  }
  if (!child) return {};
  s.killed = true;
  if (auto killed = child->kill(); !killed) {
    // Takes the mark back, so that a later exit of the surviving process is reported.
    s.killed = false;
    return fail(killed.error());
  }
  return {};
}

// Does not take the start lock, which a start may hold for about 30 s with the default timeouts.
void Supervisor::stop_all() {
  for (Slot* s : {cpu_.get(), gpu_.get()}) {
    s->clear_live();
    std::shared_ptr<HelperProcess> child, starting;
    {
      std::lock_guard lock(s->handles_mutex);
      child = std::move(s->child);
      // Copied, not moved: the start in progress clears this handle itself.
      starting = s->starting;
    }
    if (child) s->kill_quietly(*child);
    if (starting) s->kill_quietly(*starting);
  }
}

Supervisor& supervisor() {
  // Never destroyed, so the destructor does not stop these helpers at exit; stop_all_helpers has
  // to.
  static auto* instance = new Supervisor();
  return *instance;
}

void stop_all_helpers() {
  supervisor().stop_all();
}

}  // namespace lorvo::system::local_transcription
