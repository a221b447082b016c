// The supervisor loop. Every wait in it also watches the stop descriptor, so
// stop() never waits for a pause, an accept, a token or an idle child stream.
#include "system/keyboard/listener_supervisor.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/keyboard_debug.h"
#include "system/keyboard/listener_launcher.h"
#include "utils/logging.h"

namespace lorvo::system::keyboard {
namespace {

constexpr const char* kTarget = "desktop_lib::system::keyboard";
// The longest single wait for a connection, and so roughly how late an idle loop notices that its
// child has ended.
constexpr auto kAcceptPoll = std::chrono::milliseconds(50);
constexpr auto kSpawnRetry = std::chrono::milliseconds(500);
constexpr auto kAcceptErrorPause = std::chrono::milliseconds(200);
constexpr size_t kTokenLineLimit = 512;
constexpr size_t kReadChunk = 8192;

using platform::keyboard::os_error_text;
using platform::keyboard::UniqueFd;

bool same_token(const std::string& got, const std::string& expected) {
  // The sizes must match first because the comparison reads expected.size() bytes from both. It
  // takes the same time wherever the bytes differ, and an empty expected token matches nothing.
  return !expected.empty() && got.size() == expected.size() &&
         CRYPTO_memcmp(got.data(), expected.data(), expected.size()) == 0;
}

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // A passed deadline gives 0, an immediate check; a negative timeout would make poll wait without
  // limit.
  return static_cast<int>(std::max<int64_t>(0, left.count()));
}

}  // namespace

void ListenerSlots::send_combos(const Combos& combos, const char* failure_log) {
  auto line = encode_combos_line(combos);
  if (!line) return;
  Status sent;
  {
    std::lock_guard lock(input_mutex);
    // No open input means no child to tell; the stored combinations are sent when one is spawned.
    if (!child_input) return;
    sent = platform::keyboard::send_all(child_input.get(), *line);
  }
  if (sent) return;
  logging::error(kTarget, fmt::runtime(failure_log), sent.error());
  // Called after input_mutex is released, because stop_child locks it again. The child is cleared
  // here rather than found dead by check_child, so no exit delay is added before the next one
  // starts.
  stop_child();
}

void ListenerSlots::stop_child() {
  {
    // The input and child locks are taken one after the other, here and elsewhere, and not held
    // together, so their order cannot deadlock.
    std::lock_guard lock(input_mutex);
    child_input.reset();
  }
  std::lock_guard lock(child_mutex);
  if (!child) return;
  // Killing and reaping under child_mutex keeps check_child from reaping the same process in
  // between, after which its id could belong to another.
  kill_child(child->pid);
  child.reset();
}

std::optional<pid_t> ListenerSlots::child_pid() {
  std::lock_guard lock(child_mutex);
  if (!child) return std::nullopt;
  return child->pid;
}

Result<std::unique_ptr<ListenerSupervisor>> ListenerSupervisor::start(
    framework::AppHandle& app, ListenerSlots& slots, std::shared_ptr<KeyEventEmitter> emitter,
    ListenerOptions options) {
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return fail("failed to bind keyboard listener socket: " + os_error_text());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0 lets the kernel choose a free port; getsockname below reads which one, and the child
  // gets it in its environment.
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), SOMAXCONN) != 0)
    return fail("failed to bind keyboard listener socket: " + os_error_text());
  int flags = ::fcntl(listener.get(), F_GETFL);
  // A connection can vanish between poll and accept. A blocking accept would then hang where the
  // stop descriptor is not watched.
  if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0)
    return fail("failed to configure keyboard listener socket: " + os_error_text());
  socklen_t length = sizeof address;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return fail("failed to read listener address: " + os_error_text());
  // wake is written by stop and not read back, so it stays readable and ends later waits too.
  // ended is drained and reused for each served stream.
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  UniqueFd ended(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake || !ended)
    return fail("failed to configure keyboard listener socket: " + os_error_text());

  std::unique_ptr<ListenerSupervisor> supervisor(new ListenerSupervisor(
      app, slots, std::move(emitter), std::move(options), std::move(listener), std::move(wake),
      std::move(ended), ntohs(address.sin_port)));
  // The thread uses a plain pointer to the supervisor, which is sound because the destructor joins
  // the thread before the members go. An exception ends the loop for good, so the child is stopped
  // with it.
  supervisor->thread_ = std::thread([raw = supervisor.get()] {
    try {
      raw->run();
    } catch (const std::exception& e) {
      logging::error(kTarget, "Keyboard listener thread join failed: {}", e.what());
      raw->slots_.stop_child();
    }
  });
  return supervisor;
}

