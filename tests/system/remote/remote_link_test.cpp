// Two ends of the link on loopback: a receiver and a sender, each a FakeApp
// with its own migrated database file, driven through the command table; and
// raw line clients for what a hostile or broken peer does.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "commands/command_table.h"
#include "db/migrations.h"
#include "fakes/log_capture.h"
#include "framework/dispatcher.h"
#include "state/database.h"
#include "support/descriptors.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"
#include "system/remote/paired_device_store.h"
#include "system/remote/protocol.h"
#include "system/remote/receiver.h"
#include "system/remote/receiver_state.h"
#include "utils/encoding.h"

namespace lorvo::system::remote {
namespace {

using nlohmann::ordered_json;

// One computer: an application, its database and its receiver state.
struct Node {
  // The migrations run before the pool is opened, so the store finds its tables. The receiver
  // state is shared between the application and this struct: commands change it, and tests read
  // the result directly.
  explicit Node(const std::string& host) {
    auto path = dir.path() / "lorvo.db";
    auto migrated = db::run_migrations(path);
    EXPECT_TRUE(migrated) << migrated.error();
    auto opened = state::open_database(db::PoolOptions::for_file(path));
    EXPECT_TRUE(opened);
    app.state().manage(*opened);
    store = pool_device_store((*opened)->pool());
    receiver = std::make_shared<state::RemoteReceiverState>(host);
    app.state().manage(receiver);
  }
  // This runs before any member is destroyed, so the receiver is stopped while the application,
  // the store and the database directory still exist.
  ~Node() { receiver->stop(); }

  Result<ordered_json> call(const std::string& name,
                            ordered_json payload = ordered_json::object()) {
    return testing::call_command(table, app, name, std::move(payload));
  }
  // A null port leaves the choice to the receiver, and the status tells which port it got. The
  // result is 0 when the start failed.
  uint16_t start() {
    auto status = call("remote_receiver_start", {{"args", {{"port", nullptr}}}});
    EXPECT_TRUE(status) << status.error();
    return status ? (*status)["port"].get<uint16_t>() : 0;
  }

