// The headless desktop every other test runs in: one check per service that
// it is up and answering as the tests expect, right when the desktop script
// hands over (no waiting for services here: the script waits for each one).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// After the test headers: Xlib defines macros (None, Bool, Status) that clash with them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <atspi/atspi.h>
#include <gio/gio.h>

#include "support/shell.h"

namespace fs = std::filesystem;

namespace {

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Runs a command and returns its standard output.
std::string command_output(const std::string& command) { return lorvo::testing::shell_output(command); }

std::optional<Window> window_property(Display* display, Window w, const char* name) {
  Atom atom = XInternAtom(display, name, False), type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, w, atom, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                         &data) != Success ||
      !data)
    return std::nullopt;
  std::optional<Window> value;
  if (count == 1 && format == 32) value = *reinterpret_cast<Window*>(data);
  XFree(data);
  return value;
}

std::string utf8_property(Display* display, Window w, const char* name) {
  Atom atom = XInternAtom(display, name, False), utf8 = XInternAtom(display, "UTF8_STRING", False),
       type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, w, atom, 0, 256, False, utf8, &type, &format, &count, &after,
                         &data) != Success ||
      !data)
    return "";
  std::string value(reinterpret_cast<char*>(data), count);
  XFree(data);
  return value;
}

bool has_property(Display* display, Window w, const char* name) {
  int count = 0;
  Atom* atoms = XListProperties(display, w, &count);
  Atom wanted = XInternAtom(display, name, False);
  bool found = atoms && std::find(atoms, atoms + count, wanted) != atoms + count;
  if (atoms) XFree(atoms);
  return found;
}

}  // namespace

TEST(TestDesktop, x_server_and_window_manager_answer) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr) << "DISPLAY=" << env_or_empty("DISPLAY");
  Window root = DefaultRootWindow(display);
  EXPECT_EQ(DisplayWidth(display, DefaultScreen(display)), 1920);

  auto check = window_property(display, root, "_NET_SUPPORTING_WM_CHECK");
  ASSERT_TRUE(check) << "no EWMH window manager runs";
  EXPECT_EQ(utf8_property(display, *check, "_NET_WM_NAME"), "Openbox");

  // A client asks the manager for the frame it would give a window, before
  // mapping it (so nothing on the shared display takes the focus).
  Window w = XCreateSimpleWindow(display, root, 0, 0, 200, 100, 0, 0, 0);
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = w;
  request.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
  request.xclient.format = 32;
  XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
  XFlush(display);
  bool answered = false;
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
       !answered && std::chrono::steady_clock::now() < deadline;) {
    answered = has_property(display, w, "_NET_FRAME_EXTENTS");
    if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(answered) << "the window manager did not answer _NET_REQUEST_FRAME_EXTENTS";
  XDestroyWindow(display, w);
  XCloseDisplay(display);
}

