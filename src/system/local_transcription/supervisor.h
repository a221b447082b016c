// The supervisor of the local transcription helpers. A helper of each mode
// (cpu, gpu) is started when the web interface asks for it, must announce its
// loopback port on standard output within 15 s and answer "/health" for its
// mode within 15 s more; then it is remembered until it is stopped or dies.
// The web interface talks to it directly over loopback HTTP.
//
// Each mode has its own slot: a start or stop holds the slot's lock from
// beginning to end, so a second start of the same mode waits and then finds
// the helper running; the two modes never wait for each other. The status
// never waits for a start in progress.
//
// Helpers are stopped when the application exits (stop_all_helpers from the
// exit hook), and die with it in any case (see HelperProcess).
//
// Every method blocks (spawning, waiting for the port and the health answer):
// call them from the blocking pool.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string_view>

#include "domain/local_transcription_status.h"
#include "system/local_transcription/helper_mode.h"
#include "utils/result.h"

namespace lorvo::system::local_transcription {

inline constexpr const char* kLogTarget = "desktop_lib::system::local_transcription";

struct SupervisorOptions {
  std::chrono::milliseconds port_timeout{15000};
  std::chrono::milliseconds health_timeout{15000};
  std::chrono::milliseconds probe_interval{150};
};

// The folder that holds the helper executables: LORVO_HELPER_DIR when set,
// else the folder of the running executable.
Result<std::filesystem::path> helper_dir();
// The helper of `mode` in helper_dir(); fails when it is missing or not
// executable.
Result<std::filesystem::path> resolve_helper_executable(HelperMode mode);
// Where the helper of `mode` is looked for, and whether an executable file is
// there. An absent helper is the ordinary state of a machine that has none
// installed, not a failure; only an unreadable location fails.
struct HelperLocation {
  std::filesystem::path path;
  bool installed = false;
};
Result<HelperLocation> locate_helper(HelperMode mode);
// The helper's environment: the application's, plus the contract's variables.
Result<std::vector<std::string>> spawn_env(HelperMode mode);

class Supervisor {
 public:
  explicit Supervisor(SupervisorOptions options = {});
  // Stops the helpers this supervisor started.
  ~Supervisor();
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  Result<domain::LocalTranscriptionStatus> ensure_started(std::string_view mode);
  // Replies nothing also when no helper runs; fails with the kill's error.
  Status stop(std::string_view mode);
  Result<domain::LocalTranscriptionStatus> status(std::string_view mode) const;

  // Kills every helper, also one that is still starting; for the exit hook.
  void stop_all();

  struct Slot;  // one per mode; defined with the implementation

 private:
  Slot& slot(HelperMode mode) const;
  Result<domain::LocalTranscriptionStatus> start_locked(Slot& slot);

  SupervisorOptions options_;
  std::shared_ptr<Slot> cpu_;
  std::shared_ptr<Slot> gpu_;
};

// The process-wide supervisor behind the commands; built on first use.
Supervisor& supervisor();

// Kills the helpers of the process-wide supervisor. Call once at exit.
void stop_all_helpers();

}  // namespace lorvo::system::local_transcription
