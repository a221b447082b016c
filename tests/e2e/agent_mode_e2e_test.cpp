// Assistant mode in the real application against the loopback language-model
// fake: a message typed on the chat page runs the agent, whose tool calls
// reach the real native commands (the accessibility reader, the terminal
// runner) and whose results go back to the model in its next request. The
// terminal tool waits for the user's answer on the page: Allow runs the
// command, Deny sends the model the refusal and runs nothing. Power mode is
// turned on through the settings dialog and its confirmation, and takes
// effect after a reload, as the dialog says.
#include <gtest/gtest.h>

#include <filesystem>

#include "desktop_session.h"
#include "fakes/fake_llm_server.h"

namespace lorvo::e2e {
namespace {

using fakes::FakeLlmServer;
using fakes::LlmReply;
using fakes::LlmToolCall;
using nlohmann::json;

// Besides the store and the keys, at least one tool must be registered, since a message sent
// earlier could reach the model without any tools to call. The same condition is used again after
// a reload.
constexpr const char* kReady =
    "window.__lorvoStore && window.__lorvoData && window.__lorvoStore.getState().initialized && "
    "window.__lorvoStore.getState().settings.apiKeysStatus === 'success' && "
    "Object.keys(window.__lorvoStore.getState().toolInfoById).length > 0";

class AgentModeE2E : public AppE2ETest {
 protected:
  void SetUp() override {
    start_app(home_.environment(), kReady);
    if (HasFatalFailure()) return;
    // The key is set up through the page's own repository and store, so the application has to be
    // ready first.
    ASSERT_NO_FATAL_FAILURE(use_agent_key());
  }

  // The script's value comes back under "ok", which the callers look for before using it.
  json run(const std::string& script, const json& args = json::array()) {
    return run_in_page(*session_, script, args);
  }

  // False means that the element is missing or the driver call failed, so a caller can use it to
  // try a second button. True means only that a click was sent, not that the page reacted to it.
  bool click(const std::string& selector) {
    auto done = session_->execute(
        "const el = document.querySelector(arguments[0]); if (!el) return false; el.click(); "
        "return true;",
        json::array({selector}));
    return done && *done == json(true);
  }

  // An OpenAI-compatible key at the fake's address chosen as the agent's
  // model, with assistant mode on.
  void use_agent_key() {
    // The key is created once, then updated with the model name, and the stored form is put into
    // the store. Taking the id out of the list before adding it in front avoids a duplicate: a
    // list of x and e2e-agent becomes e2e-agent and x.
    auto made = run(R"JS(
      const [base] = arguments;
      const data = window.__lorvoData.repositories.apiKeys;
      // After a reload the key is already stored.
      if (!window.__lorvoStore.getState().apiKeyById["e2e-agent"])
        await data.createApiKey({ id: "e2e-agent", name: "Agent server", provider: "openai-compatible", key: "",
          baseUrl: base, includeV1Path: true });
      const stored = await data.updateApiKey({ id: "e2e-agent", postProcessingModel: "fake-model" });
      window.__lorvoStore.setState((d) => {
        d.apiKeyById[stored.id] = stored;
        d.settings.apiKeys = [stored.id, ...d.settings.apiKeys.filter((k) => k !== stored.id)];
        d.settings.agentMode.mode = "api";
        d.settings.agentMode.selectedApiKeyId = stored.id;
        d.local.assistantModeEnabled = true;
      });
      return stored.id;
    )JS",
                    json::array({fake_.base_url()}));
    ASSERT_TRUE(made.contains("ok")) << made.dump();
  }

