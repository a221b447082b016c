/*
 * Tests KeyListener from outside: the child process it supervises, the combos it writes to that
 * child's standard input, and the key events it reads back over a loopback connection opened with
 * a token. Some tests run the real child with typed keys. Others put a shell script in its place
 * and, where events are needed, connect as the child would, using the token from its environment.
 * Results are read from the fake application's events, the log and the process table. Work happens
 * in other threads and processes, so most checks poll, and an index taken before a step separates
 * its effects from earlier ones.
 */
#include "system/keyboard/key_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "platform/linux/keyboard/listener_child_mode.h"
#include "platform/linux/keyboard/x_desk.h"
#include "system/keyboard/listener_test_support.h"

using namespace lorvo::testing::keyboard;
using lorvo::system::keyboard::KeyListener;
using lorvo::system::keyboard::ListenerOptions;
using lorvo::testing::FakeApp;

namespace {

// Start of the line a child prints once its combos are in force. Tests append the counts or wait
// for the bare prefix.
constexpr const char* kApplied = "[keys] Hotkey combos applied: ";

class Supervisor : public ::testing::Test {
 protected:
  // The children report their grabs on their error stream.
  void SetUp() override { ::setenv("LORVO_DEBUG_KEYS", "1", 1); }
  // Runs after the test body has returned and its local listener is destroyed, so a child still
  // running here has no owner left.
  void TearDown() override {
    EXPECT_TRUE(eventually([] { return running_children().empty(); }))
        << "a child outlived its listener";
  }
};

// Opens a loopback connection as a child or a stranger would. The caller owns the descriptor and
// must close it; -1 means the connection was not made.
int connect_to(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// MSG_NOSIGNAL turns a write to a closed connection into a failed assertion instead of a SIGPIPE
// that would end the test program. The assertion leaves only this helper, so the caller carries
// on.
void send_text(int fd, const std::string& text) {
  ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// True when the peer closed (or reset) the connection within the limit.
bool closed_by_peer(int fd, std::chrono::milliseconds limit = 5s) {
  pollfd waiting{fd, POLLIN, 0};
  // A timeout counts as not closed. Without the poll, recv would block for good on a peer that
  // keeps the connection open and silent.
  if (::poll(&waiting, 1, static_cast<int>(limit.count())) <= 0) return false;
  char byte;
  ssize_t n = ::recv(fd, &byte, 1, 0);
  // Zero bytes is an orderly close. A reset counts too, because a peer that closes with unread
  // input can produce one. A received byte means the connection is still in use.
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

std::string environment_value(pid_t pid, const std::string& name) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/environ");
  std::string entry;
  // Entries are separated by NUL bytes, not newlines. Matching the name together with its equals
  // sign keeps a longer name with the same beginning from being taken.
  while (std::getline(file, entry, '\0'))
    if (entry.rfind(name + "=", 0) == 0) return entry.substr(name.size() + 1);
  return "";
}

// The child's token, read once the child has started its program: between
// the fork and the exec its environment is still the test's own.
std::string child_token(KeyListener& listener) {
  std::string token;
  // The process id is asked for again on each try, so a child replaced meanwhile is followed. The
  // outcome of the wait is ignored: on a timeout the token is simply empty, and callers must check
  // it.
  eventually([&] {
    if (auto pid = listener.child_pid()) token = environment_value(*pid, "LORVO_KEYBOARD_TOKEN");
    return !token.empty();
  });
  return token;
}

// A stream to the listener as its child would open it, and the child's
// token to open it with; -1 when the child's token never showed.
struct ChildStream {
  std::string token;
  int fd = -1;
};
ChildStream open_as_child(KeyListener& listener) {
  ChildStream stream{child_token(listener)};
  // The listener must have been started, since its port is dereferenced. A failed connection also
  // leaves -1, so callers test the descriptor alone.
  if (stream.token.size() == 64u) stream.fd = connect_to(*listener.port());
  return stream;
}

// The raw code is inserted without quotes, so it has to be a JSON literal such as null or 179. The
// newline ends the line for the listener; without it the event would run into the next one.
std::string event_line(const char* kind, const char* label, const char* raw = "null") {
  return fmt::format(R"({{"kind":"{}","key_label":"{}","raw_code":{},"scan_code":1}})", kind, label,
                     raw) +
         "\n";
}

}  // namespace

TEST_F(Supervisor, reports_held_keys_of_the_real_child_and_swallows_the_synced_combos) {
  FakeApp app;
  StderrTap child_errors;
  KeyProbe probe;
  Typist typist;
  KeyListener listener(ListenerOptions{.executable = {}, .child_stderr_fd = child_errors.fd()});
  listener.sync_combos({{"ControlLeft", "Space"}});
  ASSERT_TRUE(listener.start(app));
  // Typing must wait for the grabs: a combo typed earlier would reach the probe in full.
  ASSERT_TRUE(child_errors.wait_for(std::string(kApplied) + "1 combos, 4 grabs"))
      << child_errors.text();

  typist.type("+ShiftLeft +KeyA -KeyA -ShiftLeft +ControlLeft +Space -Space -ControlLeft");
  // F12 serves as an end marker: once it shows up, the keys typed before it have been through the
  // child.
  typist.tap("F12");
  ASSERT_TRUE(saw_keys_held(app, R"({"keys":["F12"]})"));
  // Eight changes from the typed text, four for ShiftLeft and KeyA and four for ControlLeft and
  // Space, plus the press and release of F12 make ten.
  ASSERT_TRUE(eventually([&] { return keys_held_since(app).size() == 10; }));
  std::vector<std::string> expected = {
      R"({"keys":["ShiftLeft"]})",   R"({"keys":["KeyA","ShiftLeft"]})",
      R"({"keys":["ShiftLeft"]})",   R"({"keys":[]})",
      R"({"keys":["ControlLeft"]})", R"({"keys":["ControlLeft","Space"]})",
      R"({"keys":["ControlLeft"]})", R"({"keys":[]})",
      R"({"keys":["F12"]})",         R"({"keys":[]})"};
  EXPECT_EQ(keys_held_since(app), expected);
  // The probe stands for another program on the same display. It sees no Space although the held
  // set above reported it: the combo is reported but swallowed, while ControlLeft alone passes
  // through.
  EXPECT_EQ(probe.keys_until_release_of("F12", test_key_names(probe.display())),
            "+ShiftLeft +KeyA -KeyA -ShiftLeft +ControlLeft -ControlLeft");

  size_t before_stop = app.events().size();
  listener.stop();
  auto after_stop = keys_held_since(app, before_stop);
  ASSERT_FALSE(after_stop.empty()) << "stop empties the held keys";
  // How many empty lists a stop emits is left open; what counts is that no held key appears after
  // it.
  for (const auto& payload : after_stop) EXPECT_EQ(payload, R"({"keys":[]})");
  // Checked without waiting, so stop must not return before the child is gone.
  EXPECT_TRUE(running_children().empty());
  EXPECT_FALSE(listener.running());
}

TEST_F(Supervisor, a_killed_child_empties_the_held_keys_and_its_successor_gets_the_combos_first) {
  FakeApp app;
  StderrTap child_errors;
  KeyProbe probe;
  Typist typist;
  KeyListener listener(ListenerOptions{.executable = {}, .child_stderr_fd = child_errors.fd()});
  listener.sync_combos({{"ControlLeft", "Space"}});
  ASSERT_TRUE(listener.start(app));
  // Keeps the position just after the first child's report, so that the later search can match
  // only its successor's.
  auto applied = child_errors.wait_for(kApplied);
  ASSERT_TRUE(applied);
  pid_t first = *listener.child_pid();

  // The key stays down on purpose: the held set must have something to lose when the child dies.
  typist.key("ShiftLeft", true);
  ASSERT_TRUE(saw_keys_held(app, R"({"keys":["ShiftLeft"]})"));
  size_t before_kill = app.events().size();
  ::kill(first, SIGKILL);
  ASSERT_TRUE(saw_keys_held(app, R"({"keys":[]})", before_kill))
      << "the held keys empty when the child dies";
  // The process id may be absent between two children, so its presence is checked before it is
  // compared.
  ASSERT_TRUE(eventually([&] { return listener.child_pid() && *listener.child_pid() != first; }));
  ASSERT_TRUE(child_errors.wait_for(std::string(kApplied) + "1 combos, 4 grabs", *applied))
      << "the new child received the combos at its start";
  typist.key("ShiftLeft", false);

  // Taken after the Shift release, so the F12 awaited below belongs to the new child.
  size_t before_combo = app.events().size();
  typist.type("+ControlLeft +Space -Space -ControlLeft");
  typist.tap("F12");
  ASSERT_TRUE(saw_keys_held(app, R"({"keys":["F12"]})", before_combo));
  // The probe watched through both children, hence the Shift pair from before and after the kill.
  // The missing Space shows that the successor holds the grabs too.
  EXPECT_EQ(probe.keys_until_release_of("F12", test_key_names(probe.display())),
            "+ShiftLeft -ShiftLeft +ControlLeft -ControlLeft");
}

TEST_F(Supervisor, sends_the_whole_list_to_each_child_line_by_line) {
  FakeApp app;
  Scripts scripts;
  StderrTap input_copy;  // the script copies its standard input to its error stream
  // With exec, cat takes over the shell's process id, so the SIGKILL below hits the process that
  // reads the input and not a shell around it.
  KeyListener listener(ListenerOptions{.executable = scripts.add("child", "exec cat >&2"),
                                       .child_stderr_fd = input_copy.fd()});
  listener.sync_combos({{"MetaLeft", "KeyK"}, {"Function"}});
  ASSERT_TRUE(listener.start(app));
  auto first_line = input_copy.wait_for("[[\"MetaLeft\",\"KeyK\"],[\"Function\"]]\n");
  ASSERT_TRUE(first_line) << input_copy.text();
  // wait_for answers the position after the match. If that equals the size, nothing followed the
  // line.
  EXPECT_EQ(*first_line, input_copy.size()) << "the initial line is all there is";

  listener.sync_combos({});
  ASSERT_TRUE(input_copy.wait_for("[]\n", *first_line))
      << "an empty list is sent while a child runs";

  pid_t first = *listener.child_pid();
  size_t before_kill = input_copy.size();
  ::kill(first, SIGKILL);
  ASSERT_TRUE(eventually([&] { return listener.child_pid() && *listener.child_pid() != first; }));
  // Synced only once the successor is running, so this line has to come from the sync and not from
  // the child's start.
  listener.sync_combos({{"KeyA"}});
  auto next = input_copy.wait_for("[[\"KeyA\"]]\n", before_kill);
  ASSERT_TRUE(next);
  // Comparing the whole remainder catches an extra "[]" line, which a search for the new list
  // alone would miss.
  EXPECT_EQ(input_copy.text().substr(before_kill), "[[\"KeyA\"]]\n")
      << "a child started while the list is empty gets no initial line";

  // The list outlives the listener: a new start sends it again.
  listener.stop();
  size_t before_start = input_copy.size();
  ASSERT_TRUE(listener.start(app));
  EXPECT_TRUE(input_copy.wait_for("[[\"KeyA\"]]\n", before_start));
}

TEST_F(Supervisor, refuses_connections_without_the_childs_token) {
  FakeApp app;
  LogTap log;
  Scripts scripts;
  // This script never connects, so every connection to the port is the test's own. The limit of
  // 300 ms lets the silent opening be dropped well within the 5 s that closed_by_peer waits.
  KeyListener listener(ListenerOptions{.executable = scripts.add("child", "exec cat >/dev/null"),
                                       .token_limit = 300ms});
  ASSERT_TRUE(listener.start(app));
  ASSERT_TRUE(eventually([&] { return listener.child_pid().has_value(); }));
  uint16_t port = *listener.port();

  // The openings cover a wrong token, no token at all, another protocol, silence, and 2000 bytes
  // without a line end. The first three carry a key press that would show up as held if the stream
  // were accepted.
  const std::string rogue_openings[] = {
      "{\"token\":\"0000\"}\n" + event_line("Press", "KeyA"),
      event_line("Press", "KeyA"),
      "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + event_line("Press", "KeyA"),
      "",  // says nothing: dropped after the time limit
      std::string(2000, 'x'),
  };
  for (const auto& opening : rogue_openings) {
    int rogue = connect_to(port);
    ASSERT_GE(rogue, 0);
    if (!opening.empty()) send_text(rogue, opening);
    EXPECT_TRUE(closed_by_peer(rogue)) << opening.substr(0, 30);
    ::close(rogue);
  }
  EXPECT_TRUE(keys_held_since(app).empty()) << "no rogue line reached the held keys";
  // One refusal for each of the five openings, the silent one included.
  EXPECT_EQ(
      log.count("Keyboard listener refused a connection that did not carry the child's token"), 5u);

  // The child's own token opens the stream.
  std::string token = child_token(listener);
  ASSERT_EQ(token.size(), 64u);
  int child = connect_to(port);
  // The press travels in the same send as the token, so bytes behind the token line must be kept
  // and applied, not thrown away with it.
  send_text(child, "{\"token\":\"" + token + "\"}\n" + event_line("Press", "KeyA"));
  EXPECT_TRUE(saw_keys_held(app, R"({"keys":["KeyA"]})"));
  ::close(child);
  // Closing the stream is enough to empty the held keys, although the script itself is still
  // running.
  EXPECT_TRUE(saw_keys_held(app, R"({"keys":[]})"));
}

TEST_F(Supervisor, handles_each_line_of_the_child_stream_as_the_held_set_needs) {
  FakeApp app;
  LogTap log;
  Scripts scripts;
  KeyListener listener(ListenerOptions{.executable = scripts.add("child", "exec cat >/dev/null")});
  ASSERT_TRUE(listener.start(app));
  auto [token, stream] = open_as_child(listener);
  ASSERT_GE(stream, 0) << "the child's token never showed";
  // Lines arrive in pieces and several per packet alike.
  std::string lines = "{\"token\":\"" + token + "\"}\n" + event_line("Press", "KeyA") +
                      event_line("Press", "KeyA") +          // repeat: no change
                      event_line("Press", "keya") +          // not a name: dropped
                      event_line("Press", "x", "179") +      // raw code wins
                      event_line("Press", "Unknown(+07)") +  // normalised
                      event_line("Press", "Unknown(x)") +    // dropped
                      "{\"kind\":\"Press\"\n" +              // malformed: logged
                      "   \n" +                              // blank: skipped
                      event_line("Release", "Space") +       // never held: no change
                      event_line("Release", "KeyA");
  // Pieces of seven bytes cut through tokens, names and line ends, so the reader must join them
  // before parsing.
  for (size_t at = 0; at < lines.size(); at += 7) send_text(stream, lines.substr(at, 7));
  // Eleven lines after the token give four changes: KeyA, raw code 179, Unknown(+07) turned into
  // Unknown(7), and the release of KeyA. The order is that of text, so Unknown(179) comes before
  // Unknown(7) because "1" sorts before "7".
  std::vector<std::string> expected = {R"({"keys":["KeyA"]})",
                                       R"j({"keys":["KeyA","Unknown(179)"]})j",
                                       R"j({"keys":["KeyA","Unknown(179)","Unknown(7)"]})j",
                                       R"j({"keys":["Unknown(179)","Unknown(7)"]})j"};
  ASSERT_TRUE(eventually([&] { return keys_held_since(app).size() >= expected.size(); }));
  // The wait accepts more than four payloads, but this comparison does not, so a line that should
  // change nothing is caught if it emits.
  EXPECT_EQ(keys_held_since(app), expected);
  EXPECT_EQ(log.count("Malformed keyboard event payload: "), 1u);
  // The newline in the searched text matters: the valid press lines have a comma at that place and
  // could not match.
  EXPECT_EQ(log.count("{\"kind\":\"Press\"\n"), 1u) << "the warning quotes the line";
  ::close(stream);
  // Two unknown keys are still held at this point. Searching from index 4 skips the four payloads
  // already compared.
  EXPECT_TRUE(saw_keys_held(app, R"({"keys":[]})", 4));
}

// The child's lines are applied where the application reads the stream (its
// main loop), so the page is answered in the wake the bytes bring; only the
// lines that came with the token and the reset at the end come from the
// supervisor's own thread.
TEST_F(Supervisor, applies_the_child_stream_on_the_applications_watch) {
  FakeApp app;
  Scripts scripts;
  KeyListener listener(ListenerOptions{.executable = scripts.add("child", "exec cat >/dev/null")});
  ASSERT_TRUE(listener.start(app));
  auto [token, stream] = open_as_child(listener);
  ASSERT_GE(stream, 0) << "the child's token never showed";
  send_text(stream, "{\"token\":\"" + token + "\"}\n" + event_line("Press", "KeyA"));
  // Waiting here ensures the token has been handled, so the next two lines cannot arrive together
  // with it and must come through the watch.
  ASSERT_TRUE(saw_keys_held(app, R"({"keys":["KeyA"]})"));
  send_text(stream, event_line("Press", "KeyB"));
  send_text(stream, event_line("Release", "KeyA"));
  ASSERT_TRUE(saw_keys_held(app, R"({"keys":["KeyB"]})"));
  ::close(stream);
  ASSERT_TRUE(saw_keys_held(app, R"({"keys":[]})"));

  std::vector<std::pair<std::string, bool>> seen;
  // Pairs each payload with whether it was emitted on the thread that runs the application's
  // watch.
  for (const auto& e : app.events())
    if (e.event == "keys_held") seen.emplace_back(e.payload.dump(), app.is_watch_thread(e.thread));
  ASSERT_EQ(seen.size(), 4u);
  // The first press may have come in the token's packet or after it.
  std::vector<std::pair<std::string, bool>> expected = {{R"({"keys":["KeyA"]})", seen[0].second},
                                                        {R"({"keys":["KeyA","KeyB"]})", true},
                                                        {R"({"keys":["KeyB"]})", true},
                                                        {R"({"keys":[]})", false}};
  EXPECT_EQ(seen, expected);
}

TEST_F(Supervisor, restarts_a_crashing_child_with_a_growing_pause) {
  FakeApp app;
  LogTap log;
  Scripts scripts;
  KeyListener listener(ListenerOptions{.executable = scripts.add("child", "exit 3")});
  ASSERT_TRUE(listener.start(app));
  const char* line = "Keyboard listener child ended with exit status 3; starting it again in ";
  // The fourth line is logged after pauses of 50, 100 and 200 ms, about 350 ms plus the time the
  // children take to run.
  ASSERT_TRUE(eventually([&] { return log.count(line) >= 4; }));
  listener.stop();
  std::vector<std::string> delays;
  std::istringstream text(log.text());
  for (std::string entry; std::getline(text, entry);)
    if (auto at = entry.find(line); at != std::string::npos)
      delays.push_back(entry.substr(at + strlen(line)));
  // More restarts may have been logged before the stop took effect, so only the first four pauses
  // are compared. Each is twice the one before.
  delays.resize(4);
  EXPECT_EQ(delays, (std::vector<std::string>{"50 ms", "100 ms", "200 ms", "400 ms"}));
}

TEST_F(Supervisor, a_program_that_cannot_start_is_retried_while_the_listener_runs) {
  FakeApp app;
  LogTap log;
  KeyListener listener(ListenerOptions{.executable = "/nonexistent/lorvo"});
  ASSERT_TRUE(listener.start(app)) << "start succeeds; the child is retried";
  const char* line =
      "Keyboard listener child error: failed to spawn keyboard listener process: No such file or "
      "directory "
      "(os error 2)";
  // A second line proves a retry; one alone would also fit a listener that gave up.
  EXPECT_TRUE(eventually([&] { return log.count(line) >= 2; }));
  listener.stop();
}

TEST_F(Supervisor, racing_starts_and_stops_leave_one_supervisor_and_one_child) {
  FakeApp app;
  Scripts scripts;
  KeyListener listener(ListenerOptions{.executable = scripts.add("child", "exec cat >/dev/null")});
  ASSERT_TRUE(listener.start(app));
  // A second start on a running listener succeeds too, and must still end with a single child.
  ASSERT_TRUE(listener.start(app));
  ASSERT_TRUE(eventually([&] { return running_children().size() == 1; }));

  std::vector<std::thread> callers;
  for (int t = 0; t < 6; ++t) {
    callers.emplace_back([&, t] {
      // Seeding with the thread's number repeats the same 15 calls for each thread on every run;
      // only the way the six threads interleave differs.
      std::mt19937 random(static_cast<unsigned>(t));
      for (int i = 0; i < 15; ++i) {
        switch (random() % 4) {
          case 0:
            EXPECT_TRUE(listener.start(app));
            break;
          case 1:
            listener.stop();
            break;
          case 2:
            listener.reset_pressed_keys();
            break;
          case 3:
            listener.sync_combos({{"KeyA"}});
            break;
        }
      }
    });
  }
  for (auto& caller : callers) caller.join();
  // The last racing call may have been a stop, so a start here brings the listener to a known
  // state before the children are counted.
  ASSERT_TRUE(listener.start(app));
  ASSERT_TRUE(eventually([&] {
    auto children = running_children();
    return children.size() == 1 && listener.child_pid() == children[0];
  }));
  // Past the respawn pause a stray supervisor would have started another child.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(running_children().size(), 1u);

  listener.stop();
  EXPECT_TRUE(running_children().empty());
  EXPECT_EQ(keys_held_since(app).back(), R"({"keys":[]})");
}

TEST_F(Supervisor, a_child_that_cannot_take_the_whole_list_is_replaced_not_left_with_half_a_line) {
  FakeApp app;
  LogTap log;
  Scripts scripts;
  // sleep never reads its standard input, so what is written to it stays in the buffer until that
  // is full.
  KeyListener listener(ListenerOptions{.executable = scripts.add("child", "exec sleep 60")});
  ASSERT_TRUE(listener.start(app));
  ASSERT_TRUE(eventually([&] { return listener.child_pid().has_value(); }));
  pid_t first = *listener.child_pid();
  // Far more than a socket buffer holds, for a child that never reads.
  lorvo::platform::keyboard::Combos huge(40000, {"ControlLeft", "ShiftLeft", "KeyA"});
  // Each combo takes 34 characters and a comma, so 40000 of them make a line of about 1.4 million
  // bytes.
  listener.sync_combos(huge);
  // Read directly after the call, so sync_combos must have given up on the write and logged it
  // before returning.
  EXPECT_EQ(log.count("Failed to write combos to child stdin: Connection timed out (os error 110)"),
            1u);
  ASSERT_TRUE(eventually([&] { return listener.child_pid() && *listener.child_pid() != first; }))
      << "the child with half a line was replaced";
  listener.stop();
}
