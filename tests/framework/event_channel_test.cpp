// The event channel with real WebKit pages. WebKit drops the shared script
// context a page's question is made in some seconds after it last used it,
// and an answer made in a dropped context while a newer one lives crashes
// the application; so a question may not wait on other pages for its answer.
// A quiet application lets every question go and keeps no timer; a page let
// go hears the next events all the same. In a web process with the
// application's extension, a page is fed its events by a socket of its own
// instead, and asks no more.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "fakes/loopback_http_server.h"
#include "framework/bridge_runtime.h"
#include "framework/event_channel.h"
#include "framework/main_thread.h"
#include "support/live_app.h"

namespace lorvo::framework {
namespace {

using testing::pump_until;

// A page that asks the channel once and shows the answer in its title, then
// asks no more: a page stuck in a long script, or one whose document went.
constexpr const char* kAskOnce = R"(<html><body><script>
  window.webkit.messageHandlers.lorvo_events.postMessage(null).then(
      (text) => { document.title = "answered " + text; },
      (error) => { document.title = "failed " + error; });
</script></body></html>)";

// A page of the application's own bridge runtime that writes the payload
// of every "ping" it hears into its title, in order.
constexpr const char* kListens = R"(<html><body><script>
  window.__LORVO__.addListener("ping", (message) => {
    document.title += (document.title ? "," : "") + JSON.stringify(message.payload);
  });
</script></body></html>)";

// kListens, also counting its questions to the channel in window.asks; a
// text payload, which may be too long for a title, shows as its length.
constexpr const char* kListensAndCounts = R"(<html><body><script>
  window.asks = 0;
  const handler = window.webkit.messageHandlers.lorvo_events;
  const post = handler.postMessage;
  handler.postMessage = function (m) { window.asks++; return post.call(this, m); };
  window.__LORVO__.addListener("ping", (message) => {
    const p = message.payload;
    document.title += (document.title ? "," : "") +
        (typeof p === "string" ? p.length : JSON.stringify(p));
  });
</script></body></html>)";

// One window with its own content manager and channel, as the application
// gives each of its windows; with `runtime`, the bridge runtime the
// application injects into its pages.
class Page {
 public:
  // In `context`, a web context of its own (one with the extension), or
  // WebKit's default one.
  explicit Page(const char* html, bool runtime = false, WebKitWebContext* context = nullptr) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (runtime) {
      std::string script = bridge_runtime_script("main", "http://localhost");
      WebKitUserScript* user_script =
          webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, user_script);
      webkit_user_script_unref(user_script);
    }
    channel_ = std::make_unique<EventChannel>(MainThread::current(), content);
    view_ = WEBKIT_WEB_VIEW(context ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                   "user-content-manager", content, nullptr)
                                    : g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager",
                                                   content, nullptr));
    g_object_unref(content);
    channel_->attach(MainThread::current(), view_);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 200, 100);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    load(html);
  }
  void load(const char* html) { webkit_web_view_load_html(view_, html, "http://localhost/"); }
  WebKitWebView* view() const { return view_; }
  ~Page() {
    gtk_widget_destroy(window_);
    channel_.reset();
  }
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  std::string title() const {
    const char* title = webkit_web_view_get_title(view_);
    return title ? title : "";
  }
  EventChannel& channel() { return *channel_; }
  // Queues one event frame and flushes the channel.
  void send(const std::string& frame) {
    channel_->enqueue(MainThread::current(), frame);
    channel_->flush(MainThread::current());
  }
  // The value of a script run in the page, as text.
  std::string eval(const std::string& script) {
    std::optional<std::string> out;
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          auto* out = static_cast<std::optional<std::string>*>(data);
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
          char* text = value ? jsc_value_to_string(value) : nullptr;
          *out = text ? text : "";
          g_free(text);
          if (value) g_object_unref(value);
        },
        &out);
    pump_until([&] { return out.has_value(); });
    return out.value_or("");
  }

 private:
  std::unique_ptr<EventChannel> channel_;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
};

class EventChannelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gtk_init(nullptr, nullptr);
    main_thread::adopt_current_thread();
  }
};

// Pages in a web process that loads the application's extension.
class EventFeedTest : public EventChannelTest {
 protected:
  static void SetUpTestSuite() {
    EventChannelTest::SetUpTestSuite();
    context_ = webkit_web_context_new();
    webkit_web_context_set_web_extensions_directory(context_, LORVO_WEB_EXTENSIONS_DIR);
  }
  static void TearDownTestSuite() { g_clear_object(&context_); }
  // Whether the page's first question took its feed.
  static bool feed_taken(Page& page) {
    return pump_until([&] { return page.channel().fed(MainThread::current()); });
  }
  static inline WebKitWebContext* context_ = nullptr;
};

TEST_F(EventChannelTest, queued_events_answer_the_waiting_page) {
  Page page(kAskOnce);
  page.send(R"(["ping",{"n":1}])");
  EXPECT_TRUE(pump_until([&] { return page.title() == R"(answered [["ping",{"n":1}]])"; }))
      << page.title();
}

