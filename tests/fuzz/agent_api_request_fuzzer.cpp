// The agent API's head and body: the input is split into lines as the server
// reads them; the first is the request line, the rest headers up to the
// blank line, and what follows is the body. Every line gets a verdict, a bad
// one never passes as a request, and the body check ends for any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "system/agent_api/request_head.h"

namespace api = lorvo::system::agent_api;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string token(64, 'a');
  auto next_line = [&input]() {
    size_t nl = input.find('\n');
    std::string_view line = input.substr(0, nl == std::string_view::npos ? input.size() : nl + 1);
    input.remove_prefix(line.size());
    return line;
  };
  auto request_line = next_line();
  auto verdict = api::check_request_line(request_line);
  if (verdict == api::RequestLineCheck::kRequest && api::words(request_line).size() < 2) std::abort();
  api::HeadFields fields;
  while (!input.empty()) {
    if (api::read_header_line(next_line(), token, fields) != api::HeaderLineCheck::kHeader) break;
  }
  (void)api::body_fault(input, 1048576);
  return 0;
}
