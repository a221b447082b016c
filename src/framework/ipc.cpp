/*
 * Translates between the wire and the command types: one pair of functions builds a Call from a
 * scheme request or a script message, another encodes the command's result for the same two ways.
 * Both parsers take JSON bodies through parse_arguments, while a raw body keeps its bytes and may
 * give up leading arguments. Both encoders turn an object with binary members into a frame, but
 * only the message form can stop at the frame's header. Bad input comes back as error text, and no
 * state is kept between calls.
 */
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

// "12" -> 12; none for anything but plain digits up to the body's size.
std::optional<size_t> args_length(const std::map<std::string, std::string>& headers,
                                  size_t body_size) {
  auto it = headers.find(std::string(kArgsLengthHeader));
  if (it == headers.end()) return std::nullopt;
  const std::string& text = it->second;
  // Ten digits at most keep the sum below far inside a 64-bit size_t, so it cannot wrap before it
  // is compared with the body's size.
  if (text.empty() || text.size() > 10) return std::nullopt;
  size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<size_t>(c - '0');
  }
  // A length equal to the body's size is allowed and leaves an empty body after the split.
  if (value > body_size) return std::nullopt;
  return value;
}

// Splits "x-args-length" bytes of JSON arguments off the front of a raw body.
Status take_leading_args(commands::Call& call) {
  // Without the header the payload stays unset and the whole body remains raw bytes.
  if (!call.headers.contains(std::string(kArgsLengthHeader))) return {};
  auto length = args_length(call.headers, call.body.size());
  if (!length) return fail("invalid x-args-length header of command " + call.name);
  auto parsed = commands::json::parse(
      call.body.begin(), call.body.begin() + static_cast<std::ptrdiff_t>(*length), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object())
    return fail("invalid JSON arguments of command " + call.name);
  // With a length of 2 and the body "{}abc", the payload becomes {} and the body "abc".
  call.payload = std::move(parsed);
  call.body.erase(0, *length);
  return {};
}

// Looks at direct members only: a binary value nested deeper does not make the reply a frame.
bool holds_binary(const commands::json& value) {
  if (!value.is_object()) return false;
  for (const auto& member : value)
    if (member.is_binary()) return true;
  return false;
}

// Asked once holds_binary is true, so false means that every array of the frame is empty.
bool holds_bytes(const commands::json& value) {
  for (const auto& member : value)
    if (member.is_binary() && !member.get_binary().empty()) return true;
  return false;
}

// A call's JSON arguments: none is an empty object.
Result<commands::json> parse_arguments(std::string_view body, const std::string& command) {
  if (body.empty()) return commands::json::object();
  // Bounded: a body nested past the limit would pass the parser and then
  // overflow the stack of whatever walks the value.
  auto parsed = utils::json_bounds::parse_or_discarded<commands::json>(body);
  if (parsed.is_discarded()) return fail("invalid JSON body of command " + command);
  return parsed;
}

// Writes the lowest byte first whatever the host's order: 258 becomes the bytes 2, 1, 0, 0.
void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Rounds up to a multiple of kFrameAlignment: 0 and 8 stay as they are, 9 becomes 16.
size_t aligned(size_t n) {
  return (n + kFrameAlignment - 1) / kFrameAlignment * kFrameAlignment;
}

// Bytes without a subtype, or with one that is none of the listed types, are described as u8.
commands::ArrayType array_type_of(const commands::json::binary_t& bytes) {
  if (!bytes.has_subtype()) return commands::ArrayType::kU8;
  auto type = static_cast<commands::ArrayType>(bytes.subtype());
  switch (type) {
    case commands::ArrayType::kF32:
    case commands::ArrayType::kI16:
    case commands::ArrayType::kU8:
      return type;
  }
  return commands::ArrayType::kU8;
}

// The header of the frame form of a reply object that holds binary members
// (its other members, and where each array lies), and the size of the data
// after it.
std::string frame_header_of(const commands::json& value, size_t& data_size) {
  commands::json fields = commands::json::object();
  commands::json arrays = commands::json::array();
  size_t offset = 0;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!it->is_binary()) {
      fields[it.key()] = *it;
      continue;
    }
    const auto& bytes = it->get_binary();
    auto type = array_type_of(bytes);
    arrays.push_back({it.key(), std::string(array_type_name(type)), offset,
                      bytes.size() / commands::element_size(type)});
    // Offsets count from the start of the data, not of the frame, because the header's own length
    // is unknown until it is written. Arrays of 5 and 12 bytes get the offsets 0 and 8, and
    // data_size ends at 24.
    offset = aligned(offset + bytes.size());
  }
  data_size = offset;
  return utils::write_json(commands::json{{"fields", fields}, {"arrays", arrays}});
}

