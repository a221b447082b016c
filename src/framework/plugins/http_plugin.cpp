// HTTP requests for the pages on the native client (libcurl), outside the
// browser's cross-origin rules but inside the context's URL scope, which is
// checked for the first URL and for every redirect. A request goes in steps:
// "fetch" starts it and answers an id (its request body comes as the raw
// bytes behind the JSON arguments, or, from older pages, as Base64 text in
// the argument "body"), "fetch_send" waits for the response
// head, "fetch_read_body" streams the body to the calling page as events
// "plugin:http/body/<id>" ({index, chunk} with the bytes in Base64) and ends
// with the chunk count, "fetch_cancel" and "fetch_cancel_body" abort.
#include <curl/curl.h>
#include <glib.h>

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "framework/application.h"
#include "framework/ipc.h"
#include "framework/plugins/handle_table.h"
#include "framework/plugins/plugins.h"
#include "framework/url_scope.h"

namespace lorvo::framework::plugins {
namespace {

using Done = commands::Completion;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr long kDefaultMaxRedirections = 5;

// `body` tells no body (empty optional) from a body of zero bytes. perform() clears it when a
// redirect turns the request into a GET.
struct FetchRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;
  std::optional<uint64_t> connect_timeout_ms;
  long max_redirections = kDefaultMaxRedirections;
};

// Checks methods and header names: `X-Id` passes, `X Id` and an empty string do not. The loop uses
// unsigned char because std::isalnum is undefined for negative values.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!(std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos))
      return false;
  return true;
}

