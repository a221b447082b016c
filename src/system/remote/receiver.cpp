// The receiver's listener and connection handling; see receiver.h.
#include "system/remote/receiver.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>

#include <fmt/format.h>

#include <mutex>

#include "system/accept_retry.h"
#include "system/open_connections.h"
#include "system/remote/line_io.h"
#include "system/remote/protocol.h"
#include "utils/logging.h"

namespace lorvo::system::remote {
namespace {

constexpr const char* kTarget = "desktop_lib::system::remote_receiver";
// kInvalidSenderId below states this number in its text; change both together.
constexpr size_t kPeerTextChars = 128;
constexpr const char* kInvalidSenderId =
    "Sender device id is invalid: at most 128 printable characters.";
// Longest peer-derived error text in one log line, in code points.
constexpr size_t kLoggedErrorChars = 300;

using Strand = asio::strand<asio::io_context::executor_type>;

// One running listener and the connections it accepted.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(framework::AppHandle& app, std::shared_ptr<state::RemoteReceiverState> state,
           std::shared_ptr<PairedDeviceStore> store, ReceiverLimits limits)
      : app_(app),
        state_(std::move(state)),
        store_(std::move(store)),
        limits_(std::move(limits)),
        strand_(asio::make_strand(app.runtime().io())),
        acceptor_(strand_),
        summary_timer_(strand_) {}

  // Opens the listening socket and returns the port in use. It must succeed before run, since the
  // accept loop uses the acceptor and port_.
  Result<uint16_t> bind(uint16_t port) {
    boost::system::error_code ec;
    auto address = asio::ip::make_address(limits_.bind_host, ec);
    if (ec) return fail(fmt::format("Failed to bind receiver listener: {}", ec.message()));
    tcp::endpoint endpoint(address, port);
    acceptor_.open(endpoint.protocol(), ec);
    // Each step runs only if the ones before it succeeded, so ec still holds the first failure
    // when it is checked once at the end.
    if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(1024, ec);
    if (ec) return fail(fmt::format("Failed to bind receiver listener: {}", ec.message()));
    // Port 0 lets the system choose a port, so the real one has to be read back from the socket.
    auto local = acceptor_.local_endpoint(ec);
    if (ec) {
      acceptor_.close(ec);
      return fail(fmt::format("Failed to get receiver listener address: {}", ec.message()));
    }
    port_ = local.port();
    return port_;
  }

  // The coroutine holds a shared pointer to the listener, so the object lives at least as long as
  // its loop.
  void run() {
    asio::co_spawn(
        strand_, [self = shared_from_this()] { return self->accept_loop(); }, asio::detached);
  }

  // Closes the listener and every open connection; safe from any thread.
  void shutdown() {
    // The acceptor and both timers are used on strand_, and asio objects must not be used from two
    // threads at once, so this part is posted there.
    asio::post(strand_, [self = shared_from_this()] {
      self->stopped_ = true;
      boost::system::error_code ec;
      self->acceptor_.close(ec);
      // Destroying the timer cancels a wait in progress; the accept loop then wakes, sees stopped_
      // and ends.
      self->backoff_.reset();
      self->summary_timer_.cancel();
    });
    std::vector<std::string> summaries;
    {
      std::lock_guard lock(mutex_);
      // The lines are taken under the lock and written after it, so other connections do not wait
      // for the log.
      summaries = log_limit_.flush();
    }
    for (const auto& line : summaries) logging::warn(kTarget, "{}", line);
    open_.close_all();
  }

 private:
  // Writes `line` about `peer` unless this peer's share of the interval is
  // used up; summaries of ended intervals go out first.
  void log_about_peer(logging::Level level, const std::string& peer, const std::string& line) {
    PeerLogLimit::Decision decision;
    std::optional<PeerLogLimit::Clock::time_point> due;
    {
      // Connections run on strands of their own and may log at the same time, so the limiter needs
      // the lock. The next due time is read in the same step, so it already includes this event.
      std::lock_guard lock(mutex_);
      decision = log_limit_.note(peer, PeerLogLimit::Clock::now());
      due = log_limit_.next_summary_at();
    }
    for (const auto& summary : decision.summaries) logging::warn(kTarget, "{}", summary);
    if (decision.write_line) logging::write(level, kTarget, line);
    if (due) schedule_summaries(*due);
  }