// The frame form of a reply object that holds binary members.
std::string frame_of(const commands::json& value) {
  size_t data_size = 0;
  std::string header = frame_header_of(value, data_size);
  // The 4 length bytes and the header are padded together: a header of 30 bytes ends at 34, so the
  // data starts at 40. The length written below leaves the padding out.
  const size_t data_start = aligned(4 + header.size());
  std::string out;
  out.reserve(data_start + data_size);
  put_u32(out, static_cast<uint32_t>(header.size()));
  out += header;
  out.resize(data_start, '\0');
  // Must visit the members in the same order and pad them the same way as frame_header_of, or the
  // offsets in the header point at the wrong bytes. Padding out as a whole gives the same
  // positions because data_start is itself a multiple of 8.
  for (const auto& member : value) {
    if (!member.is_binary()) continue;
    const auto& bytes = member.get_binary();
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    out.resize(aligned(out.size()), '\0');
  }
  return out;
}

}  // namespace

std::string_view array_type_name(commands::ArrayType type) {
  switch (type) {
    case commands::ArrayType::kF32:
      return "f32";
    case commands::ArrayType::kI16:
      return "i16";
    case commands::ArrayType::kU8:
      break;
  }
  return "u8";
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must be inside the text: in "a%2" the escape is at 1 and the size is 3, so it is
    // refused.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

bool is_invoke(const Request& request) {
  // rfind from position 0 can match only at the start, which makes this a prefix test.
  // "/ipc-reply/7" fails it, since the prefix ends in a slash.
  return request.method == "POST" && request.path.rfind(kInvokePath, 0) == 0;
}

// Expects a request that passed is_invoke: the name is what follows the prefix, and substr throws
// on a path shorter than that.
Result<commands::Call> parse_invoke(Request request, std::string label) {
  auto name = percent_decode(std::string_view(request.path).substr(kInvokePath.size()));
  if (!name || name->empty()) return fail("invalid command name in " + request.path);
  commands::Call call;
  call.name = std::move(*name);
  call.window_label = std::move(label);
  if (media_type(request.headers) == kRawContentType) {
    // An unset payload marks a raw call and is what leads to take_leading_args below.
    call.payload.reset();
    call.body = std::move(request.body);
  } else {
    auto parsed = parse_arguments(request.body, call.name);
    if (!parsed) return fail(parsed.error());
    call.payload = std::move(*parsed);
  }
  // Moved only after media_type has read them, and before take_leading_args, which looks for the
  // length in call.headers.
  call.headers = std::move(request.headers);
  if (!call.payload) {
    if (auto split = take_leading_args(call); !split) return fail(split.error());
  }
  return call;
}

Reply reply_of(const Result<commands::json>& result) {
  auto dump = [](const commands::json& j) { return utils::write_json(j); };
  // Tested before the plain case, so an object with binary members is never written out as JSON
  // text.
  if (result && holds_binary(*result)) return {kStatusOk, frame_of(*result), kRawContentType};
  if (result) return {kStatusOk, dump(*result)};
  return {kStatusError, dump(commands::json(result.error()))};
}

// Splits at the first newline, so later ones belong to the JSON: "stop\n{}" gives the name "stop"
// and an empty object, as does "stop\n" with nothing behind it. Unlike in parse_invoke, the name
// is taken as it stands, without percent decoding.
Result<commands::Call> parse_message(std::string_view message, std::string label) {
  const size_t end = message.find('\n');
  if (end == std::string_view::npos || end == 0)
    return fail(std::string("invalid command message"));
  commands::Call call;
  call.name = std::string(message.substr(0, end));
  call.window_label = std::move(label);
  auto parsed = parse_arguments(message.substr(end + 1), call.name);
  if (!parsed) return fail(parsed.error());
  call.payload = std::move(*parsed);
  return call;
}

MessageReply message_reply_of(const Result<commands::json>& result) {
  if (!result)
    return {MessageReply::Kind::kError, utils::write_json(commands::json(result.error()))};
  if (!holds_binary(*result)) return {MessageReply::Kind::kOk, utils::write_json(*result)};
  if (holds_bytes(*result)) return {MessageReply::Kind::kFrame, frame_of(*result)};
  // Filled only because frame_header_of reports it; with every array empty it stays 0 and there is
  // no data to send.
  size_t data_size = 0;
  return {MessageReply::Kind::kEmptyFrame, frame_header_of(*result, data_size)};
}

}  // namespace lorvo::framework::ipc