// No page hears an event, and the page answered first never asks again:
// every other waiting page is still answered (let go, with undefined), and
// once all are, no timer is left running.
TEST_F(EventChannelTest, every_waiting_page_is_answered_though_the_others_stop_asking) {
  Page first(kAskOnce);
  Page second(kAskOnce);
  Page third(kAskOnce);
  EXPECT_TRUE(pump_until(
      [&] {
        return first.title() == "answered undefined" && second.title() == "answered undefined" &&
               third.title() == "answered undefined";
      },
      std::chrono::seconds(30)))
      << "first: " << first.title() << ", second: " << second.title()
      << ", third: " << third.title();
  const auto main = MainThread::current();
  EXPECT_TRUE(first.channel().resting(main) && second.channel().resting(main) &&
              third.channel().resting(main));
  EXPECT_FALSE(EventChannel::timer_armed(main));
}

// A page let go in a quiet hears the next events, in the order sent: the
// first by the script that wakes it (its text as the page wrote it: quotes,
// a backslash and a line separator, which a script must carry unharmed), the
// next by the answer to the question it asks again; after the next quiet it
// is let go again.
TEST_F(EventChannelTest, a_page_let_go_hears_the_next_events_in_order_and_asks_again) {
  Page page(kListens, true);
  const auto main = MainThread::current();
  ASSERT_TRUE(pump_until([&] { return page.channel().resting(main); }, std::chrono::seconds(30)));
  const std::string first = R"("q\"b\\s)"
                            "\u2028"
                            R"(e")";
  page.send(R"(["ping",)" + first + "]");
  page.send(R"(["ping",2])");
  EXPECT_TRUE(pump_until([&] { return page.title() == first + ",2"; })) << page.title();
  EXPECT_FALSE(page.channel().resting(main));
  EXPECT_TRUE(EventChannel::timer_armed(main)) << "the page did not ask again";
  page.send(R"(["ping",3])");
  EXPECT_TRUE(pump_until([&] { return page.title() == first + ",2,3"; })) << page.title();
  EXPECT_TRUE(pump_until([&] { return page.channel().resting(main); }, std::chrono::seconds(30)));
  EXPECT_FALSE(EventChannel::timer_armed(main));
}

// While a hold lasts (a recording), a page at rest is woken to ask, its
// question is renewed through a quiet instead of let go, and an event
// reaches it by that question; once the hold ends it rests at the next quiet.
TEST_F(EventChannelTest, a_hold_keeps_the_pages_asking_through_a_quiet) {
  Page page(kListensAndCounts, true);
  const auto main = MainThread::current();
  ASSERT_TRUE(pump_until([&] { return page.channel().resting(main); }, std::chrono::seconds(30)));
  const int rested_at = std::stoi(page.eval("window.asks"));
  EventChannel::keep_asking(main, true);
  EXPECT_TRUE(pump_until([&] { return std::stoi(page.eval("window.asks")) > rested_at; }))
      << "the page at rest was not woken to ask";
  // A renewal is a further question after a quiet; the page never rests.
  EXPECT_TRUE(pump_until(
      [&] {
        EXPECT_FALSE(page.channel().resting(main));
        return std::stoi(page.eval("window.asks")) > rested_at + 1;
      },
      std::chrono::seconds(30)))
      << "the waiting question was not renewed";
  page.send(R"(["ping",1])");
  EXPECT_TRUE(pump_until([&] { return page.title() == "1"; })) << page.title();
  EventChannel::keep_asking(main, false);
  EXPECT_TRUE(pump_until([&] { return page.channel().resting(main); }, std::chrono::seconds(30)));
  EXPECT_FALSE(EventChannel::timer_armed(main));
}

// A page that loads anew asks by itself: the old document's rest does not
// make the channel wake the new one before its runtime is there.
TEST_F(EventChannelTest, a_page_loaded_anew_is_no_longer_at_rest) {
  Page page(kListens, true);
  const auto main = MainThread::current();
  ASSERT_TRUE(pump_until([&] { return page.channel().resting(main); }, std::chrono::seconds(30)));
  page.channel().reset(main);
  EXPECT_FALSE(page.channel().resting(main));
}

// The first question takes the feed and is let go; from then on the page
// hears every event by the feed, in the order sent (a batch larger than the
// socket takes at once among them) and asks no more, and nothing waits for
// a quiet.
TEST_F(EventFeedTest, a_fed_page_hears_every_event_in_order_and_asks_no_more) {
  Page page(kListensAndCounts, true, context_);
  const auto main = MainThread::current();
  ASSERT_TRUE(feed_taken(page));
  page.send(R"(["ping",1])");
  page.channel().enqueue(main, R"(["ping",")" + std::string(3 << 20, 'x') + R"("])");
  page.send(R"(["ping",3])");
  page.send(R"(["ping",4])");
  EXPECT_TRUE(pump_until([&] { return page.title() == "1,3145728,3,4"; })) << page.title();
  // The runtime's one question came before the page's script counted.
  EXPECT_EQ(page.eval("window.asks"), "0");
  EXPECT_FALSE(page.channel().resting(main));
  EXPECT_TRUE(pump_until([&] { return !EventChannel::timer_armed(main); },
                         std::chrono::seconds(30)));
}

