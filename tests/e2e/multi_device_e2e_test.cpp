// Two real applications on the test desktop, each with a home and database
// of its own: B switches its receiver on in the multi-device dialog and
// copies the invite, A imports it in its own dialog, pairs and takes B as its
// target; A's transport test is acknowledged, and a history text A sends
// arrives in B, which pastes it into the GTK target application's entry and
// keeps it in its history as received. Both databases then hold the other
// computer as a trusted device. A dictation on a paired A goes to B the same
// way instead of into A's own focus.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "../platform/linux/insertion/support/target_app.h"
#include "../platform/linux/keyboard/x_desk.h"
#include "desktop_session.h"
#include "fakes/fake_stt_server.h"

namespace lorvo::e2e {
namespace {

using nlohmann::json;
using testing::eventually;
using testing::TargetApp;
using testing::keyboard::Typist;

constexpr const char* kInitialized =
    "window.__lorvoStore && window.__lorvoData && window.__lorvoStore.getState().initialized === "
    "true";
constexpr const char* kSentText = "Dictated on the other desk.";
constexpr const char* kSpokenText = "The quick brown fox jumps over the lazy dog.";

// One application under WebKitWebDriver, on its own home.
struct Desk {
  Home home;
  std::unique_ptr<Session> session;

  void start(std::map<std::string, std::string> extra_env = {}) {
    auto env = home.environment();
    for (auto& [name, value] : extra_env) env[name] = value;
    auto started = Session::start(LORVO_BINARY, env);
    ASSERT_TRUE(started) << started.error();
    session = std::move(*started);
    ASSERT_TRUE(session->wait_for(kInitialized, 30000)) << "the main window never initialized";
  }

  json run(const std::string& body, const json& args = json::array()) {
    return run_in_page(*session, body, args);
  }

  json ok(const std::string& command, const json& args = json::object()) {
    json reply = invoke_in_page(*session, command, args);
    EXPECT_TRUE(reply.contains("ok")) << command << ": " << reply.dump();
    return reply.value("ok", json());
  }

  bool wait_for(const std::string& condition, int timeout_ms = 10000) {
    return session->wait_for(condition, timeout_ms);
  }

  void open_dialog() {
    ASSERT_TRUE(
        session->execute("window.__lorvoStore.setState((d) => { d.settings.multiDeviceDialogOpen = "
                         "true; }); return true;"));
    ASSERT_TRUE(wait_for("document.querySelector('[data-dialog=multi-device]') !== null"))
        << "the multi-device dialog never opened";
  }

  // A script click: it leaves the keyboard focus where it is.
  void click(const std::string& selector) {
    ASSERT_TRUE(wait_for("(() => { const e = document.querySelector(" + json(selector).dump() +
                         "); return e !== null && !e.disabled; })()"))
        << "never enabled: " << selector;
    ASSERT_TRUE(session->execute("document.querySelector(arguments[0]).click(); return true;",
                                 json::array({selector})));
  }

  void pointer_click(const std::string& selector) {
    auto clicked = e2e::pointer_click(*session, selector);
    ASSERT_TRUE(clicked) << clicked.error();
  }

  // Waits for the window's notice to read `message` and gives what it read.
  std::string notice(const std::string& message, int timeout_ms = 15000) {
    wait_for("window.__lorvoStore.getState().snackbarMessage === " + json(message).dump(),
             timeout_ms);
    auto shown = session->execute("return window.__lorvoStore.getState().snackbarMessage;");
    return shown && shown->is_string() ? shown->get<std::string>() : "<no notice>";
  }

  json state(const std::string& expression) {
    auto value =
        session->execute("const s = window.__lorvoStore.getState(); return " + expression + ";");
    return value ? *value : json();
  }
};

class MultiDeviceE2E : public ::testing::Test {
 protected:
  void TearDown() override {
    if (typist_) typist_->type("-Space -ControlLeft");
    a_.session.reset();
    b_.session.reset();
    target_.reset();
  }

  struct Paired {
    std::string b_id, b_name;
    int b_port = 0;
  };

