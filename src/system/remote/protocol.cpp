// The envelope codec and the small helpers both ends of the link share. The
// readers walk the line with a SAX handler so that repeated members (which a
// DOM parse would silently merge) and over-deep nesting are refused.
#include "system/remote/protocol.h"

#include <sys/random.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <vector>

#include "utils/encoding.h"
#include "utils/utc_time.h"

namespace lorvo::system::remote {
namespace {

using ojson = nlohmann::ordered_json;

// Compact output: an indent of -1 puts everything on one line, which the line-based protocol
// relies on. With the replace handler, invalid UTF-8 in a string becomes U+FFFD; the default
// handler would throw.
std::string dump(const ojson& value) {
  return value.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

// One top-level member as the reader saw it.
struct Member {
  // Negative integers have a kind of their own so that read_fields can report them as a wrong
  // value rather than a wrong type.
  enum Kind { kNull, kBool, kUnsigned, kNegative, kFloat, kString, kArray, kObject } kind = kNull;
  std::string key;
  std::string text;  // string value, or the number's own text
  uint64_t unsigned_value = 0;
  bool bool_value = false;

  Member() = default;
  explicit Member(Kind k) : kind(k) {}
};

// Words a value for the error messages, with its content where it is a scalar. A string goes
// through dump, so quotes and control characters inside it come out escaped.
std::string describe(const Member& m) {
  switch (m.kind) {
    case Member::kNull:
      return "null";
    case Member::kBool:
      return fmt::format("boolean `{}`", m.bool_value ? "true" : "false");
    case Member::kUnsigned:
    case Member::kNegative:
      return fmt::format("integer `{}`", m.text);
    case Member::kFloat:
      return fmt::format("floating point `{}`", m.text);
    case Member::kString:
      return fmt::format("string {}", dump(ojson(m.text)));
    case Member::kArray:
      return "sequence";
    case Member::kObject:
      return "map";
  }
  return "value";
}

// The top-level object counts as the first level, so it may hold 126 further levels inside it.
constexpr int kMaxDepth = 127;

// Collects the members of a top-level object; nested values are only counted.
class TopLevelReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::vector<Member> members;
  std::optional<std::string> error;
  std::optional<Member> top;  // a top-level value that is not an object

  bool null() override { return scalar(Member{Member::kNull}); }
  bool boolean(bool v) override {
    Member m{Member::kBool};
    m.bool_value = v;
    return scalar(std::move(m));
  }
  // The parser reports integers written with a minus sign here. "-0" arrives as 0 and so counts as
  // unsigned, while "-3" becomes kNegative with the text "-3".
  bool number_integer(number_integer_t v) override {
    Member m{v < 0 ? Member::kNegative : Member::kUnsigned};
    m.text = std::to_string(v);
    m.unsigned_value = v < 0 ? 0 : static_cast<uint64_t>(v);
    return scalar(std::move(m));
  }
  // Integers without a sign arrive here up to the u64 maximum; a larger one is reported as a float
  // by the parser and so fails the u64 check in read_fields.
  bool number_unsigned(number_unsigned_t v) override {
    Member m{Member::kUnsigned};
    m.text = std::to_string(v);
    m.unsigned_value = v;
    return scalar(std::move(m));
  }
  bool number_float(number_float_t v, const string_t&) override {
    Member m{Member::kFloat};
    m.text = fmt::format("{}", v);
    return scalar(std::move(m));
  }
  bool string(string_t& v) override {
    Member m{Member::kString};
    m.text = std::move(v);
    return scalar(std::move(m));
  }
  // JSON text has no binary values; the override exists because the SAX interface demands it.
  bool binary(binary_t&) override { return scalar(Member{Member::kNull}); }
  bool start_object(std::size_t) override { return open(Member::kObject); }
  bool start_array(std::size_t) override { return open(Member::kArray); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    // Keys of nested objects are ignored, so a "type" inside an unknown member's object cannot be
    // taken for the envelope's own.
    if (depth_ == 1) pending_key_ = std::move(k);
    return true;
  }
  // Turns the parser's exception into a short message in error. The line number is fixed at 1
  // because the input is a single line. Returning false ends the parse.
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    std::string what = ex.what();
    if (what.find("unexpected end of input") != std::string::npos) {
      // The parser counts the end of input as one more character read, so for the 6 characters
      // {"a":1 it reports 7 and the message says column 6. The test for 0 keeps the subtraction
      // from wrapping.
      error = fmt::format("EOF while parsing a value at line 1 column {}",
                          position > 0 ? position - 1 : 0);
    } else if (what.find("; expected end of input") != std::string::npos) {
      // Reached when a complete value is followed by something else, which the strict flag in
      // read_object makes an error.
      error = fmt::format("trailing characters at line 1 column {}", position);
    } else {
      // The library's messages begin with an identifier in square brackets; the text after it is
      // what a reader needs.
      auto colon = what.find("] ");
      error = colon == std::string::npos ? what : what.substr(colon + 2);
    }
    return false;
  }