  // Opens the chat page through its navigation entry, starts a chat and
  // sends `text` from the send box.
  void send_from_chat_page(const std::string& text) {
    ASSERT_TRUE(session_->execute("location.hash = '#/dashboard'; return true;"));
    ASSERT_TRUE(
        session_->wait_for("document.querySelector('[data-path=\"/dashboard/chats\"]') !== null"));
    ASSERT_TRUE(click("[data-path=\"/dashboard/chats\"]"));
    // The page may offer either of two buttons for starting a chat, so the wait accepts both and
    // the click further down tries them in turn.
    ASSERT_TRUE(
        session_->wait_for("document.querySelector('[data-testid=chat-create]') || "
                           "document.querySelector('[data-testid=chat-new]')"));
    // Remembers the conversations that exist now, so that the new one can be told apart when a
    // test sends more than one message. It is kept on window because local variables do not
    // outlive one execute call.
    ASSERT_TRUE(session_->execute(
        "window.__chatsBefore = new Set(window.__lorvoStore.getState().chat.conversationIds); "
        "return true;"));
    if (!click("[data-testid=chat-create]")) {
      ASSERT_TRUE(click("[data-testid=chat-new]"));
    }
    // The new conversation is selected and its own send box is shown.
    ASSERT_TRUE(session_->wait_for(R"JS((() => {
      const id = window.__lorvoStore.getState().chat.conversationIds.find((c) => !window.__chatsBefore.has(c));
      return !!id && location.hash.includes("id=" + id) &&
        document.querySelector(`[data-conversation-id="${id}"] [data-testid=chat-input]`) !== null;
    })())JS"));
    // Writing through the prototype's setter goes past any setter a UI library may have put on the
    // element itself, so the input event that follows is taken as a real change of text.
    ASSERT_TRUE(session_->execute(R"JS(
      const input = document.querySelector('[data-testid=chat-input]');
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(input, arguments[0]);
      input.dispatchEvent(new Event("input", { bubbles: true }));
      return true;
    )JS",
                                  json::array({text})));
    // A click on a disabled button does nothing while click() still returns true, so the button
    // has to be enabled before it is pressed.
    ASSERT_TRUE(session_->wait_for("!document.querySelector('[data-testid=chat-send]').disabled"));
    ASSERT_TRUE(click("[data-testid=chat-send]"));
  }

  // The model requests, their bodies parsed.
  std::vector<json> model_bodies() const {
    // Kept in the order in which the fake lists its requests; the tests count them to tell how
    // many turns the agent has taken, and a body that does not parse is still counted.
    std::vector<json> out;
    for (const auto& request : fake_.requests())
      if (request.shape == fakes::LlmShape::kOpenAI)
        out.push_back(json::parse(request.body, nullptr, false));
    return out;
  }

  // Keeps the order of the request, so a comparison checks both which tools the model is offered
  // and their sequence. Without a "tools" entry the list is empty.
  static std::vector<std::string> tool_names(const json& body) {
    std::vector<std::string> names;
    for (const auto& tool : body.value("tools", json::array()))
      names.push_back(tool["function"]["name"]);
    return names;
  }

  // The content of the tool message the model got in `body` for `call_id`
  // (null when there is none).
  static json tool_content(const json& body, const std::string& call_id) {
    // A body that did not parse is not an object, and looking up its messages would fail, so it is
    // treated like one without a result.
    if (!body.is_object() || !body.contains("messages")) return nullptr;
    for (const auto& message : body["messages"])
      if (message.value("role", "") == "tool" && message.value("tool_call_id", "") == call_id)
        return message.value("content", json(nullptr));
    return nullptr;
  }

  // The run is over when the conversation named in the address has messages and no conversation
  // has agent state left. Without the first condition the wait could pass before the run had
  // begun, when there is no agent state either.
  bool wait_for_run_end() {
    return session_->wait_for(
        "(() => { const s = window.__lorvoStore.getState(); const c = "
        "location.hash.match(/id=([^&]+)/);"
        " return c && s.chatMessageIdsByConversationId[decodeURIComponent(c[1])]?.length > 0 &&"
        " Object.keys(s.agentStateByConversationId).length === 0; })()");
  }

  // Gives an empty string when the driver fails, so it can be streamed into a failure message
  // without another check.
  std::string page_text() {
    auto text = session_->execute("return document.body.innerText;");
    return text && text->is_string() ? text->get<std::string>() : "";
  }

  // Leaves the window on a fresh page with the terminal tool registered and the agent's key
  // selected again. Messages should be sent only after this, as the reload drops the page they
  // were typed on.
  void enable_power_mode_and_reload() {
    ASSERT_TRUE(
        session_->execute("window.__lorvoStore.setState((d) => void "
                          "(d.settings.agentModeDialogOpen = true)); return true;"));
    ASSERT_TRUE(
        session_->wait_for("document.querySelector('[data-testid=power-mode-switch]') !== null"));
    // The switch alone does not turn the mode on: it brings up the confirmation, and the store
    // changes once that is accepted.
    ASSERT_TRUE(click("[data-testid=power-mode-switch]"));
    ASSERT_TRUE(
        session_->wait_for("document.querySelector('[data-testid=power-mode-confirm]') !== null"));
    EXPECT_NE(page_text().find("Enable power mode?"), std::string::npos);
    ASSERT_TRUE(click("[data-testid=power-mode-confirm]"));
    ASSERT_TRUE(
        session_->wait_for("window.__lorvoStore.getState().local.powerModeEnabled === true"));
    ASSERT_TRUE(click("[data-testid=agent-mode-done]"));
    // The marker lives on the old window object and disappears with it. Without it the wait below
    // could be met by the page that is about to go away. The timer lets this call return before
    // the reload starts.
    ASSERT_TRUE(session_->execute(
        "window.beforeReload = true; setTimeout(() => location.reload(), 0); return true;"));
    ASSERT_TRUE(session_->wait_for(std::string("!window.beforeReload && ") + kReady));
    ASSERT_TRUE(
        session_->wait_for("'run_terminal_command' in window.__lorvoStore.getState().toolInfoById"))
        << "power mode did not survive the reload";
    // The agent settings were written straight into the old page's store, so they are applied
    // again to the new one; the stored key is found and not created a second time.
    ASSERT_NO_FATAL_FAILURE(use_agent_key());
  }

  bool window_has_terminal() {
    auto has = session_->execute(
        "return 'run_terminal_command' in window.__lorvoStore.getState().toolInfoById;");
    return has && *has == json(true);
  }

  // Being a member, the fake exists before SetUp runs, which needs its address, and it lasts until
  // the test is over.
  FakeLlmServer fake_;
};