// The explicit length 3 keeps the NUL in the search set; a view of the bare literal would stop
// after CR and LF. A line break in a value would end that header and begin another.
bool is_header_value(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string base64(std::string_view bytes) {
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(text);
  g_free(text);
  return out;
}

// The length comes from `size`, as decoded bytes may contain NUL.
std::string unbase64(const std::string& text) {
  gsize size = 0;
  guchar* data = g_base64_decode(text.c_str(), &size);
  std::string out(reinterpret_cast<const char*>(data), size);
  g_free(data);
  return out;
}

// One request and its response, shared by the transfer on the blocking pool
// and the commands that wait for its head or read its body.
class Fetch {
 public:
  Fetch(FetchRequest request, std::vector<std::string> scope)
      : request_(std::move(request)), scope_(std::move(scope)) {}

  // Runs the transfer; blocking, on the blocking pool.
  void perform();

  // Sets a flag and returns at once; on_progress sees it and makes libcurl stop, and perform()
  // then ends with "Request cancelled".
  void cancel() { cancelled_.store(true); }

  // Completes with the response head once it is known, or with the error.
  void when_head(std::function<void(Result<commands::json>)> done) {
    std::unique_lock lock(mutex_);
    // The head goes before the error: if a transfer breaks off within the body, the head is still
    // answered and read_body reports the failure.
    if (head_ || error_) {
      auto result = head_ ? Result<commands::json>(*head_) : Result<commands::json>(fail(*error_));
      // Unlocked first, so that `done` may call into this object again.
      lock.unlock();
      done(result);
      return;
    }
    head_waiters_.push_back(std::move(done));
  }

  // Hands every chunk (buffered ones first) to `on_chunk`, then completes
  // with the chunk count, or the error.
  void read_body(std::function<void(uint64_t, std::string)> on_chunk, Done done) {
    // The lock is held over the whole drain, so on_write cannot slip a new chunk in between. With
    // three chunks buffered the reader gets 0, 1 and 2, and the next one from on_write is 3. The
    // reader runs with mutex_ held and must not call back into this object.
    std::unique_lock lock(mutex_);
    if (reader_) {
      lock.unlock();
      done(fail("the body of this response is already being read"));
      return;
    }
    reader_ = std::move(on_chunk);
    while (!chunks_.empty()) {
      reader_(sent_++, std::move(chunks_.front()));
      chunks_.pop_front();
    }
    // A transfer that has ended is answered here; otherwise finish() picks up body_done_. Both
    // decide under mutex_, so the completion cannot be missed between them.
    if (finished_) {
      auto result = error_ ? Result<commands::json>(fail(*error_))
                           : Result<commands::json>(commands::json(sent_));
      lock.unlock();
      done(result);
      return;
    }
    body_done_ = std::move(done);
  }

 private:
  static size_t on_header(char* data, size_t size, size_t n, void* self);
  static size_t on_write(char* data, size_t size, size_t n, void* self);
  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

  void publish_head(CURL* curl);
  void finish(std::optional<std::string> error);

  FetchRequest request_;
  std::vector<std::string> scope_;
  std::atomic<bool> cancelled_{false};

  // Guards the members from head_ to finished_, shared by the transfer and the commands.
  std::mutex mutex_;
  std::optional<commands::json> head_;
  std::optional<std::string> error_;
  std::vector<std::function<void(Result<commands::json>)>> head_waiters_;
  // Body data that arrived before read_body was called.
  std::deque<std::string> chunks_;
  std::function<void(uint64_t, std::string)> reader_;
  Done body_done_;
  // Index of the next chunk and, at the end, the chunk count.
  uint64_t sent_ = 0;
  bool finished_ = false;

  // Transfer state (blocking thread only).
  CURL* curl_ = nullptr;
  long status_ = 0;
  std::string status_text_;
  Headers response_headers_;
  // Set when a head is complete; on_write then drops the body and perform() makes another pass.
  bool following_redirect_ = false;
};

// libcurl calls this per header line, including the status line and the blank line that ends a
// head. Returning a number other than size * n would abort the transfer.
size_t Fetch::on_header(char* data, size_t size, size_t n, void* p) {
  auto* self = static_cast<Fetch*>(p);
  std::string line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // A status line begins a new head, so headers of an earlier interim answer or redirect are
  // dropped. `HTTP/1.1 404 Not Found` has spaces at 8 and 12 and yields `Not Found`; without a
  // second space the text is empty.
  if (line.rfind("HTTP/", 0) == 0) {
    self->response_headers_.clear();
    auto sp = line.find(' ');
    auto sp2 = sp == std::string::npos ? std::string::npos : line.find(' ', sp + 1);
    self->status_text_ = sp2 == std::string::npos ? std::string() : line.substr(sp2 + 1);
    return size * n;
  }
  if (line.empty()) {
    long status = 0;
    curl_easy_getinfo(self->curl_, CURLINFO_RESPONSE_CODE, &status);
    self->status_ = status;
    // An interim answer such as 103 is not the response; the real head follows with its own status
    // line.
    if (status >= 100 && status < 200) return size * n;
    // With redirects not followed by libcurl, this holds the target it would have gone to. A 3xx
    // answer without one, such as a 304, is published as the final head, and so is a redirect when
    // max_redirections is 0.
    char* location = nullptr;
    curl_easy_getinfo(self->curl_, CURLINFO_REDIRECT_URL, &location);
    self->following_redirect_ =
        status >= 300 && status < 400 && location && self->request_.max_redirections > 0;
    if (!self->following_redirect_) self->publish_head(self->curl_);
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string value = line.substr(colon + 1);
    // `Content-Type: text/html` gives `text/html`. For a value of blanks the search returns npos
    // and erase empties the string.
    value.erase(0, value.find_first_not_of(" \t"));
    self->response_headers_.emplace_back(line.substr(0, colon), value);
  }
  return size * n;
}

size_t Fetch::on_write(char* data, size_t size, size_t n, void* p) {
  auto* self = static_cast<Fetch*>(p);
  // The body of a redirect is not for the page; reporting it as consumed lets the transfer go on.
  if (self->following_redirect_) return size * n;
  std::string chunk(data, size * n);
  // Choosing between reader and buffer under the lock keeps the chunks in order while read_body
  // takes over.
  std::lock_guard lock(self->mutex_);
  if (self->reader_)
    self->reader_(self->sent_++, std::move(chunk));
  else
    self->chunks_.push_back(std::move(chunk));
  return size * n;
}

// libcurl calls this repeatedly, also while no data moves; a nonzero result ends the transfer with
// CURLE_ABORTED_BY_CALLBACK.
int Fetch::on_progress(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Fetch*>(p)->cancelled_.load() ? 1 : 0;
}

void Fetch::publish_head(CURL* curl) {
  char* url = nullptr;
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url);
  // A list of pairs, so repeated names such as Set-Cookie keep their separate values and order.
  commands::json headers = commands::json::array();
  for (const auto& [k, v] : response_headers_) headers.push_back({k, v});
  commands::json head = {{"status", status_},
                         {"statusText", status_text_},
                         {"url", url ? url : request_.url},
                         {"headers", headers}};
  std::vector<std::function<void(Result<commands::json>)>> waiters;
  {
    std::lock_guard lock(mutex_);
    if (head_) return;
    head_ = head;
    // Taken out under the lock and called after it, so a waiter may start reading the body at
    // once.
    waiters.swap(head_waiters_);
  }
  for (auto& w : waiters) w(head);
}