 private:
  // Depth decides where a value goes: at 0 it is the whole document, at 1 a member of the
  // envelope, and deeper it is dropped.
  bool scalar(Member m) {
    if (depth_ == 0) {
      top = std::move(m);
    } else if (depth_ == 1) {
      // The parser calls key just before the value, so pending_key_ belongs to this one. Repeated
      // keys are pushed as separate members, which is what lets read_tag and read_fields see
      // duplicates.
      m.key = std::move(pending_key_);
      members.push_back(std::move(m));
    }
    return true;
  }
  bool open(Member::Kind kind) {
    // A top-level array is remembered so that read_object can refuse it by type. Its elements are
    // still collected at depth 1, but read_object returns before handing them on.
    if (depth_ == 0 && kind == Member::kArray) top = Member{Member::kArray};
    if (depth_ == 1) {
      Member m{kind};
      m.key = std::move(pending_key_);
      members.push_back(std::move(m));
    }
    // The 128th nested opening takes the depth to 128 and stops the parse at once, however much
    // input follows.
    if (++depth_ > kMaxDepth) {
      error = "recursion limit exceeded";
      return false;
    }
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  // Objects and arrays open at this point: raised by open after a container is recorded, lowered
  // by close.
  int depth_ = 0;
  std::string pending_key_;
};

// How one envelope case reads its fields.
struct FieldSlot {
  // A slot has either a text or a number target; read_fields picks the expected JSON type by which
  // pointer is set. The unused nullptr argument of the second constructor marks a numeric field in
  // the brace lists.
  FieldSlot(const char* n, std::string* t) : name(n), text(t) {}
  FieldSlot(const char* n, std::nullptr_t, uint64_t* u) : name(n), number(u) {}
  const char* name;
  std::string* text = nullptr;
  uint64_t* number = nullptr;
};

// Two tags a and b give "one of `a`, `b`".
std::string variants_text(const std::vector<const char*>& tags) {
  std::string out = "one of ";
  for (size_t i = 0; i < tags.size(); ++i) out += fmt::format("{}`{}`", i ? ", " : "", tags[i]);
  return out;
}

Result<std::vector<Member>> read_object(std::string_view line) {
  TopLevelReader reader;
  // The last argument makes the parse strict, so text after the first value is an error instead of
  // being ignored.
  bool ok = nlohmann::json::sax_parse(line.begin(), line.end(), &reader,
                                      nlohmann::json::input_format_t::json, true);
  // The reader's own message comes first, because a failed parse also returns false and would
  // otherwise end up as the general text below.
  if (reader.error) return fail(*reader.error);
  if (!ok) return fail("invalid JSON");
  if (reader.top)
    return fail(
        fmt::format("invalid type: {}, expected an envelope object", describe(*reader.top)));
  // The explicit move is needed: members is part of a local object, which the language would copy
  // here.
  return std::move(reader.members);
}

// The "type" member: exactly one, a string, one of `tags`; returns its index.
Result<size_t> read_tag(const std::vector<Member>& members, const std::vector<const char*>& tags) {
  // The whole list is searched before the tag is judged, so "type" may stand anywhere in the
  // object and a second one is found even when the first is valid.
  const Member* tag = nullptr;
  for (const auto& m : members) {
    if (m.key != "type") continue;
    if (tag) return fail(std::string("duplicate field `type`"));
    tag = &m;
  }
  if (!tag) return fail(std::string("missing field `type`"));
  if (tag->kind != Member::kString)
    return fail(fmt::format("invalid type: {}, expected variant identifier", describe(*tag)));
  for (size_t i = 0; i < tags.size(); ++i)
    if (tag->text == tags[i]) return i;
  return fail(fmt::format("unknown variant `{}`, expected {}", tag->text, variants_text(tags)));
}

// Fills the slots from the members in whatever order they came. A member without a slot, "type"
// included, is passed over. Strings are moved out, so the members must not be read again
// afterwards.
Status read_fields(std::vector<Member>& members, std::vector<FieldSlot> slots) {
  std::vector<bool> seen(slots.size(), false);
  for (auto& m : members) {
    for (size_t i = 0; i < slots.size(); ++i) {
      if (m.key != slots[i].name) continue;
      // The check comes before the assignment, so a repeated field is refused even if both values
      // are equal.
      if (seen[i]) return fail(fmt::format("duplicate field `{}`", slots[i].name));
      seen[i] = true;
      if (slots[i].text) {
        if (m.kind != Member::kString)
          return fail(fmt::format("invalid type: {}, expected a string", describe(m)));
        *slots[i].text = std::move(m.text);
      } else {
        // With "sequence": -1 the message is "invalid value: integer `-1`, expected u64"; with
        // "sequence": 1.5 it is the type that is called invalid.
        if (m.kind == Member::kNegative)
          return fail(fmt::format("invalid value: {}, expected u64", describe(m)));
        if (m.kind != Member::kUnsigned)
          return fail(fmt::format("invalid type: {}, expected u64", describe(m)));
        *slots[i].number = m.unsigned_value;
      }
    }
  }
  // Runs after all members are read, so a wrong type in a present field is reported before a
  // missing one.
  for (size_t i = 0; i < slots.size(); ++i)
    if (!seen[i]) return fail(fmt::format("missing field `{}`", slots[i].name));
  return {};
}

template <class T>
Result<T> finish(T value, Status read) {
  if (!read) return fail(std::move(read).error());
  return value;
}

}  // namespace

// The ordered JSON type keeps members in the order written here, so "type" leads the line. The
// last branch takes whatever alternative is left, so a new envelope type needs its own branch
// before it.
std::string encode(const SenderEnvelope& envelope) {
  ojson j;
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, PairingRequest>) {
          j = {{"type", "pairing_request"},
               {"request_id", e.request_id},
               {"sender_device_id", e.sender_device_id},
               {"sender_device_name", e.sender_device_name},
               {"sender_platform", e.sender_platform},
               {"pairing_code", e.pairing_code}};
        } else if constexpr (std::is_same_v<E, SessionHello>) {
          j = {{"type", "session_hello"},
               {"session_id", e.session_id},
               {"sender_device_id", e.sender_device_id},
               {"auth_token", e.auth_token}};
        } else if constexpr (std::is_same_v<E, FinalText>) {
          j = {{"type", "final_text"},
               {"session_id", e.session_id},
               {"event_id", e.event_id},
               {"sequence", e.sequence},
               {"text", e.text},
               {"mode", e.mode},
               {"created_at", e.created_at}};
        } else {
          j = {{"type", "heartbeat"}, {"session_id", e.session_id}, {"sent_at", e.sent_at}};
        }
      },
      envelope);
  return dump(j);
}

