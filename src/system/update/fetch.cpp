// The updater's HTTP GET (see fetch.h).
#include "system/update/fetch.h"

#include <curl/curl.h>

#include <fmt/format.h>

#include <mutex>

#include "system/http/shared_clients.h"

namespace lorvo::system::update {
namespace {

// One redirect beyond this makes curl end the transfer with an error.
constexpr long kMaxRedirects = 5;

struct Transfer {
  CURL* curl = nullptr;
  const FetchOptions* options = nullptr;
  FetchResponse response;
  bool started = false;
  bool too_large = false;

  bool successful() const { return response.status >= 200 && response.status < 300; }

  // Reports the start of a successful answer once. It is called for the first body bytes and again
  // after the transfer, which covers an empty body. An unknown length comes from curl as -1 and is
  // passed on as nullopt.
  void start() {
    if (started) return;
    started = true;
    if (!options->on_start) return;
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    options->on_start(length >= 0 ? std::optional<uint64_t>(static_cast<uint64_t>(length))
                                  : std::nullopt);
  }
};

size_t on_write(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  size_t bytes = size * n;
  // Read here because the transfer is still running and start depends on the status.
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->response.status);
  // A max_bytes of 0 means no limit. With a limit of 100 and 90 bytes held, a chunk of 10 fits,
  // while one of 20 returns 0, which makes curl abort.
  if (t->options->max_bytes && t->response.body.size() + bytes > t->options->max_bytes) {
    t->too_large = true;
    return 0;
  }
  t->response.body.append(data, bytes);
  if (!t->successful()) return bytes;
  t->start();
  if (t->options->on_chunk) t->options->on_chunk(bytes);
  return bytes;
}

}  // namespace

Result<FetchResponse> fetch(const std::string& url, const FetchOptions& options) {
  static std::once_flag curl_once;
  // Global set-up must not run in two threads at once.
  std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) return fail("Failed to create an HTTP transfer");
  Transfer t{curl, &options, {}, false, false};
  curl_slist* headers = nullptr;
  if (!options.accept.empty())
    headers = curl_slist_append(headers, ("Accept: " + options.accept).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // The first address may be http or https, but redirects are followed to https only.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  // Keeps curl from using signals for time-outs, which would disturb other threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // The same CA bundle setting as every other client of the application.
  std::string ca_file = http::tls_ca_file_setting();
  if (!ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (!options.user_agent.empty())
    curl_easy_setopt(curl, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT,
                   static_cast<long>(options.connect_timeout.count()));
  if (options.timeout.count() > 0)
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(options.timeout.count()));
  // Less than 1 byte per second for stall_timeout ends the transfer, so a slow download that still
  // moves is kept.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &t.response.status);
  if (rc == CURLE_OK && t.successful()) t.start();
  // curl uses the header list without copying it, so it is freed only after the transfer.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // Tested before rc, as the abort in on_write would otherwise appear as a plain write error.
  if (t.too_large)
    return fail(fmt::format("the answer from {} is larger than {} bytes", url, options.max_bytes));
  if (rc != CURLE_OK)
    return fail(fmt::format("request to {} failed: {}", url, curl_easy_strerror(rc)));
  // An answer such as 404 also arrives here as a success, with its body, so callers must check the
  // status.
  return std::move(t.response);
}

}  // namespace lorvo::system::update
