/*
 * Hands out four process-wide HTTP clients, each built on first use and then shared by later
 * callers. An accessor fetches its Lazy holder, whose get() runs the matching options function,
 * creates the client and keeps it. The clients differ in name, time-outs and whether connections
 * are reused. Each holder has its own lock, so a slow or failed build of one does not hold up the
 * others.
 */
#include "system/http/shared_clients.h"

#include <cstdlib>
#include <mutex>

namespace lorvo::system::http {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr seconds kIdleLifetime{3600};
constexpr seconds kTcpKeepalive{30};
// libcurl caps the idle connections of a client as a whole; the pooled clients
// talk to one or a few hosts, so this is about four per host.
constexpr long kIdleConnections = 16;

ClientOptions pooled(std::string name, milliseconds request, milliseconds connect) {
  ClientOptions o;
  o.name = std::move(name);
  o.request_timeout = request;
  o.connect_timeout = connect;
  o.pooled = true;
  o.idle_connection_lifetime = kIdleLifetime;
  o.max_idle_connections = kIdleConnections;
  o.tcp_keepalive = kTcpKeepalive;
  o.ca_file = tls_ca_file_setting();
  return o;
}

// The idle and keep-alive fields stay at their defaults, since no connection outlives its request
// here.
ClientOptions unpooled(std::string name, milliseconds request, milliseconds connect) {
  ClientOptions o;
  o.name = std::move(name);
  o.request_timeout = request;
  o.connect_timeout = connect;
  o.pooled = false;
  o.ca_file = tls_ca_file_setting();
  return o;
}

// One lazily built client: the first successful build is kept for good.
class Lazy {
 public:
  Lazy(ClientOptions (*options)(), const char* failure) : options_(options), failure_(failure) {}

  Result<std::shared_ptr<HttpClient>> get() {
    // Held through the build, so threads that arrive together wait and then share one client.
    std::lock_guard lock(mutex_);
    if (client_) return client_;
    auto built = HttpClient::create(options_());
    // client_ stays null, so the next call tries again; the caller gets failure_ in place of the
    // error from create.
    if (!built) return fail(failure_);
    client_ = *built;
    return client_;
  }

 private:
  ClientOptions (*options_)();
  const char* failure_;
  std::mutex mutex_;
  std::shared_ptr<HttpClient> client_;
};

// Never destroyed: the clients' threads and pools last as long as the process.
Lazy& groq_lazy() {
  static auto* lazy = new Lazy(groq_client_options, "Failed to build HTTP client");
  return *lazy;
}
Lazy& groq_cold_lazy() {
  static auto* lazy = new Lazy(groq_cold_client_options, "Failed to build cold HTTP client");
  return *lazy;
}
Lazy& hedge_lazy() {
  static auto* lazy = new Lazy(hedge_client_options, "Failed to build hedge HTTP client");
  return *lazy;
}
Lazy& hedge_fresh_lazy() {
  static auto* lazy =
      new Lazy(hedge_fresh_client_options, "Failed to build fresh hedge HTTP client");
  return *lazy;
}

}  // namespace

std::string tls_ca_file_setting() {
  // getenv returns null for an unset variable, which must not reach the std::string constructor.
  // The value is read while options are built, so a later change does not touch an existing
  // client.
  const char* value = std::getenv("LORVO_TLS_CA_FILE");
  return value ? std::string(value) : std::string();
}

ClientOptions groq_client_options() {
  return pooled("groq", milliseconds(20000), milliseconds(5000));
}
ClientOptions groq_cold_client_options() {
  return unpooled("groq-cold", milliseconds(20000), milliseconds(5000));
}
ClientOptions hedge_client_options() {
  // The 8 s cover the whole request, including the up to 3 s allowed for connecting.
  return pooled("hedge", milliseconds(8000), milliseconds(3000));
}
ClientOptions hedge_fresh_client_options() {
  return unpooled("hedge-fresh", milliseconds(8000), milliseconds(3000));
}

Result<std::shared_ptr<HttpClient>> groq_http_client() {
  return groq_lazy().get();
}
Result<std::shared_ptr<HttpClient>> groq_http_client_cold() {
  return groq_cold_lazy().get();
}
Result<std::shared_ptr<HttpClient>> hedge_http_client() {
  return hedge_lazy().get();
}
Result<std::shared_ptr<HttpClient>> hedge_http_client_fresh() {
  return hedge_fresh_lazy().get();
}

}  // namespace lorvo::system::http