ListenerSupervisor::ListenerSupervisor(framework::AppHandle& app, ListenerSlots& slots,
                                       std::shared_ptr<KeyEventEmitter> emitter,
                                       ListenerOptions options, UniqueFd listener, UniqueFd wake,
                                       UniqueFd ended, uint16_t port)
    : app_(app),
      slots_(slots),
      emitter_(std::move(emitter)),
      options_(std::move(options)),
      listener_(std::move(listener)),
      wake_(std::move(wake)),
      ended_(std::move(ended)),
      port_(port),
      next_spawn_(std::chrono::steady_clock::now()) {}

ListenerSupervisor::~ListenerSupervisor() {
  stop();
}

void ListenerSupervisor::stop() {
  // The flag is cleared before the wake is written, so a wait that wakes up already sees false. A
  // second call, such as the destructor's after an explicit stop, finds no child and nothing to
  // join.
  running_.store(false);
  uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(wake_.get(), &one, sizeof one);
  slots_.stop_child();
  if (thread_.joinable()) thread_.join();
}

bool ListenerSupervisor::wait_readable(int fd, int timeout_ms) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake_.get(), POLLIN, 0}};
  while (::poll(fds, 2, timeout_ms) < 0 && errno == EINTR) {
  }
  // Hang-ups and errors also count as readable, so the caller's next read reports them. A timeout
  // gives false, and so does a stop, even when data is waiting.
  return running_.load() && (fds[0].revents != 0);
}

bool ListenerSupervisor::pause(std::chrono::milliseconds wait) {
  pollfd stop_fd{wake_.get(), POLLIN, 0};
  while (::poll(&stop_fd, 1, static_cast<int>(wait.count())) < 0 && errno == EINTR) {
  }
  return running_.load();
}

void ListenerSupervisor::run() {
  // One pass reaps an ended child, starts one if due, and waits briefly for a connection. A
  // connection that proves its token is then served until it ends, and the child is not polled
  // meanwhile.
  while (running_.load()) {
    check_child();
    bool have_child = slots_.child_pid().has_value();
    auto now = std::chrono::steady_clock::now();
    if (!have_child && now >= next_spawn_ && !spawn_child()) {
      pause(kSpawnRetry);
      continue;
    }
    auto wait = kAcceptPoll;
    // The wait is shortened to meet the next start: with 20 ms left it is 20 ms rather than 50.
    if (!have_child && next_spawn_ > now)
      wait =
          std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(next_spawn_ - now));
    auto stream = accept_connection(wait);
    if (!stream) continue;
    auto pending = authenticate(stream->get());
    if (!pending) continue;
    auto served = serve(stream->get(), std::move(*pending));
    // Releases can no longer arrive from a stream that has ended, so keys still held would
    // otherwise appear stuck to the pages.
    emitter_->reset();
    if (!served) logging::error(kTarget, "Keyboard listener stream error: {}", served.error());
  }
  // stop() kills the child before joining, but this thread may have been spawning one at that
  // moment; this call ends such a late child.
  slots_.stop_child();
}

void ListenerSupervisor::check_child() {
  std::unique_lock lock(slots_.child_mutex);
  if (!slots_.child) return;
  std::string description;
  switch (poll_child(slots_.child->pid, description)) {
    case ChildState::kRunning:
      return;
    case ChildState::kUnknown:
      logging::warn(kTarget, "Keyboard listener child wait failed: {}", description);
      break;
    case ChildState::kExited: {
      // The backoff is given how long the child ran and answers the delay, which next_spawn_ turns
      // into a point in time. The unknown state above leaves next_spawn_ as it was.
      auto delay = backoff_.after_exit(std::chrono::steady_clock::now() - slots_.child->started);
      logging::warn(kTarget, "Keyboard listener child ended with {}; starting it again in {} ms",
                    description, delay.count());
      next_spawn_ = std::chrono::steady_clock::now() + delay;
      break;
    }
  }
  slots_.child.reset();
  // The child lock is released before the input lock is taken, to keep the two from being held
  // together.
  lock.unlock();
  std::lock_guard input(slots_.input_mutex);
  slots_.child_input.reset();
}