// Ends the exchange for whoever still waits. If body_done_ is set, read_body had already emptied
// the buffer, so sent_ is the full count.
void Fetch::finish(std::optional<std::string> error) {
  std::vector<std::function<void(Result<commands::json>)>> waiters;
  Done body_done;
  uint64_t count = 0;
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
    if (error && !error_) error_ = error;
    if (!head_) waiters.swap(head_waiters_);
    body_done = std::move(body_done_);
    count = sent_;
  }
  for (auto& w : waiters) w(fail(error.value_or("the request ended without a response")));
  if (body_done)
    body_done(error ? Result<commands::json>(fail(*error))
                    : Result<commands::json>(commands::json(count)));
}

// Makes one pass per hop on a single curl handle: check the scope, set the options, run the
// transfer, and leave unless on_header marked a redirect. Head and chunks reach the page through
// the callbacks meanwhile. A 307 or 308 repeats the method and body.
void Fetch::perform() {
  CURL* curl = curl_easy_init();
  if (!curl) return finish(std::string("Failed to create an HTTP transfer"));
  curl_ = curl;
  std::string url = request_.url;
  std::string method = request_.method;
  long redirects_left = request_.max_redirections;
  std::optional<std::string> error;
  for (;;) {
    if (!url_scope::http_allowed(scope_, url)) {
      error = fmt::format("url not allowed on the configured scope: {}", url);
      break;
    }
    // Clears what the previous hop set, such as a POST body that must not go with a GET. Live
    // connections stay with the handle.
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // libcurl would follow redirects without asking url_scope, so this loop does it.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Fetch::on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Fetch::on_write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    // Progress calls are off by default, and cancelling depends on them.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Fetch::on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    if (request_.connect_timeout_ms)
      curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(*request_.connect_timeout_ms));
    curl_slist* headers = nullptr;
    for (const auto& [k, v] : request_.headers)
      headers = curl_slist_append(headers, (k + ": " + v).c_str());
    // libcurl keeps the pointer and makes no copy, so the list is freed after the transfer.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // Changing just the method name would leave libcurl waiting for a body that a HEAD response
    // does not have.
    if (method == "HEAD")
      curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    else if (method != "GET")
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    // The explicit size lets a body contain NUL bytes. POSTFIELDS does not copy, so request_.body
    // must stay unchanged during the transfer. The custom method set above still applies, so a PUT
    // goes out as PUT.
    if (request_.body && method != "GET" && method != "HEAD") {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request_.body->size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request_.body->data());
    }
    following_redirect_ = false;
    CURLcode rc = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    if (rc != CURLE_OK) {
      error = rc == CURLE_ABORTED_BY_CALLBACK ? std::string("Request cancelled")
                                              : std::string(curl_easy_strerror(rc));
      break;
    }
    if (!following_redirect_) break;
    char* location = nullptr;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
    if (!location || redirects_left-- <= 0) break;
    // Copied, because the string belongs to the curl handle.
    url = location;
    // 301/302/303 turn a request with a body into a GET, as browsers do.
    if (status_ == 303 || ((status_ == 301 || status_ == 302) && method == "POST")) {
      method = "GET";
      request_.body.reset();
    }
  }
  curl_easy_cleanup(curl);
  curl_ = nullptr;
  finish(error);
}

// The bytes to send: the raw body behind the arguments when the call came
// that way (an upload never grows by a third as Base64 text), else the
// Base64 argument "body", else none.
Result<std::optional<std::string>> request_body(const commands::Context& ctx) {
  auto text = ctx.optional_arg<std::string>("body");
  if (!text) return fail(text.error());
  // The header's presence decides, not the body's size, so an empty raw body still counts as a
  // body.
  const bool raw = ctx.call().headers.contains(std::string(ipc::kArgsLengthHeader));
  if (raw && *text)
    return fail(commands::invalid_args("body", ctx.call().name,
                                       "the body comes as raw bytes or as Base64 text, not both"));
  if (raw) return std::optional<std::string>(ctx.call().body);
  if (*text) return std::optional<std::string>(unbase64(**text));
  return std::optional<std::string>();
}

