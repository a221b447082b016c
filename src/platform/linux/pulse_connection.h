// One connection to the PulseAudio server (which PipeWire also serves): a
// threaded main loop, whose thread runs every stream callback (the capture
// thread of a recording, the playback of a clip), and a context on it. Calls
// from other threads hold the loop's lock and wait for their operation; the
// server's own reply time-out bounds every wait.
#pragma once

#include <pulse/pulseaudio.h>

#include <memory>
#include <mutex>
#include <string>

#include "utils/result.h"

namespace lorvo::platform::audio::pulse {

class PulseConnection {
 public:
  // Connects to `server` (null: PULSE_SERVER or the session's server). Never
  // starts a server of its own.
  static Result<std::shared_ptr<PulseConnection>> connect(const char* server,
                                                          const char* client_name);
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }

  // True while the context is connected. Takes the lock.
  bool alive();
  // The context's last error as the server words it.
  std::string last_error() const;

  // Waits, with the lock held, until `op` is done; unrefs it. False when the
  // connection died meanwhile.
  bool wait(pa_operation* op);
  // Wakes a waiter; for callbacks.
  void signal() { pa_threaded_mainloop_signal(loop_, 0); }

  class Lock {
   public:
    explicit Lock(PulseConnection& c) : loop_(c.loop_) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

 private:
  PulseConnection() = default;
  static void on_state(pa_context* context, void* self);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

// The shared control connection of the process (device lists, streams,
// volume), reconnected when the server went away.
Result<std::shared_ptr<PulseConnection>> shared_connection();

// The server's error text for a code.
std::string error_text(int code);

}  // namespace lorvo::platform::audio::pulse
