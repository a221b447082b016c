// Encoding and decoding of the listener's wire lines.
#include "platform/keyboard_wire.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <limits>

#include "platform/keyboard_keys.h"
#include "utils/json_bounds.h"

namespace lorvo::system::keyboard {
namespace {

using json = nlohmann::ordered_json;

std::string_view trim_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// A wire line holds one small event; anything larger or deeper is refused
// before it is parsed.
constexpr utils::json_bounds::Limits kLineLimits{utils::json_bounds::kMaxDepth, 64 * 1024};

Result<json> parse(std::string_view line) {
  line = trim_line_end(line);
  if (auto fault = utils::json_bounds::fault(line, kLineLimits)) return fail(std::move(*fault));
  try {
    return json::parse(line);
  } catch (const json::exception& e) {
    return fail(std::string(e.what()));
  }
}

std::optional<std::string> dump_line(const json& value) {
  try {
    return value.dump() + "\n";
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

std::string describe(const json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return fmt::format("boolean `{}`", v.get<bool>());
  if (v.is_number_integer()) return fmt::format("integer `{}`", v.dump());
  if (v.is_number_float()) return fmt::format("floating point `{}`", v.dump());
  if (v.is_string()) return fmt::format("string {}", v.dump());
  if (v.is_array()) return "sequence";
  return "map";
}

Result<uint32_t> read_u32(const json& v) {
  if (v.is_number_unsigned() && v.get<uint64_t>() <= std::numeric_limits<uint32_t>::max())
    return static_cast<uint32_t>(v.get<uint64_t>());
  if (v.is_number_integer())
    return fail(fmt::format("invalid value: {}, expected u32", describe(v)));
  return fail(fmt::format("invalid type: {}, expected u32", describe(v)));
}

}  // namespace

std::optional<std::string> encode_event_line(const KeyboardEventPayload& event) {
  json line = json::object();
  line["kind"] = event.kind == WireEventKind::kPress ? "Press" : "Release";
  line["key_label"] = event.key_label;
  line["raw_code"] = event.raw_code ? json(*event.raw_code) : json(nullptr);
  line["scan_code"] = event.scan_code;
  return dump_line(line);
}

std::optional<std::string> encode_combos_line(const Combos& combos) {
  json line = json::array();
  for (const auto& combo : combos) line.push_back(combo);
  return dump_line(line);
}

std::string encode_token_line(std::string_view token) {
  return json{{"token", std::string(token)}}.dump() + "\n";
}

Result<KeyboardEventPayload> decode_event_line(std::string_view line) {
  auto parsed = parse(line);
  if (!parsed) return fail(std::move(parsed).error());
  const json& v = *parsed;
  if (!v.is_object())
    return fail(fmt::format("invalid type: {}, expected struct KeyboardEventPayload", describe(v)));

  KeyboardEventPayload event;
  auto kind = v.find("kind");
  if (kind == v.end()) return fail("missing field `kind`");
  if (!kind->is_string())
    return fail(fmt::format("invalid type: {}, expected a string", describe(*kind)));
  if (*kind == "Press") {
    event.kind = WireEventKind::kPress;
  } else if (*kind == "Release") {
    event.kind = WireEventKind::kRelease;
  } else {
    return fail(fmt::format("unknown variant `{}`, expected `Press` or `Release`",
                            kind->get<std::string>()));
  }

  auto label = v.find("key_label");
  if (label == v.end()) return fail("missing field `key_label`");
  if (!label->is_string())
    return fail(fmt::format("invalid type: {}, expected a string", describe(*label)));
  event.key_label = label->get<std::string>();

  auto raw = v.find("raw_code");
  if (raw != v.end() && !raw->is_null()) {
    auto code = read_u32(*raw);
    if (!code) return fail(std::move(code).error());
    event.raw_code = *code;
  }

  auto scan = v.find("scan_code");
  if (scan == v.end()) return fail("missing field `scan_code`");
  auto scan_code = read_u32(*scan);
  if (!scan_code) return fail(std::move(scan_code).error());
  event.scan_code = *scan_code;
  return event;
}

Result<Combos> decode_combos_line(std::string_view line) {
  auto parsed = parse(line);
  if (!parsed) return fail(std::move(parsed).error());
  const json& v = *parsed;
  if (!v.is_array()) return fail(fmt::format("invalid type: {}, expected a sequence", describe(v)));
  Combos combos;
  for (const auto& combo : v) {
    if (!combo.is_array())
      return fail(fmt::format("invalid type: {}, expected a sequence", describe(combo)));
    auto& keys = combos.emplace_back();
    for (const auto& key : combo) {
      if (!key.is_string())
        return fail(fmt::format("invalid type: {}, expected a string", describe(key)));
      keys.push_back(key.get<std::string>());
    }
  }
  return combos;
}

Result<std::string> decode_token_line(std::string_view line) {
  auto parsed = parse(line);
  if (!parsed) return fail(std::move(parsed).error());
  if (!parsed->is_object()) return fail("expected an object with a token");
  auto token = parsed->find("token");
  if (token == parsed->end() || !token->is_string()) return fail("missing field `token`");
  return token->get<std::string>();
}

bool is_blank(std::string_view line) {
  return line.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

std::optional<std::string> resolve_key_name(const KeyboardEventPayload& event) {
  if (event.raw_code) return platform::keyboard::unknown_key_name(*event.raw_code);
  if (auto code = platform::keyboard::parse_unknown_key_name(event.key_label))
    return platform::keyboard::unknown_key_name(*code);
  if (platform::keyboard::is_plain_key_name(event.key_label)) return event.key_label;
  return std::nullopt;
}

}  // namespace lorvo::system::keyboard
