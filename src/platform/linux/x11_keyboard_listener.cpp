// The child-mode entry and the listener loop on X11. The child writes its
// event lines with the wire codec the application reads them with.
#include "platform/linux/x11_keyboard_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/keyboard_debug.h"
#include "platform/keyboard_keys.h"
#include "platform/keyboard_listener_core.h"
#include "platform/keyboard_listener_entry.h"
#include "platform/keyboard_wire.h"
#include "platform/linux/x11_keyboard_hook.h"

namespace lorvo::platform::linux_x11 {
namespace {

namespace wire = system::keyboard;
using keyboard::UniqueFd;

// A stuck application gets this long to take an event line; after that the
// child gives up rather than keep the keyboard frozen behind a grab.
constexpr auto kEventWriteLimit = std::chrono::milliseconds(5000);

void print_line(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
}

// An event the encoder gives no line for counts as sent, so it does not end the listener. A failed
// or overlong write is returned as an error, which the core receives because this is the function
// it sends events through.
Status send_event(int fd, const keyboard::KeyboardEventPayload& event) {
  auto line = wire::encode_event_line(event);
  if (!line) return {};
  auto sent = keyboard::send_all(fd, *line, kEventWriteLimit);
  if (!sent) return fail("Keyboard listener write error: " + sent.error());
  return {};
}

// Splits standard input into combinations lines and applies each.
class ComboInput {
 public:
  // The core, the hook and the options are held by reference and must outlive this object;
  // run_listener_loop creates it after all three.
  ComboInput(int fd, keyboard::ListenerCore& core, X11KeyboardHook& hook,
             const ListenerLoopOptions& options)
      : fd_(fd), core_(core), hook_(hook), options_(options) {}

  // The descriptor becomes -1 at the end of input, and from then on the loop leaves this source
  // out of its wait.
  bool open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Reads what is there; at end of input the last partial line counts too.
  void read_available() {
    char chunk[8192];
    // One read per wakeup is enough: bytes beyond the 8192 taken here leave the descriptor
    // readable, so the next poll returns at once.
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    // End of input and a lasting read error are treated alike. What is left in the buffer is
    // applied as a final line, and setting the descriptor to -1 stops the loop from waking for it
    // again. It is not closed here.
    if (n <= 0) {
      apply(buffer_);
      buffer_.clear();
      fd_ = -1;
      return;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
    size_t end;
    // With "A\nB\nC" in the buffer, A and B are applied in order and C stays until its newline, or
    // the end of input, arrives.
    while ((end = buffer_.find('\n')) != std::string::npos) {
      apply(buffer_.substr(0, end));
      buffer_.erase(0, end + 1);
    }
  }

 private:
  void apply(const std::string& line) {
    if (wire::is_blank(line)) return;
    auto combos = wire::decode_combos_line(line);
    // A line that does not decode changes nothing: the combinations and grabs of the last good
    // line stay in force.
    if (!combos) {
      print_line("Keyboard child: malformed combo update: " + combos.error());
      return;
    }
    // The core and the grabs have to get the same list, since the core gives the verdict on the
    // keys that the grabs let the hook hold back.
    core_.set_combos(*combos);
    // A refused grab is reported but not fatal; the remaining combinations are still applied.
    for (const auto& refused : hook_.apply_grabs(*combos)) print_line(refused);
    if (keyboard::debug_keys_enabled())
      print_line("[keys] Hotkey combos applied: " + std::to_string(combos->size()) + " combos, " +
                 std::to_string(hook_.grab_count()) + " grabs");
    if (options_.on_combos_applied) options_.on_combos_applied(*combos, hook_.grab_count());
  }

  int fd_;
  keyboard::ListenerCore& core_;
  X11KeyboardHook& hook_;
  const ListenerLoopOptions& options_;
  std::string buffer_;
};

enum class Connection { kOpen, kClosedByApplication };

// The application never writes on the connection; readable means it ended.
// A clean close is how the application stops its listener (and how it
// quits), so it ends the child normally; a broken connection is an error.
Result<Connection> check_connection(int fd) {
  char scratch[256];
  // MSG_DONTWAIT keeps the loop from blocking here if the wakeup brought no data. Bytes that do
  // arrive are taken and dropped, so they do not keep the descriptor readable.
  ssize_t n = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
  if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)))
    return Connection::kOpen;
  if (n == 0) return Connection::kClosedByApplication;
  return fail("Keyboard listener connection ended: " + keyboard::os_error_text());
}

}  // namespace

