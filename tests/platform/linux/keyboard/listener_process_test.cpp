/*
 * Starts the test binary again as the keyboard-listener child and checks it from outside. The
 * child sees LORVO_KEYBOARD_LISTENER=1 in the initialiser of listener_child_mode.h and exits
 * before any test of its own runs. AppSocket plays the application: the child connects to its
 * port, sends the token line and then one JSON line per key event. Combinations go in through the
 * child's standard input, while its error stream and exit status tell how it started and ended.
 */
#include "platform/keyboard_listener_entry.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "platform/linux/keyboard/child_process.h"
#include "platform/linux/keyboard/listener_child_mode.h"
#include "platform/linux/keyboard/x_desk.h"

using namespace lorvo::testing::keyboard;

namespace {

// In the spawned child this link still leads to the running test program, so the copy is the same
// binary wherever it was built.
const std::string kSelf = "/proc/self/exe";

// A loopback listener playing the application's end.
struct AppSocket {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  uint16_t port = 0;
  // Port 0 lets the kernel pick a free port, which getsockname reads back below. With listening
  // false the port is bound but refuses connections.
  explicit AppSocket(bool listening = true) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (listening) ::listen(fd, 4);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  ~AppSocket() { ::close(fd); }

  int accept_one() {
    // The wait is bounded, so a child that never connects gives -1 after ten seconds instead of
    // hanging the test.
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, 10000) <= 0) return -1;
    return ::accept(fd, nullptr, nullptr);
  }
};

// Bytes after the newline stay in buffer, so each stream needs one buffer kept across calls. The
// answer is "" for an empty line, and also when the stream ends or ten seconds pass without a full
// line.
std::string read_line(int fd, std::string& buffer) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (buffer.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, 100) <= 0) continue;
    char chunk[1024];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<size_t>(n));
  }
  auto end = buffer.find('\n');
  if (end == std::string::npos) return "";
  std::string line = buffer.substr(0, end);
  buffer.erase(0, end + 1);
  return line;
}

