// libcurl behind HttpClient. One thread per client runs curl_multi_perform and
// curl_multi_poll; every easy handle is created on the caller's thread, then
// only touched by that thread, which also runs all libcurl callbacks.
#include "system/http/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <unordered_map>

namespace lorvo::system::http {
namespace {

constexpr long kMaxRedirects = 10;
constexpr int kPollMs = 1000;
// With nothing in flight the engine sleeps until a request, a cancel or the
// stop wakes it: an idle application has no HTTP ticks.
constexpr int kIdleWaitMs = 24 * 60 * 60 * 1000;

bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpError make_error(HttpError::Kind kind, std::string message) {
  HttpError e;
  e.kind = kind;
  e.message = std::move(message);
  return e;
}

}  // namespace

// The first match wins when a name is repeated, and a missing header gives the same empty string
// as an empty one.
std::string ResponseHead::header(std::string_view name) const {
  for (const auto& h : headers)
    if (ieq(h.name, name)) return h.value;
  return {};
}

bool is_valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  static constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
  for (char c : name) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              kSpecials.find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

bool is_valid_header_value(std::string_view value) {
  for (char ch : value) {
    // Where char is signed, the UTF-8 byte 0xC3 would be -61 and fail the test below; as unsigned
    // it is 195 and passes.
    auto c = static_cast<unsigned char>(ch);
    if (c == '\t') continue;
    if (c < 0x20 || c == 0x7F) return false;  // CR, LF, NUL and the other controls
  }
  return true;
}

bool has_http_scheme(std::string_view url) {
  auto colon = url.find("://");
  if (colon == std::string_view::npos) return false;
  auto scheme = url.substr(0, colon);
  return ieq(scheme, "http") || ieq(scheme, "https");
}

// ---- Waker ----------------------------------------------------------------

void Waker::notify() {
  { std::lock_guard lock(mutex_); }
  // Locking and unlocking the mutex first closes a gap: a waiter that has just found ready false
  // still holds it until it sleeps, so a change made before this call is either seen by its check
  // or followed by its wake-up.
  cv_.notify_all();
}

// Returns what ready says at the end, so a change that lands right at the deadline still counts.
// ready runs with this Waker's mutex held and must not call notify on it.
bool Waker::wait_until(Clock::time_point deadline, const std::function<bool()>& ready) {
  std::unique_lock lock(mutex_);
  return cv_.wait_until(lock, deadline, ready);
}

void Waker::wait(const std::function<bool()>& ready) {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, ready);
}

// ---- Transfer -------------------------------------------------------------

struct Transfer::Curl {
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  // libcurl writes its error text here, so the buffer must live as long as the handle.
  char errbuf[CURL_ERROR_SIZE] = {0};
  std::shared_ptr<const std::string> body;
  size_t body_offset = 0;
  bool follow_redirects = true;
  bool https = false;
  std::vector<Header> pending_headers;
  bool saw_location = false;
  bool head_reported = false;
  std::optional<Clock::time_point> upload_end;
  // Not owning: the Transfer owns this Curl and outlives it.
  Transfer* owner = nullptr;

  ~Curl() {
    if (easy) curl_easy_cleanup(easy);
    if (header_list) curl_slist_free_all(header_list);
  }

  static size_t on_header(char* data, size_t size, size_t count, void* user);
  static size_t on_body(char* data, size_t size, size_t count, void* user);
  static size_t read_body(char* buffer, size_t size, size_t count, void* user);
  static int seek_body(void* user, curl_off_t offset, int origin);
  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow);
};

Transfer::Transfer() = default;
Transfer::~Transfer() = default;

Transfer::State Transfer::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

bool Transfer::has_head() const {
  std::lock_guard lock(mutex_);
  return head_.has_value();
}

bool Transfer::finished() const {
  std::lock_guard lock(mutex_);
  return state_ == State::kDone || state_ == State::kFailed;
}

// A head that arrived is returned even when the body failed afterwards. Waiting for kDone is not
// needed: ensure_head gives a well-ended transfer its head before finish. Calling this on the
// client's thread before the head is there would block the thread that delivers it.
Result<ResponseHead, HttpError> Transfer::wait_head() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return head_.has_value() || state_ == State::kFailed; });
  if (head_) return *head_;
  return fail(*error_);
}

// Fails when the transfer failed, even if part of the body arrived; body() still returns that
// part.
Result<std::string, HttpError> Transfer::wait_body() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return state_ == State::kDone || state_ == State::kFailed; });
  if (state_ == State::kFailed) return fail(*error_);
  return body_;
}