bool ListenerSupervisor::spawn_child() {
  auto token = make_child_token();
  if (!token) {
    logging::error(kTarget, "Keyboard listener child error: failed to make the child's token: {}",
                   token.error());
    return false;
  }
  auto child = start_child_process(*token);
  if (!child) return false;
  // The token is replaced only once a child has started. The child may connect before this line,
  // but its connection waits in the listen queue, since this same thread accepts and checks it.
  token_ = std::move(*token);
  {
    std::lock_guard lock(slots_.input_mutex);
    slots_.child_input = std::move(child->input);
  }
  {
    std::lock_guard lock(slots_.child_mutex);
    slots_.child = RunningChild{child->pid, child->started};
  }
  Combos combos;
  {
    // Read after the input is in place: a sync that found no input had already stored its
    // combinations, so they are picked up here.
    std::lock_guard lock(slots_.combo_mutex);
    combos = slots_.combos;
  }
  // A failed send has already stopped the child, yet the start still counts as done; the next pass
  // of the loop finds no child and starts another.
  if (!combos.empty()) slots_.send_combos(combos, "Failed to send initial combos to child: {}");
  return true;
}

// A child of this program comes from the launcher while there is one; a
// program named in the options, or this one once the launcher is gone, is
// spawned.
Result<ListenerChild> ListenerSupervisor::start_child_process(const std::string& token) {
  // A launcher failure falls through to spawning in the same call, with the same token, so it
  // costs no retry pause.
  if (options_.executable.empty() && launcher::launcher_pid()) {
    auto launched = launch_listener_child(port_, token, options_.child_stderr_fd);
    if (launched) return launched;
    logging::warn(kTarget, "Keyboard listener launcher failed, starting the program instead: {}",
                  launched.error());
  }
  auto executable =
      options_.executable.empty() ? current_executable() : Result<std::string>(options_.executable);
  if (!executable) {
    logging::error(kTarget,
                   "Keyboard listener child error: failed to resolve current executable: {}",
                   executable.error());
    return fail(std::move(executable).error());
  }
  auto child = spawn_listener_child(*executable, port_, token, options_.child_stderr_fd);
  if (!child)
    logging::error(kTarget,
                   "Keyboard listener child error: failed to spawn keyboard listener process: {}",
                   child.error());
  return child;
}

std::optional<UniqueFd> ListenerSupervisor::accept_connection(std::chrono::milliseconds wait) {
  if (!wait_readable(listener_.get(), static_cast<int>(wait.count()))) return std::nullopt;
  UniqueFd stream(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!stream) {
    // These three codes mean there was no connection to take after all. Other errors, such as
    // running out of descriptors, can leave the listener readable, and without the pause the loop
    // would spin on them.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      logging::error(kTarget, "Keyboard listener accept error: {}", os_error_text());
      pause(kAcceptErrorPause);
    }
    return std::nullopt;
  }
  int on = 1;
  if (::setsockopt(stream.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
    logging::error(kTarget,
                   "Keyboard listener stream error: failed to configure keyboard stream: {}",
                   os_error_text());
    return std::nullopt;
  }
  return stream;
}

