// The small pieces of URL handling sign-in needs: the form encoding of
// query strings (both ways), the path and query of a callback's request
// target with its dot segments resolved, and URL-safe Base64 without padding.
// No general URL library is used; the callback targets we parse are
// origin-form paths sent to our own loopback server.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/result.h"

namespace lorvo::system::auth {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded: a space becomes "+", every byte other
// than ASCII letters, digits and "*-._" becomes "%XX" (upper-case hex).
std::string form_encode_component(std::string_view text);
std::string form_encode(const FormPairs& pairs);

// The reverse: "+" is a space, "%XX" escapes are undone (a malformed escape
// stays as it is), bytes that are not UTF-8 become U+FFFD. Empty segments
// between "&" are skipped; a segment without "=" has an empty value.
FormPairs form_decode(std::string_view query);

struct CallbackTarget {
  std::string path;   // with "." and ".." segments resolved
  std::string query;  // without the "?"; empty when there is none
};

// Reads an origin-form request target ("/callback?code=..."). A target that
// does not start with "/" or holds a control character, blank or backslash
// fails with a short reason.
Result<CallbackTarget> parse_callback_target(std::string_view target);

std::string base64url_encode(std::string_view bytes);
// Accepts the URL-safe alphabet without padding (trailing "=" tolerated).
Result<std::string> base64url_decode(std::string_view text);

}  // namespace lorvo::system::auth
