// The two requests the web interface makes through the native side so that it
// can hedge its own language-model calls: opening a connection ahead of use,
// and a POST whose answer comes back whatever its status. Both complete
// through a callback on an HTTP client's thread; neither blocks a caller.
//
// Page input only reaches http and https URLs (redirects included) and can
// carry no header name or value with CR, LF or other control characters, so
// it cannot reach other protocols or smuggle headers.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "domain/hedge_http_response.h"
#include "system/http/http_client.h"
#include "utils/result.h"

namespace lorvo::system::http {

// Sends HEAD to `url` through the pooled hedge client and completes when the
// response head arrived, whatever its status; the connection stays in the
// pool. Error: "network error: " and the client's description.
void hedge_warm_connection(std::string url, std::function<void(Status)> done);

struct HedgePostRequest {
  std::string url;
  std::vector<Header> headers;  // in the caller's order; nothing else is added
  std::string body;
  bool fresh = false;  // true: a new connection through the unpooled client
};

// Errors: "network error: ..." before the response head, "read error: ..."
// while reading the body.
void hedge_post_json(HedgePostRequest request,
                     std::function<void(Result<domain::HedgeHttpResponse>)> done);

}  // namespace lorvo::system::http
