// The extension the application loads into its web process. It takes the
// event feed each page is handed (event_feed_protocol.h) and gives every
// frame that arrives on it to the page's runtime on the web process's own
// main loop, as soon as the bytes are there: no hop through WebKit's
// message threads and no script value made in the application on the way.
// The page's command calls go out the same way.
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <string>

#include "framework/event_feed_protocol.h"

namespace {

using lorvo::framework::kEventFeedMessage;
using lorvo::framework::kFeedFunction;
using lorvo::framework::kSendFunction;

constexpr size_t kReadChunk = 64 * 1024;
constexpr const char* kMainWorld = "lorvo-main-world";

// One page's feed: its socket, the watch on it and the bytes of a frame not
// yet complete. Kept as data of the page, so it ends with the page.
struct Feed {
  WebKitWebPage* page = nullptr;
  int fd = -1;
  guint watch = 0;
  std::string partial;
};

void drop_socket(Feed* feed) {
  if (feed->watch) g_source_remove(feed->watch);
  feed->watch = 0;
  if (feed->fd >= 0) close(feed->fd);
  feed->fd = -1;
}

void end_feed(gpointer data) {
  auto* feed = static_cast<Feed*>(data);
  drop_socket(feed);
  delete feed;
}

// Gives one frame to the runtime of the page's current document; a document
// without the runtime (one going away) ignores it.
void hand_over(WebKitWebPage* page, const char* frame, gssize length) {
  auto* context = static_cast<JSCContext*>(g_object_get_data(G_OBJECT(page), kMainWorld));
  if (!context) return;
  g_object_ref(context);
  JSCValue* runtime = jsc_context_get_value(context, "__LORVO__");
  if (jsc_value_is_object(runtime)) {
    JSCValue* deliver = jsc_value_object_get_property(runtime, kFeedFunction);
    if (jsc_value_is_function(deliver)) {
      GBytes* bytes = g_bytes_new_static(frame, static_cast<gsize>(length));
      JSCValue* text = jsc_value_new_string_from_bytes(context, bytes);
      g_bytes_unref(bytes);
      JSCValue* result = jsc_value_function_call(deliver, JSC_TYPE_VALUE, text, G_TYPE_NONE);
      if (result) g_object_unref(result);
      g_object_unref(text);
      jsc_context_clear_exception(context);
    }
    g_object_unref(deliver);
  }
  g_object_unref(runtime);
  g_object_unref(context);
}

gboolean on_readable(gint fd, GIOCondition condition, gpointer data) {
  auto* feed = static_cast<Feed*>(data);
  if (condition & G_IO_IN) {
    char chunk[kReadChunk];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) {
      feed->partial.append(chunk, static_cast<size_t>(n));
      if (static_cast<size_t>(n) < sizeof chunk) break;
    }
    size_t start = 0;
    size_t end;
    while ((end = feed->partial.find('\n', start)) != std::string::npos) {
      hand_over(feed->page, feed->partial.data() + start, static_cast<gssize>(end - start));
      start = end + 1;
    }
    feed->partial.erase(0, start);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) n = 0;
    if (n != 0) return G_SOURCE_CONTINUE;
  } else if (!(condition & (G_IO_HUP | G_IO_ERR))) {
    return G_SOURCE_CONTINUE;
  }
  // The application closed its end: the page hears its events the other
  // way again, which the application starts.
  feed->watch = 0;
  drop_socket(feed);
  return G_SOURCE_REMOVE;
}

// Writes all of `line`, waiting only once part of it went (a line cut off
// would break the stream); false when none of it could go now.
bool write_line(Feed* feed, const std::string& line) {
  size_t sent = 0;
  while (sent < line.size()) {
    ssize_t n = send(feed->fd, line.data() + sent, line.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (sent == 0) return false;
      pollfd writable{feed->fd, POLLOUT, 0};
      if (poll(&writable, 1, -1) >= 0 || errno == EINTR) continue;
    }
    drop_socket(feed);
    return false;
  }
  return true;
}

// The page's kSendFunction.
gboolean send_call(const char* call, gpointer page) {
  auto* feed = static_cast<Feed*>(g_object_get_data(G_OBJECT(page), kEventFeedMessage));
  if (!feed || feed->fd < 0 || !call) return FALSE;
  std::string line = call;
  if (line.find('\n') != std::string::npos) return FALSE;
  line += '\n';
  return write_line(feed, line);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* send = jsc_value_new_function(context, kSendFunction, G_CALLBACK(&send_call), page,
                                          nullptr, G_TYPE_BOOLEAN, 1, G_TYPE_STRING);
  jsc_context_set_value(context, kSendFunction, send);
  g_object_unref(send);
  // The main world of the page's current document, which frames go to.
  g_object_set_data_full(G_OBJECT(page), kMainWorld, context, g_object_unref);
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), kEventFeedMessage) != 0) return FALSE;
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  int fd = fds && g_unix_fd_list_get_length(fds) == 1 ? g_unix_fd_list_get(fds, 0, nullptr) : -1;
  if (fd < 0) return FALSE;
  g_unix_set_fd_nonblocking(fd, TRUE, nullptr);
  auto* feed = new Feed{page, fd, 0, {}};
  // Above the page's drawing and its loads, as in the application.
  feed->watch = g_unix_fd_add_full(G_PRIORITY_HIGH, fd,
                                   static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                   &on_readable, feed, nullptr);
  // A feed handed over again (the application lost the old one) replaces it.
  g_object_set_data_full(G_OBJECT(page), kEventFeedMessage, feed, &end_feed);
  webkit_user_message_send_reply(message, webkit_user_message_new(kEventFeedMessage, nullptr));
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(&on_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(&on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(&on_window_object_cleared), nullptr);
}
