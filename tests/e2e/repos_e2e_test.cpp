// The web interface's data layer against the real application and a real,
// fresh database: the start-up load fills the store; records written through
// the page's repositories and writers are accepted by the native commands
// and come back converted after a reload.
#include <gtest/gtest.h>

#include "desktop_session.h"

namespace lorvo::e2e {
namespace {

using nlohmann::json;

// The condition is used twice, for the first start and inside reload(). It waits for the API key
// status as well as for initialized, because the tests read the key list straight afterwards. The
// pieces are joined into one expression, so each must keep its own && and space.
constexpr const char* kLoaded =
    "location.hash === '#/dashboard' && window.__lorvoStore && window.__lorvoData &&"
    " window.__lorvoStore.getState().initialized &&"
    " window.__lorvoStore.getState().settings.apiKeysStatus === 'success'";

class ReposE2E : public AppE2ETest {
 protected:
  void SetUp() override { start_app(home_.environment(), kLoaded); }

  // The body runs as the inside of an async function, so it may use await and must return its
  // result. The tests look for that result under "ok"; a rejected await ends the script early and
  // leaves no "ok", which is why they dump the whole reply.
  json run(const std::string& body) { return run_in_page(*session_, body); }

  // The expression is pasted directly behind "return", so it has to start on that same line.
  // JavaScript ends a bare return at a line break, and a raw string that opened with a newline
  // before its brace would give nothing back. Inside the expression, s is the store's current
  // state.
  json state(const std::string& expression) {
    auto value =
        session_->execute("const s = window.__lorvoStore.getState(); return " + expression + ";");
    // A driver failure comes back as an object with the one key driver_error, so callers check for
    // that key before they compare fields.
    if (!value) return {{"driver_error", value.error()}};
    return *value;
  }

  // The marker on window tells the old page from the new one. kLoaded is already true before the
  // reload, so waiting for it alone could succeed on the page that is about to go; a new page has
  // a new window without the marker. The zero timeout lets the script send its reply before the
  // page is torn down.
  void reload() {
    auto reloaded = session_->execute(
        "window.beforeReload = true; setTimeout(() => location.reload(), 0); return true;");
    ASSERT_TRUE(reloaded) << reloaded.error();
    ASSERT_TRUE(session_->wait_for("!window.beforeReload && " + std::string(kLoaded)));
  }
};

TEST_F(ReposE2E, start_up_load_fills_the_store_from_a_fresh_database) {
  auto loaded = state(R"JS({
      user: s.userById["local-user-id"],
      prefs: s.userPrefs,
      transcription: s.settings.aiTranscription.mode,
      device: s.settings.aiTranscription.device,
      statuses: [s.settings.hotkeysStatus, s.settings.apiKeysStatus, s.dictionary.status],
      apiKeys: s.settings.apiKeys,
      terms: s.dictionary.termIds,
      receiver: s.remoteReceiverStatus !== null
    })JS");
  ASSERT_FALSE(loaded.contains("driver_error")) << loaded.dump();
  EXPECT_EQ(loaded["user"]["id"], "local-user-id");
  EXPECT_EQ(loaded["user"]["onboarded"], true);
  // No preferences record exists yet, so the "local" mode and "cpu" device below are what the
  // store holds without one.
  EXPECT_TRUE(loaded["prefs"].is_null());
  EXPECT_EQ(loaded["transcription"], "local");
  EXPECT_EQ(loaded["device"], "cpu");
  EXPECT_EQ(loaded["statuses"], json({"success", "success", "success"}));
  EXPECT_EQ(loaded["apiKeys"], json::array());
  EXPECT_EQ(loaded["terms"], json::array());
  // The script sends only whether the status is non-null, so the test does not depend on what the
  // receiver reports.
  EXPECT_EQ(loaded["receiver"], true);