TEST(TestDesktop, private_session_bus_answers) {
  GError* error = nullptr;
  std::string address = env_or_empty("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_FALSE(address.empty());
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_NE(bus, nullptr) << (error ? error->message : "");
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "com.lorvo.SmokeTest", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  ASSERT_NE(reply, nullptr) << (error ? error->message : "");
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  EXPECT_EQ(result, 1u) << "the name is taken: the bus is shared with something else";
  g_variant_unref(reply);
  g_object_unref(bus);
}

TEST(TestDesktop, accessibility_registry_is_reachable) {
  std::string runtime = env_or_empty("XDG_RUNTIME_DIR");
  std::string bus_address = command_output(
      "dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus "
      "org.a11y.Bus.GetAddress");
  EXPECT_NE(bus_address.find(runtime + "/at-spi/"), std::string::npos) << bus_address;

  ASSERT_EQ(atspi_init(), 0);
  AtspiAccessible* desktop = atspi_get_desktop(0);
  ASSERT_NE(desktop, nullptr);
  GError* error = nullptr;
  gchar* name = atspi_accessible_get_name(desktop, &error);
  ASSERT_EQ(error, nullptr) << error->message;
  EXPECT_STREQ(name, "main");
  EXPECT_EQ(atspi_accessible_get_role(desktop, &error), ATSPI_ROLE_DESKTOP_FRAME);
  EXPECT_GE(atspi_accessible_get_child_count(desktop, &error), 0);
  EXPECT_EQ(error, nullptr);
  g_free(name);
  g_object_unref(desktop);
}

TEST(TestDesktop, microphone_delivers_the_speech_sample_for_sample) {
  fs::path desktop = env_or_empty("LORVO_TEST_DESKTOP");
  std::ifstream speech_file(desktop / "speech.raw", std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(speech_file)), {});
  ASSERT_GT(bytes.size(), 32000u) << "no speech was generated";
  // The feeder plays the speech, then half a second of silence, in a loop.
  std::vector<int16_t> loop(bytes.size() / 2 + 8000, 0);
  std::memcpy(loop.data(), bytes.data(), bytes.size() / 2 * 2);

  constexpr size_t kSamples = 16000 * 3;
  std::string raw = command_output(
      "timeout 10 parec --device=mic --format=s16le --rate=16000 --channels=1 --raw "
      "--latency-msec=20 2>/dev/null "
      "| head -c " +
      std::to_string(kSamples * 2));
  ASSERT_EQ(raw.size(), kSamples * 2) << "the microphone delivered too little audio";
  std::vector<int16_t> captured(kSamples);
  std::memcpy(captured.data(), raw.data(), raw.size());

  // Find where a loud stretch of the capture sits in the loop and count how
  // far the capture follows the loop from there.
  size_t start = 0;
  while (start + 64 < kSamples && std::abs(captured[start]) < 2000) ++start;
  ASSERT_LT(start + 64, kSamples) << "only silence came out of the microphone";
  auto first = std::search(loop.begin(), loop.end(), captured.begin() + start,
                           captured.begin() + start + 64);
  ASSERT_NE(first, loop.end()) << "the microphone's samples are not the speech's";
  size_t offset = first - loop.begin(), matched = 0;
  while (start + matched < kSamples &&
         captured[start + matched] == loop[(offset + matched) % loop.size()])
    ++matched;
  EXPECT_GE(matched, 16000u) << "fewer than one second followed the speech exactly";
}

// A real microphone's audio from before a recording is gone when the
// recording starts. Once the feeder has played for longer than the FIFO holds
// (16 chunks of 100 ms), the FIFO must still hold no more than the chunk or so
// just written: more is stale audio that the next recording gets at once (a
// pipe source nobody records stops reading, and the FIFO fills to 1.6 s).
TEST(TestDesktop, microphone_keeps_no_backlog_while_nobody_records) {
  std::string fifo = env_or_empty("LORVO_TEST_MIC_FIFO");
  ASSERT_FALSE(fifo.empty()) << "run under tests/env/desktop";
  fs::path feeder = fs::path(env_or_empty("LORVO_TEST_DESKTOP")) / "feed.pid";
  auto fed_for = fs::file_time_type::clock::now() - fs::last_write_time(feeder);
  std::this_thread::sleep_for(std::chrono::seconds(2) - fed_for);

  constexpr int kChunkBytes = 3200;
  int least = -1;
  for (int i = 0; i < 5; ++i) {
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << "the microphone's FIFO has no reader";
    int backlog = -1;
    ASSERT_EQ(::ioctl(fd, FIONREAD, &backlog), 0);
    ::close(fd);
    if (least < 0 || backlog < least) least = backlog;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_LE(least, kChunkBytes) << "the microphone holds " << least / 32000.0
                                << " s of stale audio for the next recording";
}

TEST(TestDesktop, output_sink_out_is_the_default_and_accepts_audio) {
  std::string sinks = command_output("pactl list short sinks");
  EXPECT_NE(sinks.find("\tout\t"), std::string::npos) << sinks;
  EXPECT_EQ(command_output("pactl get-default-sink"), "out\n");
  EXPECT_EQ(command_output("pactl get-default-source"), "mic\n");
  int status = std::system(
      "head -c 19200 /dev/zero | timeout 10 pacat --device=out --format=s16le --rate=48000 "
      "--channels=1 --raw");
  EXPECT_EQ(status, 0);
}
