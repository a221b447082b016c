/*
 * Opens a PulseAudio context on a threaded main loop and turns its asynchronous calls into
 * blocking ones. connect starts the loop's thread and sleeps until on_state signals that the
 * context is ready or has failed; wait does the same for a single operation. Callers hold the Lock
 * around context calls and around wait, which gives the lock up while it sleeps. shared_connection
 * keeps one connection for the process and replaces it once its context is no longer ready.
 */
#include "platform/linux/pulse_connection.h"

namespace lorvo::platform::audio::pulse {

std::string error_text(int code) {
  const char* text = pa_strerror(code);
  return text ? text : "unknown PulseAudio error";
}

Result<std::shared_ptr<PulseConnection>> PulseConnection::connect(const char* server,
                                                                  const char* client_name) {
  std::shared_ptr<PulseConnection> c(new PulseConnection());
  c->loop_ = pa_threaded_mainloop_new();
  if (!c->loop_) return fail("cannot create the PulseAudio main loop");
  pa_threaded_mainloop_set_name(c->loop_, "pulse-audio");
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Lorvo");
  pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "com.lorvo.desktop");
  c->context_ =
      pa_context_new_with_proplist(pa_threaded_mainloop_get_api(c->loop_), client_name, props);
  pa_proplist_free(props);
  if (!c->context_) return fail("cannot create the PulseAudio context");
  pa_context_set_state_callback(c->context_, &PulseConnection::on_state, c.get());
  if (pa_threaded_mainloop_start(c->loop_) < 0)
    return fail("cannot start the PulseAudio main loop");

  // Declared after c, so on a failed return the lock is released before the destructor stops the
  // loop, which must happen unlocked.
  Lock lock(*c);
  if (pa_context_connect(c->context_, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return fail(c->last_error());
  for (;;) {
    pa_context_state_t state = pa_context_get_state(c->context_);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) return fail(c->last_error());
    pa_threaded_mainloop_wait(c->loop_);
  }
  return c;
}

PulseConnection::~PulseConnection() {
  if (context_) {
    if (loop_) pa_threaded_mainloop_lock(loop_);
    // Cleared first, so the disconnect's own state change no longer reaches on_state.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    if (loop_) pa_threaded_mainloop_unlock(loop_);
  }
  if (loop_) {
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }
}

void PulseConnection::on_state(pa_context*, void* self) {
  static_cast<PulseConnection*>(self)->signal();
}

bool PulseConnection::alive() {
  Lock lock(*this);
  return pa_context_get_state(context_) == PA_CONTEXT_READY;
}

std::string PulseConnection::last_error() const {
  return error_text(pa_context_errno(context_));
}

bool PulseConnection::wait(pa_operation* op) {
  // A null op is a request that could not be issued. The loop below rechecks the state after each
  // wake-up, since other callbacks signal the same loop.
  if (!op) return false;
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
  bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
  pa_operation_unref(op);
  return done;
}

Result<std::shared_ptr<PulseConnection>> shared_connection() {
  static std::mutex mutex;
  static std::shared_ptr<PulseConnection> current;
  // Held through the connect, so concurrent callers share one new connection.
  std::lock_guard lock(mutex);
  if (current && current->alive()) return current;
  auto fresh = PulseConnection::connect(nullptr, "Lorvo");
  if (!fresh) return fail(std::move(fresh).error());
  current = *fresh;
  return current;
}

}  // namespace lorvo::platform::audio::pulse
