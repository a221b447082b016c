/*
 * Sends one HEAD request through the shared HTTP client and logs how long the answer took or why
 * none came.
 */
#include "system/stt/prewarm.h"

#include "system/http/shared_clients.h"
#include "system/stt/api_base.h"
#include "utils/logging.h"

namespace lorvo::system::stt {
namespace {
constexpr const char* kTarget = "desktop_lib::app";
}

void start_groq_prewarm(std::function<void()> done) {
  const auto started = http::Clock::now();
  auto client = http::groq_http_client();
  if (!client) {
    logging::warn(kTarget, "[prewarm] groq warmup failed: {}", client.error());
    // No transfer will finish on this path, so the callback runs here, on the caller's thread.
    if (done) done();
    return;
  }
  http::Request request;
  request.method = "HEAD";
  request.url = groq_api_base() + "/";
  http::Transfer::Observer observer;
  observer.on_finish = [started, done = std::move(done)](http::Transfer& t) {
    // The status is not looked at: any response head shows that the connection was made.
    if (auto head = t.head()) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(head->at - started).count();
      logging::info(kTarget, "[prewarm] groq TLS warmed in {}ms", ms);
    } else {
      logging::warn(kTarget, "[prewarm] groq warmup failed: {}", t.error()->message);
    }
    if (done) done();
  };
  (*client)->start(std::move(request), std::move(observer));
}

}  // namespace lorvo::system::stt
