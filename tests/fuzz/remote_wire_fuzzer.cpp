// The remote dictation wire: any line a peer sends decodes to an envelope or
// a reader's message, and every envelope that decodes encodes to a line that
// decodes to the same envelope again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "system/remote/protocol.h"

namespace remote = lorvo::system::remote;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  if (auto sender = remote::decode_sender_envelope(line)) {
    auto again = remote::decode_sender_envelope(remote::encode(*sender));
    if (!again || remote::encode(*again) != remote::encode(*sender)) std::abort();
  }
  if (auto receiver = remote::decode_receiver_envelope(line)) {
    auto again = remote::decode_receiver_envelope(remote::encode(*receiver));
    if (!again || remote::encode(*again) != remote::encode(*receiver)) std::abort();
  }
  auto clean = remote::sanitize_peer_text(line, 128);
  (void)remote::is_blank(clean);
  return 0;
}
