// The command wire and the argument reader: any POST body a page can send
// becomes a call or a refusal, and the records read from its payload either
// read or fail with a detail text. Nothing may crash, hang or recurse past
// the stack, whatever the nesting.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commands/record_read.h"
#include "framework/ipc.h"
#include "utils/json_read.h"

namespace {

using lorvo::commands::json;
using lorvo::commands::JsonRead;
using lorvo::commands::ObjectReader;

void read_records(const json& payload) {
  (void)JsonRead<std::vector<std::string>>::read(payload);
  (void)JsonRead<std::map<std::string, std::optional<int64_t>>>::read(payload);
  (void)JsonRead<std::vector<std::vector<uint16_t>>>::read(payload);
  ObjectReader args(payload, "struct Args");
  if (!args) return;
  (void)args.required<std::string>("id");
  (void)args.optional<std::vector<std::string>>("keys");
  (void)args.or_default<bool>("enabled", false);
  (void)args.optional<double>("volume");
  if (const json* variant = args.find("mode")) {
    static constexpr std::string_view kModes[] = {"local", "api", "cloud"};
    (void)lorvo::commands::read_unit_variant(*variant, kModes);
  }
  for (const auto& [key, value] : payload.items()) (void)lorvo::commands::describe_unexpected(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  lorvo::framework::ipc::Request request{"POST", "/ipc/fuzz", {}, body};
  auto call = lorvo::framework::ipc::parse_invoke(std::move(request), "main");
  if (call && call->payload) read_records(*call->payload);
  static constexpr std::string_view kFields[] = {"id", "keys"};
  auto checked = lorvo::commands::parse_json_checking_duplicates(body, kFields);
  if (checked) read_records(*checked);
  return 0;
}