// Any local process can reach a loopback port; only the child started with
// this token is listened to, and a peer gets a bounded time to prove it.
std::optional<std::string> ListenerSupervisor::authenticate(int stream) {
  // One deadline covers the whole line, so a peer sending a byte at a time gains no extra time.
  auto deadline = std::chrono::steady_clock::now() + options_.token_limit;
  std::string received;
  size_t end;
  while ((end = received.find('\n')) == std::string::npos) {
    // The size is checked before each read, so the buffer can reach at most 512 + 512 = 1024
    // bytes.
    if (received.size() > kTokenLineLimit || !wait_readable(stream, remaining_ms(deadline))) break;
    char chunk[kTokenLineLimit];
    ssize_t n = ::recv(stream, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    received.append(chunk, static_cast<size_t>(n));
  }
  // The limit is checked again because a newline can arrive beyond it: 400 bytes followed by 512
  // more may hold one at position 700, which is refused.
  if (end != std::string::npos && end <= kTokenLineLimit) {
    auto token = decode_token_line(std::string_view(received).substr(0, end));
    // Bytes after the newline are the start of the event stream and go on to serve; dropping them
    // would lose or cut the first events.
    if (token && same_token(*token, token_)) return received.substr(end + 1);
  }
  // A stop also breaks off the wait above, and that is not a refusal worth logging.
  if (running_.load())
    logging::warn(kTarget,
                  "Keyboard listener refused a connection that did not carry the child's token");
  return std::nullopt;
}

// The child's stream is read on the main loop, which answers the pages in
// the same wake as the event's bytes arrive; this thread only waits for the
// stream's end. The bytes that came with the token are handled here first:
// the outbox keeps their events ahead of those the main loop emits.
Status ListenerSupervisor::serve(int stream, std::string pending) {
  uint64_t count = 0;
  // The previous stream's signal is still in the counter and would end the wait below at once. The
  // descriptor is non-blocking, so reading an empty counter returns immediately.
  [[maybe_unused]] auto drained = ::read(ended_.get(), &count, sizeof count);
  handle_lines(pending);
  Status outcome;
  // The callback holds references to this function's locals, so the function must not return while
  // the watch exists. An unfinished line left in pending is completed by the bytes the callback
  // appends.
  auto watch = app_.watch_readable_on_main(
      stream, [&] { return read_stream_on_main(stream, pending, outcome); });
  // Waits without a time limit until the callback signals the stream's end or stop() wakes it.
  wait_readable(ended_.get(), -1);
  // Once the watch is gone the main loop no longer touches `pending` or
  // `outcome`.
  watch.reset();
  return outcome;
}

bool ListenerSupervisor::read_stream_on_main(int stream, std::string& pending, Status& outcome) {
  char chunk[kReadChunk];
  // The accepted socket itself is blocking, so MSG_DONTWAIT is what keeps a wake without data from
  // stalling the main loop. Such a wake returns true and the stream goes on.
  ssize_t n = ::recv(stream, chunk, sizeof chunk, MSG_DONTWAIT);
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  if (n > 0) {
    pending.append(chunk, static_cast<size_t>(n));
    handle_lines(pending);
    return true;
  }
  // An error is passed on through outcome. At an orderly end, a last line without its newline is
  // still handled as an event.
  if (n < 0) {
    outcome = fail("failed to read keyboard event: " + os_error_text());
  } else if (!pending.empty()) {
    handle_line(pending);
    pending.clear();
  }
  uint64_t one = 1;
  // Written last, after outcome and pending are settled, because it releases the supervisor thread
  // waiting in serve.
  [[maybe_unused]] auto written = ::write(ended_.get(), &one, sizeof one);
  return false;
}

void ListenerSupervisor::handle_lines(std::string& pending) {
  size_t start = 0;
  size_t end;
  // Lines are handled as views into pending, so the text is erased once, after the loop. For
  // "a\nb\nc", "a" and "b" are handled, start ends at 4 and "c" stays for the next read.
  while ((end = pending.find('\n', start)) != std::string::npos) {
    handle_line(std::string_view(pending).substr(start, end - start));
    start = end + 1;
  }
  pending.erase(0, start);
}

void ListenerSupervisor::handle_line(std::string_view line) {
  if (is_blank(line)) return;
  auto event = decode_event_line(line);
  // A malformed line is logged and dropped, and the stream continues with the next one. An event
  // that resolves to no key name is skipped without a log entry.
  if (!event) {
    logging::warn(kTarget, "Malformed keyboard event payload: {}: {}", event.error(), line);
    return;
  }
  auto name = resolve_key_name(*event);
  if (!name) return;
  // Both the key-debug switch and the debug log level must be on before key names are written to
  // the log.
  if (platform::keyboard::debug_keys_enabled() && logging::enabled(logging::Level::kDebug, kTarget))
    logging::debug(kTarget, "event: ({}, {})",
                   event->kind == WireEventKind::kPress ? "Press" : "Release", *name);
  emitter_->apply(event->kind, *name);
}

}  // namespace lorvo::system::keyboard