  // Writes the summary lines when their interval ends, also when no later
  // event comes to carry them.
  void schedule_summaries(PeerLogLimit::Clock::time_point due) {
    asio::post(strand_, [self = shared_from_this(), due] {
      // One wait at a time is enough: when it ends, the handler asks for the next due time and
      // arms itself again.
      if (self->stopped_ || self->summaries_armed_) return;
      self->summaries_armed_ = true;
      self->summary_timer_.expires_at(due);
      self->summary_timer_.async_wait([self](boost::system::error_code ec) {
        // Cleared before anything else, because the call to schedule_summaries below would
        // otherwise find the timer still armed and do nothing.
        self->summaries_armed_ = false;
        if (ec || self->stopped_) return;
        std::vector<std::string> lines;
        std::optional<PeerLogLimit::Clock::time_point> next;
        {
          std::lock_guard lock(self->mutex_);
          lines = self->log_limit_.summaries_due(PeerLogLimit::Clock::now());
          next = self->log_limit_.next_summary_at();
        }
        for (const auto& line : lines) logging::warn(kTarget, "{}", line);
        if (next) self->schedule_summaries(*next);
      });
    });
  }

  // Makes room for a connection from `peer`, or says why it is refused. Only
  // the accept loop adds connections, so what it checks here still holds
  // when it adds one.
  std::optional<std::string> admit(const std::string& peer) {
    // Checked before any eviction, so an address at its own limit is turned away without costing
    // another peer its connection.
    size_t from_peer = open_.unvetted_from(peer);
    if (from_peer >= limits_.max_unauthenticated_per_peer)
      return fmt::format("{} unauthenticated connections from this address are open", from_peer);
    // Unauthenticated connections together keep to their share, so however
    // many addresses they come from, paired senders always find room; the
    // oldest goes, since a real sender speaks at once after connecting.
    if (open_.unvetted() >= limits_.max_unauthenticated)
      note_eviction(open_.evict_oldest_unvetted());
    // The total also counts authenticated connections, so it can be full while the unauthenticated
    // share is not. Then one more unauthenticated connection goes, and if there is none the new
    // one is refused.
    if (open_.size() < limits_.max_connections) return std::nullopt;
    if (note_eviction(open_.evict_oldest_unvetted())) return std::nullopt;
    return fmt::format("all {} connections are in use", limits_.max_connections);
  }

  // Returns whether there was a connection to close, which admit uses to decide if room was made.
  // The line is counted against the peer that lost its connection, not the new one.
  bool note_eviction(const std::optional<std::string>& peer) {
    if (!peer) return false;
    log_about_peer(logging::Level::kWarn, *peer,
                   fmt::format("Remote receiver closed the oldest unauthenticated connection, "
                               "from {}, to make room",
                               *peer));
    return true;
  }

  // Registers the connection with a function that closes it. That function posts to the
  // connection's strand, because eviction and stop come from elsewhere while the socket may be in
  // use there, and it shares ownership of the socket so that the socket still exists when the post
  // runs.
  uint64_t add_connection(const std::string& peer, const Strand& strand,
                          const std::shared_ptr<tcp::socket>& socket) {
    return open_.add(peer, [strand, socket] {
      asio::post(strand, [socket] {
        boost::system::error_code ec;
        socket->shutdown(tcp::socket::shutdown_both, ec);
        socket->close(ec);
      });
    });
  }

