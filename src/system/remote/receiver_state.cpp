// The receiver state's operations; see remote_receiver.h.
#include "system/remote/receiver_state.h"

#include <unistd.h>

#include <openssl/sha.h>

#include <fmt/format.h>

#include "system/remote/protocol.h"

namespace lorvo::state {
namespace {

// Keeps one record of this computer's identity, pairing code, listener state and last outcome, and
// lets concurrent callers change it in short steps under one mutex. The identity is fixed in the
// constructor, while start, stop and the listener's own failure report move the record between
// running and stopped. A pairing goes through consume_pairing_code, with restore_pairing_code as
// its undo step. Stored shutdown callbacks are taken out under the lock and run after it is
// released. Readers get a copy of the whole record.
constexpr const char* kFallbackName = "Lorvo Desktop";
constexpr const char* kPlatform = "linux";
constexpr size_t kPairingCodeBytes = 12;

std::optional<std::string> host_name() {
  // The buffer is zeroed and one byte is held back from the call, so the text stays terminated
  // even if a long name fills the rest.
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
  return std::string(buf);
}

// Takes the sequence length from the lead byte, then requires the top bits 10 in each byte that
// follows. For C3 A9, C3 >> 5 is 6, so the length is 2, and A9 >> 6 is 2, so it passes. A lone A9
// matches no lead pattern and fails, as does a sequence cut off by the end of the string.
bool valid_utf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += len;
  }
  return true;
}