  // B's receiver switched on and its invite copied, the invite imported and
  // paired in A's dialog, B chosen as A's target. Both dialogs stay open.
  void pair(Paired& out) {
    // B: the receiver on, its invite copied.
    b_.open_dialog();
    ASSERT_TRUE(record_clipboard_writes(*b_.session));
    b_.click("[data-switch=receiver] input");
    ASSERT_TRUE(
        b_.wait_for("(document.querySelector('[data-line=receiver-state]') || "
                    "{}).textContent?.startsWith('Listening on ')"))
        << b_.state("s.snackbarMessage").dump();
    json receiver = b_.state("s.remoteReceiverStatus");
    ASSERT_TRUE(receiver.value("enabled", false)) << receiver.dump();
    const std::string b_id = receiver.value("deviceId", "");
    const std::string b_name = receiver.value("deviceName", "");
    const int b_port = receiver.value("port", 0);
    ASSERT_FALSE(b_id.empty());
    ASSERT_GT(b_port, 0);

    ASSERT_TRUE(b_.wait_for("!document.querySelector('[data-action=copy-invite]').disabled"));
    b_.pointer_click("[data-action=copy-invite]");
    EXPECT_EQ(b_.notice("Multi-device pairing invite copied."),
              "Multi-device pairing invite copied.");
    json copied = b_.state("window.__copied");
    ASSERT_TRUE(copied.is_array() && !copied.empty()) << copied.dump();
    const std::string invite = copied.back().get<std::string>();
    ASSERT_EQ(invite.rfind("lorvo-pair:", 0), 0u) << invite;
    EXPECT_EQ(invite.find('='), std::string::npos) << invite;

    // The invite names the machine's outward address; the test pastes it with
    // loopback in its place so no connection leaves the host. Everything else
    // in it stays as B wrote it.
    json pasted = a_.run(R"JS(
        const [invite, port] = arguments;
        const body = invite.slice("lorvo-pair:".length).replace(/-/g, "+").replace(/_/g, "/");
        const bytes = Uint8Array.from(atob(body + "=".repeat((4 - body.length % 4) % 4)), (c) => c.charCodeAt(0));
        const members = JSON.parse(new TextDecoder().decode(bytes));
        if (!String(members.receiverAddress).endsWith(":" + port))
          throw new Error("invite names port " + members.receiverAddress);
        members.receiverAddress = "127.0.0.1:" + port;
        let binary = "";
        for (const b of new TextEncoder().encode(JSON.stringify(members))) binary += String.fromCharCode(b);
        return { members, invite: "lorvo-pair:" + btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "") };
    )JS",
                         json::array({invite, b_port}));
    ASSERT_TRUE(pasted.contains("ok")) << pasted.dump();
    EXPECT_EQ(pasted["ok"]["members"]["receiverDeviceId"], b_id);
    EXPECT_EQ(pasted["ok"]["members"]["version"], 1);

    // A: the invite imported, B paired and chosen as the target.
    a_.open_dialog();
    a_.click("[data-action=import-invite]");
    ASSERT_TRUE(a_.wait_for("document.querySelector('[data-field=invite]') !== null"));
    ASSERT_TRUE(a_.session->execute(
        "const area = document.querySelector('[data-field=invite]');"
        "Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(area, "
        "arguments[0]);"
        "area.dispatchEvent(new Event('input', { bubbles: true })); return true;",
        json::array({"  " + pasted["ok"]["invite"].get<std::string>() + "\n"})));
    a_.click("[data-action=pair]");
    const std::string paired_notice = "Paired with " + b_name + ".";
    ASSERT_EQ(a_.notice(paired_notice), paired_notice);
    EXPECT_EQ(a_.state("s.userPrefs.remoteTargetDeviceId"), b_id);
    EXPECT_EQ(a_.state("s.userPrefs.remoteOutputEnabled"), true);
    ASSERT_TRUE(a_.wait_for("document.querySelector('[data-role=active-receiver]') !== null"));
    out = {b_id, b_name, b_port};
  }

  // The target application in front with its entry focused.
  void bring_up_target() {
    target_ = std::make_unique<TargetApp>();
    ASSERT_TRUE(target_->wait_ready());
    target_->focus("entry");
  }

  Desk a_, b_;
  std::unique_ptr<TargetApp> target_;
  std::unique_ptr<Typist> typist_;
};

