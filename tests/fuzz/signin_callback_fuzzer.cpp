// The sign-in callback server's request reader: any bytes a browser or a
// stranger sends get one of the fixed answers, and only a request for
// "/callback" whose parameters the flow accepts ends the sign-in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "system/auth/callback_request.h"
#include "system/auth/url_form.h"

namespace auth = lorvo::system::auth;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto accepts = [](const auth::CallbackParams& params) {
    auto state = params.find("state");
    return state != params.end() && state->second == "s1" && params.contains("code");
  };
  auto answer = auth::read_callback_request(bytes, accepts);
  if (answer.params && (answer.status != 200 || !accepts(*answer.params))) std::abort();
  if (!answer.params && answer.status == 200) std::abort();
  // The form coding both ways, on the same bytes.
  auto pairs = auth::form_decode(bytes);
  (void)auth::form_decode(auth::form_encode(pairs));
  if (auto decoded = auth::base64url_decode(bytes)) {
    if (auth::base64url_decode(auth::base64url_encode(*decoded)).value_or("") != *decoded) std::abort();
  }
  return 0;
}
