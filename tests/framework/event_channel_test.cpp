// The event channel with real WebKit pages. WebKit drops the shared script
// context a page's question is made in some seconds after it last used it,
// and an answer made in a dropped context while a newer one lives crashes
// the application; so a question may not wait on other pages for its answer.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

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

// One window with its own content manager and channel, as the application
// gives each of its windows.
class Page {
 public:
  explicit Page(const char* html) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    channel_ = std::make_unique<EventChannel>(MainThread::current(), content);
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    g_object_unref(content);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 200, 100);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    webkit_web_view_load_html(view_, html, "http://localhost/");
  }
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

TEST_F(EventChannelTest, queued_events_answer_the_waiting_page) {
  Page page(kAskOnce);
  page.channel().enqueue(MainThread::current(), R"(["ping",{"n":1}])");
  page.channel().flush(MainThread::current());
  EXPECT_TRUE(pump_until([&] { return page.title() == R"(answered [["ping",{"n":1}]])"; }))
      << page.title();
}

// No page hears an event, and the page answered first never asks again:
// every other waiting page is still answered, with no events.
TEST_F(EventChannelTest, every_waiting_page_is_answered_though_the_others_stop_asking) {
  Page first(kAskOnce);
  Page second(kAskOnce);
  Page third(kAskOnce);
  EXPECT_TRUE(pump_until(
      [&] {
        return first.title() == "answered []" && second.title() == "answered []" &&
               third.title() == "answered []";
      },
      std::chrono::seconds(30)))
      << "first: " << first.title() << ", second: " << second.title()
      << ", third: " << third.title();
}

}  // namespace
}  // namespace lorvo::framework
