// The framework with real windows and pages: calls from a page are checked
// against the calling window's grants, raw bodies arrive with their headers,
// events reach only the windows that listen (and emit_to only its target),
// whole and in order however fast they come,
// the HTTP plugin streams a response into the page, and the window commands
// act on the real main window.
#include <gtest/gtest.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "commands/command_table.h"
#include "framework/binary_reply.h"
#include "framework/dispatcher.h"
#include "support/live_app.h"
#include "utils/logging.h"

namespace lorvo::framework {
namespace {

using nlohmann::json;
using testing::LiveApp;
using testing::pump_until;

// The future that the "held_call" command waits on. A test must store a valid one here before any
// page makes that call, since waiting on an empty future is undefined. It is a shared future so
// that several calls can wait for one release, and a call made after the release returns at once.
std::shared_future<void>& held_release() {
  static std::shared_future<void> release;
  return release;
}

// The product's commands plus one that answers what a raw-body call carried,
// so the road of the audio upload can be followed through WebKit.
commands::CommandTable table_with_raw_echo() {
  // Starting from the product's own table lets the tests check real commands against the real
  // grants; the echo commands are added beside them.
  auto table = commands::build_command_table();
  table.add_sync("echo_raw_call", [](commands::Context& ctx) -> Result<commands::json> {
    const auto& call = ctx.call();
    // The page may write X-Transcription-Id, yet the handler looks it up in lower case. An absent
    // header gives null, which a test can tell from an empty value.
    auto header = [&](const char* name) {
      auto it = call.headers.find(name);
      return it == call.headers.end() ? commands::json(nullptr) : commands::json(it->second);
    };
    // A call without a JSON payload counts as raw. The first byte goes through unsigned char so
    // that 0xff is reported as 255 and not -1; an empty body reports 0.
    return commands::json{
        {"raw", !call.payload.has_value()},
        {"bytes", call.body.size()},
        {"first", call.body.empty() ? 0 : static_cast<unsigned char>(call.body[0])},
        {"id", header("x-transcription-id")},
        {"rate", header("x-sample-rate")}};
  });
  // Replies the samples and rate it is given the way `stop_recording` does.
  table.add_sync("echo_samples", [](commands::Context& ctx) -> Result<commands::json> {
    auto values = ctx.arg<std::vector<float>>("values");
    // A missing or mistyped argument becomes the call's error. The case that passes only a rate
    // relies on this to compare errors on both roads.
    if (!values) return fail(values.error());
    auto rate = ctx.arg<uint32_t>("rate");
    if (!rate) return fail(rate.error());
    return commands::samples_reply(*values, *rate);
  });
  // A ramp of `count` samples at 48 kHz, made natively.
  table.add_sync("echo_ramp", [](commands::Context& ctx) -> Result<commands::json> {
    auto count = ctx.arg<uint32_t>("count");
    if (!count) return fail(count.error());
    std::vector<float> values(*count);
    // Dividing by 1024, a power of two, keeps each value exact as a float, so the page can compare
    // with === and no tolerance. Sample 1512, for example, is 512 / 1024 = 0.5.
    for (uint32_t i = 0; i < *count; ++i) values[i] = static_cast<float>(i % 1000) / 1024.0f;
    return commands::samples_reply(values, 48000);
  });
  // Answers once the test lets it, so its answer comes after a reload.
  table.add_sync("held_call", [](commands::Context&) -> Result<commands::json> {
    // The limit keeps a test that never releases the call from blocking its handler for good.
    held_release().wait_for(std::chrono::seconds(30));
    return commands::json("released");
  });
  return table;
}

// All tests of this suite share one running application with two windows. Page globals, listeners
// and window state therefore carry over from one test to the next, unless a test reloads the page,
// so each test sets up the page variables it reads and uses event names of its own.
class Application : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    live_ = new LiveApp(table_with_raw_echo());
    live_->open("main");
    // The second window has fewer grants than "main", which makes it the caller for the refusal
    // cases and the target for the event tests.
    live_->open("pill-overlay", "overlay.html?pill-overlay=1");
  }
  static void TearDownTestSuite() {
    delete live_;
    live_ = nullptr;
  }
  static LiveApp* live_;
};
LiveApp* Application::live_ = nullptr;