  // Members are destroyed in reverse order, so the directory goes last, after everything that uses
  // the database file in it.
  testing::TempDir dir;
  testing::FakeApp app;
  commands::CommandTable table = commands::build_command_table();
  std::shared_ptr<PairedDeviceStore> store;
  std::shared_ptr<state::RemoteReceiverState> receiver;
};

// A peer that speaks lines by hand; every read gives up after two seconds.
// `source` picks its own loopback address (127.0.0.2 ...), so one test can
// play several peers.
class Client {
 public:
  // A failed connect is only remembered, not reported as a test failure, because some tests expect
  // to be refused.
  explicit Client(uint16_t port, const char* source = nullptr) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{2, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // The source address has to be bound before connecting. Its port stays 0, so the system picks
    // one.
    if (source) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      ::inet_pton(AF_INET, source, &local.sin_addr);
      EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local), 0) << source;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }
  // Tests write to connections the receiver has already closed. Without MSG_NOSIGNAL such a write
  // could raise SIGPIPE and end the whole test program. The result is ignored because the next
  // read shows what became of the connection.
  void send(const std::string& text) { (void)!::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
  void send_line(const SenderEnvelope& e) { send(encode(e) + "\n"); }
  // The next line, or none when the peer closed, failed or stayed silent.
  std::optional<std::string> read_line() {
    // One recv may bring part of a line or several lines. Bytes are collected until a newline
    // turns up, and whatever follows it stays in buffer_ for the next call.
    for (;;) {
      auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        auto line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      char chunk[4096];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      // Zero means the peer closed, and a negative value an error or the two-second time-out.
      // Callers cannot tell these apart here; closed_by_peer can.
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  std::optional<ReceiverEnvelope> reply() {
    auto line = read_line();
    if (!line) return std::nullopt;
    auto e = decode_receiver_envelope(*line);
    EXPECT_TRUE(e) << *line;
    if (!e) return std::nullopt;
    return *e;
  }
  // True when the receiver has closed this connection.
  bool closed_by_peer() {
    // This reads the socket itself and not buffer_, so replies must be read first: a waiting byte
    // would be swallowed and the answer would be false. Zero is an orderly close, and errors such
    // as a reset count as closed too. EAGAIN or EWOULDBLOCK only means that the time-out passed on
    // a connection that is still open.
    char c;
    ssize_t n = ::recv(fd_, &c, 1, 0);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
};

// Writing such a row straight into the store lets a test say hello with a known secret without
// pairing first. The defaults describe a device that is accepted; tests change the trust or the
// role to get a refusal.
PairedRemoteDevice stored_sender(std::string id, std::string secret, bool trusted = true,
                                 std::string role = "sender") {
  PairedRemoteDevice d;
  d.id = std::move(id);
  d.name = "Laptop";
  d.platform = "linux";
  d.role = std::move(role);
  d.shared_secret = std::move(secret);
  d.paired_at = "2026-05-01T09:30:15+00:00";
  d.trusted = trusted;
  return d;
}

// The code and the device id come from a status taken earlier, so passing an old status replays a
// used code.
ordered_json pair_args(const state::RemoteReceiverStatus& receiver, uint16_t port) {
  return {{"args",
           {{"receiverDeviceId", receiver.device_id},
            {"receiverName", "Desk"},
            {"receiverPlatform", "linux"},
            {"receiverAddress", "127.0.0.1:" + std::to_string(port)},
            {"pairingCode", receiver.pairing_code}}}};
}

TEST(RemoteLink, pairs_through_the_code_and_delivers_a_text_to_the_receiver_page) {
  Node desk("desk"), laptop("laptop");
  uint16_t port = desk.start();
  ASSERT_NE(port, 0);
  // This is a copy taken before pairing. It keeps the code that pairing spends, which is needed
  // for the second attempt below.
  auto invite = desk.receiver->status();
  EXPECT_TRUE(invite.enabled);

  auto paired = laptop.call("remote_sender_pair_with_receiver", pair_args(invite, port));
  ASSERT_TRUE(paired) << paired.error();
  EXPECT_EQ((*paired)["id"], invite.device_id);
  // The arguments called the receiver "Desk", so the lower-case name shows that the receiver's own
  // answer is what gets stored.
  EXPECT_EQ((*paired)["name"], "desk");
  EXPECT_EQ((*paired)["role"], "receiver");
  EXPECT_EQ((*paired)["lastKnownAddress"], "127.0.0.1:" + std::to_string(port));
  EXPECT_EQ((*paired)["trusted"], true);
  // There are two layers to check before the device is read: the query may fail, and it may find
  // nothing.
  auto on_desk = desk.store->fetch_by_id(laptop.receiver->status().device_id);
  ASSERT_TRUE(on_desk && *on_desk);
  // The roles mirror each other: the laptop keeps the desk as a receiver, and the desk keeps the
  // laptop as a sender. Both rows must hold the same secret, or a later hello would be refused.
  EXPECT_EQ((*on_desk)->role, "sender");
  EXPECT_EQ((*on_desk)->shared_secret, (*paired)["sharedSecret"]);
  EXPECT_NE(desk.receiver->status().pairing_code, invite.pairing_code);

  // Even the device that has just paired cannot use the same code twice.
  auto again = laptop.call("remote_sender_pair_with_receiver", pair_args(invite, port));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Pairing code is invalid.");

  // Outer blanks, the line break, the quotes and the é must all arrive unchanged, although the
  // envelope travels as a single line.
  const std::string text = " two\nlines \"quoted\" é ";
  auto delivered = laptop.call(
      "remote_sender_deliver_final_text",
      {{"args", {{"targetDeviceId", invite.device_id}, {"text", text}, {"mode", "dictation"}}}});
  ASSERT_TRUE(delivered) << delivered.error();
  EXPECT_TRUE(delivered->is_null());
  auto event = desk.app.wait_for_event("remote_final_text_received");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->payload["senderDeviceId"], laptop.receiver->status().device_id);
  EXPECT_EQ(event->payload["text"], text);
  EXPECT_EQ(event->payload["mode"], "dictation");
  auto status = desk.call("remote_receiver_status");
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["lastDeliveryStatus"], "delivered");
  EXPECT_EQ((*status)["lastSenderDeviceId"], laptop.receiver->status().device_id);

  // A test delivery is acknowledged and recorded but reaches no page.
  auto test_mode = laptop.call(
      "remote_sender_deliver_final_text",
      {{"args", {{"targetDeviceId", invite.device_id}, {"text", "probe"}, {"mode", "test"}}}});
  ASSERT_TRUE(test_mode) << test_mode.error();
  // The one event is still the dictation from before.
  EXPECT_EQ(desk.app.events().size(), 1u);
}

TEST(RemoteLink, receiver_answers_each_refusal_and_keeps_the_connection) {
  Node desk("desk");
  // All three rows have the same secret, so the second and third can only be refused for their
  // trust flag or their role.
  ASSERT_TRUE(desk.store->upsert(stored_sender("device-good", "s3cret")));
  ASSERT_TRUE(desk.store->upsert(stored_sender("device-untrusted", "s3cret", false)));
  ASSERT_TRUE(desk.store->upsert(stored_sender("device-receiver", "s3cret", true, "receiver")));
  uint16_t port = desk.start();
  Client client(port);
  ASSERT_TRUE(client.connected());

  struct Case {
    SenderEnvelope sent;
    const char* code;
    const char* message;
  };
  // A missing trust flag, a wrong secret and a wrong role get the same code and message, so the
  // reply does not tell which check failed. Only an id that is not stored is answered differently.
  // The secret "s3cre" is a prefix of the right one and must not pass. The last case sends a text
  // before any hello has succeeded.
  const Case cases[] = {
      {PairingRequest{"pair-1", "device-x", "X", "linux", "wrong"}, "invalid_pairing_code",
       "Pairing code is invalid."},
      {SessionHello{"session-1", "device-nobody", "s3cret"}, "unknown_sender",
       "Sender is not paired."},
      {SessionHello{"session-2", "device-untrusted", "s3cret"}, "unauthorized",
       "Sender authentication failed."},
      {SessionHello{"session-3", "device-good", "s3cre"}, "unauthorized",
       "Sender authentication failed."},
      {SessionHello{"session-4", "device-receiver", "s3cret"}, "unauthorized",
       "Sender authentication failed."},
      {FinalText{"session-5", "event-5", 9, "hi", "dictation", "t"}, "unauthorized",
       "No authenticated sender session."},
  };
  // All cases use one connection, so each reply also shows that the refusal before it did not
  // close the connection.
  for (const auto& c : cases) {
    client.send_line(c.sent);
    auto reply = client.reply();
    ASSERT_TRUE(reply);
    auto* error = std::get_if<DeliveryError>(&*reply);
    ASSERT_TRUE(error) << encode(c.sent);
    EXPECT_EQ(error->code, c.code);
    EXPECT_EQ(error->message, c.message);
    EXPECT_EQ(desk.receiver->status().last_error, c.message);
  }
  EXPECT_TRUE(desk.app.events().empty());

  client.send_line(SessionHello{"session-6", "device-good", "s3cret"});
  auto ack = client.reply();
  ASSERT_TRUE(ack && std::holds_alternative<SessionAck>(*ack));
  // The connection is what was authenticated: the text names another session than the hello did
  // and is still taken. Its session id and sequence come back in the acknowledgement, and an empty
  // text counts as a delivery too.
  client.send_line(FinalText{"other-session", "event-7", 3, "", "dictation", "t"});
  auto delivered = client.reply();
  ASSERT_TRUE(delivered);
  auto* dack = std::get_if<DeliveryAck>(&*delivered);
  ASSERT_TRUE(dack);
  EXPECT_EQ(dack->session_id, "other-session");
  EXPECT_EQ(dack->sequence, 3u);
  EXPECT_TRUE(desk.app.wait_for_event("remote_final_text_received"));

  // An unparsable line ends the connection without a reply.
  client.send("\n");
  // An empty line holds no JSON value, so it fails to decode. Unlike the refusals above, that ends
  // the connection.
  EXPECT_FALSE(client.read_line());
}

TEST(RemoteLink, stop_closes_open_sessions_and_the_listener) {
  Node desk("desk");
  ASSERT_TRUE(desk.store->upsert(stored_sender("device-good", "s3cret")));
  uint16_t port = desk.start();
  Client client(port);
  client.send_line(SessionHello{"session-1", "device-good", "s3cret"});
  // Waiting for the reply makes sure the receiver is serving the session before it is stopped.
  ASSERT_TRUE(client.reply());
  auto stopped = desk.call("remote_receiver_stop");
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(client.closed_by_peer());
  // A text sent after the stop must be neither answered nor passed on to the page.
  client.send_line(FinalText{"session-1", "event-1", 1, "late", "dictation", "t"});
  EXPECT_FALSE(client.read_line());
  EXPECT_TRUE(desk.app.events().empty());
  EXPECT_FALSE(desk.receiver->status().enabled);
  // The pause gives the listener time to close before a new connection is tried.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(Client(port).connected());
}

TEST(RemoteLink, one_code_pairs_one_of_many_parallel_senders) {
  Node desk("desk");
  uint16_t port = desk.start();
  // The code is read once, before the threads start, so all eight compete for the same one.
  const std::string code = desk.receiver->status().pairing_code;
  std::atomic<int> accepted{0}, refused{0};
  std::vector<std::thread> senders;
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop goes on changing it. The rest is captured by
    // reference, which holds because the threads are joined before those variables go out of
    // scope.
    senders.emplace_back([&, i] {
      // Each from its own address: one address may hold only a few
      // unauthenticated connections.
      std::string source = "127.0.0." + std::to_string(2 + i);
      Client client(port, source.c_str());
      client.send_line(PairingRequest{"pair-" + std::to_string(i), "device-" + std::to_string(i),
                                      "n", "linux", code});
      auto reply = client.reply();
      if (reply && std::holds_alternative<PairingAccept>(*reply)) ++accepted;
      if (reply && std::holds_alternative<DeliveryError>(*reply)) ++refused;
    });
  }
  for (auto& t : senders) t.join();
  // Together the counts make eight, so every sender got an answer, and only one of them an
  // acceptance.
  EXPECT_EQ(accepted, 1);
  EXPECT_EQ(refused, 7);
}

TEST(RemoteLink, silent_flooding_and_oversized_peers_are_cut_off) {
  Node desk("desk");
  ReceiverLimits limits;
  limits.max_connections = 3;
  limits.idle_timeout = std::chrono::milliseconds(300);
  limits.max_line_bytes = 1024;
  limits.bind_host = "127.0.0.1";
  // The receiver is started directly and not through the command, so that the test can pass its
  // own limits.
  auto status = start_receiver(desk.app, desk.receiver, desk.store, std::nullopt, limits);
  ASSERT_TRUE(status) << status.error();
  uint16_t port = *status->port;

  {
    Client silent(port);
    EXPECT_TRUE(silent.closed_by_peer())
        << "dropped after the idle time-out, well before the client's 2 s";
  }
  {
    // These 4096 bytes have no newline and pass the limit of 1024, so the receiver must give up
    // without waiting for the line to end.
    Client big(port);
    big.send(std::string(4096, 'x'));
    EXPECT_FALSE(big.read_line());
  }
  // The two connections above need time to be released, or they would still take up some of the
  // three places.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::vector<std::unique_ptr<Client>> flood;
  // The short pauses let the connections be accepted one after another. Six of them take about 120
  // ms, well inside the idle time-out of 300 ms, so the first ones are still open when the
  // heartbeats go out.
  for (int i = 0; i < 6; ++i) {
    flood.push_back(std::make_unique<Client>(port));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  int answered = 0;
  for (auto& c : flood) {
    c->send_line(Heartbeat{"session-h", "t"});
    if (c->reply()) ++answered;
  }
  EXPECT_EQ(answered, 3);
}

// A receiver on loopback with the limits a test sets.
uint16_t start_with(Node& node, ReceiverLimits limits) {
  // The limits are passed by value, so this leaves the caller's copy alone. Clients bound to other
  // 127.x.x.x addresses can still reach this host.
  limits.bind_host = "127.0.0.1";
  auto status = start_receiver(node.app, node.receiver, node.store, std::nullopt, limits);
  EXPECT_TRUE(status) << status.error();
  return status ? *status->port : 0;
}

// Sends heartbeats back to back until the receiver stops answering or
// `give_up` passes; true when it stopped answering.
bool heartbeats_until_closed(Client& client, std::chrono::steady_clock::time_point give_up) {
  // The deadline is checked between rounds only, so a last read may run up to two seconds past it.
  // Each round waits for its answer, which keeps the connection from ever being idle, so the idle
  // time-out cannot be what closes it.
  while (std::chrono::steady_clock::now() < give_up) {
    client.send_line(Heartbeat{"session-h", "t"});
    if (!client.read_line()) return true;
  }
  return false;
}

TEST(RemoteLink, an_unauthenticated_connection_has_a_total_budget_whatever_it_sends) {
  Node desk("desk");
  ASSERT_TRUE(desk.store->upsert(stored_sender("device-good", "s3cret")));
  ReceiverLimits limits;
  limits.unauthenticated_budget = std::chrono::milliseconds(300);
  uint16_t port = start_with(desk, limits);
  using Clock = std::chrono::steady_clock;

  // Taken before the connect: the receiver's budget starts at its accept,
  // which can run before the connect returns here.
  auto opened = Clock::now();
  Client stranger(port);
  // The 20 seconds only keep a failing test from running on; the budget itself is 300 ms.
  EXPECT_TRUE(heartbeats_until_closed(stranger, opened + std::chrono::seconds(20)))
      << "heartbeats must not keep an unauthenticated connection open";
  EXPECT_GE(Clock::now() - opened, limits.unauthenticated_budget);

  // A session, once authenticated, is not bound by the budget.
  Client sender(port);
  sender.send_line(SessionHello{"session-1", "device-good", "s3cret"});
  auto ack = sender.reply();
  ASSERT_TRUE(ack && std::holds_alternative<SessionAck>(*ack));
  // Two budgets make 600 ms of heartbeats, well past the point where the stranger's connection had
  // to end.
  auto past = Clock::now() + 2 * limits.unauthenticated_budget;
  while (Clock::now() < past) {
    sender.send_line(Heartbeat{"session-1", "t"});
    ASSERT_TRUE(sender.reply()) << "an authenticated session stays open";
  }
}

TEST(RemoteLink, one_address_holds_only_a_few_unauthenticated_connections) {
  Node desk("desk");
  ASSERT_TRUE(desk.store->upsert(stored_sender("device-good", "s3cret")));
  fakes::LogCapture log;
  ReceiverLimits limits;
  // With an interval of an hour, none can end during the test, so the summary can come only from
  // the stop at the end.
  limits.log.interval = std::chrono::hours(1);
  limits.log.full_lines_per_interval = 2;
  uint16_t port = start_with(desk, limits);

  std::vector<std::unique_ptr<Client>> held;
  for (size_t i = 0; i < limits.max_unauthenticated_per_peer; ++i) {
    held.push_back(std::make_unique<Client>(port));
    held.back()->send_line(Heartbeat{"session-h", "t"});
    ASSERT_TRUE(held.back()->reply()) << "connection " << i << " is served";
  }
  constexpr int kRefused = 10;
  for (int i = 0; i < kRefused; ++i) {
    // Each extra connection is refused while the held ones stay open, which gives ten refusals
    // from one peer.
    Client extra(port);
    EXPECT_TRUE(extra.closed_by_peer()) << "connection " << i << " past the limit";
  }
  Client elsewhere(port, "127.0.0.2");
  elsewhere.send_line(Heartbeat{"session-h", "t"});
  EXPECT_TRUE(elsewhere.reply()) << "another address has its own share";

  // An authenticated session leaves the count and frees its place.
  held[0]->send_line(SessionHello{"session-1", "device-good", "s3cret"});
  ASSERT_TRUE(held[0]->reply());
  // This comes from the same address as the ten refused ones, so it can be served only because the
  // hello above freed a place.
  Client next(port);
  next.send_line(Heartbeat{"session-h", "t"});
  EXPECT_TRUE(next.reply()) << "the place the session left is free again";

  // Refusals are logged in full only a few times per peer and interval; the
  // rest are summed up in one line (at the latest when the receiver stops).
  EXPECT_EQ(log.count("Remote receiver refused a connection from 127.0.0.1"),
            limits.log.full_lines_per_interval)
      << log.dump();
  desk.receiver->stop();
  // Ten refusals less the two logged in full leave 8 for the summary.
  EXPECT_EQ(log.count(fmt::format("left out {} more log lines about peer 127.0.0.1",
                                  kRefused - limits.log.full_lines_per_interval)),
            1u)
      << log.dump();
}

TEST(RemoteLink, unauthenticated_connections_from_many_addresses_leave_room_for_paired_senders) {
  Node desk("desk");
  ASSERT_TRUE(desk.store->upsert(stored_sender("device-good", "s3cret")));
  ReceiverLimits limits;
  // Eight places in all, of which at most four may be unauthenticated, so strangers alone can
  // never fill the receiver.
  limits.max_connections = 8;
  limits.max_unauthenticated = 4;
  uint16_t port = start_with(desk, limits);

  // Strangers from four addresses, each within its own share, together
  // past the whole one; each newer one takes the place of the oldest.
  std::vector<std::unique_ptr<Client>> strangers;
  auto add_strangers = [&](int count) {
    for (int i = 0; i < count; ++i) {
      std::string source = "127.0.0." + std::to_string(2 + strangers.size() % 4);
      strangers.push_back(std::make_unique<Client>(port, source.c_str()));
      strangers.back()->send_line(Heartbeat{"session-h", "t"});
      // Waiting for the reply fixes the order of arrival, on which it depends who is the oldest.
      EXPECT_TRUE(strangers.back()->reply()) << "stranger " << strangers.size() << " is served";
    }
  };
  add_strangers(8);
  // Strangers five to eight pushed out the first four. The heartbeat's reply has already been
  // read, so the next thing on this socket is the close.
  EXPECT_TRUE(strangers[0]->closed_by_peer()) << "the oldest stranger made room";

  // A paired sender's hello goes through every time, also while the
  // strangers keep coming back.
  for (int round = 0; round < 5; ++round) {
    // Until its hello is accepted the sender is unauthenticated itself and needs one of the four
    // places, which the strangers hold at that moment.
    Client sender(port);
    sender.send_line(SessionHello{"session-" + std::to_string(round), "device-good", "s3cret"});
    auto ack = sender.reply();
    ASSERT_TRUE(ack && std::holds_alternative<SessionAck>(*ack)) << "round " << round;
    add_strangers(2);
  }
}

TEST(RemoteLink, a_repeated_final_text_is_acknowledged_again_and_delivered_once_per_sender) {
  Node desk("desk");
  ASSERT_TRUE(desk.store->upsert(stored_sender("device-good", "s3cret")));
  ASSERT_TRUE(desk.store->upsert(stored_sender("device-other", "0ther")));
  uint16_t port = start_with(desk, {});
  // Each call opens a new connection. It is handed out by pointer because a copied Client would
  // close the same descriptor twice.
  auto session = [&](const std::string& sender, const std::string& secret) {
    auto client = std::make_unique<Client>(port);
    client->send_line(SessionHello{"session-" + sender, sender, secret});
    auto ack = client->reply();
    EXPECT_TRUE(ack && std::holds_alternative<SessionAck>(*ack)) << sender;
    return client;
  };
  // Everything but the event id stays the same from call to call, so the id alone decides whether
  // a text counts as a repeat.
  auto deliver = [](Client& client, const std::string& event_id) -> DeliveryAck {
    client.send_line(FinalText{"session-1", event_id, 1, "hello", "dictation", "t"});
    auto reply = client.reply();
    auto* ack = reply ? std::get_if<DeliveryAck>(&*reply) : nullptr;
    EXPECT_TRUE(ack) << event_id;
    return ack ? *ack : DeliveryAck{};
  };
  // The count is read without waiting, so the checks rely on the event being recorded before the
  // acknowledgement is sent.
  auto delivered = [&] { return desk.app.events().size(); };

  auto first = session("device-good", "s3cret");
  DeliveryAck once = deliver(*first, "event-1");
  EXPECT_EQ(delivered(), 1u);
  // The same event on the same session, then on a new connection (a sender
  // that missed the acknowledgement): the first delivery's answer again.
  EXPECT_EQ(deliver(*first, "event-1").delivered_at, once.delivered_at);
  auto again = session("device-good", "s3cret");
  // The memory belongs to the sender and not to the connection, so the repeat is also known on a
  // new session and gets the first delivery's time.
  EXPECT_EQ(deliver(*again, "event-1").delivered_at, once.delivered_at);
  EXPECT_EQ(delivered(), 1u) << "a repeated event is not inserted again";

  deliver(*again, "event-2");
  EXPECT_EQ(delivered(), 2u);
  // Event ids are the sender's own: another sender's "event-1" is its own.
  auto other = session("device-other", "0ther");
  deliver(*other, "event-1");
  EXPECT_EQ(delivered(), 3u);
  // The count alone would not show whose text came last, so the sender is checked too.
  EXPECT_EQ(desk.app.events().back().payload["senderDeviceId"], "device-other");
}

TEST(RemoteLink, a_sender_id_is_paired_only_in_the_form_its_hello_is_looked_up_in) {
  Node desk("desk");
  uint16_t port = start_with(desk, {});
  Client client(port);
  const std::string code = desk.receiver->status().pairing_code;
  // sanitize_peer_text would change both ids, cutting the first to 128 characters and dropping
  // \x01 from the second. Stored that way, they would no longer match the id the sender puts in
  // its hello.
  for (const std::string& id : {std::string(200, 'd'), std::string("device-\x01")}) {
    client.send_line(PairingRequest{"pair-1", id, "X", "linux", code});
    auto reply = client.reply();
    ASSERT_TRUE(reply);
    auto* error = std::get_if<DeliveryError>(&*reply);
    ASSERT_TRUE(error) << id;
    EXPECT_EQ(error->code, "invalid_sender_id");
    EXPECT_EQ(error->message, "Sender device id is invalid: at most 128 printable characters.");
  }
  EXPECT_EQ(desk.receiver->status().pairing_code, code) << "a refused id does not spend the code";

  // The longest id that is kept whole pairs, and its hello finds it.
  const std::string longest(128, 'd');
  client.send_line(PairingRequest{"pair-2", longest, "X", "linux", code});
  auto accepted = client.reply();
  ASSERT_TRUE(accepted);
  auto* accept = std::get_if<PairingAccept>(&*accepted);
  ASSERT_TRUE(accept);
  Client sender(port);
  // The hello uses the secret from the acceptance on a second connection, so it succeeds only if
  // the id was stored in full.
  sender.send_line(SessionHello{"session-1", longest, accept->shared_secret});
  auto ack = sender.reply();
  EXPECT_TRUE(ack && std::holds_alternative<SessionAck>(*ack));
}

TEST(RemoteLink, junk_from_many_addresses_is_logged_within_one_budget_and_summed_up) {
  Node desk("desk");
  fakes::LogCapture log;
  ReceiverLimits limits;
  limits.log.interval = std::chrono::hours(1);
  // This is the budget for all peers together. Each address fails only once, so the limit per peer
  // plays no part.
  limits.log.lines_per_interval = 5;
  uint16_t port = start_with(desk, limits);
  constexpr int kPeers = 40;
  for (int i = 0; i < kPeers; ++i) {
    std::string source = "127.0.1." + std::to_string(1 + i);
    Client junk(port, source.c_str());
    junk.send("junk\n");
    EXPECT_FALSE(junk.read_line()) << source;
  }
  // Each connection's failure is logged after its close; the last one's
  // line or count lands once the receiver's task has run.
  desk.receiver->stop();
  EXPECT_TRUE(testing::wait_until([&] {
    return log.contains(
        fmt::format("left out {} more log lines about {} peers", kPeers - 5, kPeers - 5));
  })) << log.dump();
  EXPECT_EQ(log.count("Remote receiver connection from"), 5u) << log.dump();
}

TEST(RemoteLink, peer_bytes_reach_the_log_as_valid_utf8) {
  Node desk("desk");
  fakes::LogCapture log;
  uint16_t port = start_with(desk, {});
  Client peer(port);
  // Valid UTF-8 on the wire, but the parser stops inside the two bytes of
  // the "é" and quotes the first one.
  peer.send("{\"type\":\xc3\xa9}\n");
  EXPECT_FALSE(peer.read_line());
  // The failure is logged after the connection is closed, so the line may not be there yet when
  // the read returns.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!log.contains("Remote receiver connection from") &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto line = log.find("Remote receiver connection from");
  ASSERT_FALSE(line.message.empty()) << log.dump();
  // This shows that the logged line does carry the parser's message, the one that quotes the
  // peer's bytes. Without it the UTF-8 check below could pass on a line that has none of them.
  EXPECT_NE(line.message.find("invalid literal"), std::string::npos) << line.message;
  EXPECT_TRUE(utils::encoding::is_valid_utf8(line.message)) << line.message;
}

TEST(RemoteLink, sender_reports_each_failure_before_and_at_connect) {
  Node laptop("laptop");
  ASSERT_TRUE(laptop.store->upsert(stored_sender("device-off", "s", false)));
  auto no_address = stored_sender("device-blank", "s");
  // An address of blanks only must count as no address at all.
  no_address.last_known_address = "   ";
  ASSERT_TRUE(laptop.store->upsert(no_address));
  auto nobody = stored_sender("device-gone", "s");
  // A port that nothing listens on: bind one, note it, close it.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so the system picks a free one for the bind, and getsockname reads it back.
  // It has to be read before the socket is closed.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  std::string dead = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  nobody.last_known_address = dead;
  ASSERT_TRUE(laptop.store->upsert(nobody));

  struct Case {
    const char* target;
    const char* text;
    std::string error;  // empty: succeeds
  };
  // Each row gets one check further than the row before it: blank text, pairing, trust, address,
  // connection. Blank text succeeds even for an unknown device, so it is dealt with before the
  // target is looked up and nothing is sent.
  const Case cases[] = {
      {"device-unknown", " \t\n", ""},
      {"device-unknown", "hi", "Target device is not paired."},
      {"device-off", "hi", "Target device is not trusted."},
      {"device-blank", "hi", "Target device does not have a known receiver address."},
      {"device-gone", "hi",
       "Failed to connect to remote receiver at " + dead + ": Connection refused"},
  };
  for (const auto& c : cases) {
    auto r = laptop.call(
        "remote_sender_deliver_final_text",
        {{"args", {{"targetDeviceId", c.target}, {"text", c.text}, {"mode", "dictation"}}}});
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r) << c.target;
      EXPECT_EQ(r.error(), c.error);
    }
  }
  // Device x is not paired either, yet the error is about the missing mode: the arguments are read
  // in full before any device is looked up.
  auto missing = laptop.call("remote_sender_deliver_final_text",
                             {{"args", {{"targetDeviceId", "x"}, {"text", "y"}}}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(
      missing.error(),
      "invalid args `args` for command `remote_sender_deliver_final_text`: missing field `mode`");
}

}  // namespace
}  // namespace lorvo::system::remote
