// The remote sender: pairing with a receiver through its one-time code, and
// delivering one final text over one authenticated session. Each call owns
// one TCP connection for its duration; the connect and every read are
// bounded, nothing is retried.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "framework/app_handle.h"
#include "system/remote/paired_device_store.h"
#include "system/remote/receiver_state.h"
#include "utils/result.h"

namespace lorvo::system::remote {

struct RemoteSenderPairArgs {
  std::string receiver_device_id, receiver_name, receiver_platform, receiver_address, pairing_code;
};

struct SenderTimeouts {
  std::chrono::milliseconds connect{5000};
  std::chrono::milliseconds read{5000};
};

// Both run on the runtime and call `done` once, on a runtime worker.
void pair_with_receiver(framework::AppHandle& app,
                        std::shared_ptr<state::RemoteReceiverState> state,
                        std::shared_ptr<PairedDeviceStore> store, RemoteSenderPairArgs args,
                        std::function<void(Result<PairedRemoteDevice>)> done,
                        SenderTimeouts timeouts = {});

void deliver_final_text(framework::AppHandle& app,
                        std::shared_ptr<state::RemoteReceiverState> state,
                        std::shared_ptr<PairedDeviceStore> store, std::string target_device_id,
                        std::string text, std::string mode, std::function<void(Status)> done,
                        SenderTimeouts timeouts = {});

}  // namespace lorvo::system::remote