TEST_F(MultiDeviceE2E, pairs_through_an_invite_and_inserts_a_sent_text_into_the_receivers_target) {
  b_.start();
  a_.start();
  if (HasFatalFailure()) return;
  Paired paired;
  pair(paired);
  if (HasFatalFailure()) return;
  const auto& [b_id, b_name, b_port] = paired;

  a_.click("[data-action=send-test]");
  EXPECT_EQ(a_.notice("Remote test acknowledged."), "Remote test acknowledged.");

  // A history text sent by hand arrives in B and lands in the focused entry.
  json created = a_.run(R"JS(
      const r = window.__lorvoData.repositories.transcriptions;
      const row = await r.createTranscription({ id: "md-row", transcript: arguments[0],
        createdAt: new Date().toISOString(), createdByUserId: "local-user-id", isDeleted: false,
        audio: null, modelSize: null, inferenceDevice: null, rawTranscript: arguments[0],
        sanitizedTranscript: null, transcriptionPrompt: null, postProcessPrompt: null,
        transcriptionApiKeyId: null, postProcessApiKeyId: null, transcriptionMode: null,
        postProcessMode: null, postProcessDevice: null, transcriptionDurationMs: null,
        postprocessDurationMs: null, warnings: null, remoteStatus: null, remoteDeviceId: null });
      window.__lorvoStore.setState((d) => {
        d.transcriptionById[row.id] = row;
        d.transcriptions.transcriptionIds = [row.id, ...d.transcriptions.transcriptionIds.filter((id) => id !== row.id)];
      });
      return row.id;
  )JS",
                        json::array({kSentText}));
  ASSERT_TRUE(created.contains("ok")) << created.dump();
  a_.click("[data-action=close]");
  ASSERT_TRUE(a_.session->execute("location.hash = '#/dashboard'; return true;"));
  const std::string send = "[data-transcription-id=\"md-row\"] [data-action=send-to]";
  ASSERT_TRUE(a_.wait_for("document.querySelector(" + json(send).dump() + ") !== null"))
      << "the history row never offered Send to";

  bring_up_target();
  if (HasFatalFailure()) return;

  a_.click(send);
  const std::string sent_notice = "Sent to " + b_name + ".";
  EXPECT_EQ(a_.notice(sent_notice), sent_notice);
  EXPECT_TRUE(eventually([&] { return target_->text_of("entry") == std::string(kSentText) + " "; },
                         std::chrono::seconds(15)))
      << "entry holds: " << target_->text_of("entry");
  EXPECT_EQ(b_.notice("Remote transcript inserted."), "Remote transcript inserted.");

  // B's history keeps the text as received from A.
  json a_status = a_.ok("remote_receiver_status");
  const std::string a_id = a_status.value("deviceId", "");
  json b_rows = b_.ok("transcription_list", {{"limit", 5}, {"offset", 0}});
  ASSERT_TRUE(b_rows.is_array() && !b_rows.empty()) << b_rows.dump();
  EXPECT_EQ(b_rows[0].value("transcript", ""), kSentText);
  EXPECT_EQ(b_rows[0].value("remoteStatus", ""), "received");
  EXPECT_EQ(b_rows[0].value("remoteDeviceId", ""), a_id);

  // Each database holds the other computer, trusted, in its role.
  json a_devices = a_.ok("paired_remote_device_list");
  ASSERT_TRUE(a_devices.is_array() && a_devices.size() == 1u) << a_devices.dump();
  EXPECT_EQ(a_devices[0].value("id", ""), b_id);
  EXPECT_EQ(a_devices[0].value("role", ""), "receiver");
  EXPECT_EQ(a_devices[0].value("lastKnownAddress", ""), "127.0.0.1:" + std::to_string(b_port));
  EXPECT_TRUE(a_devices[0].value("trusted", false));

  json b_devices = b_.ok("paired_remote_device_list");
  ASSERT_TRUE(b_devices.is_array() && b_devices.size() == 1u) << b_devices.dump();
  EXPECT_EQ(b_devices[0].value("id", ""), a_id);
  EXPECT_EQ(b_devices[0].value("role", ""), "sender");
  EXPECT_TRUE(b_devices[0].value("trusted", false));
  EXPECT_EQ(a_devices[0].value("sharedSecret", "a"), b_devices[0].value("sharedSecret", "b"));
}