Result<FetchRequest> read_request(commands::Context& ctx) {
  FetchRequest request;
  auto method = ctx.optional_arg<std::string>("method");
  if (!method) return fail(method.error());
  request.method = method->value_or("GET");
  // Upper case makes the later comparisons with GET, HEAD and POST hold for `post` as well.
  for (auto& c : request.method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (!is_token(request.method))
    return fail(fmt::format("invalid HTTP method `{}`", request.method));
  auto url = ctx.arg<std::string>("url");
  if (!url) return fail(url.error());
  request.url = *url;
  auto headers = ctx.optional_arg<std::vector<std::vector<std::string>>>("headers");
  if (!headers) return fail(headers.error());
  for (const auto& pair : headers->value_or(std::vector<std::vector<std::string>>{})) {
    if (pair.size() != 2 || !is_token(pair[0]) || !is_header_value(pair[1]))
      return fail(
          "invalid request header: each header is a [name, value] pair without line breaks");
    request.headers.emplace_back(pair[0], pair[1]);
  }
  auto body = request_body(ctx);
  if (!body) return fail(body.error());
  request.body = std::move(*body);
  auto timeout = ctx.optional_arg<uint64_t>("connectTimeout");
  if (!timeout) return fail(timeout.error());
  request.connect_timeout_ms = *timeout;
  auto redirects = ctx.optional_arg<uint32_t>("maxRedirections");
  if (!redirects) return fail(redirects.error());
  // Absent leaves the default in place, while an explicit 0 turns following off.
  if (*redirects) request.max_redirections = static_cast<long>(**redirects);
  return request;
}

using Fetches = HandleTable<Fetch>;

}  // namespace

void install_http_plugin(Application& app) {
  static std::once_flag curl_once;
  // curl_global_init belongs before other libcurl use and is needed once per process, however
  // often the plugin is installed.
  std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  auto fetches = std::make_shared<Fetches>();
  auto& table = app.plugin_commands();

  table.add_sync(
      "plugin:http|fetch", [&app, fetches](commands::Context& ctx) -> Result<commands::json> {
        auto request = read_request(ctx);
        if (!request) return fail(request.error());
        // perform() checks this too; testing here lets "fetch" itself fail before an id is given
        // out.
        if (!url_scope::http_allowed(app.context().http_scope, request->url))
          return fail(fmt::format("url not allowed on the configured scope: {}", request->url));
        auto fetch = std::make_shared<Fetch>(std::move(*request), app.context().http_scope);
        uint32_t id = fetches->add(fetch);
        // The task shares ownership, so the transfer survives removal of its handle.
        app.runtime().spawn_blocking([fetch] { fetch->perform(); });
        return commands::json(id);
      });

  // Returns the shared pointer with the id, so the request stays alive for the caller even if
  // another command removes it from the table.
  auto find =
      [fetches](commands::Context& ctx) -> Result<std::pair<uint32_t, std::shared_ptr<Fetch>>> {
    auto rid = ctx.arg<uint32_t>("rid");
    if (!rid) return fail(rid.error());
    auto fetch = fetches->find(*rid);
    if (!fetch) return fail(fmt::format("no request with id {}", *rid));
    return std::make_pair(*rid, fetch);
  };

  table.add_async_callback("plugin:http|fetch_send",
                           [find](std::shared_ptr<commands::Context> ctx, Done done) {
                             auto found = find(*ctx);
                             if (!found) return done(fail(found.error()));
                             uint32_t rid = found->first;
                             found->second->when_head([rid, done](Result<commands::json> head) {
                               // An error passes through unchanged; a head gets the request's id
                               // added, which the page needs for reading the body.
                               if (!head) return done(head);
                               (*head)["rid"] = rid;
                               done(head);
                             });
                           });

  table.add_async_callback(
      "plugin:http|fetch_read_body",
      [&app, fetches, find](std::shared_ptr<commands::Context> ctx, Done done) {
        auto found = find(*ctx);
        if (!found) return done(fail(found.error()));
        uint32_t rid = found->first;
        std::string label = ctx->call().window_label;
        std::string event = fmt::format("plugin:http/body/{}", rid);
        found->second->read_body(
            [&app, label, event](uint64_t index, std::string chunk) {
              app.emit_to(label, event, {{"index", index}, {"chunk", base64(chunk)}});
            },
            [fetches, rid, done](Result<commands::json> end) {
              // Reading is the last step, so the id stops being valid before the page gets the
              // count or the error.
              fetches->remove(rid);
              done(end);
            });
      });

  auto cancel = [fetches, find](commands::Context& ctx) -> Result<commands::json> {
    auto found = find(ctx);
    if (!found) return fail(found.error());
    // The transfer stops a little later on its own thread; commands already waiting on it get
    // their answer from finish().
    found->second->cancel();
    fetches->remove(found->first);
    return commands::json(nullptr);
  };
  table.add_sync("plugin:http|fetch_cancel", cancel);
  table.add_sync("plugin:http|fetch_cancel_body", cancel);
}

}  // namespace lorvo::framework::plugins