std::optional<ResponseHead> Transfer::head() const {
  std::lock_guard lock(mutex_);
  return head_;
}

std::optional<HttpError> Transfer::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

std::string Transfer::body() const {
  std::lock_guard lock(mutex_);
  return body_;
}

void Transfer::set_head(ResponseHead head) {
  {
    std::lock_guard lock(mutex_);
    if (head_) return;
    head_ = std::move(head);
    state_ = State::kHead;
  }
  notify_observers(false);
}

void Transfer::finish(std::optional<HttpError> error) {
  {
    std::lock_guard lock(mutex_);
    // The first end wins: a cancel that comes after the transfer ended changes nothing, and
    // on_finish runs at most once.
    if (state_ == State::kDone || state_ == State::kFailed) return;
    if (error) {
      error_ = std::move(error);
      state_ = State::kFailed;
    } else {
      state_ = State::kDone;
    }
  }
  notify_observers(true);
}

// Called without mutex_ held, because a waker's ready test or on_finish may call getters that lock
// it. A new head wakes waiters; only the end runs on_finish.
void Transfer::notify_observers(bool finished) {
  cv_.notify_all();
  if (observer_.waker) observer_.waker->notify();
  if (finished && observer_.on_finish) {
    // Moved out first, so that what the callback captured is released after the call; a captured
    // pointer to this transfer would otherwise keep it alive.
    auto callback = std::move(observer_.on_finish);
    observer_.on_finish = nullptr;
    callback(*this);
  }
}

// ---- Engine ---------------------------------------------------------------

class Engine : public std::enable_shared_from_this<Engine> {
 public:
  explicit Engine(std::string name) : name_(std::move(name)) {}
  ~Engine() {
    // stop must have joined the thread by now: it uses multi_, and destroying a joinable
    // std::thread ends the process.
    if (multi_) curl_multi_cleanup(multi_);
  }