// The receiver's counterpart, built the same way; DeliveryError is the type left for the last
// branch.
std::string encode(const ReceiverEnvelope& envelope) {
  ojson j;
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, PairingAccept>) {
          j = {{"type", "pairing_accept"},
               {"request_id", e.request_id},
               {"receiver_device_id", e.receiver_device_id},
               {"receiver_device_name", e.receiver_device_name},
               {"receiver_platform", e.receiver_platform},
               {"shared_secret", e.shared_secret}};
        } else if constexpr (std::is_same_v<E, SessionAck>) {
          j = {{"type", "session_ack"},
               {"session_id", e.session_id},
               {"receiver_device_id", e.receiver_device_id}};
        } else if constexpr (std::is_same_v<E, DeliveryAck>) {
          j = {{"type", "delivery_ack"},
               {"session_id", e.session_id},
               {"event_id", e.event_id},
               {"sequence", e.sequence},
               {"delivered_at", e.delivered_at}};
        } else {
          j = {{"type", "delivery_error"}, {"session_id", e.session_id},
               {"event_id", e.event_id},   {"sequence", e.sequence},
               {"code", e.code},           {"message", e.message}};
        }
      },
      envelope);
  return dump(j);
}

// Three steps, each passing its error on: split the line into members, find the type, then fill
// that type's fields. Fields are checked after the type is known, so an unknown type hides any
// mistakes in them.
Result<SenderEnvelope> decode_sender_envelope(std::string_view line) {
  auto members = read_object(line);
  if (!members) return fail(std::move(members).error());
  // The index returned is the position in this list, and the case numbers below depend on it;
  // reordering the list without the cases would decode one type as another.
  auto tag = read_tag(*members, {"pairing_request", "session_hello", "final_text", "heartbeat"});
  if (!tag) return fail(std::move(tag).error());
  auto& m = *members;
  switch (*tag) {
    case 0: {
      PairingRequest e;
      auto r = read_fields(m, {{"request_id", &e.request_id},
                               {"sender_device_id", &e.sender_device_id},
                               {"sender_device_name", &e.sender_device_name},
                               {"sender_platform", &e.sender_platform},
                               {"pairing_code", &e.pairing_code}});
      if (!r) return fail(std::move(r).error());
      return SenderEnvelope(std::move(e));
    }
    case 1: {
      SessionHello e;
      auto r = read_fields(m, {{"session_id", &e.session_id},
                               {"sender_device_id", &e.sender_device_id},
                               {"auth_token", &e.auth_token}});
      if (!r) return fail(std::move(r).error());
      return SenderEnvelope(std::move(e));
    }
    case 2: {
      FinalText e;
      auto r = read_fields(m, {{"session_id", &e.session_id},
                               {"event_id", &e.event_id},
                               {"sequence", nullptr, &e.sequence},
                               {"text", &e.text},
                               {"mode", &e.mode},
                               {"created_at", &e.created_at}});
      if (!r) return fail(std::move(r).error());
      return SenderEnvelope(std::move(e));
    }
    default: {
      Heartbeat e;
      auto r = read_fields(m, {{"session_id", &e.session_id}, {"sent_at", &e.sent_at}});
      if (!r) return fail(std::move(r).error());
      return SenderEnvelope(std::move(e));
    }
  }
}