  // Accepts until stop or an error that cannot pass. Each connection is admitted, registered and
  // handed to a coroutine of its own, which the loop does not wait for, so a slow peer does not
  // hold up the next accept.
  asio::awaitable<void> accept_loop() {
    auto self = shared_from_this();
    AcceptRetry retry(kTarget, "Remote receiver", std::chrono::milliseconds(50),
                      std::chrono::milliseconds(2000));
    while (!stopped_) {
      // A strand per connection lets connections run in parallel while each socket's operations
      // and its close stay in sequence.
      auto strand = asio::make_strand(app_.runtime().io());
      auto socket = std::make_shared<tcp::socket>(strand);
      boost::system::error_code ec;
      co_await acceptor_.async_accept(*socket, asio::redirect_error(asio::use_awaitable, ec));
      // Shutdown may have run while the accept was waiting, so the flag is checked before the
      // result is used.
      if (stopped_) break;
      if (ec) {
        if (ec == asio::error::operation_aborted) break;
        if (!accept_may_recover(ec.value())) {
          logging::error(kTarget, "Remote receiver accept failed: {}", ec.message());
          // Tells the shared state that this port is no longer served; otherwise the status would
          // go on showing a running receiver.
          state_->mark_listener_failed(
              port_, fmt::format("Remote receiver accept failed: {}", ec.message()));
          break;
        }
        // Out of descriptors or buffers: an unauthenticated connection gives
        // its descriptor back, and the loop waits and tries again rather than
        // leaving the receiver deaf while it still reads as running.
        note_eviction(open_.evict_oldest_unvetted());
        // The timer is a member rather than a local so that shutdown can destroy it and cut the
        // wait short.
        backoff_.emplace(strand_, retry.failed(ec.message()));
        co_await backoff_->async_wait(asio::redirect_error(asio::use_awaitable, ec));
        backoff_.reset();
        continue;
      }
      retry.accepted();
      // Each reply's line feed is a separate write; don't let Nagle delay it.
      socket->set_option(tcp::no_delay(true), ec);
      auto remote = socket->remote_endpoint(ec);
      // The peer may already be gone, and then its address cannot be read. Such connections share
      // the name "unknown" and with it one per-peer limit.
      std::string peer = ec ? std::string("unknown") : remote.address().to_string();
      std::optional<std::string> refused = admit(peer);
      if (refused) {
        log_about_peer(logging::Level::kWarn, peer,
                       fmt::format("Remote receiver refused a connection from {}: {}", peer,
                                   *refused));
        socket->close(ec);
        continue;
      }
      // Registered before the coroutine starts, since the coroutine uses the id to vet and remove
      // the connection.
      uint64_t id = add_connection(peer, strand, socket);
      asio::co_spawn(
          strand,
          [self, socket, id, peer]() -> asio::awaitable<void> {
            // Errors come back as a value, so the clean-up below runs for every status that
            // handle_connection returns.
            Status result = co_await self->handle_connection(*socket, id);
            // One closed to make room, or at stop, ends without a line of its own.
            bool still_open = self->open_.remove(id);
            // The error text can contain what the peer sent, so it is cleaned and shortened before
            // it goes into a log line.
            if (!result && still_open && !self->stopped_)
              self->log_about_peer(
                  logging::Level::kError, peer,
                  fmt::format("Remote receiver connection from {} failed: {}", peer,
                              sanitize_peer_text(result.error(), kLoggedErrorChars)));
            boost::system::error_code ignored;
            socket->shutdown(tcp::socket::shutdown_both, ignored);
            socket->close(ignored);
          },
          asio::detached);
    }
    // Also closes the port when the loop ends by an accept error, where no shutdown has done it.
    boost::system::error_code ignored;
    acceptor_.close(ignored);
  }

  // Returns the error text, or nothing when the whole line was written. The encoded text is a
  // local of this coroutine, so it stays valid until the write is over.
  asio::awaitable<std::optional<std::string>> reply(tcp::socket& socket,
                                                    const ReceiverEnvelope& envelope) {
    const std::string text = encode(envelope);
    co_return co_await write_line(socket, text, "Failed to write receiver message",
                                  "Failed to finalize receiver message");
  }