  Status open(const ClientOptions& options) {
    multi_ = curl_multi_init();
    if (!multi_) return fail("curl_multi_init failed");
    if (options.pooled)
      curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, options.max_idle_connections);
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::exception& e) {
      return fail(e.what());
    }
    return {};
  }

  void add(std::shared_ptr<Transfer> transfer) {
    {
      std::lock_guard lock(mutex_);
      if (!stopping_) {
        to_add_.push_back(std::move(transfer));
        transfer = nullptr;
      }
    }
    // Still set means that the engine is stopping. finish runs outside the lock, since on_finish
    // may start another request and come back to add.
    if (transfer) {
      transfer->finish(make_error(HttpError::Kind::kCancelled, "the HTTP client has shut down"));
      return;
    }
    // A wake-up sent while the thread is not in curl_multi_poll makes its next poll return at
    // once, so a request queued between the swap and the poll in run does not wait.
    curl_multi_wakeup(multi_);
  }

  void cancel(std::shared_ptr<Transfer> transfer) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      to_cancel_.push_back(std::move(transfer));
    }
    curl_multi_wakeup(multi_);
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    // Returns after run has failed the remaining transfers. It must not be called on the client's
    // own thread, which cannot join itself.
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    // Linux allows 15 bytes for a thread name and refuses longer ones; "http-" leaves 10 for the
    // client's name.
    std::string thread_name = ("http-" + name_).substr(0, 15);
    pthread_setname_np(pthread_self(), thread_name.c_str());
    for (;;) {
      std::vector<std::shared_ptr<Transfer>> adds;
      std::vector<std::shared_ptr<Transfer>> cancels;
      bool stopping;
      {
        std::lock_guard lock(mutex_);
        adds.swap(to_add_);
        cancels.swap(to_cancel_);
        stopping = stopping_;
      }
      // Adds go before cancels, so a transfer queued and cancelled in one round is found in
      // active_. Adds taken together with the stop are started too; the loop after the break then
      // fails them, so their waiters wake.
      for (auto& t : adds) start_one(std::move(t));
      for (auto& t : cancels) cancel_one(*t);
      if (stopping) break;
      int running = 0;
      curl_multi_perform(multi_, &running);
      collect_finished();
      // With transfers in flight the wait is at most a second, and shorter when a libcurl timer is
      // due. A callback that just queued a request has sent a wake-up, so this returns at once.
      curl_multi_poll(multi_, nullptr, 0, active_.empty() ? kIdleWaitMs : kPollMs, nullptr);
    }
    std::vector<CURL*> keys;
    for (auto& [key, _] : active_) keys.push_back(key);
    for (CURL* key : keys)
      remove_one(key, make_error(HttpError::Kind::kCancelled, "the HTTP client has shut down"));
  }

  void start_one(std::shared_ptr<Transfer> t) {
    CURL* easy = t->curl_->easy;
    if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
      t->finish(
          make_error(HttpError::Kind::kOther, "could not add the request to the HTTP client"));
      t->release_curl();
      return;
    }
    // active_ shares ownership while libcurl works with plain pointers into the transfer, so a
    // caller may drop its own reference.
    active_.emplace(easy, std::move(t));
  }

  void cancel_one(Transfer& t) {
    CURL* key = t.curl_ ? t.curl_->easy : nullptr;
    auto it = active_.find(key);
    if (it == active_.end() || it->second.get() != &t) return;  // already finished
    remove_one(key, make_error(HttpError::Kind::kCancelled, "request cancelled"));
  }

  void remove_one(CURL* key, HttpError error) {
    auto it = active_.find(key);
    if (it == active_.end()) return;
    // The order matters: out of the map so the transfer is ended once, off the multi handle before
    // the easy handle is freed, and finish before release. The local t keeps the transfer alive
    // throughout.
    auto t = std::move(it->second);
    active_.erase(it);
    curl_multi_remove_handle(multi_, key);
    t->finish(std::move(error));
    t->release_curl();
  }

  void collect_finished() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      // Copied out now, because msg becomes invalid when the handle is removed below.
      CURL* easy = msg->easy_handle;
      CURLcode code = msg->data.result;
      auto it = active_.find(easy);
      if (it == active_.end()) continue;
      auto t = std::move(it->second);
      active_.erase(it);
      auto error =
          code == CURLE_OK ? std::nullopt : std::optional<HttpError>(describe(*t->curl_, code));
      // Must come before finish: waiters woken by the end expect a good transfer to have a head.
      if (!error) ensure_head(*t);
      curl_multi_remove_handle(multi_, easy);
      t->finish(std::move(error));
      t->release_curl();
    }
  }

  // A transfer that ended well always has a head; libcurl may end one (a
  // reply without headers) without passing the blank line.
  static void ensure_head(Transfer& t) {
    if (t.curl_->head_reported) return;
    long code = 0;
    curl_easy_getinfo(t.curl_->easy, CURLINFO_RESPONSE_CODE, &code);
    ResponseHead head;
    head.status = code;
    head.headers = std::move(t.curl_->pending_headers);
    head.at = Clock::now();
    head.upload_end = t.curl_->upload_end;
    t.curl_->head_reported = true;
    t.set_head(std::move(head));
  }

  static HttpError describe(Transfer::Curl& c, CURLcode code) {
    HttpError e;
    std::string detail = c.errbuf[0] ? std::string(c.errbuf) : std::string();
    std::string base = curl_easy_strerror(code);
    e.message = detail.empty() ? base : detail;
    if (!detail.empty() && detail != base) e.causes.push_back(base);
    switch (code) {
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
      case CURLE_COULDNT_CONNECT:
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CACERT_BADFILE:
        e.kind = HttpError::Kind::kConnect;
        break;
      case CURLE_OPERATION_TIMEDOUT: {
        e.timed_out = true;
        // These times stay 0 until their stage is reached, the TLS handshake for https, the TCP
        // connect for http. An https server that accepted the connection but stalled in the
        // handshake gives 0, hence kConnect; with 80000 microseconds recorded it is kTimeout.
        curl_off_t connected = 0;
        curl_easy_getinfo(c.easy, c.https ? CURLINFO_APPCONNECT_TIME_T : CURLINFO_CONNECT_TIME_T,
                          &connected);
        e.kind = connected > 0 ? HttpError::Kind::kTimeout : HttpError::Kind::kConnect;
        break;
      }
      case CURLE_URL_MALFORMAT:
      case CURLE_UNSUPPORTED_PROTOCOL:
        e.kind = HttpError::Kind::kInvalidRequest;
        break;
      default:
        e.kind = HttpError::Kind::kOther;
    }
    return e;
  }

  std::string name_;
  CURLM* multi_ = nullptr;
  std::thread thread_;
  // Guards stopping_ and the two queues, which callers' threads share with the client's thread.
  std::mutex mutex_;
  bool stopping_ = false;
  std::vector<std::shared_ptr<Transfer>> to_add_;
  std::vector<std::shared_ptr<Transfer>> to_cancel_;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;  // the client's thread only
};