// Works like the sender's reader with the other set of types; here too the order of the tag list
// fixes the case numbers.
Result<ReceiverEnvelope> decode_receiver_envelope(std::string_view line) {
  auto members = read_object(line);
  if (!members) return fail(std::move(members).error());
  auto tag =
      read_tag(*members, {"pairing_accept", "session_ack", "delivery_ack", "delivery_error"});
  if (!tag) return fail(std::move(tag).error());
  auto& m = *members;
  switch (*tag) {
    case 0: {
      PairingAccept e;
      auto r = read_fields(m, {{"request_id", &e.request_id},
                               {"receiver_device_id", &e.receiver_device_id},
                               {"receiver_device_name", &e.receiver_device_name},
                               {"receiver_platform", &e.receiver_platform},
                               {"shared_secret", &e.shared_secret}});
      if (!r) return fail(std::move(r).error());
      return ReceiverEnvelope(std::move(e));
    }
    case 1: {
      SessionAck e;
      auto r = read_fields(
          m, {{"session_id", &e.session_id}, {"receiver_device_id", &e.receiver_device_id}});
      if (!r) return fail(std::move(r).error());
      return ReceiverEnvelope(std::move(e));
    }
    case 2: {
      DeliveryAck e;
      auto r = read_fields(m, {{"session_id", &e.session_id},
                               {"event_id", &e.event_id},
                               {"sequence", nullptr, &e.sequence},
                               {"delivered_at", &e.delivered_at}});
      if (!r) return fail(std::move(r).error());
      return ReceiverEnvelope(std::move(e));
    }
    // Index 3, delivery_error. read_tag returns no index beyond its list, so nothing else reaches
    // the default.
    default: {
      DeliveryError e;
      auto r = read_fields(m, {{"session_id", &e.session_id},
                               {"event_id", &e.event_id},
                               {"sequence", nullptr, &e.sequence},
                               {"code", &e.code},
                               {"message", &e.message}});
      if (!r) return fail(std::move(r).error());
      return ReceiverEnvelope(std::move(e));
    }
  }
}