  // Reads a line, decodes it and answers it, in a loop. A refused request gets a delivery_error
  // and the loop goes on; read, parse, store and write failures are returned and end the
  // connection. Nothing is read while a reply is being written, so replies keep the order of the
  // requests.
  asio::awaitable<Status> handle_connection(tcp::socket& socket, uint64_t id) {
    using std::chrono::milliseconds;
    LineReader reader(socket, limits_.max_line_bytes);
    // The sender id of the accepted session, unset until then. It governs both the read time-out
    // and whether final_text is taken.
    std::optional<std::string> authenticated;
    auto& blocking = app_.runtime().blocking_pool();
    // What an unauthenticated peer sends (heartbeats, refused requests) does
    // not extend its time: the budget runs from the accept.
    auto budget_end = std::chrono::steady_clock::now() + limits_.unauthenticated_budget;
    for (;;) {
      std::optional<milliseconds> timeout;
      bool budget_bounds = false;
      if (!authenticated) {
        // Rounded up, so that 0.4 ms left waits 1 ms instead of becoming a zero time-out, while
        // anything already past the end gives zero or less.
        auto left = std::chrono::ceil<milliseconds>(budget_end - std::chrono::steady_clock::now());
        if (left <= milliseconds::zero())
          co_return fail(std::string(
              "Failed to read receiver message: no pairing or session within the time allowed"));
        // Remembers which limit is the shorter, for the right message afterwards. With 4 s of
        // budget left and an idle limit of 30 s the budget bounds the read; with 20 s and 10 s the
        // idle limit does.
        budget_bounds = left < limits_.idle_timeout;
        timeout = std::min(left, limits_.idle_timeout);
      }
      // After authentication the time-out is unset: a paired sender may stay silent between
      // dictations.
      auto line = co_await reader.read_line(timeout);
      // Checked before the line is looked at, so what arrives during a stop is not acted on, and a
      // read broken off by the stop is not reported as a failure.
      if (stopped_) co_return Status{};
      if (line.kind == LineRead::kEnd) co_return Status{};
      if (line.kind == LineRead::kTimeout && budget_bounds)
        co_return fail(std::string(
            "Failed to read receiver message: no pairing or session within the time allowed"));
      if (line.kind == LineRead::kTimeout)
        co_return fail(
            std::string("Failed to read receiver message: no message before the idle time-out"));
      if (line.kind == LineRead::kError)
        co_return fail(fmt::format("Failed to read receiver message: {}", line.text));
      auto envelope = decode_sender_envelope(line.text);
      if (!envelope)
        co_return fail(fmt::format("Failed to parse receiver message: {}", envelope.error()));

      std::optional<std::string> write_error;
      if (auto* request = std::get_if<PairingRequest>(&*envelope)) {
        std::string sender_id = sanitize_peer_text(request->sender_device_id, kPeerTextChars);
        // The id is stored and later looked up as sent; one that would not
        // stay the same in the log and the status (too long, control
        // characters) is refused before the code is spent.
        if (sender_id != request->sender_device_id) {
          state_->record_error(sender_id, std::nullopt, kInvalidSenderId);
          // Pairing happens outside any session, so the session and event ids stay empty and the
          // sequence 0. The envelope is a named local because reply takes it by reference and
          // suspends.
          const ReceiverEnvelope out =
              DeliveryError{"", "", 0, "invalid_sender_id", kInvalidSenderId};
          write_error = co_await reply(socket, out);
          if (write_error) co_return fail(std::move(*write_error));
          continue;
        }
        // An empty result means the code was wrong. Otherwise the code is used up and the result
        // is the one that takes its place, kept so that a failed store can undo the exchange.
        auto replacement = state_->consume_pairing_code(request->pairing_code);
        if (!replacement) {
          state_->record_error(sender_id, std::nullopt, "Pairing code is invalid.");
          {
            const ReceiverEnvelope out =
                DeliveryError{"", "", 0, "invalid_pairing_code", "Pairing code is invalid."};
            write_error = co_await reply(socket, out);
          }
        } else {
          PairedRemoteDevice device;
          // Equal to the id as sent, because of the check above, so a later session_hello with the
          // same id finds this row.
          device.id = sender_id;
          device.name = sanitize_peer_text(request->sender_device_name, kPeerTextChars);
          device.platform = sanitize_peer_text(request->sender_platform, kPeerTextChars);
          device.role = "sender";
          // 16 random bytes, so 32 hex digits. The sender must return this text as auth_token in
          // session_hello.
          device.shared_secret = random_hex(16);
          device.paired_at = utc_now_text();
          device.trusted = true;
          auto store = store_;
          // Captures copies, because the work runs on another thread while this coroutine is
          // suspended.
          const std::function<Result<PairedRemoteDevice>()> work = [store, device] {
            return store->upsert(device);
          };
          auto stored = co_await on_blocking_pool<Result<PairedRemoteDevice>>(blocking, work);
          if (!stored) {
            // The sender could not be stored, so the code it used is made valid again and the user
            // need not read out a new one.
            state_->restore_pairing_code(request->pairing_code, *replacement);
            co_return fail(fmt::format("Failed to store paired sender: {}", stored.error()));
          }
          auto status = state_->status();
          // Pairing does not authenticate the connection; the sender still has to send
          // session_hello, and the new budget gives it time for that.
          budget_end = std::chrono::steady_clock::now() + limits_.unauthenticated_budget;
          {
            // Sent after the row is stored, so a sender that receives the secret can use it at
            // once.
            const ReceiverEnvelope out =
                PairingAccept{request->request_id, status.device_id, status.device_name,
                              status.device_platform, device.shared_secret};
            write_error = co_await reply(socket, out);
          }
        }
      } else if (auto* hello = std::get_if<SessionHello>(&*envelope)) {
        // The cleaned id is for the recorded error; the lookup uses the id exactly as sent.
        // Pairing stores no id that cleaning would change, so a shortened or altered one must not
        // be matched to a row.
        std::string sender_id = sanitize_peer_text(hello->sender_device_id, kPeerTextChars);
        auto store = store_;
        std::string lookup_id = hello->sender_device_id;
        const std::function<Result<std::optional<PairedRemoteDevice>>()> work = [store, lookup_id] {
          return store->fetch_by_id(lookup_id);
        };
        auto found =
            co_await on_blocking_pool<Result<std::optional<PairedRemoteDevice>>>(blocking, work);
        // A database failure says nothing about the sender, so it ends the connection rather than
        // being answered as "not paired".
        if (!found)
          co_return fail(fmt::format("Failed to validate sender device: {}", found.error()));
        // The result is nested: the outer part is the query's success, the inner one whether a row
        // exists.
        if (!*found) {
          state_->record_error(sender_id, std::nullopt, "Sender is not paired.");
          {
            const ReceiverEnvelope out =
                DeliveryError{hello->session_id, "", 0, "unknown_sender", "Sender is not paired."};
            write_error = co_await reply(socket, out);
          }
        } else {
          const auto& device = **found;
          // Only a computer paired to send here may open a session; a row
          // stored for a receiver this computer sends to does not.
          bool passes = device.trusted && device.role == "sender" &&
                        constant_time_equals(hello->auth_token, device.shared_secret);
          if (!passes) {
            state_->record_error(sender_id, std::nullopt, "Sender authentication failed.");
            {
              const ReceiverEnvelope out = DeliveryError{hello->session_id, "", 0, "unauthorized",
                                                         "Sender authentication failed."};
              write_error = co_await reply(socket, out);
            }
          } else {
            // Later texts are attributed to this id, not to anything they claim themselves.
            authenticated = hello->sender_device_id;
            // Takes the connection out of the unauthenticated count before the reply is awaited,
            // so a new arrival cannot have it evicted while the acknowledgement is being written.
            open_.vet(id);
            {
              const ReceiverEnvelope out =
                  SessionAck{hello->session_id, state_->status().device_id};
              write_error = co_await reply(socket, out);
            }
          }
        }
      } else if (auto* final_text = std::get_if<FinalText>(&*envelope)) {
        // The connection must have passed session_hello itself; the session id in the message is
        // echoed but not used as proof.
        if (!authenticated) {
          state_->record_error(std::nullopt,
                               sanitize_peer_text(final_text->event_id, kPeerTextChars),
                               "No authenticated sender session.");
          {
            const ReceiverEnvelope out =
                DeliveryError{final_text->session_id, final_text->event_id, final_text->sequence,
                              "unauthorized", "No authenticated sender session."};
            write_error = co_await reply(socket, out);
          }
        } else if (auto first = state_->note_delivered_event(*authenticated, final_text->event_id,
                                                             utc_now_text())) {
          // A repeat of a delivered event (a sender that missed the
          // acknowledgement, or a replay): acknowledged with the first
          // delivery's time, not inserted or recorded again.
          const ReceiverEnvelope out = DeliveryAck{final_text->session_id, final_text->event_id,
                                                   final_text->sequence, *first};
          write_error = co_await reply(socket, out);
        } else {
          // A text in mode "test" is recorded and acknowledged like any other but not emitted, so
          // a connection can be tried out without inserting anything.
          if (final_text->mode != "test") {
            nlohmann::ordered_json payload = {{"senderDeviceId", *authenticated},
                                              {"eventId", final_text->event_id},
                                              {"text", final_text->text},
                                              {"mode", final_text->mode},
                                              {"createdAt", final_text->created_at}};
            app_.emit("remote_final_text_received", payload);
          }
          // One time for both the record and the acknowledgement, so the two agree.
          std::string now = utc_now_text();
          state_->record_delivery(*authenticated,
                                  sanitize_peer_text(final_text->event_id, kPeerTextChars), now);
          {
            const ReceiverEnvelope out = DeliveryAck{final_text->session_id, final_text->event_id,
                                                     final_text->sequence, now};
            write_error = co_await reply(socket, out);
          }
        }
      } else if (auto* heartbeat = std::get_if<Heartbeat>(&*envelope)) {
        {
          const ReceiverEnvelope out =
              SessionAck{heartbeat->session_id, state_->status().device_id};
          write_error = co_await reply(socket, out);
        }
      }
      // Shared by the branches that only store their write error: after a failed write the peer
      // cannot be answered any more, so the connection ends.
      if (write_error) co_return fail(std::move(*write_error));
    }
  }