TEST_F(AgentModeE2E, a_chat_message_reads_the_screen_after_always_allow_and_the_model_answers) {
  // Replies are queued before the message is sent, one for each request expected from the agent:
  // first a tool call, then the answer that ends the run.
  fake_.push(LlmReply::calling(
      {{"call_read", "get_accessibility_info", R"({"reason":"see the field"})"}}, "Let me look."));
  fake_.push(LlmReply::answer("Your field is **empty**."));
  ASSERT_NO_FATAL_FAILURE(send_from_chat_page("What is in my text field?"));

  // Reading the screen asks first; "Always allow" lets it run now and later.
  ASSERT_TRUE(session_->wait_for(
      "document.querySelector('[data-permission-id] [data-action=always-allow]') !== null"))
      << page_text();
  ASSERT_TRUE(click("[data-permission-id] [data-action=always-allow]"));
  ASSERT_TRUE(wait_for_run_end()) << page_text();
  // The answer was sent as **empty**, so a strong element with just that word shows that the
  // markdown was rendered and not printed as it came.
  ASSERT_TRUE(session_->wait_for(
      "document.querySelector('[data-message-role=assistant] strong')?.textContent === 'empty'"))
      << page_text();
  // The reason given in the call's arguments is shown to the user next to the tool's label.
  EXPECT_NE(page_text().find("Read screen context — see the field"), std::string::npos)
      << page_text();

  auto bodies = model_bodies();
  // Two requests make one round: the first brings back the tool call, the second carries the
  // tool's result and brings back the answer.
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_TRUE(bodies[0].value("stream", false));
  // The terminal tool is not offered here, because power mode has not been turned on in this test.
  EXPECT_EQ(tool_names(bodies[0]), (std::vector<std::string>{"paste", "get_accessibility_info"}));
  // The id was made up in the fake's reply, and the application has to send it back with the
  // result so that the model can match the two.
  json result = tool_content(bodies[1], "call_read");
  ASSERT_TRUE(result.is_string()) << bodies[1].dump();
  // The content is a string that itself holds JSON, so it is parsed a second time. Only the
  // presence of the fields is checked, not what the real reader found on this screen.
  json fields = json::parse(result.get<std::string>(), nullptr, false);
  EXPECT_TRUE(fields.is_object() && fields.contains("screenContext") &&
              fields.contains("textContent"))
      << result;

  // The conversation is stored in its order: the question, the turn that
  // called the tool, its result, the answer.
  auto stored = run(R"JS(
    const id = decodeURIComponent(location.hash.match(/id=([^&]+)/)[1]);
    const rows = await window.__LORVO__.invoke("chat_message_list", { conversationId: id });
    return rows.map((m) => m.role);
  )JS");
  // The tool's result is stored with the role "system", although the same result goes to the model
  // with the role "tool".
  EXPECT_EQ(stored["ok"], json::array({"user", "assistant", "system", "assistant"}))
      << stored.dump();

  // Later reads run without asking.
  fake_.push(LlmReply::calling({{"call_again", "get_accessibility_info", "{}"}}));
  fake_.push(LlmReply::answer("Still empty."));
  // This starts another conversation, so the permission given before has to hold beyond the chat
  // in which it was given.
  ASSERT_NO_FATAL_FAILURE(send_from_chat_page("And now?"));
  ASSERT_TRUE(wait_for_run_end()) << page_text();
  // One entry is left from the first read; a second one would mean that the later read had asked
  // again.
  EXPECT_EQ(*session_->execute(
                "return Object.values(window.__lorvoStore.getState().toolPermissionById).length;"),
            json(1));
}