void Transfer::cancel() {
  if (finished()) return;
  // The engine ends the transfer on the client's thread, some time after this returns. Without an
  // engine nobody else would end it, so it is finished here.
  if (auto engine = engine_.lock()) {
    engine->cancel(shared_from_this());
    return;
  }
  finish(make_error(HttpError::Kind::kCancelled, "request cancelled"));
}

void Transfer::release_curl() {
  std::unique_ptr<Curl> curl;
  {
    std::lock_guard lock(mutex_);
    curl = std::move(curl_);
  }
}

// ---- libcurl callbacks (the client's thread) -----------------------------

size_t Transfer::Curl::on_header(char* data, size_t size, size_t count, void* user) {
  auto* c = static_cast<Transfer::Curl*>(user);
  size_t total = size * count;
  std::string_view line(data, total);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (c->head_reported) return total;  // trailers of a chunked body
  // A status line opens a new response. After a 302 and then a 200, the 302's headers are dropped
  // and the head carries the 200's alone.
  if (line.substr(0, 5) == "HTTP/") {
    c->pending_headers.clear();
    c->saw_location = false;
    return total;
  }
  if (line.empty()) {
    long code = 0;
    curl_easy_getinfo(c->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) return total;  // an interim answer
    // libcurl follows this redirect, so its head is not the answer. A 304, or a 302 without
    // Location, falls through and is reported.
    if (c->follow_redirects && code >= 300 && code < 400 && c->saw_location) return total;
    ResponseHead head;
    head.status = code;
    head.headers = std::move(c->pending_headers);
    head.at = Clock::now();
    head.upload_end = c->upload_end;
    c->head_reported = true;
    c->owner->set_head(std::move(head));
    return total;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return total;
  // Split at the first colon, so "X-A: host:80" keeps the colon in its value.
  Header h{std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))};
  if (ieq(h.name, "location")) c->saw_location = true;
  c->pending_headers.push_back(std::move(h));
  return total;
}

size_t Transfer::Curl::on_body(char* data, size_t size, size_t count, void* user) {
  auto* c = static_cast<Transfer::Curl*>(user);
  size_t total = size * count;
  std::lock_guard lock(c->owner->mutex_);
  c->owner->body_.append(data, total);
  return total;
}

// Hands out copies of consecutive slices of the body; being asked again after
// the last slice marks the end of the upload.
size_t Transfer::Curl::read_body(char* buffer, size_t size, size_t count, void* user) {
  auto* c = static_cast<Transfer::Curl*>(user);
  size_t room = std::min(size * count, kBodySlice);
  size_t left = c->body->size() - c->body_offset;
  if (left == 0) {
    if (!c->upload_end) c->upload_end = Clock::now();
    return 0;
  }
  size_t n = std::min(room, left);
  std::memcpy(buffer, c->body->data() + c->body_offset, n);
  c->body_offset += n;
  return n;
}

// libcurl rewinds the body when it resends the request (a reused connection
// that turned out dead, a 307/308 redirect).
int Transfer::Curl::seek_body(void* user, curl_off_t offset, int origin) {
  auto* c = static_cast<Transfer::Curl*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<size_t>(offset) > c->body->size())
    return CURL_SEEKFUNC_FAIL;
  c->body_offset = static_cast<size_t>(offset);
  // The earlier mark belonged to a sending that is now repeated.
  c->upload_end.reset();
  return CURL_SEEKFUNC_OK;
}

// libcurl takes the last slice into its buffer before it is written out; the
// progress report that counts every byte as sent is the closer mark.
int Transfer::Curl::on_progress(void* user, curl_off_t, curl_off_t, curl_off_t ultotal,
                                curl_off_t ulnow) {
  auto* c = static_cast<Transfer::Curl*>(user);
  // ultotal is 0 while the size is unknown or there is nothing to send; without that test 0 >= 0
  // would mark an end before the upload began.
  if (c->body && !c->upload_end && ultotal > 0 && ulnow >= ultotal) c->upload_end = Clock::now();
  return 0;
}

// ---- HttpClient -----------------------------------------------------------

HttpClient::HttpClient(ClientOptions options) : options_(std::move(options)) {}

// Blocks until the client's thread has ended; unfinished transfers fail as cancelled. engine_ is
// null when create could not open it.
HttpClient::~HttpClient() {
  if (engine_) engine_->stop();
}

Result<std::shared_ptr<HttpClient>> HttpClient::create(ClientOptions options) {
  init_curl_once();
  std::shared_ptr<HttpClient> client(new HttpClient(std::move(options)));
  auto engine = std::make_shared<Engine>(client->options_.name);
  if (auto opened = engine->open(client->options_); !opened) return fail(opened.error());
  client->engine_ = std::move(engine);
  return client;
}

