/*
 * Turns two kinds of request into transfers on the shared hedge clients and maps the way each
 * ended onto the caller's callback. When no client can be had, the callback runs on the caller's
 * thread before the function returns. Otherwise the transfer's on_finish makes the call, also for
 * a request that the client refuses to send.
 */
#include "system/http/hedge_requests.h"

#include "system/http/response_text.h"
#include "system/http/shared_clients.h"

namespace lorvo::system::http {

void hedge_warm_connection(std::string url, std::function<void(Status)> done) {
  auto client = hedge_http_client();
  if (!client) return done(fail(client.error()));
  Request request;
  request.method = "HEAD";
  request.url = std::move(url);
  Transfer::Observer observer;
  observer.on_finish = [done = std::move(done)](Transfer& t) {
    // A response head shows that the connection was made, so a failure after it still counts as
    // success.
    if (t.has_head()) return done({});
    done(fail("network error: " + t.error()->message));
  };
  (*client)->start(std::move(request), std::move(observer));
}

void hedge_post_json(HedgePostRequest request,
                     std::function<void(Result<domain::HedgeHttpResponse>)> done) {
  auto client = request.fresh ? hedge_http_client_fresh() : hedge_http_client();
  if (!client) return done(fail(client.error()));
  Request r;
  r.method = "POST";
  r.url = std::move(request.url);
  r.headers = std::move(request.headers);
  r.body = std::make_shared<const std::string>(std::move(request.body));
  Transfer::Observer observer;
  observer.on_finish = [done = std::move(done)](Transfer& t) {
    auto head = t.head();
    // Without a head the transfer has failed, so its error is set.
    if (!head) return done(fail("network error: " + t.error()->message));
    if (auto error = t.error()) return done(fail("read error: " + error->message));
    domain::HedgeHttpResponse response;
    response.status = static_cast<uint16_t>(head->status);
    response.body = decode_text(t.body(), charset_of(head->header("content-type")));
    done(std::move(response));
  };
  (*client)->start(std::move(r), std::move(observer));
}

}  // namespace lorvo::system::http