TEST_F(AgentModeE2E, a_terminal_command_waits_for_allow_and_a_denied_one_never_runs) {
  // The path lies in the test's private home, and the file would come into being only if the
  // denied command ran.
  const auto marker = home_.root() / "denied-marker";
  ASSERT_FALSE(window_has_terminal());
  ASSERT_NO_FATAL_FAILURE(enable_power_mode_and_reload());

  // The page shows the expression as written, and only a shell turns it into 42, so that number in
  // the output proves a real run. The raw string needs its own delimiter because the command ends
  // in a parenthesis followed by a quote.
  fake_.push(
      LlmReply::calling({{"call_run", "run_terminal_command",
                          R"J({"command":"echo agent-e2e-$((6*7))","reason":"to answer"})J"}}));
  fake_.push(LlmReply::answer("It printed 42."));
  ASSERT_NO_FATAL_FAILURE(send_from_chat_page("Run the check"));
  ASSERT_TRUE(session_->wait_for(
      "document.querySelector('[data-permission-id] [data-action=allow]') !== null"))
      << page_text();
  EXPECT_NE(page_text().find("echo agent-e2e-$((6*7))"), std::string::npos) << page_text();
  // A single request so far means that the agent is held at the question and has not sent any
  // result to the model.
  ASSERT_EQ(model_bodies().size(), 1u) << "the run went on before the answer";
  ASSERT_TRUE(click("[data-permission-id] [data-action=allow]"));
  ASSERT_TRUE(wait_for_run_end()) << page_text();

  auto bodies = model_bodies();
  ASSERT_EQ(bodies.size(), 2u);
  // The terminal tool now follows the two others, which shows that the setting reaches the model's
  // list and not just the page.
  EXPECT_EQ(tool_names(bodies[0]),
            (std::vector<std::string>{"paste", "get_accessibility_info", "run_terminal_command"}));
  json content = tool_content(bodies[1], "call_run");
  ASSERT_TRUE(content.is_string()) << bodies[1].dump();
  json output = json::parse(content.get<std::string>(), nullptr, false);
  ASSERT_TRUE(output.is_object()) << content;
  // The defaults are chosen to fail: a missing output reads as an empty text and a missing exit
  // code as -1, so neither can pass for success.
  EXPECT_EQ(output.value("stdout", ""), "agent-e2e-42\n");
  EXPECT_EQ(output.value("exitCode", -1), 0);

  // Deny: the model hears the refusal and the command never ran.
  fake_.push(LlmReply::calling({{"call_deny", "run_terminal_command",
                                 json{{"command", "touch '" + marker.string() + "'"}}.dump()}}));
  fake_.push(LlmReply::answer("Understood."));
  // The new chat gets its own question although the previous command was allowed, since a plain
  // Allow covers one call.
  ASSERT_NO_FATAL_FAILURE(send_from_chat_page("Make the marker"));
  ASSERT_TRUE(session_->wait_for(
      "document.querySelector('[data-permission-id] [data-action=deny]') !== null"))
      << page_text();
  ASSERT_TRUE(click("[data-permission-id] [data-action=deny]"));
  ASSERT_TRUE(wait_for_run_end()) << page_text();
  bodies = model_bodies();
  // The fake goes on counting across chats: two requests from the allowed run and two from this
  // one, so index 3 is the one that carries the refusal.
  ASSERT_EQ(bodies.size(), 4u);
  // The refusal is a plain sentence, not a JSON object like the output of a command that ran.
  EXPECT_EQ(tool_content(bodies[3], "call_deny"), json("Tool call was denied by user"));
  // The run has ended by now, so a command that had been started in spite of the refusal would
  // have had its chance to create the file.
  EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace lorvo::e2e