std::string utc_now_text() { return utils::rfc3339_utc_now(); }

namespace {
// Fills the whole buffer or ends the process, so callers have no error to handle.
void secure_random(void* out, size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    // One call may return fewer bytes than asked, so the loop goes on from where it stopped. With
    // flags 0 it waits until the system's source is ready.
    ssize_t got = ::getrandom(p, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Without a random source no code or secret can be made safely.
      std::abort();
    }
    p += got;
    size -= static_cast<size_t>(got);
  }
}
}  // namespace

std::string random_hex(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  secure_random(raw.data(), raw.size());
  std::string out;
  out.reserve(bytes * 2);
  // The width of 2 with zero padding keeps two digits per byte: 0x0a gives "0a", so the result has
  // exactly twice as many characters as bytes.
  for (auto b : raw) out += fmt::format("{:02x}", b);
  return out;
}

std::string generate_id(std::string_view prefix) {
  uint32_t value = 0;
  // The raw bytes are used as one number; their order does not matter because they are random.
  secure_random(&value, sizeof value);
  return fmt::format("{}-{:08x}", prefix, value);
}

bool constant_time_equals(std::string_view a, std::string_view b) {
  // A different length returns at once, so the length itself is not hidden by the timing.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differences are gathered without leaving the loop. An early return at the first unequal byte
  // would show how many leading bytes were right.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

namespace {
// Next code point of `s` at `i`, or nullopt for an invalid sequence (then
// one byte is consumed).
std::optional<char32_t> next_code_point(std::string_view s, size_t& i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  // The leading bits give the sequence length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3,
  // 11110xxx is 4. A stray continuation byte gives 0 and is invalid. Callers must make sure that i
  // is inside s.
  size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return std::nullopt;
  }
  // Keeps the payload bits of the first byte. For E3 80 80 that is 3; each following byte shifts
  // in 6 bits, giving 0xC0 and then 0x3000.
  char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b >> 6) != 2) {
      // Only the first byte is consumed, so a valid character right after a broken sequence is
      // still read.
      ++i;
      return std::nullopt;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Smallest code point for each length, indexed by length. C0 80 decodes to 0, below the 0x80
  // needed for two bytes, so this overlong form is refused, as are surrogates and values past
  // U+10FFFF.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return std::nullopt;
  }
  i += len;
  return cp;
}

// The code points with Unicode's White_Space property. The zero-width space U+200B is not among
// them, so text holding it is not blank.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

void append_utf8(std::string& out, char32_t c) {
  utils::encoding::append_utf8(out, static_cast<uint32_t>(c));
}
}  // namespace

bool is_blank(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto cp = next_code_point(text, i);
    // An invalid byte counts as content, so broken UTF-8 is not blank.
    if (!cp || !is_white_space(*cp)) return false;
  }
  return true;
}

std::string sanitize_peer_text(std::string_view text, size_t max_chars) {
  std::string out;
  size_t count = 0, i = 0;
  // Dropped characters do not count towards max_chars, while each invalid byte does, as one
  // U+FFFD. The limit is in code points, so the result may take up to four times as many bytes.
  while (i < text.size() && count < max_chars) {
    auto cp = next_code_point(text, i);
    char32_t c = cp.value_or(0xFFFD);
    // Drops the C0 and C1 controls, DEL and the two Unicode line separators, so the result stays
    // on one line. next_code_point has already moved i on, so skipping here cannot loop.
    if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029) continue;
    append_utf8(out, c);
    ++count;
  }
  return out;
}

}  // namespace lorvo::system::remote