TEST_F(Application, an_overlay_is_refused_main_only_commands_and_plugins) {
  // Each row is a calling window, a command and the exact answer. An unknown command is answered
  // "not found" even to the overlay, while a known one without a grant is "not allowed", so the
  // two answers stay distinct. The allowed rows show that the overlay is not simply refused
  // everything.
  struct Case {
    const char* label;
    const char* command;
    const char* expected;
  } cases[] = {
      {"pill-overlay", "get_hotkey_strategy",
       R"({"rejected":"Command get_hotkey_strategy not allowed for window pill-overlay"})"},
      {"pill-overlay", "plugin:http|fetch",
       R"({"rejected":"Command plugin:http|fetch not allowed for window pill-overlay"})"},
      {"pill-overlay", "plugin:process|exit",
       R"({"rejected":"Command plugin:process|exit not allowed for window pill-overlay"})"},
      {"pill-overlay", "restore_overlay_focus", R"({"ok":null})"},
      {"pill-overlay", "plugin:app|version", R"({"ok":")" LORVO_VERSION R"("})"},
      {"pill-overlay", "nope", R"({"rejected":"Command nope not found"})"},
      {"main", "get_hotkey_strategy", R"({"ok":"listener"})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(live_->invoke(c.label, c.command), c.expected) << c.label << " " << c.command;
}

TEST_F(Application, a_raw_body_reaches_its_handler_with_both_headers) {
  // A view into a larger buffer sends only its own bytes.
  struct Case {
    // A JavaScript expression that is pasted into the script. In the second case subarray(2, 5)
    // covers the values 3, 4 and 5, so three bytes arrive and the first is 3, although the buffer
    // behind the view holds six.
    const char* bytes;
    const char* expected;
  } cases[] = {
      {"new Uint8Array([0xff, 0x7f, 0x00, 0x80])",
       R"({"raw":true,"bytes":4,"first":255,"id":"t-42","rate":"16000"})"},
      {"new Uint8Array([1, 2, 3, 4, 5, 6]).subarray(2, 5)",
       R"({"raw":true,"bytes":3,"first":3,"id":"t-42","rate":"16000"})"},
      {"new Uint8Array([9, 8]).buffer",
       R"({"raw":true,"bytes":2,"first":9,"id":"t-42","rate":"16000"})"},
      {"new Uint8Array(0)", R"({"raw":true,"bytes":0,"first":0,"id":"t-42","rate":"16000"})"},
  };
  for (const auto& c : cases) {
    // The sample rate is passed as a number and is expected back as the text "16000", because
    // header values are strings.
    auto answer = live_->run("main", std::string("const bytes = ") + c.bytes + ";" + R"JS(
      return await window.__LORVO__.invoke("echo_raw_call", bytes,
          {headers: {"X-Transcription-Id": "t-42", "x-sample-rate": 16000}});
    )JS");
    // Both sides are parsed before they are compared, so the order of the keys does not matter.
    EXPECT_EQ(json::parse(answer), json::parse(c.expected)) << c.bytes;
  }
}

// A minute of 48 kHz samples crosses whole, every value in place.
TEST_F(Application, a_long_recording_reaches_the_page_as_one_exact_typed_array) {
  // 60 seconds at 48000 samples make 2880000 values, about 11.5 MB as 32-bit floats. The page
  // checks them itself and returns only the number of wrong ones, so the samples do not have to
  // travel back as JSON.
  auto answer = live_->run("main", R"JS(
    const v = await window.__LORVO__.invoke("echo_ramp", {count: 2880000});
    let wrong = 0;
    for (let i = 0; i < v.samples.length; i++) if (v.samples[i] !== (i % 1000) / 1024) wrong++;
    return {typed: v.samples instanceof Float32Array, length: v.samples.length, rate: v.sampleRate, wrong};
  )JS");
  EXPECT_EQ(json::parse(answer),
            json::parse(R"({"typed":true,"length":2880000,"rate":48000,"wrong":0})"));
}

TEST_F(Application, a_samples_reply_reaches_the_page_as_its_fields_and_a_typed_array) {
  // The values in these cases are exact in binary, so they come back from the 32-bit array as the
  // same numbers.
  struct Case {
    const char* args;
    const char* expected;
  } cases[] = {
      {"{values: [0.5, -1, 0.25], rate: 48000}",
       R"({"keys":["sampleRate","samples"],"rate":48000,"typed":true,"values":[0.5,-1,0.25]})"},
      // No samples: the rate comes all the same.
      {"{values: [], rate: 0}",
       R"({"keys":["sampleRate","samples"],"rate":0,"typed":true,"values":[]})"},
  };
  for (const auto& c : cases) {
    // The typed array is turned into a plain one before it is returned, because JSON would write a
    // Float32Array as an object with index keys. The keys are sorted to make the answer
    // independent of their order.
    auto answer = live_->run("main", std::string(R"JS(
      const v = await window.__LORVO__.invoke("echo_samples", )JS") +
                                         c.args + R"JS();
      return {keys: Object.keys(v).sort(), rate: v.sampleRate, typed: v.samples instanceof Float32Array,
              values: Array.from(v.samples)};
    )JS");
    EXPECT_EQ(json::parse(answer), json::parse(c.expected)) << c.args;
  }
}

// A call carrying JSON alone goes as a script message; its answer is the
// one the scheme gives the same call, frames and errors included, and a
// frame left waiting for the page is handed over once.
TEST_F(Application, a_call_by_message_answers_as_the_same_call_over_the_scheme) {
  // The rows cover a reply with samples, one without any, a missing argument and an unknown
  // command, so both successful frames and errors are compared.
  struct Case {
    const char* command;
    const char* args;
  } cases[] = {
      {"echo_samples", "{values: [0.5, -1, 0.25], rate: 48000}"},
      {"echo_samples", "{values: [], rate: 16000}"},
      {"echo_samples", "{rate: 16000}"},
      {"no_such_command", "{}"},
  };
  for (const auto& c : cases) {
    // The script wraps postMessage to count the messages for this command, makes the call through
    // invoke, puts the original back and then sends the same call with fetch. It unpacks the
    // binary answer by hand: a 4-byte little-endian header length, the JSON header, padding to a
    // multiple of 8, then the arrays at byte offsets from there. A header of 61 bytes, for
    // example, puts the arrays at 72, since 4 + 61 = 65 is rounded up.
    auto answer = live_->run("main", std::string() + R"JS(
      const rt = window.__LORVO__;
      const handler = window.webkit.messageHandlers.lorvo_invoke;
      const post = handler.postMessage;
      let messages = 0;
      // The page's own calls go on meanwhile: only this one is counted.
      handler.postMessage = function (m) {
        if (String(m).startsWith(")JS" + c.command +
                                         R"JS(\n")) messages++;
        return post.call(this, m);
      };
      const settle = (p) => p.then((v) => ({ok: v}), (e) => ({error: e}));
      const plain = (v) => v && v.ok ? {ok: Object.fromEntries(Object.entries(v.ok).map(([k, x]) =>
          [k, ArrayBuffer.isView(x) ? {typed: x.constructor.name, values: Array.from(x)} : x]))} : v;
      const args = )JS" + c.args + R"JS(;
      const byMessage = plain(await settle(rt.invoke(")JS" +
                                         c.command + R"JS(", args)));
      handler.postMessage = post;
      const response = await fetch(rt.origin + "/ipc/)JS" +
                                         c.command + R"JS(",
          {method: "POST", headers: {"content-type": "application/json"}, body: JSON.stringify(args)});
      const type = response.headers.get("content-type") || "";
      let byScheme;
      if (type.startsWith("application/octet-stream")) {
        const buffer = await response.arrayBuffer();
        const length = new DataView(buffer).getUint32(0, true);
        const header = JSON.parse(new TextDecoder().decode(new Uint8Array(buffer, 4, length)));
        const start = Math.ceil((4 + length) / 8) * 8;
        const out = {...header.fields};
        for (const [name, , offset, count] of header.arrays)
          out[name] = {typed: "Float32Array", values: Array.from(new Float32Array(buffer, start + offset, count))};
        byScheme = {ok: out};
      } else {
        const value = JSON.parse(await response.text());
        byScheme = response.ok ? {ok: value} : {error: value};
      }
      return {messages, same: JSON.stringify(byMessage) === JSON.stringify(byScheme), byMessage, byScheme};
    )JS");
    auto got = json::parse(answer);
    // Exactly one message proves that invoke took the message road. Without this check the
    // comparison below could be one road compared with itself.
    EXPECT_EQ(got["messages"], 1) << c.command << " " << c.args;
    EXPECT_TRUE(got["same"].get<bool>()) << c.command << " " << c.args << ": " << answer;
  }

  // Posts the message directly: the command, a line break, then the arguments as JSON. For a reply
  // with samples the answer is text that starts with "2", and the rest of it is the ticket to
  // fetch the frame with. The second fetch of the same ticket must give 404, which shows that the
  // frame is not kept after it was handed over.
  auto once = live_->run("main", R"JS(
    const rt = window.__LORVO__;
    const answer = await window.webkit.messageHandlers.lorvo_invoke.postMessage(
        "echo_samples\n" + JSON.stringify({values: [1, 2], rate: 8000}));
    const ticket = rt.origin + "/ipc-reply/" + answer.slice(1);
    const first = await fetch(ticket);
    const bytes = (await first.arrayBuffer()).byteLength;
    const second = await fetch(ticket);
    return {kind: answer[0], first: first.status, bytes: bytes > 8, second: second.status};
  )JS");
  EXPECT_EQ(json::parse(once),
            json::parse(R"({"kind":"2","first":200,"bytes":true,"second":404})"));
}

TEST_F(Application, events_reach_only_listening_windows_and_emit_to_only_its_target) {
  // Both pages have a local handler for "ping"; only the pill subscribes
  // natively, so the main page must not see native deliveries.
  const std::string collect = R"JS(
    window.seen = [];
    const rt = window.__LORVO__;
    const id = rt.addListener("ping", (m) => window.seen.push(m.payload));
    if (SUBSCRIBE) await rt.invoke("plugin:event|listen", {event: "ping", handler: id});
    return true;
  )JS";
  // Fills the placeholder, nine characters long, with "true" or "false", so both pages run the
  // same script and differ only in whether they subscribe natively.
  auto with = [&](const char* value) {
    std::string s = collect;
    s.replace(s.find("SUBSCRIBE"), 9, value);
    return s;
  };
  ASSERT_EQ(live_->run("pill-overlay", with("true")), "true");
  ASSERT_EQ(live_->run("main", with("false")), "true");

  // Sent to all windows. Of the two pages only the pill has subscribed, so only the pill may
  // record it.
  live_->app().emit("ping", {{"n", 1}});
  EXPECT_EQ(live_->invoke("main", "plugin:event|emit_to",
                          R"({target: "pill-overlay", event: "ping", payload: {n: 2}})"),
            R"({"ok":null})");
  // Sending to a window that has not subscribed is no error: the call still answers ok, and the
  // payload must not show up there.
  EXPECT_EQ(live_->invoke("main", "plugin:event|emit_to",
                          R"({target: "main", event: "ping", payload: {n: 3}})"),
            R"({"ok":null})");
  // Events arrive asynchronously, so the test keeps the main loop running until both have come.
  // Only then does it look at the contents and at the main page, which must have stayed empty.
  EXPECT_TRUE(
      pump_until([&] { return live_->run("pill-overlay", "return window.seen.length;") == "2"; }));
  EXPECT_EQ(live_->run("pill-overlay", "return window.seen;"), R"([{"n":1},{"n":2}])");
  EXPECT_EQ(live_->run("main", "return window.seen;"), "[]");
}

TEST_F(Application,
       a_burst_from_another_thread_arrives_whole_and_in_order_and_a_reload_starts_clean) {
  // Run once before the reload and once after it. It starts a new list each time, and it returns
  // only when the native subscription has been answered, so events emitted afterwards are due to
  // arrive.
  const std::string subscribe = R"JS(
    window.burst = [];
    const rt = window.__LORVO__;
    const id = rt.addListener("burst", (m) => window.burst.push(m.payload));
    await rt.invoke("plugin:event|listen", {event: "burst", handler: id});
    return true;
  )JS";
  ASSERT_EQ(live_->run("main", subscribe), "true");
  constexpr int kEvents = 2000;
  std::thread sender([&] {
    // The payload is the running number, which must equal its index in the page's list.
    for (int n = 0; n < kEvents; ++n) live_->app().emit("burst", n);
  });
  // A page busy in a long script meanwhile gets what piled up in one go.
  EXPECT_EQ(
      live_->run("main",
                 "const s = performance.now(); while (performance.now() - s < 100); return true;"),
      "true");
  // After the join all events have been emitted, but some may still be on their way to the page,
  // hence the wait for the count.
  sender.join();
  const std::string count = "return window.burst.length;";
  EXPECT_TRUE(pump_until([&] { return live_->run("main", count) == std::to_string(kEvents); }))
      << live_->run("main", count);
  // With the count already equal to 2000, each value matching its index rules out lost, repeated
  // and swapped events.
  EXPECT_EQ(live_->run("main", "return window.burst.every((v, i) => v === i);"), "true");

  // The reloaded page has no subscription until it makes one, and then
  // hears what comes after it.
  ASSERT_EQ(live_->run("main", "setTimeout(() => location.reload()); return true;"), "true");
  // The reload was started from a timer so that the script could still answer. Asking too early
  // would reach the old document; window.burst is set there and missing in the new one, which
  // tells them apart.
  ASSERT_TRUE(pump_until([&] {
    return live_->run("main",
                      "return !!window.__LORVO__ && document.readyState === 'complete' && "
                      "window.burst === undefined;") == "true";
  }));
  // Emitted while the new document has no subscription. The final list must be [7], so this -1
  // must neither be delivered nor be kept for later.
  live_->app().emit("burst", -1);
  ASSERT_EQ(live_->run("main", subscribe), "true");
  live_->app().emit("burst", 7);
  EXPECT_TRUE(pump_until([&] { return live_->run("main", count) == "1"; }));
  EXPECT_EQ(live_->run("main", "return window.burst;"), "[7]");
}

TEST_F(Application, a_document_the_window_left_takes_no_answers_and_no_events) {
  std::promise<void> release;
  // Stored before the page calls "held_call", because the handler waits on whatever future is here
  // at that moment.
  held_release() = release.get_future().share();
  // The old document waits on a call and listens to an event.
  ASSERT_EQ(live_->run("main", R"JS(
    const rt = window.__LORVO__;
    const id = rt.addListener("after_reload", () => { window.oldHeard = true; });
    await rt.invoke("plugin:event|listen", {event: "after_reload", handler: id});
    rt.invoke("held_call").then(() => { window.oldAnswered = true; }, () => { window.oldAnswered = true; });
    window.oldDocument = true;
    setTimeout(() => location.reload());
    return true;
  )JS"),
            "true");
  // The marker set by the old document is missing in the new one, so this waits until the reload
  // is really over.
  ASSERT_TRUE(pump_until([&] {
    return live_->run("main",
                      "return !!window.__LORVO__ && document.readyState === 'complete' && "
                      "window.oldDocument === undefined;") == "true";
  }));
  // Released only now, so the old document's call is answered when that document is already gone.
  release.set_value();
  // Calls of one window answer in order: once the new document's call is
  // answered, the old one's answer has come before it.
  ASSERT_EQ(live_->run("main", R"JS(
    const rt = window.__LORVO__;
    window.newHeard = false;
    const id = rt.addListener("after_reload", () => { window.newHeard = true; });
    await rt.invoke("plugin:event|listen", {event: "after_reload", handler: id});
    return await rt.invoke("held_call");
  )JS"),
            "\"released\"");
  // The new document is subscribed to the same event, so its newHeard flag shows that the event
  // was delivered before the old flags are checked.
  live_->app().emit("after_reload", 1);
  EXPECT_TRUE(pump_until([&] { return live_->run("main", "return window.newHeard;") == "true"; }));
  // Only callbacks registered by the old document set these two flags, so both must be undefined
  // in the page the window shows now.
  EXPECT_EQ(live_->run("main",
                      "return [window.oldAnswered === undefined, window.oldHeard === undefined];"),
            "[true,true]");
}

// A one-request HTTP server on loopback that answers in two parts.
class OneShotServer {
 public:
  // Binds to port 0, lets the system choose a free port and reads it back with getsockname. The
  // socket is already listening when the constructor returns, so a client may connect before the
  // thread reaches accept.
  OneShotServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 1);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      int client = accept(fd_, nullptr, nullptr);
      // accept fails when the destructor shuts the listening socket down before a client came; the
      // thread then ends without an answer.
      if (client < 0) return;
      char buffer[4096];
      std::string request;
      // Reads until the head is complete and as many body bytes as it announces have arrived. With
      // a head of 120 bytes and a Content-Length of 5 that is 120 + 4 + 5 = 129 bytes. A client
      // that closes early ends the loop too.
      while (request.find("\r\n\r\n") == std::string::npos ||
             request.size() < request.find("\r\n\r\n") + 4 + content_length(request)) {
        ssize_t n = read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, n);
      }
      // Head and body are stored before the first byte of the answer is written, so a test reads
      // them only after the page has its answer.
      request_ = request.substr(0, request.find("\r\n\r\n"));
      body_ = request.substr(std::min(request.size(), request.find("\r\n\r\n") + 4));
      std::string head =
          "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: "
          "chunked\r\n\r\n";
      (void)!write(client, head.data(), head.size());
      for (const char* part : {"data: one\n\n", "data: two\n\n"}) {
        // Each chunk is its length in hexadecimal, a line break, the data and another line break.
        // "data: one" with its two line feeds is 11 bytes, so the chunk starts with "b".
        std::string chunk = fmt::format("{:x}\r\n{}\r\n", std::strlen(part), part);
        (void)!write(client, chunk.data(), chunk.size());
        // The pause separates the parts in time, so the client has to cope with a body that does
        // not come in one piece.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      (void)!write(client, "0\r\n\r\n", 5);
      close(client);
    });
  }
  ~OneShotServer() {
    // Shutting the socket down wakes a thread that still waits in accept; without it the join
    // below would hang when no client ever connected.
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  // Written by the server thread without a lock, so tests look at it only once the request has
  // been answered.
  std::string request_;  // the request line and headers
  std::string body_;

 private:
  // Matches the header name with exactly this spelling. The name with its colon and space is 16
  // characters long, and stoul stops at the line break after the digits. A request without the
  // header counts as having no body.
  static size_t content_length(const std::string& request) {
    auto at = request.find("Content-Length: ");
    return at == std::string::npos ? 0 : std::stoul(request.substr(at + 16));
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(Application, http_plugin_streams_a_loopback_response_into_the_page) {
  OneShotServer server;
  std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/v1/chat";
  // The request runs in steps: fetch registers it and gives an id, fetch_send returns the head,
  // and fetch_read_body returns the number of chunks. The listener for that id is in place before
  // the body is read, so no chunk is missed. Chunks arrive as Base64 events and are stored by
  // their index. Since they may come after the count, the script waits for them, for up to 100
  // turns of 20 ms or about 2 seconds.
  std::string script = std::string(R"JS(
    const rt = window.__LORVO__;
    const rid = await rt.invoke("plugin:http|fetch", {method: "POST", url: "URL", headers: [["x-test", "1"]], body: btoa("hello")});
    const chunks = [];
    const id = rt.addListener("plugin:http/body/" + rid, (m) => chunks[m.payload.index] = atob(m.payload.chunk));
    await rt.invoke("plugin:event|listen", {event: "plugin:http/body/" + rid, handler: id});
    const head = await rt.invoke("plugin:http|fetch_send", {rid});
    const count = await rt.invoke("plugin:http|fetch_read_body", {rid});
    for (let i = 0; i < 100 && chunks.filter(Boolean).length < count; i++) await new Promise(r => setTimeout(r, 20));
    return {status: head.status, type: head.headers.find(h => h[0].toLowerCase() === "content-type")[1], body: chunks.join("")};
  )JS");
  script.replace(script.find("URL"), 3, url);
  EXPECT_EQ(json::parse(live_->run("main", script)),
            json({{"status", 200},
                  {"type", "text/event-stream"},
                  {"body", "data: one\n\ndata: two\n\n"}}));
  // Checks the other direction as well: the method, path, header and decoded body that really went
  // over the wire.
  EXPECT_NE(server.request_.find("POST /v1/chat HTTP/1.1"), std::string::npos) << server.request_;
  EXPECT_NE(server.request_.find("x-test: 1"), std::string::npos) << server.request_;
  EXPECT_EQ(server.body_, "hello");
}

TEST_F(Application, http_plugin_sends_a_raw_body_behind_the_arguments_byte_for_byte) {
  OneShotServer server;
  std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/v1/upload";
  // Every byte value, so nothing on the way may read the body as text.
  std::string script = std::string(R"JS(
    const rt = window.__LORVO__;
    const head = new TextEncoder().encode(JSON.stringify({method: "POST", url: "URL", headers: [["content-type", "audio/wav"]]}));
    const body = new Uint8Array(head.length + 256);
    body.set(head);
    for (let i = 0; i < 256; i++) body[head.length + i] = i;
    const rid = await rt.invoke("plugin:http|fetch", body, {headers: {"x-args-length": String(head.length)}});
    const sent = await rt.invoke("plugin:http|fetch_send", {rid});
    await rt.invoke("plugin:http|fetch_read_body", {rid});
    return sent.status;
  )JS");
  // The address is filled in before the script runs, so the argument length that the page computes
  // for x-args-length includes the real URL. That length marks where the JSON ends and the raw
  // body starts.
  script.replace(script.find("URL"), 3, url);
  EXPECT_EQ(live_->run("main", script), "200");
  std::string every_byte;
  // Counts with an int because a char cannot hold 256 and the loop would never end.
  for (int i = 0; i < 256; ++i) every_byte.push_back(static_cast<char>(i));
  EXPECT_EQ(server.body_, every_byte);
  // 256 is the raw body alone. A larger number would mean that the JSON arguments in front of it
  // had been sent along.
  EXPECT_NE(server.request_.find("Content-Length: 256"), std::string::npos) << server.request_;
}

TEST_F(Application, http_plugin_refuses_a_body_given_both_raw_and_as_base64) {
  // One raw byte follows the arguments, and the arguments carry a body of their own. The refusal
  // comes from the fetch call itself, before fetch_send, so nothing needs to listen at the address
  // given.
  std::string answer = live_->run("main", R"JS(
    const head = new TextEncoder().encode(JSON.stringify({method: "POST", url: "http://127.0.0.1:9/", body: btoa("x")}));
    const body = new Uint8Array(head.length + 1);
    body.set(head);
    return await window.__LORVO__.invoke("plugin:http|fetch", body, {headers: {"x-args-length": String(head.length)}})
        .then((v) => ({ok: v}), (e) => ({rejected: e}));
  )JS");
  EXPECT_EQ(
      json::parse(answer),
      json({{"rejected",
             "invalid args `body` for command `plugin:http|fetch`: the body comes as raw bytes or "
             "as Base64 text, not both"}}));
}

TEST_F(Application, http_plugin_refuses_urls_outside_its_scope_and_bad_headers) {
  // The loopback address used in the tests above is inside the scope, while this host is not; the
  // answer names the refused URL.
  EXPECT_EQ(live_->invoke("main", "plugin:http|fetch", R"({url: "http://example.com/"})"),
            R"({"rejected":"url not allowed on the configured scope: http://example.com/"})");
  // The URL is in scope here, so it is the header that gets refused. If it went through, the line
  // break in its value would put a second header, "c: d", into the request.
  EXPECT_EQ(
      live_->invoke("main", "plugin:http|fetch",
                    R"({url: "http://127.0.0.1:9/", headers: [["a", "b\r\nc: d"]]})"),
      R"({"rejected":"invalid request header: each header is a [name, value] pair without line breaks"})");
}

TEST_F(Application, log_lines_reach_listening_pages_and_page_records_reach_the_log) {
  ASSERT_EQ(live_->run("main", R"JS(
    window.lines = [];
    const rt = window.__LORVO__;
    const id = rt.addListener("log://log", (m) => window.lines.push(m.payload));
    await rt.invoke("plugin:event|listen", {event: "log://log", handler: id});
    return true;
  )JS"),
            "true");
  std::vector<std::pair<std::string, int>> kept;
  std::mutex mutex;
  // A sink may be called from whichever thread writes the log line, so the list is guarded by a
  // mutex.
  int sink = logging::add_sink([&](const std::string& line, const logging::Record& record) {
    std::lock_guard lock(mutex);
    kept.emplace_back(line, static_cast<int>(record.level));
  });
  logging::warn("desktop_lib::app", "native marker {}", 7);
  EXPECT_EQ(live_->invoke("main", "plugin:log|log",
                          R"({level: 5, message: "page marker", location: "App@x.js:1:2"})"),
            R"({"ok":null})");
  // Levels run from 1 to 5, and a number outside that range is refused with an error that names
  // the argument.
  EXPECT_EQ(
      live_->invoke("main", "plugin:log|log", R"({level: 9, message: "x"})"),
      R"({"rejected":"invalid args `level` for command `plugin:log|log`: invalid value: integer `9`, expected a log level from 1 to 5"})");
  // Other parts of the application may log meanwhile, so only lines that contain "marker" are
  // counted.
  ASSERT_TRUE(pump_until([&] {
    return live_->run("main",
                      "return window.lines.filter(l => /marker/.test(l.message)).length;") == "2";
  }));
  auto lines =
      json::parse(live_->run("main", "return window.lines.filter(l => /marker/.test(l.message));"));
  // The native warning was written first and must come first: a warning is level 4 and an error
  // level 5.
  EXPECT_EQ(lines[0]["level"], 4);
  EXPECT_NE(lines[0]["message"].get<std::string>().find("[WARN][desktop_lib::app] native marker 7"),
            std::string::npos);
  EXPECT_EQ(lines[1]["level"], 5);
  // A record from a page is logged under "webview:" and the location it gave, which tells it from
  // a native line.
  EXPECT_NE(
      lines[1]["message"].get<std::string>().find("[ERROR][webview:App@x.js:1:2] page marker"),
      std::string::npos);
  // The sink refers to `kept` and `mutex`, which end with this test, so it must be removed before
  // they go.
  logging::remove_sink(sink);
}

// The log is the process's and outlives an application: a line written
// once the application is gone reaches for nothing of it.
TEST(LogPlugin, a_line_written_after_the_application_went_reaches_for_nothing_of_it) {
  // The application's memory is spoilt as it is freed, so a reach into it
  // fails at once rather than by chance.
  mallopt(M_PERTURB, 0xa5);
  { LiveApp gone{commands::CommandTable{}}; }
  // Turns the filling of freed memory off again, since the setting holds for the whole process.
  mallopt(M_PERTURB, 0);
  // Nothing is compared here: the test passes when both calls return without touching the freed
  // application.
  logging::warn("desktop_lib::app", "a line after the application");
  logging::debug("desktop_lib::app", "and another");
}

TEST_F(Application, window_commands_act_on_the_real_main_window) {
  auto main = live_->app().window("main");
  ASSERT_TRUE(main);
  // Both spellings of the theme name must be accepted; only the answer is checked, not the icon.
  EXPECT_EQ(live_->invoke("main", "set_window_icon", R"({theme: "ember"})"), R"({"ok":null})");
  EXPECT_EQ(live_->invoke("main", "set_window_icon", R"({theme: "Ember"})"), R"({"ok":null})");
  ASSERT_TRUE(main->hide());
  EXPECT_FALSE(main->is_visible());
  // Called from the overlay while the main window is hidden, so the command must act on the main
  // window and not on its caller.
  EXPECT_EQ(live_->invoke("pill-overlay", "surface_main_window"), R"({"ok":null})");
  EXPECT_TRUE(main->is_visible());
}

// A page learns whether its console has a reader: true once the window's
// developer tools were opened, not before. Last in the suite: the tools stay
// open.
TEST_F(Application, a_page_is_told_whether_its_developer_tools_were_opened) {
  auto main = live_->app().window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(live_->invoke("main", "developer_tools_opened"), R"({"ok":false})");
  // Stops the test when the tools do not open, as the second answer would then say nothing.
  ASSERT_TRUE(main->open_devtools());
  EXPECT_EQ(live_->invoke("main", "developer_tools_opened"), R"({"ok":true})");
}

}  // namespace
}  // namespace lorvo::framework