template <class T>
nlohmann::ordered_json opt(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json to_json(const RemoteReceiverStatus& s) {
  // The ordered type keeps insertion order, so the order of these assignments is the order of the
  // keys in the output.
  nlohmann::ordered_json j;
  j["enabled"] = s.enabled;
  j["deviceId"] = s.device_id;
  j["deviceName"] = s.device_name;
  j["listenAddress"] = opt(s.listen_address);
  j["port"] = opt(s.port);
  j["pairingCode"] = s.pairing_code;
  j["lastSenderDeviceId"] = opt(s.last_sender_device_id);
  j["lastEventId"] = opt(s.last_event_id);
  j["lastDeliveryStatus"] = opt(s.last_delivery_status);
  j["lastDeliveryAt"] = opt(s.last_delivery_at);
  j["lastError"] = opt(s.last_error);
  j["lastTargetClassName"] = opt(s.last_target_class_name);
  j["lastTargetTitle"] = opt(s.last_target_title);
  j["lastTargetEditable"] = opt(s.last_target_editable);
  j["devicePlatform"] = s.device_platform;
  return j;
}

std::string device_id_for_name(const std::string& name) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest);
  std::string out = "device-";
  // Two digits per byte keep leading zeros (0x0a gives "0a"), so the id always has 16 digits after
  // the prefix.
  for (int i = 0; i < 8; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

std::string device_name_from_host(const std::optional<std::string>& host) {
  if (!host || !valid_utf8(*host) || system::remote::is_blank(*host)) return kFallbackName;
  return *host;
}

RemoteReceiverState::RemoteReceiverState() : RemoteReceiverState(host_name()) {}

RemoteReceiverState::RemoteReceiverState(const std::optional<std::string>& host) {
  record_.device_name = device_name_from_host(host);
  // Hashes the name after the fallback was applied, so the id always belongs to the name that
  // peers are shown.
  record_.device_id = device_id_for_name(record_.device_name);
  record_.pairing_code = system::remote::random_hex(kPairingCodeBytes);
  record_.device_platform = kPlatform;
}

bool RemoteReceiverState::is_enabled() const {
  std::lock_guard lock(mutex_);
  return record_.enabled;
}

void RemoteReceiverState::start(std::string address, uint16_t port,
                                std::function<void()> shutdown) {
  std::function<void()> replaced;
  {
    std::lock_guard lock(mutex_);
    record_.enabled = true;
    record_.listen_address = std::move(address);
    record_.port = port;
    // Each start makes a new code, so one shown before the start no longer pairs.
    record_.pairing_code = system::remote::random_hex(kPairingCodeBytes);
    replaced = std::exchange(shutdown_, std::move(shutdown));
  }
  // An earlier listener that is replaced is stopped too, so that no loop
  // runs that the state no longer describes.
  if (replaced) replaced();
}

void RemoteReceiverState::stop() {
  std::function<void()> shutdown;
  {
    std::lock_guard lock(mutex_);
    // Taking the callback out makes a second stop a no-op. The record is already cleared when the
    // callback runs, and the mutex is free, so the callback may call back into this object without
    // deadlock.
    shutdown = std::exchange(shutdown_, nullptr);
    record_.enabled = false;
    record_.listen_address.reset();
    record_.port.reset();
  }
  if (shutdown) shutdown();
}

void RemoteReceiverState::mark_listener_failed(uint16_t port, std::string error) {
  std::lock_guard lock(mutex_);
  // A late report from a replaced listener is ignored: if 5000 failed after a start on 5001, the
  // ports differ and the running state stays. After stop() the port is empty and enabled is false,
  // so nothing changes either.
  if (!record_.enabled || record_.port != port) return;
  shutdown_ = nullptr;
  record_.enabled = false;
  record_.listen_address.reset();
  record_.port.reset();
  record_.last_error = std::move(error);
}

void RemoteReceiverState::rotate_pairing_code() {
  std::lock_guard lock(mutex_);
  record_.pairing_code = system::remote::random_hex(kPairingCodeBytes);
}

std::optional<std::string> RemoteReceiverState::consume_pairing_code(const std::string& code) {
  std::lock_guard lock(mutex_);
  // Comparison and replacement share one lock, so of two connections sending the same code, the
  // second is compared with the new one.
  if (!system::remote::constant_time_equals(code, record_.pairing_code)) return std::nullopt;
  record_.pairing_code = system::remote::random_hex(kPairingCodeBytes);
  return record_.pairing_code;
}

void RemoteReceiverState::restore_pairing_code(const std::string& previous,
                                               const std::string& replacement) {
  std::lock_guard lock(mutex_);
  // If code A was consumed and replaced by B, A returns only while B is current. A rotation to C
  // in between wins, and A stays used up.
  if (record_.pairing_code == replacement) record_.pairing_code = previous;
}

void RemoteReceiverState::record_delivery(std::string sender, std::string event, std::string at,
                                          std::optional<std::string> class_name,
                                          std::optional<std::string> title,
                                          std::optional<bool> editable) {
  std::lock_guard lock(mutex_);
  record_.last_sender_device_id = std::move(sender);
  record_.last_event_id = std::move(event);
  record_.last_delivery_status = "delivered";
  record_.last_delivery_at = std::move(at);
  record_.last_error.reset();
  record_.last_target_class_name = std::move(class_name);
  record_.last_target_title = std::move(title);
  record_.last_target_editable = editable;
}

void RemoteReceiverState::record_error(std::optional<std::string> sender,
                                       std::optional<std::string> event, std::string error,
                                       std::optional<std::string> class_name,
                                       std::optional<std::string> title,
                                       std::optional<bool> editable) {
  std::lock_guard lock(mutex_);
  // Empty ids become none, so the status shows null instead of an empty string.
  if (sender && sender->empty()) sender.reset();
  if (event && event->empty()) event.reset();
  record_.last_sender_device_id = std::move(sender);
  record_.last_event_id = std::move(event);
  record_.last_delivery_status = "failed";
  record_.last_error = std::move(error);
  record_.last_delivery_at = system::remote::utc_now_text();
  record_.last_target_class_name = std::move(class_name);
  record_.last_target_title = std::move(title);
  record_.last_target_editable = editable;
}

std::optional<std::string> RemoteReceiverState::note_delivered_event(
    const std::string& sender_device_id, const std::string& event_id,
    const std::string& delivered_at) {
  std::lock_guard lock(mutex_);
  return delivered_.note(sender_device_id, event_id, delivered_at);
}

RemoteReceiverStatus RemoteReceiverState::status() const {
  std::lock_guard lock(mutex_);
  return record_;
}

}  // namespace lorvo::state