Result<UniqueFd> connect_to_application() {
  const char* port_text = std::getenv(wire::kPortVariable);
  if (port_text == nullptr) return fail("LORVO_KEYBOARD_PORT env var missing");
  auto port = keyboard::parse_u16(port_text);
  if (!port.value) return fail("invalid LORVO_KEYBOARD_PORT: " + std::string(port.error));
  const char* token_text = std::getenv(wire::kTokenVariable);
  if (token_text == nullptr || *token_text == '\0')
    return fail("LORVO_KEYBOARD_TOKEN env var missing");
  // The token is copied before the variable is removed, because getenv returns a pointer into the
  // environment that unsetenv may invalidate.
  std::string token = token_text;
  ::unsetenv(wire::kTokenVariable);

  // From here on the UniqueFd owns the socket, so each early return below closes it. SOCK_CLOEXEC
  // keeps it out of programs this process might execute.
  UniqueFd socket_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket_fd) return fail("keyboard listener failed to connect: " + keyboard::os_error_text());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(*port.value);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket_fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return fail("keyboard listener failed to connect: " + keyboard::os_error_text());
  int on = 1;
  // Event lines are short and written one at a time; with Nagle's algorithm on, a line could wait
  // for the acknowledgement of the one before it.
  if (::setsockopt(socket_fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
    return fail("failed to configure listener socket: " + keyboard::os_error_text());
  // The token line has to be the first thing on the connection, so it goes out before the
  // descriptor is handed to the loop that writes events.
  auto sent = keyboard::send_all(socket_fd.get(), wire::encode_token_line(token), kEventWriteLimit);
  if (!sent) return fail("keyboard listener failed to connect: " + sent.error());
  return socket_fd;
}

Status run_listener_loop(int events_fd, int combos_fd, const ListenerLoopOptions& options) {
  auto hook = X11KeyboardHook::open();
  if (!hook) return fail("keyboard listener error: " + hook.error());

  keyboard::ListenerCore core(
      [events_fd](const keyboard::KeyboardEventPayload& event) {
        return send_event(events_fd, event);
      },
      print_line, keyboard::debug_keys_enabled());
  ComboInput combos(combos_fd, core, **hook, options);
  auto handler = [&core](const keyboard::HookKeyEvent& event,
                         const keyboard::ListenerCore::KeyIsDown& is_down) {
    return core.on_key(event, is_down);
  };

  while (true) {
    // Dispatching comes before waiting because Xlib may already have moved events from the socket
    // into its own queue, for instance while it waited for a reply to a grab request. Poll would
    // not report those, and a key could sit unanswered.
    auto dispatched = (*hook)->dispatch_pending(handler);
    if (!dispatched) return dispatched;

    // Poll ignores an entry with a negative descriptor, which is how finished combinations input
    // drops out. POLLRDHUP also reports the application closing just its sending side.
    pollfd fds[3] = {{(*hook)->connection_fd(), POLLIN, 0},
                     {events_fd, POLLIN | POLLRDHUP, 0},
                     {combos.open() ? combos.fd() : -1, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return fail("keyboard listener error: " + keyboard::os_error_text());
    }
    // The application's connection is looked at first, so a clean close ends the child normally
    // even if the X server went away in the same wakeup.
    if (fds[1].revents != 0) {
      auto connection = check_connection(events_fd);
      if (!connection) return fail(std::move(connection).error());
      if (*connection == Connection::kClosedByApplication) {
        if (keyboard::debug_keys_enabled())
          print_line("[keys] The application closed the connection; the listener ends");
        return {};
      }
    }
    // Any flag counts here, not just POLLIN: a closed pipe may report POLLHUP alone, and the read
    // is what finds the end of input.
    if (fds[2].revents != 0) combos.read_available();
    if ((fds[0].revents & (POLLERR | POLLHUP)) != 0)
      return fail("keyboard listener error: the X server closed the connection");
  }
}

}  // namespace lorvo::platform::linux_x11

namespace lorvo::platform::keyboard {

Status run_listener_process() {
  // The connection stays owned by this function for the whole loop, which borrows the bare
  // descriptor.
  auto connection = linux_x11::connect_to_application();
  if (!connection) return fail(std::move(connection).error());
  return linux_x11::run_listener_loop(connection->get(), STDIN_FILENO);
}

}  // namespace lorvo::platform::keyboard