bool wait_for_output(ChildProcess& child, const std::string& text) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    // error_output returns everything collected so far, so the text is found even when it arrives
    // split over several reads.
    if (child.error_output().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace

TEST(ListenerProcess, fails_with_status_1_and_a_clear_line_when_it_cannot_start) {
  AppSocket closed(false);
  AppSocket open;
  // The kernel has just handed out this port, and closing its socket leaves nobody listening
  // there, which gives the refused connection one case needs.
  std::string refused_port = std::to_string(closed.port);
  ::close(closed.fd);
  // A fresh, unbound socket gives the destructor a descriptor of its own to close; the old number
  // could by then belong to something else.
  closed.fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // An empty value removes the variable from the child's environment, which is how the "missing"
  // cases work. 70000 is over 65535, the largest 16-bit port. The "+" case gets as far as
  // connecting, so a leading plus sign is accepted in the port.
  struct Case {
    std::map<std::string, std::string> env;
    std::string error;
  } cases[] = {
      {{{"LORVO_KEYBOARD_PORT", ""}}, "LORVO_KEYBOARD_PORT env var missing"},
      {{{"LORVO_KEYBOARD_PORT", "80a"}},
       "invalid LORVO_KEYBOARD_PORT: invalid digit found in string"},
      {{{"LORVO_KEYBOARD_PORT", "70000"}},
       "invalid LORVO_KEYBOARD_PORT: number too large to fit in target type"},
      {{{"LORVO_KEYBOARD_PORT", std::to_string(open.port)}, {"LORVO_KEYBOARD_TOKEN", ""}},
       "LORVO_KEYBOARD_TOKEN env var missing"},
      {{{"LORVO_KEYBOARD_PORT", "+" + refused_port}, {"LORVO_KEYBOARD_TOKEN", "t"}},
       "keyboard listener failed to connect: Connection refused (os error 111)"},
      {{{"LORVO_KEYBOARD_PORT", std::to_string(open.port)},
        {"LORVO_KEYBOARD_TOKEN", "t"},
        {"DISPLAY", ""},
        {"WAYLAND_DISPLAY", "wayland-0"}},
       "keyboard listener error: no X11 display: Wayland sessions offer no global key hook"},
  };
  for (auto& c : cases) {
    // Without this the copy would run as an ordinary test program and start further copies of
    // itself.
    c.env["LORVO_KEYBOARD_LISTENER"] = "1";
    ChildProcess child(kSelf, c.env);
    EXPECT_EQ(child.wait(), 1) << c.error;
    EXPECT_NE(
        child.error_output().find("[startup] ERROR: Keyboard listener process failed: " + c.error),
        std::string::npos)
        << child.error_output();
  }
}

TEST(ListenerProcess, proves_itself_then_reports_keys_until_the_application_closes) {
  AppSocket app;
  KeyProbe probe;
  Typist typist;
  ChildProcess child(kSelf, {{"LORVO_KEYBOARD_LISTENER", "1"},
                             {"LORVO_KEYBOARD_PORT", std::to_string(app.port)},
                             {"LORVO_KEYBOARD_TOKEN", "0123abcd"},
                             {"LORVO_DEBUG_KEYS", "1"}});
  int stream = app.accept_one();
  ASSERT_GE(stream, 0);
  std::string buffer;
  EXPECT_EQ(read_line(stream, buffer), R"({"token":"0123abcd"})") << "the token line comes first";

  child.write_stdin("[[\"ControlLeft\",\"Space\"]]\n");
  // Typing has to wait until the grabs are in place. One combination makes four of them: Space
  // with Control, for Caps Lock and Num Lock each on or off.
  ASSERT_TRUE(wait_for_output(child, "[keys] Hotkey combos applied: 1 combos, 4 grabs"))
      << child.error_output();
  typist.type("+ControlLeft +Space -Space -ControlLeft");
  typist.tap("F12");
  std::vector<std::string> labels;
  // Six lines are due: four from the typed combination and two from the F12 tap. Each is cut
  // before raw_code, so only kind and label are compared.
  for (int i = 0; i < 6; ++i) {
    auto line = read_line(stream, buffer);
    labels.push_back(line.substr(0, line.find(",\"raw_code\"")));
  }
  std::vector<std::string> expected = {R"({"kind":"Press","key_label":"ControlLeft")",
                                       R"({"kind":"Press","key_label":"Space")",
                                       R"({"kind":"Release","key_label":"Space")",
                                       R"({"kind":"Release","key_label":"ControlLeft")",
                                       R"({"kind":"Press","key_label":"F12")",
                                       R"({"kind":"Release","key_label":"F12")"};
  EXPECT_EQ(labels, expected);
  // Space is missing here although the stream reported it: the grab kept it from the other window,
  // while Control, which is not grabbed, got through.
  EXPECT_EQ(probe.keys_until_release_of("F12", test_key_names(probe.display())),
            "+ControlLeft -ControlLeft");

  child.close_stdin();
  typist.tap("KeyA");
  // Forty characters reach just past "raw_; "Release" is two letters longer than "Press", hence 42
  // below.
  EXPECT_EQ(read_line(stream, buffer).substr(0, 40), R"({"kind":"Press","key_label":"KeyA","raw_)")
      << "the end of standard input leaves the child running";
  EXPECT_EQ(read_line(stream, buffer).substr(0, 42),
            R"({"kind":"Release","key_label":"KeyA","raw_)");

  // The application quits: its end of the connection closes, and the child
  // ends as a finished job, without reporting an error.
  ::close(stream);
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.error_output().find("ERROR"), std::string::npos) << child.error_output();
  EXPECT_NE(child.error_output().find(
                "[keys] The application closed the connection; the listener ends"),
            std::string::npos)
      << child.error_output();
}

TEST(ListenerProcess, a_broken_connection_is_reported_as_an_error) {
  AppSocket app;
  ChildProcess child(kSelf, {{"LORVO_KEYBOARD_LISTENER", "1"},
                             {"LORVO_KEYBOARD_PORT", std::to_string(app.port)},
                             {"LORVO_KEYBOARD_TOKEN", "0123abcd"}});
  int stream = app.accept_one();
  ASSERT_GE(stream, 0);
  std::string buffer;
  ASSERT_EQ(read_line(stream, buffer), R"({"token":"0123abcd"})");
  // A reset instead of a close: the application's end broke.
  linger reset{1, 0};
  // Lingering switched on with a time of zero makes close send a TCP reset, so the child meets a
  // connection error where an orderly close would show it the end of the stream.
  ASSERT_EQ(::setsockopt(stream, SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
  ::close(stream);
  // An orderly close ends the child with 0, a reset with 1. The expected text stops before the
  // cause, which is left open.
  EXPECT_EQ(child.wait(), 1);
  EXPECT_NE(child.error_output().find("[startup] ERROR: Keyboard listener process failed: "
                                      "Keyboard listener connection ended: "),
            std::string::npos)
      << child.error_output();
}