TEST_F(MultiDeviceE2E, a_dictation_on_the_paired_sender_is_inserted_on_the_receiver) {
  ASSERT_NE(std::getenv("LORVO_TEST_MIC_FIFO"), nullptr) << "run under tests/env/desktop";
  fakes::FakeSttServer stt;
  stt.set_default(fakes::HttpAction::json(200, json{{"text", kSpokenText}}.dump()));
  a_.start({{"LORVO_GROQ_API_BASE", stt.base_url()}, {"LORVO_HELPER_DIR", LORVO_FAKE_HELPER_DIR}});
  if (HasFatalFailure()) return;

  // A transcribes through the cloud service (the loopback fake); the page
  // starts again with that setting, as on a user's next start.
  json key = a_.ok("api_key_create", {{"apiKey",
                                       {{"id", "key-groq"},
                                        {"name", "Groq"},
                                        {"provider", "groq"},
                                        {"key", "gsk_test_key_0123456789"}}}});
  json prefs = a_.ok("user_preferences_get", {{"args", {{"userId", "local-user-id"}}}});
  if (!prefs.is_object()) prefs = json::object();
  prefs["userId"] = "local-user-id";
  prefs["transcriptionMode"] = "api";
  prefs["transcriptionApiKeyId"] = key.value("id", "key-groq");
  a_.ok("user_preferences_set", {{"preferences", prefs}});
  ASSERT_TRUE(a_.session->execute(
      "window.__beforeReload = true; setTimeout(() => location.reload(), 0); return true;"));
  ASSERT_TRUE(a_.wait_for(std::string("!window.__beforeReload && ") + kInitialized, 30000));

  b_.start();
  if (HasFatalFailure()) return;
  Paired paired;
  pair(paired);
  if (HasFatalFailure()) return;

  // A's keyboard listener starts once the page reads the accessibility
  // permission as granted, and it is the one that takes Control+Space.
  bring_up_target();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(
      a_.session->execute("window.__lorvoStore.setState((d) => { d.permissions.accessibility = "
                          "'authorized'; }); return true;"));
  typist_ = std::make_unique<Typist>();
  ASSERT_TRUE(eventually([&] { return control_space_is_grabbed_elsewhere(typist_->display()); },
                         std::chrono::seconds(15)))
      << "A's keyboard listener never took Control+Space";

  typist_->type("+ControlLeft +Space");
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  typist_->type("-Space -ControlLeft");

  EXPECT_TRUE(
      eventually([&] { return target_->text_of("entry") == std::string(kSpokenText) + " "; },
                 std::chrono::seconds(30)))
      << "entry holds: " << target_->text_of("entry") << "; A shows "
      << a_.state("s.snackbarMessage").dump();

  // A keeps the dictation as sent to B; B keeps it as received.
  json a_row = json::object();  // no row listed yet reads as not sent
  EXPECT_TRUE(eventually(
      [&] {
        json rows = a_.ok("transcription_list", {{"limit", 5}, {"offset", 0}});
        if (rows.is_array() && !rows.empty()) a_row = rows[0];
        return a_row.value("remoteStatus", "") == "sent";
      },
      std::chrono::seconds(15)))
      << a_row.dump();
  EXPECT_EQ(a_row.value("remoteDeviceId", ""), paired.b_id);
  // B shares the desktop, so its own listener may have heard the hotkey too
  // and kept a dictation of its own beside the received one.
  // B writes the received row once the text is in, so it may come after it.
  json b_rows;
  json received;
  EXPECT_TRUE(eventually(
      [&] {
        b_rows = b_.ok("transcription_list", {{"limit", 5}, {"offset", 0}});
        if (!b_rows.is_array()) return false;
        for (const auto& row : b_rows)
          if (row.value("remoteStatus", "") == "received") received = row;
        return received.is_object();
      },
      std::chrono::seconds(15)));
  ASSERT_TRUE(received.is_object()) << "B kept no received dictation: " << b_rows.dump();
  EXPECT_EQ(received.value("transcript", ""), kSpokenText);
}

}  // namespace
}  // namespace lorvo::e2e
