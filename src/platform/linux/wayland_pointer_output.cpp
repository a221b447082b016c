// sway's IPC: a Unix socket named by SWAYSOCK; each message is the magic
// "i3-ipc", the payload's length and the message type (both 32-bit, native
// byte order), then the payload. GET_OUTPUTS (3) answers a JSON array of
// the outputs with their layout rectangles and which one has the focus.
#include "platform/linux/wayland_pointer_output.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace lorvo::platform::wayland {
namespace {

constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr uint32_t kGetOutputs = 3;
// One limit for the whole reply, header and payload together, not for each read.
constexpr int kLimitMs = 500;
// A layout of many outputs with their modes stays well below this.
constexpr uint32_t kMaxReply = 4u << 20;

// Closes the descriptor on every early return of sway_request; -1 stands for a socket that was
// never opened.
struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) close(fd);
  }
};

// False once the time is up, without calling poll: a negative timeout would make it wait for ever.
// The remainder is cut to whole milliseconds, so 0.6 ms left counts as 0 and ends the wait.
bool wait_for(int fd, short events, std::chrono::steady_clock::time_point until) {
  int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  until - std::chrono::steady_clock::now())
                                  .count());
  pollfd p{fd, events, 0};
  return left > 0 && poll(&p, 1, left) == 1 && (p.revents & events);
}

// A stream socket may hand over a message in pieces, say 6 bytes of a 14-byte header and then 8,
// so this reads on until `size` is reached. A closed connection (read gives 0) is a failure; a
// size of 0 succeeds at once.
bool read_exactly(int fd, char* out, size_t size, std::chrono::steady_clock::time_point until) {
  size_t got = 0;
  while (got < size) {
    if (!wait_for(fd, POLLIN, until)) return false;
    ssize_t n = read(fd, out + got, size - got);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

std::optional<std::string> sway_request(const std::string& socket_path, uint32_t type) {
  sockaddr_un address{};
  // `>=` keeps a byte for the terminating NUL, which the copy below includes through its + 1: with
  // the 108 bytes of sun_path on Linux, the longest path accepted is 107.
  if (socket_path.size() >= sizeof address.sun_path) return std::nullopt;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  Socket sock{socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (sock.fd < 0 || connect(sock.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return std::nullopt;
  // 14 bytes: the magic at 0 to 5, the length at 6 to 9, the type at 10 to 13. kMagic is a plain
  // character array without a NUL, so its sizeof is 6. The same buffer later receives the reply's
  // header.
  char header[sizeof kMagic + 8];
  std::memcpy(header, kMagic, sizeof kMagic);
  // The request carries no payload, so the header is the whole message.
  uint32_t length = 0;
  std::memcpy(header + sizeof kMagic, &length, 4);
  std::memcpy(header + sizeof kMagic + 4, &type, 4);
  if (write(sock.fd, header, sizeof header) != static_cast<ssize_t>(sizeof header))
    return std::nullopt;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
  if (!read_exactly(sock.fd, header, sizeof header, until)) return std::nullopt;
  if (std::memcmp(header, kMagic, sizeof kMagic) != 0) return std::nullopt;
  std::memcpy(&length, header + sizeof kMagic, 4);
  // Checked before the string is allocated, since the 32-bit field could otherwise ask for nearly
  // 4 GiB. A reply of exactly 4 MiB still passes.
  if (length > kMaxReply) return std::nullopt;
  std::string payload(length, '\0');
  if (!read_exactly(sock.fd, payload.data(), length, until)) return std::nullopt;
  return payload;
}

}  // namespace

// Takes the first output that qualifies. A reply that did not parse arrives as a discarded value,
// which is no array, and gives none.
std::optional<OutputRect> focused_sway_output(const nlohmann::json& outputs) {
  if (!outputs.is_array()) return std::nullopt;
  for (const auto& output : outputs) {
    // A missing "focused" counts as false but a missing "active" as true, so an output is dropped
    // as inactive only when the reply says so.
    if (!output.is_object() || !output.value("focused", false) || !output.value("active", true))
      continue;
    // A missing "rect" becomes a JSON null, which the next test skips.
    const auto& rect = output.contains("rect") ? output["rect"] : nlohmann::json();
    if (!rect.is_object()) continue;
    OutputRect out;
    out.name = output.value("name", "");
    out.x = rect.value("x", 0);
    out.y = rect.value("y", 0);
    out.width = rect.value("width", 0);
    out.height = rect.value("height", 0);
    // An output without a real size matches no monitor; the search goes on to the next one.
    if (out.width <= 0 || out.height <= 0) continue;
    return out;
  }
  return std::nullopt;
}

std::optional<OutputRect> pointer_output() {
  const char* sway = std::getenv("SWAYSOCK");
  if (!sway || !*sway) return std::nullopt;
  auto reply = sway_request(sway, kGetOutputs);
  if (!reply) return std::nullopt;
  // The last argument turns exceptions off, so malformed JSON ends as "not known", like every
  // other failure here.
  return focused_sway_output(nlohmann::json::parse(*reply, nullptr, false));
}

}  // namespace lorvo::platform::wayland