  // The default local user was saved, so the native side has it too.
  auto user = invoke_in_page(*session_, "user_get_one");
  ASSERT_TRUE(user.contains("ok")) << user.dump();
  EXPECT_EQ(user["ok"]["id"], "local-user-id");
}

TEST_F(ReposE2E, a_term_a_key_and_a_preferences_change_survive_a_reload_converted) {
  auto written = run(R"JS(
      const data = window.__lorvoData;
      await data.repositories.terms.createTerm({
        id: "term-1", createdAt: "2023-11-14T22:13:20.000Z",
        sourceValue: "cloud code", destinationValue: "Claude Code", isReplacement: true });
      await data.repositories.apiKeys.createApiKey({
        id: "key-1", name: "Groq", provider: "groq", key: "gsk_e2e_secret_1234" });
      await data.updatePreferences((p) => {
        p.transcriptionMode = "api";
        p.transcriptionApiKeyId = "key-1";
        p.transcriptionDevice = "gpu-1";
      });
      await data.updatePreferences((p) => { p.incognitoModeEnabled = true; });
      return true;
  )JS");
  ASSERT_TRUE(written.contains("ok")) << written.dump();

  reload();
  auto loaded = state(R"JS({
      term: s.termById["term-1"],
      termIds: s.dictionary.termIds,
      key: s.apiKeyById["key-1"],
      apiKeys: s.settings.apiKeys,
      prefs: s.userPrefs,
      transcription: s.settings.aiTranscription
    })JS");
  ASSERT_FALSE(loaded.contains("driver_error")) << loaded.dump();
  // The whole object is compared, so a lost or additional field fails too. The date must return in
  // the page's own text form, down to the ".000Z", although the native command takes createdAt as
  // a number.
  EXPECT_EQ(loaded["term"], json({{"id", "term-1"},
                                  {"createdAt", "2023-11-14T22:13:20.000Z"},
                                  {"sourceValue", "cloud code"},
                                  {"destinationValue", "Claude Code"},
                                  {"isReplacement", true}}));
  EXPECT_EQ(loaded["termIds"], json({"term-1"}));
  EXPECT_EQ(loaded["key"]["keyFull"], "gsk_e2e_secret_1234");
  // The suffix is the last four characters of the key: "gsk_e2e_secret_1234" gives "1234".
  EXPECT_EQ(loaded["key"]["keySuffix"], "1234");
  // The script gave neither a creation time nor an openRouterConfig. After the reload the first is
  // a string and the second an explicit null.
  EXPECT_TRUE(loaded["key"]["createdAt"].is_string());
  EXPECT_TRUE(loaded["key"]["openRouterConfig"].is_null());
  EXPECT_EQ(loaded["apiKeys"], json({"key-1"}));
  // Both changes are in the record: the second was applied to the first.
  EXPECT_EQ(loaded["prefs"]["transcriptionMode"], "api");
  EXPECT_EQ(loaded["prefs"]["incognitoModeEnabled"], true);
  EXPECT_EQ(loaded["transcription"]["mode"], "api");
  EXPECT_EQ(loaded["transcription"]["selectedApiKeyId"], "key-1");
  // The device has two spellings: the preferences record keeps "gpu-1", while the store's
  // transcription settings show "gpu:1". The check on the stored record below pins the first form.
  EXPECT_EQ(loaded["transcription"]["device"], "gpu:1");

  // This asks the native side directly, past the page's store, so it shows what was really saved
  // and not what the page made of it.
  auto stored =
      invoke_in_page(*session_, "user_preferences_get", {{"args", {{"userId", "local-user-id"}}}});
  ASSERT_TRUE(stored.contains("ok")) << stored.dump();
  EXPECT_EQ(stored["ok"]["transcriptionDevice"], "gpu-1");
  // The test never set these two fields. They were filled in when the first updatePreferences call
  // had no record to start from.
  EXPECT_EQ(stored["ok"]["activeDictationLanguage"], "primary");
  EXPECT_EQ(stored["ok"]["useNewBackend"], true);
}

