// `RemoteReceiverState`: this computer's side of remote dictation, shared by
// the receiver commands, the listener, every connection and the sender
// commands. Who the computer is to its peers (derived from the host name),
// the one-time pairing code, whether the listener runs and the last delivery
// or failure. One mutex guards the record; every operation is one short
// locked step, never held across network or database work.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "system/remote/delivered_events.h"

namespace lorvo::state {

struct RemoteReceiverStatus {
  bool enabled = false;
  std::string device_id;
  std::string device_name;
  std::optional<std::string> listen_address;
  std::optional<uint16_t> port;
  std::string pairing_code;
  std::optional<std::string> last_sender_device_id;
  std::optional<std::string> last_event_id;
  std::optional<std::string> last_delivery_status;
  std::optional<std::string> last_delivery_at;
  std::optional<std::string> last_error;
  std::optional<std::string> last_target_class_name;
  std::optional<std::string> last_target_title;
  std::optional<bool> last_target_editable;
  std::string device_platform;
};

// The fifteen keys in record order, empty values as null.
nlohmann::ordered_json to_json(const RemoteReceiverStatus& status);

// "device-" and the first 16 hex digits of the SHA-256 of the name.
std::string device_id_for_name(const std::string& name);
// The host name when it is usable UTF-8 and not blank, else "Lorvo Desktop".
std::string device_name_from_host(const std::optional<std::string>& host_name);

class RemoteReceiverState {
 public:
  // Identity from the machine's host name, a fresh pairing code, stopped.
  RemoteReceiverState();
  // For tests: a given host name (none for a failed lookup).
  explicit RemoteReceiverState(const std::optional<std::string>& host_name);

  bool is_enabled() const;
  // Running at `address`:`port`; `shutdown` is called once by stop() (or
  // dropped unused when a later start replaces it).
  void start(std::string address, uint16_t port, std::function<void()> shutdown);
  // Stopped; calls the stored shutdown, if any, after the lock is released.
  void stop();
  // The listener ended by itself: stopped, with `error` as the last error.
  // Only the listener started with `port` may do this.
  void mark_listener_failed(uint16_t port, std::string error);
  void rotate_pairing_code();
  // Checks `code` against the current one and, when it matches, replaces it
  // in the same step, so that one code pairs one sender. Returns the code
  // that replaced it, or none when `code` did not match.
  std::optional<std::string> consume_pairing_code(const std::string& code);
  // Puts `previous` back when the code is still `replacement` (a pairing
  // whose store failed keeps its code usable).
  void restore_pairing_code(const std::string& previous, const std::string& replacement);

  void record_delivery(std::string sender_device_id, std::string event_id, std::string delivered_at,
                       std::optional<std::string> target_class_name = {},
                       std::optional<std::string> target_title = {},
                       std::optional<bool> target_editable = {});
  void record_error(std::optional<std::string> sender_device_id,
                    std::optional<std::string> event_id, std::string error,
                    std::optional<std::string> target_class_name = {},
                    std::optional<std::string> target_title = {},
                    std::optional<bool> target_editable = {});

  // Notes a final text as delivered now (`delivered_at`); when the sender
  // delivered that event id before, returns the first delivery's time and
  // notes nothing. Kept for the process's life, across receiver restarts.
  std::optional<std::string> note_delivered_event(const std::string& sender_device_id,
                                                  const std::string& event_id,
                                                  const std::string& delivered_at);

  RemoteReceiverStatus status() const;

 private:
  mutable std::mutex mutex_;
  RemoteReceiverStatus record_;
  system::remote::DeliveredEvents delivered_;
  std::function<void()> shutdown_;
};

}  // namespace lorvo::state