namespace {

// The first problem that keeps the request from being sent, if any.
std::optional<std::string> invalid_request(const Request& r) {
  if (!has_http_scheme(r.url))
    return fmt::format("builder error: URL scheme is not allowed (only http and https)");
  for (const auto& h : r.headers) {
    if (!is_valid_header_name(h.name))
      return std::string("builder error: invalid HTTP header name");
    if (!is_valid_header_value(h.value))
      return std::string("builder error: invalid HTTP header value");
  }
  return std::nullopt;
}

bool has_header(const Request& r, std::string_view name) {
  return std::any_of(r.headers.begin(), r.headers.end(),
                     [&](const Header& h) { return ieq(h.name, name); });
}

}  // namespace

// Does not return null: problems come back as a failed transfer. Those found here end it before
// the return, so on_finish then runs on the caller's thread.
std::shared_ptr<Transfer> HttpClient::start(Request request, Transfer::Observer observer) {
  std::shared_ptr<Transfer> t(new Transfer());
  t->observer_ = std::move(observer);
  t->engine_ = engine_;
  if (auto problem = invalid_request(request)) {
    t->finish(make_error(HttpError::Kind::kInvalidRequest, *problem));
    return t;
  }

  auto c = std::make_unique<Transfer::Curl>();
  c->owner = t.get();
  c->follow_redirects = request.follow_redirects;
  c->https = request.url.size() >= 5 && ieq(std::string_view(request.url).substr(0, 5), "https");
  c->easy = curl_easy_init();
  if (!c->easy) {
    t->finish(make_error(HttpError::Kind::kOther, "could not create a request handle"));
    return t;
  }
  CURL* e = c->easy;
  // libcurl copies string options, so request may end with this call; the error buffer and the
  // callback pointers are kept as they are and live in c.
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, c->errbuf);
  curl_easy_setopt(e, CURLOPT_PROXY, "");  // no proxy, whatever the environment says
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // The scheme check above saw the first URL alone; this holds redirects to the same two schemes.
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  if (options_.request_timeout.count() > 0)
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.request_timeout.count()));
  if (options_.connect_timeout.count() > 0)
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options_.connect_timeout.count()));
  if (options_.pooled) {
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN,
                     static_cast<long>(options_.idle_connection_lifetime.count()));
  } else {
    // One option ignores connections already open, the other closes this one after use; it takes
    // both to keep requests apart.
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  }
  if (options_.tcp_keepalive.count() > 0) {
    long seconds = static_cast<long>(options_.tcp_keepalive.count());
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, seconds);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, seconds);
  }
  if (!options_.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, options_.ca_file.c_str());

  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, Transfer::Curl::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, c.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, Transfer::Curl::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, c.get());
  // Without this libcurl does not call the progress function.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, Transfer::Curl::on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, c.get());

  // A POST sends a body even when none was given, an empty one. A DELETE sends one only when body
  // is set, and a GET or HEAD drops it.
  const bool sends_body = request.method != "GET" && request.method != "HEAD" &&
                          (request.method == "POST" || request.body != nullptr);
  if (request.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (request.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (sends_body) {
    c->body = request.body ? request.body : std::make_shared<const std::string>();
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(c->body->size()));
    curl_easy_setopt(e, CURLOPT_READFUNCTION, Transfer::Curl::read_body);
    curl_easy_setopt(e, CURLOPT_READDATA, c.get());
    curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, Transfer::Curl::seek_body);
    curl_easy_setopt(e, CURLOPT_SEEKDATA, c.get());
    // CURLOPT_POST set the upload up as a POST; this replaces just the method word, for example
    // with PUT.
    if (request.method != "POST")
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  for (const auto& h : request.headers) {
    // libcurl takes "X-A:" as an order to leave the header out and "X-A;" as a header with an
    // empty value.
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    c->header_list = curl_slist_append(c->header_list, line.c_str());
  }
  // libcurl would otherwise add "Expect: 100-continue" to large bodies and a
  // form content type to every POST; neither is ours to add.
  if (!has_header(request, "Expect")) c->header_list = curl_slist_append(c->header_list, "Expect:");
  if (sends_body && !has_header(request, "Content-Type"))
    c->header_list = curl_slist_append(c->header_list, "Content-Type:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, c->header_list);

  // curl_ must be in place before add, because the client's thread may start, and even finish, the
  // transfer before add returns. From then on the handle is that thread's.
  t->curl_ = std::move(c);
  engine_->add(t);
  return t;
}

}  // namespace lorvo::system::http
