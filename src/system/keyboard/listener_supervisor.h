// The supervisor of a running keyboard listener: one thread that owns the
// loopback TCP listener, keeps one listener child alive (starting it again
// with a growing pause when it dies), accepts only the connection that
// carries the current child's token, has the main loop read its event lines
// into the held-key set, and empties that set whenever the connection ends.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "framework/app_handle.h"
#include "platform/keyboard_fd.h"
#include "platform/keyboard_wire.h"
#include "system/keyboard/key_event_emitter.h"
#include "system/keyboard/listener_child.h"
#include "system/keyboard/respawn_backoff.h"
#include "utils/result.h"

namespace lorvo::system::keyboard {

struct ListenerOptions {
  std::string executable;    // empty: this program
  int child_stderr_fd = -1;  // -1: the application's error stream
  // How long a new connection may take to send its token line.
  std::chrono::milliseconds token_limit{2000};
};

// What outlives one supervisor: the child, its input and the combinations.
// Each has its own lock and no two are held at once.
struct RunningChild {
  pid_t pid;
  std::chrono::steady_clock::time_point started;
};

struct ListenerSlots {
  std::mutex child_mutex;
  std::optional<RunningChild> child;
  std::mutex input_mutex;
  platform::keyboard::UniqueFd child_input;
  std::mutex combo_mutex;
  Combos combos;

  // Writes one combinations line to the running child, if any. A line that
  // cannot be written whole leaves the child's input unusable, so the child
  // is then ended and the supervisor starts a new one with the whole list.
  void send_combos(const Combos& combos, const char* failure_log);
  // Closes the child's input, kills the child and reaps it.
  void stop_child();
  std::optional<pid_t> child_pid();
};

class ListenerSupervisor {
 public:
  // Binds 127.0.0.1 on a port the system picks and starts the thread.
  static Result<std::unique_ptr<ListenerSupervisor>> start(framework::AppHandle& app,
                                                           ListenerSlots& slots,
                                                           std::shared_ptr<KeyEventEmitter> emitter,
                                                           ListenerOptions options);
  ~ListenerSupervisor();

  // Ends the loop, kills the child and joins the thread.
  void stop();

  uint16_t port() const { return port_; }
  KeyEventEmitter& emitter() { return *emitter_; }

 private:
  ListenerSupervisor(framework::AppHandle& app, ListenerSlots& slots,
                     std::shared_ptr<KeyEventEmitter> emitter, ListenerOptions options,
                     platform::keyboard::UniqueFd listener, platform::keyboard::UniqueFd wake,
                     platform::keyboard::UniqueFd ended, uint16_t port);

  void run();
  void check_child();
  bool spawn_child();
  Result<ListenerChild> start_child_process(const std::string& token);
  std::optional<platform::keyboard::UniqueFd> accept_connection(std::chrono::milliseconds wait);
  // Reads the token line; answers the bytes after it when the token is right.
  std::optional<std::string> authenticate(int stream);
  // Has the main loop read the stream until it ends or stop() is called.
  Status serve(int stream, std::string pending);
  // Main loop: takes what the stream holds; false once it ended.
  bool read_stream_on_main(int stream, std::string& pending, Status& outcome);
  void handle_lines(std::string& pending);
  void handle_line(std::string_view line);
  // Waits up to `wait`, or less when stop() is called; false once stopped.
  bool pause(std::chrono::milliseconds wait);
  bool wait_readable(int fd, int timeout_ms);

  framework::AppHandle& app_;
  ListenerSlots& slots_;
  std::shared_ptr<KeyEventEmitter> emitter_;
  ListenerOptions options_;
  platform::keyboard::UniqueFd listener_;
  platform::keyboard::UniqueFd wake_;   // eventfd written by stop()
  platform::keyboard::UniqueFd ended_;  // eventfd written when the main loop saw the stream end
  uint16_t port_;
  std::atomic<bool> running_{true};
  std::string token_;  // the current child's token
  RespawnBackoff backoff_;
  std::chrono::steady_clock::time_point next_spawn_;
  std::thread thread_;
};

}  // namespace lorvo::system::keyboard
