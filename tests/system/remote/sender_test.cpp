// The sender against a scripted receiver on loopback: each reply it must
// refuse, and a receiver that never answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <regex>
#include <thread>

#include "db/migrations.h"
#include "state/database.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"
#include "system/remote/paired_device_store.h"
#include "system/remote/protocol.h"
#include "system/remote/receiver_state.h"
#include "system/remote/sender.h"

namespace lorvo::system::remote {
namespace {

// Accepts one connection and answers each line it reads with the script's
// reply to it (none: stay silent until the peer leaves).
class ScriptedReceiver {
 public:
  using Script = std::function<std::optional<std::string>(const SenderEnvelope&)>;
  explicit ScriptedReceiver(Script script) : script_(std::move(script)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedReceiver() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> received() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  void serve() {
    int conn = ::accept(fd_, nullptr, nullptr);
    if (conn < 0) return;
    std::string buffer;
    char chunk[4096];
    for (;;) {
      ssize_t n = ::recv(conn, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<size_t>(n));
      size_t nl;
      while ((nl = buffer.find('\n')) != std::string::npos) {
        std::string line = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        {
          std::lock_guard lock(mutex_);
          lines_.push_back(line);
        }
        auto envelope = decode_sender_envelope(line);
        if (!envelope) continue;
        if (auto reply = script_(*envelope)) {
          *reply += "\n";
          (void)!::send(conn, reply->data(), reply->size(), MSG_NOSIGNAL);
        }
      }
    }
    ::close(conn);
  }

  Script script_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

struct Sender {
  Sender() {
    auto path = dir.path() / "lorvo.db";
    EXPECT_TRUE(db::run_migrations(path));
    auto opened = state::open_database(db::PoolOptions::for_file(path));
    EXPECT_TRUE(opened);
    store = pool_device_store((*opened)->pool());
  }
  Status deliver(const std::string& address, SenderTimeouts timeouts = {}) {
    PairedRemoteDevice d{"device-desk", "Desk",       "linux", "receiver", "secret",
                         "t",           std::nullopt, address, true};
    EXPECT_TRUE(store->upsert(d));
    std::promise<Status> done;
    deliver_final_text(
        app, state, store, "device-desk", "hello", "dictation",
        [&](Status s) { done.set_value(std::move(s)); }, timeouts);
    return done.get_future().get();
  }
  testing::TempDir dir;
  testing::FakeApp app;
  std::shared_ptr<state::RemoteReceiverState> state =
      std::make_shared<state::RemoteReceiverState>(std::string("laptop"));
  std::shared_ptr<PairedDeviceStore> store;
};

std::string ack_for(const SenderEnvelope& e, const std::string& device = "device-desk") {
  return encode(ReceiverEnvelope(SessionAck{std::get<SessionHello>(e).session_id, device}));
}

TEST(RemoteSender, refuses_each_reply_that_does_not_answer_what_it_sent) {
  struct Case {
    const char* name;
    ScriptedReceiver::Script script;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"hello refused",
       [](const SenderEnvelope& e) -> std::optional<std::string> {
         return encode(ReceiverEnvelope(DeliveryError{std::get<SessionHello>(e).session_id, "", 0,
                                                      "unknown_sender", "Sender is not paired."}));
       },
       "Sender is not paired."},
      {"another device",
       [](const SenderEnvelope& e) -> std::optional<std::string> {
         return ack_for(e, "device-other");
       },
       "Connected receiver does not match the selected device."},
      {"another session",
       [](const SenderEnvelope&) -> std::optional<std::string> {
         return encode(ReceiverEnvelope(SessionAck{"session-other", "device-desk"}));
       },
       "Remote receiver acknowledged the wrong session."},
      {"wrong sequence",
       [](const SenderEnvelope& e) -> std::optional<std::string> {
         if (std::holds_alternative<SessionHello>(e)) return ack_for(e);
         const auto& f = std::get<FinalText>(e);
         return encode(ReceiverEnvelope(DeliveryAck{f.session_id, f.event_id, 2, "t"}));
       },
       "Remote receiver acknowledged the wrong delivery."},
      {"emission failed",
       [](const SenderEnvelope& e) -> std::optional<std::string> {
         if (std::holds_alternative<SessionHello>(e)) return ack_for(e);
         const auto& f = std::get<FinalText>(e);
         return encode(ReceiverEnvelope(
             DeliveryError{f.session_id, f.event_id, 1, "event_emit_failed", "boom"}));
       },
       "Remote delivery failed (event_emit_failed) for session {s}, event {e}, sequence 1: boom"},
      {"not json", [](const SenderEnvelope&) -> std::optional<std::string> { return "nope"; },
       "Failed to parse remote receiver response: "},
  };
  for (const auto& c : cases) {
    ScriptedReceiver receiver(c.script);
    Sender sender;
    auto result = sender.deliver(receiver.address());
    ASSERT_FALSE(result) << c.name;
    std::string expected = c.error;
    auto lines = receiver.received();
    if (lines.size() == 2) {
      auto f = std::get<FinalText>(*decode_sender_envelope(lines[1]));
      expected =
          std::regex_replace(std::regex_replace(expected, std::regex("\\{s\\}"), f.session_id),
                             std::regex("\\{e\\}"), f.event_id);
    }
    EXPECT_EQ(result.error().substr(0, expected.size()), expected)
        << c.name << ": " << result.error();
  }
}

TEST(RemoteSender, a_receiver_that_never_answers_times_out) {
  ScriptedReceiver silent(
      [](const SenderEnvelope&) -> std::optional<std::string> { return std::nullopt; });
  Sender sender;
  auto result = sender.deliver(silent.address(),
                               {std::chrono::milliseconds(2000), std::chrono::milliseconds(200)});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Timed out waiting for remote receiver response.");
  EXPECT_EQ(silent.received().size(), 1u) << "no final text after an unanswered hello";
}

}  // namespace
}  // namespace lorvo::system::remote
