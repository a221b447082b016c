// The sender's pairing and delivery; see sender.h.
#include "system/remote/sender.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>

#include <fmt/format.h>

#include "system/remote/line_io.h"
#include "system/remote/protocol.h"
#include "utils/logging.h"

namespace lorvo::system::remote {
namespace {

// Runs the sending side of remote dictation: one operation stores a receiver as a paired device,
// the other delivers a text to a device stored that way. Each call spawns its own coroutine on its
// own strand, opens one connection, exchanges messages in strict request and reply order, closes
// the socket and reports through the done callback. Pairing has to come first, because delivery
// reads the address, the trust flag and the shared secret from the stored device. Replies are
// matched against the ids generated for the call before they are believed.
constexpr const char* kTarget = "desktop_lib::system::remote_sender";

// Opens a connection to "host:port" within `timeout`.
asio::awaitable<Status> connect(tcp::socket& socket, const std::string& address,
                                std::chrono::milliseconds timeout) {
  // Splits at the last colon, so an IPv6 address keeps its own: "[::1]:8080" gives host "[::1]"
  // and port "8080", and the brackets are then stripped for the resolver. Without a colon the
  // whole text is the host and the port is empty.
  auto colon = address.rfind(':');
  std::string host = colon == std::string::npos ? address : address.substr(0, colon);
  std::string port = colon == std::string::npos ? "" : address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  auto executor = socket.get_executor();
  asio::steady_timer timer(executor, timeout);
  bool timed_out = false;
  tcp::resolver resolver(executor);
  // One timer covers both name lookup and connecting. On expiry it cancels the lookup and closes
  // the socket, which makes whichever step is pending complete with an error. The handler shares
  // the strand with the coroutine, so the flag and the socket need no lock. A cancelled wait
  // arrives with an error code and does nothing.
  timer.async_wait([&](boost::system::error_code ec) {
    if (ec) return;
    timed_out = true;
    resolver.cancel();
    boost::system::error_code ignored;
    socket.close(ignored);
  });
  boost::system::error_code ec;
  auto endpoints =
      co_await resolver.async_resolve(host, port, asio::redirect_error(asio::use_awaitable, ec));
  // Connecting after a time-out in the lookup would reopen the socket the timer had just closed,
  // with no timer left to end the attempt.
  if (!ec && !timed_out)
    co_await asio::async_connect(socket, endpoints, asio::redirect_error(asio::use_awaitable, ec));
  timer.cancel();
  // The line feed goes out as a write of its own; without this, Nagle's
  // algorithm holds it back for a delayed acknowledgement on every envelope.
  if (!ec && !timed_out) socket.set_option(tcp::no_delay(true), ec);
  // Tested before the error code, because a time-out also leaves an aborted operation behind in
  // it, and the caller should see the real cause.
  if (timed_out)
    co_return fail(fmt::format("Timed out connecting to remote receiver at {}", address));
  if (ec)
    co_return fail(
        fmt::format("Failed to connect to remote receiver at {}: {}", address, ec.message()));
  co_return Status{};
}

// Returns the error text, or none on success. The encoded text is a local of this coroutine, so it
// outlives the suspended write.
asio::awaitable<std::optional<std::string>> send(tcp::socket& socket,
                                                 const SenderEnvelope& envelope) {
  const std::string text = encode(envelope);
  co_return co_await write_line(socket, text, "Failed to write remote sender message",
                                "Failed to finalize remote sender message");
}

// Waits for one line and decodes it, turning each way this can fail into a message for the user.
// The line's text is the payload for kLine but the error description for kError. The socket is
// left open on failure; closing it is up to the caller.
asio::awaitable<Result<ReceiverEnvelope>> receive(LineReader& reader,
                                                  std::chrono::milliseconds timeout) {
  auto line = co_await reader.read_line(timeout);
  switch (line.kind) {
    case LineRead::kTimeout:
      co_return fail(std::string("Timed out waiting for remote receiver response."));
    case LineRead::kEnd:
      co_return fail(std::string("Remote receiver closed the connection."));
    case LineRead::kError:
      co_return fail(fmt::format("Failed to read remote receiver response: {}", line.text));
    case LineRead::kLine:
      break;
  }
  auto envelope = decode_receiver_envelope(line.text);
  if (!envelope)
    co_return fail(fmt::format("Failed to parse remote receiver response: {}", envelope.error()));
  co_return std::move(*envelope);
}

void close(tcp::socket& socket) {
  // Errors are dropped because the peer may have closed its end already, and the outcome of the
  // operation is settled by then.
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

// Sends one pairing request, checks the reply and stores the receiver. Nothing is written to the
// store until both the request id and the receiver's device id have matched. Arguments are taken
// by value so that they live in the coroutine's frame across every suspension.
asio::awaitable<Result<PairedRemoteDevice>> pair(framework::AppHandle& app,
                                                 std::shared_ptr<state::RemoteReceiverState> state,
                                                 std::shared_ptr<PairedDeviceStore> store,
                                                 RemoteSenderPairArgs args,
                                                 SenderTimeouts timeouts) {
  auto status = state->status();
  std::string request_id = generate_id("pair");
  tcp::socket socket(co_await asio::this_coro::executor);
  auto connected = co_await connect(socket, args.receiver_address, timeouts.connect);
  if (!connected) co_return fail(std::move(connected).error());
  LineReader reader(socket, kMaxLineBytes);
  const SenderEnvelope request = PairingRequest{request_id, status.device_id, status.device_name,
                                                status.device_platform, args.pairing_code};
  if (auto error = co_await send(socket, request)) {
    close(socket);
    co_return fail(std::move(*error));
  }
  auto reply = co_await receive(reader, timeouts.read);
  if (!reply) {
    close(socket);
    co_return fail(std::move(reply).error());
  }
  // Rules out the other reply kinds first, so that the std::get below finds a PairingAccept. A new
  // kind of envelope needs a branch here, or std::get throws. For a DeliveryError the receiver's
  // own message is passed on.
  std::optional<std::string> refused;
  if (std::holds_alternative<SessionAck>(*reply))
    refused = "Remote receiver returned an unexpected session ack.";
  if (std::holds_alternative<DeliveryAck>(*reply))
    refused = "Remote receiver returned an unexpected delivery ack.";
  if (auto* error = std::get_if<DeliveryError>(&*reply)) refused = error->message;
  if (refused) {
    close(socket);
    co_return fail(std::move(*refused));
  }
  auto& accept = std::get<PairingAccept>(*reply);
  if (accept.request_id != request_id) {
    close(socket);
    co_return fail(std::string("Remote receiver acknowledged the wrong pairing request."));
  }
  // The expected id comes from the imported pairing data, so another machine answering at the same
  // address is not stored under this pairing.
  if (accept.receiver_device_id != args.receiver_device_id) {
    close(socket);
    co_return fail(std::string("Connected receiver does not match the imported pairing code."));
  }
  PairedRemoteDevice device;
  device.id = accept.receiver_device_id;
  // A blank name or platform in the reply falls back to the imported value; otherwise the peer's
  // text is sanitized before it is stored.
  device.name = is_blank(accept.receiver_device_name)
                    ? args.receiver_name
                    : sanitize_peer_text(accept.receiver_device_name);
  device.platform = is_blank(accept.receiver_platform)
                        ? args.receiver_platform
                        : sanitize_peer_text(accept.receiver_platform);
  device.role = "receiver";
  device.shared_secret = accept.shared_secret;
  device.paired_at = utc_now_text();
  // This address has just worked, and deliver() dials it later. The secret stored with it is what
  // deliver() presents in its session hello.
  device.last_known_address = args.receiver_address;
  device.trusted = true;
  // The store call runs on the blocking pool, so database work does not hold up the io threads.
  // The lambda owns copies of the store pointer and the device.
  const std::function<Result<PairedRemoteDevice>()> work = [store, device] {
    return store->upsert(device);
  };
  auto stored =
      co_await on_blocking_pool<Result<PairedRemoteDevice>>(app.runtime().blocking_pool(), work);
  close(socket);
  if (!stored) co_return fail(fmt::format("Failed to save paired receiver: {}", stored.error()));
  co_return std::move(*stored);
}

// Looks up the device, opens a session and sends one final text. The read time-out applies to each
// of the two replies separately, so the waiting for replies can take twice that value on top of
// the connect time-out.
asio::awaitable<Status> deliver(framework::AppHandle& app,
                                std::shared_ptr<state::RemoteReceiverState> state,
                                std::shared_ptr<PairedDeviceStore> store, std::string target_id,
                                std::string text, std::string mode, SenderTimeouts timeouts) {
  // Blank text counts as delivered, without a lookup or a connection.
  if (is_blank(text)) co_return Status{};
  const std::function<Result<std::optional<PairedRemoteDevice>>()> work = [store, target_id] {
    return store->fetch_by_id(target_id);
  };
  auto found = co_await on_blocking_pool<Result<std::optional<PairedRemoteDevice>>>(
      app.runtime().blocking_pool(), work);
  if (!found) co_return fail(fmt::format("Failed to load target device: {}", found.error()));
  // The outer result tells whether the query worked, the inner optional whether the device exists,
  // so the two cases get different messages.
  if (!*found) co_return fail(std::string("Target device is not paired."));
  const auto device = std::move(**found);
  if (!device.trusted) co_return fail(std::string("Target device is not trusted."));
  if (!device.last_known_address || is_blank(*device.last_known_address))
    co_return fail(std::string("Target device does not have a known receiver address."));
  const std::string& address = *device.last_known_address;
  auto status = state->status();
  std::string session_id = generate_id("session");
  // Both ids are new for each call, so sending the same text again is a separate event to the
  // receiver.
  std::string event_id = generate_id("event");
  tcp::socket socket(co_await asio::this_coro::executor);
  auto connected = co_await connect(socket, address, timeouts.connect);
  if (!connected) co_return fail(std::move(connected).error());
  LineReader reader(socket, kMaxLineBytes);
  // Every failure after connecting leaves through this helper, which closes the socket before the
  // error is returned.
  auto failed = [&socket](std::string error) -> Status {
    close(socket);
    return fail(std::move(error));
  };
  const SenderEnvelope hello = SessionHello{session_id, status.device_id, device.shared_secret};
  if (auto error = co_await send(socket, hello)) co_return failed(std::move(*error));
  auto hello_reply = co_await receive(reader, timeouts.read);
  if (!hello_reply) co_return failed(std::move(hello_reply).error());
  if (std::holds_alternative<PairingAccept>(*hello_reply))
    co_return failed("Remote receiver returned an unexpected pairing accept.");
  if (std::holds_alternative<DeliveryAck>(*hello_reply))
    co_return failed("Remote receiver returned an unexpected delivery ack.");
  if (auto* error = std::get_if<DeliveryError>(&*hello_reply)) co_return failed(error->message);
  auto& ack = std::get<SessionAck>(*hello_reply);
  if (ack.session_id != session_id)
    co_return failed("Remote receiver acknowledged the wrong session.");
  // The text goes out only after this check, so a different receiver now answering at the stored
  // address does not get it.
  if (ack.receiver_device_id != device.id)
    co_return failed("Connected receiver does not match the selected device.");

  // The session carries a single text, so its sequence number is 1, and the acknowledgement must
  // repeat that 1 along with both ids.
  const SenderEnvelope final_text = FinalText{session_id, event_id, 1, text, mode, utc_now_text()};
  if (auto error = co_await send(socket, final_text)) co_return failed(std::move(*error));
  auto final_reply = co_await receive(reader, timeouts.read);
  if (!final_reply) co_return failed(std::move(final_reply).error());
  if (std::holds_alternative<PairingAccept>(*final_reply))
    co_return failed("Remote receiver returned an unexpected pairing accept.");
  if (std::holds_alternative<SessionAck>(*final_reply))
    co_return failed("Remote receiver returned an unexpected session ack.");
  // Unlike a refused hello, this error can refer to a particular event, so the message includes
  // the code, ids and sequence the receiver reported.
  if (auto* error = std::get_if<DeliveryError>(&*final_reply))
    co_return failed(fmt::format(
        "Remote delivery failed ({}) for session {}, event {}, sequence {}: {}", error->code,
        error->session_id, error->event_id, error->sequence, error->message));
  auto& delivered = std::get<DeliveryAck>(*final_reply);
  if (delivered.session_id != session_id || delivered.event_id != event_id ||
      delivered.sequence != 1)
    co_return failed("Remote receiver acknowledged the wrong delivery.");
  logging::info(kTarget, "Remote final text delivered at {}", delivered.delivered_at);
  close(socket);
  co_return Status{};
}

}  // namespace

// Returns without the result, which arrives through done. The app is captured by reference and
// must outlive the task; the state and store are kept alive by their shared pointers.
void pair_with_receiver(framework::AppHandle& app,
                        std::shared_ptr<state::RemoteReceiverState> state,
                        std::shared_ptr<PairedDeviceStore> store, RemoteSenderPairArgs args,
                        std::function<void(Result<PairedRemoteDevice>)> done,
                        SenderTimeouts timeouts) {
  // The socket and timer made inside the coroutine inherit this strand, which keeps the time-out
  // handler from running at the same time as the coroutine, even with several io threads.
  auto strand = asio::make_strand(app.runtime().io());
  asio::co_spawn(
      strand,
      [&app, state, store, args = std::move(args), done = std::move(done),
       timeouts]() mutable -> asio::awaitable<void> {
        Result<PairedRemoteDevice> result =
            co_await pair(app, state, store, std::move(args), timeouts);
        done(std::move(result));
      },
      asio::detached);
}

// Works like pair_with_receiver, including the lifetime rule for the app. Each call has its own
// strand and connection, so two deliveries may overlap and finish in either order.
void deliver_final_text(framework::AppHandle& app,
                        std::shared_ptr<state::RemoteReceiverState> state,
                        std::shared_ptr<PairedDeviceStore> store, std::string target_device_id,
                        std::string text, std::string mode, std::function<void(Status)> done,
                        SenderTimeouts timeouts) {
  auto strand = asio::make_strand(app.runtime().io());
  asio::co_spawn(
      strand,
      [&app, state, store, target_device_id = std::move(target_device_id), text = std::move(text),
       mode = std::move(mode), done = std::move(done),
       timeouts]() mutable -> asio::awaitable<void> {
        Status result = co_await deliver(app, state, store, std::move(target_device_id),
                                         std::move(text), std::move(mode), timeouts);
        // Runs on the strand, inside the coroutine, so a slow callback occupies an io thread.
        done(std::move(result));
      },
      asio::detached);
}

}  // namespace lorvo::system::remote
