// The keyboard listener's two wires, one line each way per message:
//  - child -> application over loopback TCP: first the child's token line
//    {"token":"..."}, then one compact JSON object per key event with the
//    members kind, key_label, raw_code, scan_code in that order;
//  - application -> child on the child's standard input: the complete list
//    of hotkey combinations as one compact JSON array of arrays of strings.
// Every line ends with a line feed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/keyboard_event.h"
#include "platform/keyboard_grab_state.h"
#include "utils/result.h"

namespace lorvo::system::keyboard {

using platform::keyboard::Combos;
using platform::keyboard::KeyboardEventPayload;
using platform::keyboard::WireEventKind;

// The environment of the child: the application's port and the child's token.
inline constexpr const char* kPortVariable = "LORVO_KEYBOARD_PORT";
inline constexpr const char* kTokenVariable = "LORVO_KEYBOARD_TOKEN";
inline constexpr const char* kListenerSwitch = "LORVO_KEYBOARD_LISTENER";

// Lines are written whole or not at all: none when the value cannot be
// serialised (text that is not UTF-8).
std::optional<std::string> encode_event_line(const KeyboardEventPayload& event);
std::optional<std::string> encode_combos_line(const Combos& combos);
std::string encode_token_line(std::string_view token);

// Readers take one line with or without its line feed; errors carry the
// parser's message. Unknown members of an event are ignored; raw_code may be
// null or absent.
Result<KeyboardEventPayload> decode_event_line(std::string_view line);
Result<Combos> decode_combos_line(std::string_view line);
Result<std::string> decode_token_line(std::string_view line);

// True when the line holds nothing but white space.
bool is_blank(std::string_view line);

// The held-set name of an event's key: "Unknown(raw_code)" when raw_code is
// given; the normalised "Unknown(N)" when the label has that shape with a
// decimal middle; the label itself when it is a plain name (exact case);
// none otherwise.
std::optional<std::string> resolve_key_name(const KeyboardEventPayload& event);

}  // namespace lorvo::system::keyboard
