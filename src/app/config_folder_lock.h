// One running instance per configuration folder. The single-instance name
// lives on the session bus, so a second login or a nested session (another
// bus, the same XDG_CONFIG_HOME) would start a second instance on the same
// database, endpoint file and keys. The lock file "instance.lock" in the
// configuration folder decides instead: the instance that holds its
// exclusive lock (for as long as the process lives) is the one; its note in
// the file says which process that is, so a second instance can name it.
// Taking the lock writes nothing when another instance holds it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace lorvo::app::config_lock {

inline constexpr const char* kLockFileName = "instance.lock";

// Who holds the lock, as its holder wrote it.
struct Holder {
  pid_t pid = 0;
  std::string host;
  std::string display;  // DISPLAY or WAYLAND_DISPLAY of the holder, or empty
  std::string started;  // UTC time in RFC 3339
};

enum class Outcome {
  kHeld,           // this process holds it now
  kHeldElsewhere,  // another process holds it; `holder` tells which, when it said
  kUnavailable,    // the lock file could not be made or locked (`detail` says why)
};

struct Taken {
  Outcome outcome = Outcome::kUnavailable;
  std::optional<Holder> holder;
  std::string detail;
};

// Takes the lock in `config_folder` (created 0700 when missing) and keeps it
// until the process ends; the descriptor is closed on exec, so a restarted
// image takes it afresh. A later call in the same process returns kHeld.
Taken take(const std::filesystem::path& config_folder);

// "process 4242 on host-a (display :1), started 2026-12-17T09:00:00Z".
std::string describe(const Holder& holder);

// The note's text, and the holder read back from it (none when it is not a note).
std::string note_text(const Holder& holder);
std::optional<Holder> parse_note(const std::string& text);

}  // namespace lorvo::app::config_lock
