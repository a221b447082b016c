// The remote receiver: a TCP listener on all IPv4 interfaces and one task per
// accepted connection. A connection may pair (pairing code checked and
// consumed in one step, a new shared secret stored), authenticate a session
// (a trusted, stored sender and its secret) and deliver final texts, which
// reach the pages as "remote_final_text_received".
//
// Around the wire protocol, which stays as peers speak it: lines are capped,
// a connection that has not authenticated must send within an idle time-out
// and must pair or open a session within a total budget from its accept
// (whatever else it sends meanwhile), one peer address may hold only a few
// unauthenticated connections and all addresses together only a share of the
// open connections (past it the oldest unauthenticated one is closed), the
// number of open connections is capped, a failing accept is retried with a
// back-off, and stopping the receiver closes every open connection. One
// final text is delivered once per sender: a repeated event id is
// acknowledged again and not inserted. What the receiver logs about peers
// is limited per peer and as a whole per interval, and peer text in a log
// line is made valid UTF-8 first.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "framework/app_handle.h"
#include "system/remote/paired_device_store.h"
#include "system/remote/peer_log_limit.h"
#include "system/remote/receiver_state.h"
#include "utils/result.h"

namespace lorvo::system::remote {

struct ReceiverLimits {
  size_t max_connections = 64;
  // Unauthenticated connections from all addresses together; at this many a
  // new one takes the place of the oldest, so the rest stays for paired
  // senders.
  size_t max_unauthenticated = 32;
  // Before a session is authenticated, each read must complete within this.
  std::chrono::milliseconds idle_timeout{30'000};
  // From accept to a successful pairing or session hello; a pairing grants
  // the hello one more budget.
  std::chrono::milliseconds unauthenticated_budget{30'000};
  size_t max_unauthenticated_per_peer = 4;
  size_t max_line_bytes = 64 * 1024;
  PeerLogOptions log;
  // Where to bind; all IPv4 interfaces unless a test narrows it.
  std::string bind_host = "0.0.0.0";
};

// The local address of the route towards other networks, or none.
std::optional<std::string> detect_connect_address();

// Binds, records the running state and starts the accept loop; replies the
// status. A running receiver is not restarted.
Result<state::RemoteReceiverStatus> start_receiver(
    framework::AppHandle& app, std::shared_ptr<state::RemoteReceiverState> state,
    std::shared_ptr<PairedDeviceStore> store, std::optional<uint16_t> port,
    ReceiverLimits limits = {});

}  // namespace lorvo::system::remote
