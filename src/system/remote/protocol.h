// The remote dictation wire protocol: one compact JSON object per line over
// plain TCP, tagged by "type". The sender writes pairing_request,
// session_hello and final_text (the receiver also reads heartbeat); the
// receiver answers with pairing_accept, session_ack, delivery_ack or
// delivery_error. Both readers are strict: every field required, each at most
// once, exact JSON types, unknown members skipped, nesting capped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "utils/result.h"

namespace lorvo::system::remote {

// Sender to receiver.
struct PairingRequest {
  std::string request_id, sender_device_id, sender_device_name, sender_platform, pairing_code;
};
struct SessionHello {
  std::string session_id, sender_device_id, auth_token;
};
struct FinalText {
  std::string session_id, event_id;
  uint64_t sequence = 0;
  std::string text, mode, created_at;
};
struct Heartbeat {
  std::string session_id, sent_at;
};
using SenderEnvelope = std::variant<PairingRequest, SessionHello, FinalText, Heartbeat>;

// Receiver to sender.
struct PairingAccept {
  std::string request_id, receiver_device_id, receiver_device_name, receiver_platform,
      shared_secret;
};
struct SessionAck {
  std::string session_id, receiver_device_id;
};
struct DeliveryAck {
  std::string session_id, event_id;
  uint64_t sequence = 0;
  std::string delivered_at;
};
struct DeliveryError {
  std::string session_id, event_id;
  uint64_t sequence = 0;
  std::string code, message;
};
using ReceiverEnvelope = std::variant<PairingAccept, SessionAck, DeliveryAck, DeliveryError>;

// Compact JSON text without the line feed.
std::string encode(const SenderEnvelope& envelope);
std::string encode(const ReceiverEnvelope& envelope);

// One line (its line end already removed) into an envelope, or the reader's
// message ("missing field `mode`", "unknown variant `x`, expected one of ...").
Result<SenderEnvelope> decode_sender_envelope(std::string_view line);
Result<ReceiverEnvelope> decode_receiver_envelope(std::string_view line);

// The longest line either side accepts, line feed excluded.
inline constexpr size_t kMaxLineBytes = 64 * 1024;

// "2026-05-01T09:30:15.250+00:00": UTC, fraction only when not zero.
std::string utc_now_text();
// `bytes` bytes from the system's secure source as lower-case hex.
std::string random_hex(size_t bytes);
// "pair-0a1b2c3d": a prefix, a hyphen and 8 hex digits of a random u32.
std::string generate_id(std::string_view prefix);
// Equal length and bytes, in time independent of where they differ.
bool constant_time_equals(std::string_view a, std::string_view b);
// True when `text` is empty or only Unicode white space.
bool is_blank(std::string_view text);
// A peer-supplied name or id made safe to show or store: control characters
// dropped, invalid UTF-8 replaced, at most `max_chars` code points.
std::string sanitize_peer_text(std::string_view text, size_t max_chars = 128);

}  // namespace lorvo::system::remote
