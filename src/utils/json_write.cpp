/*
 * Turns a JSON value into compact text by walking it recursively: append_value switches on the
 * value's type and appends to the one string that write_json owns. Strings and object keys pass
 * through append_string, which cuts them around invalid UTF-8 before escaping. Floating-point
 * numbers pass through json_number_text, which can also be called on its own. No state outlives a
 * call.
 */
#include "utils/json_write.h"

#include <charconv>
#include <cmath>

#include "utils/encoding.h"

namespace lorvo::utils {
namespace {

using json = nlohmann::ordered_json;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

void append_escaped_valid(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (char ch : s) {
    // With a signed char, bytes from 0x80 up would be negative and wrongly pass the c < 0x20 test.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
}

void append_string(std::string& out, std::string_view s) {
  out += '"';
  while (!s.empty()) {
    auto fault = encoding::find_utf8_fault(s);
    if (!fault) {
      append_escaped_valid(out, s);
      break;
    }
    append_escaped_valid(out, s.substr(0, fault->valid_up_to));
    out += kReplacement;
    // Without an error_len the whole rest counts as faulty, so the loop ends after a single
    // U+FFFD.
    s.remove_prefix(fault->valid_up_to + fault->error_len.value_or(s.size() - fault->valid_up_to));
  }
  out += '"';
}

template <class T>
void append_integer(std::string& out, T value) {
  // The longest 64-bit value takes 20 characters, so to_chars cannot run out of room.
  char buf[32];
  auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out.append(buf, end);
}

void append_value(std::string& out, const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      out += "null";
      return;
    case json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case json::value_t::number_integer:
      append_integer(out, v.get<int64_t>());
      return;
    case json::value_t::number_unsigned:
      append_integer(out, v.get<uint64_t>());
      return;
    case json::value_t::number_float:
      out += json_number_text(v.get<double>());
      return;
    case json::value_t::string:
      append_string(out, v.get_ref<const std::string&>());
      return;
    case json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : v) {
        if (!first) out += ',';
        first = false;
        append_value(out, element);
      }
      out += ']';
      return;
    }
    case json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        append_string(out, it.key());
        out += ':';
        append_value(out, it.value());
      }
      out += '}';
      return;
    }
    case json::value_t::binary: {
      out += '[';
      bool first = true;
      for (uint8_t byte : v.get_binary()) {
        if (!first) out += ',';
        first = false;
        // to_chars takes uint8_t as a number, so byte 65 is written as 65, not as A.
        append_integer(out, byte);
      }
      out += ']';
      return;
    }
    case json::value_t::discarded:
      out += "null";
      return;
  }
}

}  // namespace

std::string json_number_text(double value) {
  if (!std::isfinite(value)) return "null";
  char buf[64];
  auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  std::string text(buf, end);
  auto e = text.find('e');
  if (e == std::string::npos) {
    // to_chars writes 1.0 as 1; the suffix keeps it recognisable as floating point.
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
  }
  // "1e-06" -> "1e-6", "3.4e+38" -> "3.4e38".
  std::string mantissa = text.substr(0, e);
  std::string exponent = text.substr(e + 1);
  std::string sign;
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
    if (exponent[0] == '-') sign = "-";
    exponent.erase(0, 1);
  }
  // The bound size() - 1 keeps one digit even if all are zeros.
  exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
  return mantissa + "e" + sign + exponent;
}

std::string write_json(const json& value) {
  std::string out;
  append_value(out, value);
  return out;
}

}  // namespace lorvo::utils