// A fed page whose web process ends falls back to its questions; loaded
// again in a new process, it is fed anew and hears what comes next.
TEST_F(EventFeedTest, a_page_whose_web_process_ended_is_fed_anew) {
  Page page(kListens, true, context_);
  const auto main = MainThread::current();
  ASSERT_TRUE(feed_taken(page));
  webkit_web_view_terminate_web_process(page.view());
  EXPECT_TRUE(pump_until([&] { return !page.channel().fed(main); })) << "the lost feed held";
  page.load(kListens);
  ASSERT_TRUE(feed_taken(page)) << "no new feed was taken";
  page.send(R"(["ping",5])");
  EXPECT_TRUE(pump_until([&] { return page.title() == "5"; })) << page.title();
}

// Once the channel serves calls, a fed page's calls go by the feed (their
// text as a script message would carry it, arguments with a tab and a line
// break among them) and their answers, a value and a refusal, come back on
// it, while its events keep coming.
TEST_F(EventFeedTest, a_fed_pages_calls_and_their_answers_go_by_the_feed) {
  Page page(kListens, true, context_);
  std::vector<std::string> calls;
  page.channel().serve_calls([&](MainThread token, std::string text, EventChannel::Answer answer) {
    calls.push_back(text);
    answer(token, text.rfind("refuse", 0) == 0 ? R"(0"not here")" : R"(1{"echo":7})");
  });
  ASSERT_TRUE(feed_taken(page));
  page.eval(R"(
    window.__LORVO__.invoke("echo", {s: "a\tb\nc"}).then(
      (v) => window.__LORVO__.invoke("refuse").then(
          () => { document.title = "answered " + JSON.stringify(v) + " then accepted"; },
          (e) => { document.title = "answered " + JSON.stringify(v) + " then refused " + e; }),
      (e) => { document.title = "failed " + e; });
    true)");
  EXPECT_TRUE(pump_until([&] { return page.title().rfind("answered", 0) == 0; })) << page.title();
  EXPECT_EQ(page.title(), R"(answered {"echo":7} then refused not here)");
  EXPECT_EQ(calls, (std::vector<std::string>{"echo\n{\"s\":\"a\\tb\\nc\"}", "refuse\n{}"}));
  page.eval("document.title = ''; true");
  page.send(R"(["ping",8])");
  EXPECT_TRUE(pump_until([&] { return page.title() == "8"; })) << page.title();
}

// A fed page stuck in a long script does not make the application hold
// its events without end: past a bound, what waits for the socket goes,
// but never part of a frame, and the page hears whole frames once it reads
// again, the newest among them. The page is held in a synchronous request
// to a loopback server, which answers once the events are sent.
TEST_F(EventFeedTest, a_page_that_stops_reading_loses_old_events_but_never_part_of_one) {
  std::atomic<bool> held{false};
  std::promise<void> release;
  auto released = release.get_future().share();
  fakes::LoopbackHttpServer server([&](const fakes::HttpRequest&) {
    held = true;
    released.wait_for(std::chrono::seconds(60));
    auto answer = fakes::HttpAction::json(200, "{}");
    answer.headers.emplace_back("Access-Control-Allow-Origin", "*");
    return answer;
  });
  Page page(kListensAndCounts, true, context_);
  const auto main = MainThread::current();
  ASSERT_TRUE(feed_taken(page));
  const std::string hold = "document.title = 'busy'; const request = new XMLHttpRequest();"
                           "request.open('GET', '" + server.base_url() + "/hold', false);"
                           "try { request.send(); } catch (error) {}";
  webkit_web_view_evaluate_javascript(page.view(), hold.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
  bool page_held = pump_until([&] { return held.load(); });
  const std::string megabyte = R"(["ping",")" + std::string(1 << 20, 'x') + R"("])";
  for (int i = 0; page_held && i < 48; ++i) page.send(megabyte);
  page.send(R"(["ping",99])");
  release.set_value();
  ASSERT_TRUE(page_held) << "the page never made its request";
  EXPECT_TRUE(pump_until([&] { return page.title().size() > 3 && page.title().ends_with(",99"); },
                         std::chrono::seconds(30)))
      << page.title().substr(0, 200);
  // Every event heard is whole: a frame cut short would have spoilt itself
  // and the one after it.
  const std::string heard = page.title();
  EXPECT_TRUE(std::regex_match(heard, std::regex("busy(,1048576)+,99"))) << heard.substr(0, 200);
  EXPECT_LT(std::count(heard.begin(), heard.end(), ','), 49) << "nothing was dropped";
  EXPECT_TRUE(page.channel().fed(main));
}

}  // namespace
}  // namespace lorvo::framework
