// The agent API's reading of one request head and body, line by line and
// without I/O, so the server's coroutine only moves bytes: whether the
// request line is one this server answers, what each header line says (the
// bearer token, the body's length), and whether a body may go to the page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvo::system::agent_api {

// Words split on ASCII white space.
std::vector<std::string_view> words(std::string_view s);

enum class RequestLineCheck {
  kRequest,  // "GET /v1/state HTTP/1.1"
  kEmpty,    // nothing but white space: refused once the head is read
  kBad,      // anything else, text that is not UTF-8 included: 400 at once
};

// A method of token characters, a target that is a path, and an HTTP version
// when one is given.
RequestLineCheck check_request_line(std::string_view line);

// What the header lines said so far.
struct HeadFields {
  bool authorised = false;  // the last Authorization header carried the token
  size_t authorization_headers = 0;
  uint64_t content_length = 0;
  // A Content-Length that is no unsigned decimal (a sign, other characters,
  // a value past 64 bits), or two that differ: where the body ends is unknown.
  bool content_length_invalid = false;
  bool has_content_length = false;
  // A Transfer-Encoding header: a body this server does not read.
  bool transfer_encoding = false;
};

// Why the head's fields refuse the request before the token is checked
// (several Authorization headers), or none.
std::optional<std::string> authorization_fault(const HeadFields& fields);

// Why the head's fields leave the body unreadable, with the status that says
// so: 411 for a Transfer-Encoding, 400 for a bad Content-Length; or none.
struct BodyFraming {
  uint16_t status;
  std::string message;
};
std::optional<BodyFraming> framing_fault(const HeadFields& fields);

enum class HeaderLineCheck { kHeader, kEnd, kBad };

// One header line with its line end: kEnd for the blank line that closes the
// head, kBad for text that is not UTF-8; a line without a colon is skipped.
HeaderLineCheck read_header_line(std::string_view line, const std::string& token,
                                 HeadFields& fields);

// Why a body may not be handed to the page ("body is not UTF-8", also for
// JSON escapes of an unpaired surrogate, which no UTF-8 text can carry on;
// or "body must be a JSON object" for one past the shared nesting bound), or
// none.
std::optional<std::string> body_fault(std::string_view body, uint64_t max_bytes);

}  // namespace lorvo::system::agent_api