  // A plain reference: the application handle must outlive the listener and its coroutines.
  framework::AppHandle& app_;
  std::shared_ptr<state::RemoteReceiverState> state_;
  std::shared_ptr<PairedDeviceStore> store_;
  ReceiverLimits limits_;
  // Declared before the acceptor and the summary timer, which are constructed on it; members are
  // initialised in order of declaration.
  Strand strand_;
  tcp::acceptor acceptor_;
  // Holds a timer during the pause after a failed accept.
  std::optional<asio::steady_timer> backoff_;
  asio::steady_timer summary_timer_;
  bool summaries_armed_ = false;  // on strand_
  // Written on strand_ but read by connections on their own strands, hence atomic.
  std::atomic<bool> stopped_{false};
  uint16_t port_ = 0;
  std::mutex mutex_;  // guards log_limit_
  OpenConnections open_;
  // Built from limits_, so it must stay declared after it.
  PeerLogLimit log_limit_{limits_.log};
};

}  // namespace

// Finds the address other computers can probably reach this one at, by asking the system which
// local address it would use for an outgoing route. Any failure gives no address.
std::optional<std::string> detect_connect_address() {
  asio::io_context io;
  boost::system::error_code ec;
  asio::ip::udp::socket socket(io);
  socket.open(asio::ip::udp::v4(), ec);
  if (ec) return std::nullopt;
  socket.bind({asio::ip::address_v4::any(), 0}, ec);
  if (ec) return std::nullopt;
  // Connecting a UDP socket sends nothing; it makes the system choose a route and fix the local
  // address, which is read back below. Without a route it fails.
  socket.connect({asio::ip::make_address("192.0.2.1"), 80}, ec);
  if (ec) return std::nullopt;
  auto local = socket.local_endpoint(ec);
  if (ec) return std::nullopt;
  auto address = local.address();
  if (address.is_v4()) {
    auto v4 = address.to_v4();
    // The top byte covers the whole loopback block: 0x7F000001 shifted right by 24 is 127. Neither
    // a loopback nor an unspecified address would be of use to another computer.
    if ((v4.to_uint() >> 24) == 127 || v4.is_unspecified()) return std::nullopt;
  } else if (address.is_unspecified() || address.is_loopback()) {
    return std::nullopt;
  }
  return address.to_string();
}

Result<state::RemoteReceiverStatus> start_receiver(
    framework::AppHandle& app, std::shared_ptr<state::RemoteReceiverState> state,
    std::shared_ptr<PairedDeviceStore> store, std::optional<uint16_t> port, ReceiverLimits limits) {
  // A running receiver is left as it is: the port and limits passed in are then ignored, and the
  // caller gets the current status.
  if (state->is_enabled()) return state->status();
  auto listener = std::make_shared<Listener>(app, state, std::move(store), std::move(limits));
  // Bound before the state is touched, so a port already in use leaves the receiver reported as
  // off.
  auto bound = listener->bind(port.value_or(0));
  if (!bound) return fail(std::move(bound).error());
  // Without a usable network address the status shows loopback; this affects what is shown, not
  // what the listener is bound to.
  std::string address = detect_connect_address().value_or("127.0.0.1");
  // The stop function owns a reference to the listener, so the state can shut it down for as long
  // as it keeps that function.
  state->start(std::move(address), *bound, [listener] { listener->shutdown(); });
  // Started after the state, so that a delivery or an accept failure is reported to a state that
  // already knows this listener.
  listener->run();
  return state->status();
}

}  // namespace lorvo::system::remote
