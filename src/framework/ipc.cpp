#include "framework/ipc.h"

#include "utils/json_bounds.h"
#include "utils/json_write.h"

#include <cctype>

namespace lorvo::framework::ipc {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "application/octet-stream; charset=x" -> "application/octet-stream".
std::string media_type(const std::map<std::string, std::string>& headers) {
  auto it = headers.find("content-type");
  if (it == headers.end()) return {};
  std::string type = it->second.substr(0, it->second.find(';'));
  while (!type.empty() && std::isspace(static_cast<unsigned char>(type.back()))) type.pop_back();
  for (auto& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return type;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

bool is_invoke(const Request& request) {
  return request.method == "POST" && request.path.rfind(kInvokePath, 0) == 0;
}

Result<commands::Call> parse_invoke(Request request, std::string label) {
  auto name = percent_decode(std::string_view(request.path).substr(kInvokePath.size()));
  if (!name || name->empty()) return fail("invalid command name in " + request.path);
  commands::Call call;
  call.name = std::move(*name);
  call.window_label = std::move(label);
  if (media_type(request.headers) == kRawContentType) {
    call.payload.reset();
    call.body = std::move(request.body);
  } else if (request.body.empty()) {
    call.payload = commands::json::object();
  } else {
    // Bounded: a body nested past the limit would pass the parser and then
    // overflow the stack of whatever walks the value.
    auto parsed = utils::json_bounds::parse_or_discarded<commands::json>(request.body);
    if (parsed.is_discarded()) return fail("invalid JSON body of command " + call.name);
    call.payload = std::move(parsed);
  }
  call.headers = std::move(request.headers);
  return call;
}

Reply reply_of(const Result<commands::json>& result) {
  auto dump = [](const commands::json& j) { return utils::write_json(j); };
  if (result) return {kStatusOk, dump(*result)};
  return {kStatusError, dump(commands::json(result.error()))};
}

}  // namespace lorvo::framework::ipc