// Every repository's written form is read by the real command, and the reply
// converts back to what was written.
TEST_F(ReposE2E, every_repository_round_trips_through_the_native_commands) {
  // The script collects every reply in out, and the checks run afterwards in C++. Order matters:
  // the tone is saved before the app target that names it, the conversation before its message,
  // and the transcription is deleted last, after it was listed and counted. The two calls that are
  // meant to fail turn their rejection into text, so they do not end the script.
  auto result = run(R"JS(
      const r = window.__lorvoData.repositories;
      const out = {};
      const t = { id: "tr-1", transcript: "hello world", createdAt: "2024-02-03T04:05:06.007Z",
                  createdByUserId: "local-user-id", isDeleted: false,
                  audio: null, modelSize: "tiny", inferenceDevice: null, rawTranscript: "hello  world",
                  sanitizedTranscript: null, transcriptionPrompt: null, postProcessPrompt: null,
                  transcriptionApiKeyId: null, postProcessApiKeyId: null, transcriptionMode: "local",
                  postProcessMode: null, postProcessDevice: null, transcriptionDurationMs: 120,
                  postprocessDurationMs: null, warnings: ["slow"], remoteStatus: null, remoteDeviceId: null };
      out.created = await r.transcriptions.createTranscription(t);
      out.updated = await r.transcriptions.updateTranscription({ ...t, transcript: "hello there" });
      out.listed = await r.transcriptions.listTranscriptions({ limit: 5, offset: 0 });
      out.count = await r.transcriptions.countTranscriptions();
      out.audio = await r.transcriptions.loadTranscriptionAudio("tr-1").then(() => "loaded", (e) => String(e));
      out.expected = t;

      out.hotkey = await r.hotkeys.saveHotkey({ id: "hk-1", actionName: "dictate", keys: ["ControlLeft", "Space"] });
      out.hotkeys = await r.hotkeys.listHotkeys();
      out.tone = await r.tones.upsertTone({ id: "tone-1", name: "Mine", promptTemplate: "Be brief.",
                                           isSystem: false, createdAt: 0, sortOrder: 3 });
      out.toneGet = await r.tones.getTone("tone-1");
      out.key = await r.apiKeys.updateApiKey({ id: "k-none" }).then(() => "updated", (e) => String(e));
      out.target = await r.appTargets.upsertAppTarget({ id: "org_gnome_gedit", name: "Text Editor",
                                                       toneId: "tone-1", iconPath: null, pasteKeybind: null });
      const conversation = { id: "c-1", title: "Plan", createdAt: "2024-01-01T00:00:00.000Z",
                             updatedAt: "2024-01-01T00:00:01.000Z" };
      out.conversation = await r.conversations.createConversation(conversation);
      out.message = await r.chatMessages.createChatMessage({ id: "m-1", conversationId: "c-1", role: "user",
        content: "hi", createdAt: "2024-01-01T00:00:02.000Z", metadata: { source: "voice" } });
      out.messages = await r.chatMessages.listChatMessages("c-1");
      await r.conversations.deleteConversation("c-1");
      out.messagesAfter = await r.chatMessages.listChatMessages("c-1");
      out.device = await r.pairedDevices.upsertPairedRemoteDevice({ id: "d-1", name: "Desk", platform: "linux",
        role: "sender", sharedSecret: "s3cret", pairedAt: "2024-01-01T00:00:00Z", lastSeenAt: null,
        lastKnownAddress: null, trusted: true });
      await r.pairedDevices.deletePairedRemoteDevice("d-1");
      out.devices = await r.pairedDevices.listPairedRemoteDevices();
      await r.fileStore.uploadData({ path: "unknown-user/app-icons/x.png", data: new Uint8Array([137, 80, 78, 71]) });
      out.exists = await r.fileStore.existsMany(["unknown-user/app-icons/x.png", "unknown-user/app-icons/y.png"]);
      out.url = (await r.fileStore.getDownloadUrl("unknown-user/app-icons/x.png")).slice(0, 5);
      await r.transcriptions.deleteTranscription("tr-1");
      out.countAfter = await r.transcriptions.countTranscriptions();
      return out;
  )JS");
  ASSERT_TRUE(result.contains("ok")) << result.dump();
  const json& out = result["ok"];
  // This is a copy, because the transcript is changed below to match the update while out stays as
  // it was received.
  json expected = out["expected"];
  // Full equality covers the null fields, the warnings list and the double space in rawTranscript,
  // so none of them may be dropped or tidied on the way.
  EXPECT_EQ(out["created"], expected);
  expected["transcript"] = "hello there";
  EXPECT_EQ(out["updated"], expected);
  EXPECT_EQ(out["listed"], json::array({expected}));
  EXPECT_EQ(out["count"], 1);
  // The row was written with null audio, so loading it must reject. The text has no "Error: "
  // prefix, which String() would add for an Error object, so the rejection value is expected to be
  // the plain message.
  EXPECT_EQ(out["audio"], "No audio snapshot available for this transcription");
  EXPECT_EQ(out["countAfter"], 0);

  // The list must hold exactly the one saved hotkey, in the same form as the reply to the save.
  EXPECT_EQ(out["hotkeys"], json::array({out["hotkey"]}));
  EXPECT_EQ(out["tone"]["isSystem"], false);
  // The script sent 0 as the creation time, so a positive value can only have been put in while
  // saving.
  EXPECT_GT(out["tone"]["createdAt"].get<int64_t>(), 0) << "a new style gets its creation time";
  EXPECT_EQ(out["toneGet"], out["tone"]);
  // The script yields "updated" only on success and the error text otherwise. Just the difference
  // is checked, so the wording of the error is free to change.
  EXPECT_NE(out["key"], "updated") << "updating a key that does not exist must fail";
  EXPECT_EQ(out["target"]["toneId"], "tone-1");
  EXPECT_TRUE(out["target"]["createdAt"].is_string());
  EXPECT_EQ(out["conversation"]["createdAt"], "2024-01-01T00:00:00.000Z");
  EXPECT_EQ(out["messages"].size(), 1u);
  EXPECT_EQ(out["messages"][0]["metadata"], json({{"source", "voice"}}));
  // Only the conversation was deleted, so an empty list shows that its messages went with it.
  EXPECT_EQ(out["messagesAfter"], json::array());
  EXPECT_EQ(out["device"]["trusted"], true);
  EXPECT_EQ(out["devices"], json::array());
  // The answers follow the order of the paths asked for: x.png was uploaded, y.png never was.
  EXPECT_EQ(out["exists"], json({true, false}));
  // The script keeps the first five characters, enough to show that the file is handed out as a
  // data URL.
  EXPECT_EQ(out["url"], "data:");
}

}  // namespace
}  // namespace lorvo::e2e
