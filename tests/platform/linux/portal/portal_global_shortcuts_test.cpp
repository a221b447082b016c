// The global shortcuts of the desktop portal against a fake portal on a
// private bus: the actions are bound with their triggers, the portal's
// Activated and Deactivated become the press and release of the action,
// a rebind replaces the session, and what the desktop refuses or changes
// is reported; a portal that never answers fails in time, a restarted one
// gets the shortcuts again, and no other client of the bus can press them.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "fakes/fake_desktop_portal.h"
#include "platform/global_shortcuts.h"

namespace lorvo::platform {
namespace {

using fakes::FakeDesktopPortal;
using fakes::PortalShortcutSeen;

// Polls every 10 ms, since the portal's answers arrive on another thread. Running out of time only
// returns false; the caller has to assert on it.
template <class Check>
bool eventually(Check check, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look, for a condition that came true during the final sleep.
  return check();
}

struct Edge {
  std::string id;
  bool pressed = false;
  bool operator==(const Edge&) const = default;
};

// What the handlers saw, from the portal's thread.
struct Seen {
  // Guards both lists, which the portal's thread appends to while the test reads. The accessors
  // take the lock and return a copy or a count, so a test can poll them.
  std::mutex mutex;
  std::vector<Edge> edges;
  std::vector<std::vector<BoundShortcut>> bound;

  // The handlers keep a pointer to this object, so it has to outlive the shortcuts they are given
  // to.
  GlobalShortcuts::Handlers handlers() {
    return {[this](const std::string& id, bool pressed) {
              std::lock_guard lock(mutex);
              edges.push_back({id, pressed});
            },
            [this](const std::vector<BoundShortcut>& shortcuts) {
              std::lock_guard lock(mutex);
              bound.push_back(shortcuts);
            }};
  }
  std::vector<Edge> edges_seen() {
    std::lock_guard lock(mutex);
    return edges;
  }
  size_t binds_seen() {
    std::lock_guard lock(mutex);
    return bound.size();
  }
};

const std::vector<ShortcutRequest> kDictateAndCancel = {
    {"dictate", "Dictate", "CTRL+space"},
    {"cancel-transcription", "Cancel the dictation", "CTRL+SHIFT+Escape"},
};

// Holds a fake portal, the client under test and a record of the client's callbacks. A test calls
// start first, then bind. Both use fatal assertions, which only leave the helper itself, so the
// tests check HasFatalFailure after each call.
class PortalGlobalShortcuts : public ::testing::Test {
 protected:
  void start(FakeDesktopPortal::Options options = {},
             std::chrono::milliseconds time_limit = kPortalRequestTimeLimit) {
    portal_ = std::make_unique<FakeDesktopPortal>(options);
    ASSERT_FALSE(portal_->address().empty()) << portal_->error();
    // The client gets the address of the fake's private bus, so the test does not touch the
    // session bus of the desktop it runs on.
    shortcuts_ = create_portal_global_shortcuts(seen_.handlers(), portal_->address(), time_limit);
  }

  // Binds `list` and waits for the desktop's answer.
  void bind(const std::vector<ShortcutRequest>& list) {
    // Counted before the request goes out, so an answer that comes very quickly still raises the
    // number.
    size_t before = seen_.binds_seen();
    auto bound = shortcuts_->bind(list);
    // Success here only means the request was taken. What the desktop decided, a refusal included,
    // comes later through the bound handler.
    ASSERT_TRUE(bound) << bound.error();
    ASSERT_TRUE(eventually([&] { return seen_.binds_seen() > before; }))
        << "the bind was never answered";
  }

  // The handle of the newest bind's session, or an empty string before the first one.
  std::string last_session() {
    auto sessions = portal_->bind_sessions();
    return sessions.empty() ? "" : sessions.back();
  }

  // Declared first and therefore destroyed last: shortcuts_ goes before the portal it talks to,
  // and both go before the record the handlers write to.
  Seen seen_;
  std::unique_ptr<FakeDesktopPortal> portal_;
  std::shared_ptr<GlobalShortcuts> shortcuts_;
};

TEST_F(PortalGlobalShortcuts, binds_the_actions_and_turns_activation_into_press_and_release) {
  start();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(shortcuts_->available());
  bind(kDictateAndCancel);
  if (HasFatalFailure()) return;

  EXPECT_EQ(portal_->binds(),
            (std::vector<std::vector<PortalShortcutSeen>>{
                {{"dictate", "Dictate", "CTRL+space"},
                 {"cancel-transcription", "Cancel the dictation", "CTRL+SHIFT+Escape"}}}));
  EXPECT_EQ(shortcuts_->bound(),
            (std::vector<BoundShortcut>{{"dictate", "Press CTRL+space"},
                                        {"cancel-transcription", "Press CTRL+SHIFT+Escape"}}));
  EXPECT_EQ(shortcuts_->bind_error(), std::nullopt);

  // Push-to-talk: the press holds, the release lets go. A shortcut of some
  // other session on the bus is not ours.
  std::string session = last_session();
  // Sent ahead of the real presses, so if it were let through it would add an edge and break the
  // exact comparison below.
  portal_->press("/org/freedesktop/portal/desktop/session/1_99/other", "dictate");
  portal_->press(session, "dictate");
  portal_->release(session, "dictate");
  portal_->press(session, "cancel-transcription");
  // The last press has no release, because the portal sent none and the client must not make one
  // up.
  std::vector<Edge> expected = {
      {"dictate", true}, {"dictate", false}, {"cancel-transcription", true}};
  EXPECT_TRUE(eventually([&] { return seen_.edges_seen().size() >= expected.size(); }));
  EXPECT_EQ(seen_.edges_seen(), expected);
}

TEST_F(PortalGlobalShortcuts, a_rebind_replaces_the_session_and_the_old_one_goes_quiet) {
  start();
  if (HasFatalFailure()) return;
  bind(kDictateAndCancel);
  if (HasFatalFailure()) return;
  std::string first = last_session();

  bind({{"dictate", "Dictate", "LOGO+d"}});
  if (HasFatalFailure()) return;
  std::string second = last_session();
  EXPECT_NE(first, second);
  // The first session is closed once, and the second stays open.
  EXPECT_EQ(portal_->closed_sessions(), std::vector<std::string>{first});
  EXPECT_EQ(shortcuts_->bound(), (std::vector<BoundShortcut>{{"dictate", "Press LOGO+d"}}));

  // The old session's press goes first; an edge from it would show up beside the single one
  // expected.
  portal_->press(first, "dictate");
  portal_->press(second, "dictate");
  EXPECT_TRUE(eventually([&] { return !seen_.edges_seen().empty(); }));
  // Nothing signals that an edge will not come, so a stray one gets 50 ms to show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(seen_.edges_seen(), (std::vector<Edge>{{"dictate", true}}));
}

TEST_F(PortalGlobalShortcuts, binds_asked_for_during_a_bind_fold_into_the_newest) {
  start();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(shortcuts_->available());
  // The three calls do not wait for answers. CTRL+a may already be on its way when the others
  // arrive, while CTRL+b is overtaken by CTRL+c.
  ASSERT_TRUE(shortcuts_->bind({{"dictate", "Dictate", "CTRL+a"}}));
  ASSERT_TRUE(shortcuts_->bind({{"dictate", "Dictate", "CTRL+b"}}));
  ASSERT_TRUE(shortcuts_->bind({{"dictate", "Dictate", "CTRL+c"}}));
  // Waits for the newest trigger and not for a number of answers, since how many lists get bound
  // depends on timing.
  ASSERT_TRUE(eventually([&] {
    auto bound = shortcuts_->bound();
    return bound.size() == 1 && bound[0].trigger == "Press CTRL+c";
  })) << "the newest list was never bound";
  auto binds = portal_->binds();
  // Two binds when CTRL+a had already started, one when it was overtaken as well.
  EXPECT_LE(binds.size(), 2u) << "a list overtaken by a newer one was still bound";
  EXPECT_EQ(binds.back(), (std::vector<PortalShortcutSeen>{{"dictate", "Dictate", "CTRL+c"}}));
}

TEST_F(PortalGlobalShortcuts, follows_keys_the_user_changes_in_the_desktop) {
  start();
  if (HasFatalFailure()) return;
  bind(kDictateAndCancel);
  if (HasFatalFailure()) return;
  size_t before = seen_.binds_seen();
  // A change for some other session, sent first. Taken as ours, it would bind dictate to F1.
  portal_->change_triggers("/org/freedesktop/portal/desktop/session/1_99/other",
                           {{"dictate", "F1"}});
  portal_->change_triggers(last_session(), {{"dictate", "Super+D"}});
  ASSERT_TRUE(eventually([&] { return seen_.binds_seen() > before; }));
  // The changed list replaces the whole bound set: cancel-transcription was not in it and is gone.
  EXPECT_EQ(shortcuts_->bound(), (std::vector<BoundShortcut>{{"dictate", "Super+D"}}));
}

TEST_F(PortalGlobalShortcuts, says_why_when_the_desktop_refuses_or_ends_the_shortcuts) {
  struct Case {
    const char* name;
    FakeDesktopPortal::Options options;
    const char* error;
  };
  // The two refusals come at different steps: here the session is created and the bind is turned
  // down, while in the next case the session itself is refused.
  FakeDesktopPortal::Options cancelled_bind;
  cancelled_bind.bind_response = 1;
  FakeDesktopPortal::Options refused_session;
  refused_session.create_session_response = 2;
  for (const auto& c : {Case{"the user cancels the dialog", cancelled_bind, "cancelled"},
                        Case{"the desktop refuses the session", refused_session, "response 2"}}) {
    SCOPED_TRACE(c.name);
    seen_.bound.clear();
    start(c.options);
    if (HasFatalFailure()) return;
    // The helper passes although the desktop refuses, because the refusal is reported through the
    // same handler as a success.
    bind(kDictateAndCancel);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(shortcuts_->bound().empty());
    auto error = shortcuts_->bind_error();
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find(c.error), std::string::npos) << *error;
    // The client goes before its portal. Left to the next start, the old portal would be replaced
    // while the old client still used it.
    shortcuts_.reset();
    portal_.reset();
  }

  start();
  if (HasFatalFailure()) return;
  bind(kDictateAndCancel);
  if (HasFatalFailure()) return;
  std::string session = last_session();
  size_t before = seen_.binds_seen();
  portal_->close_session(session);
  // The end of a session is announced like a bind, through the bound handler, this time with
  // nothing bound.
  ASSERT_TRUE(eventually([&] { return seen_.binds_seen() > before; }));
  EXPECT_TRUE(shortcuts_->bound().empty());
  EXPECT_TRUE(shortcuts_->bind_error().has_value());
  portal_->press(session, "dictate");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(seen_.edges_seen().empty()) << "a closed session still delivered keys";
}

TEST_F(PortalGlobalShortcuts, is_unavailable_where_the_desktop_has_no_global_shortcuts) {
  FakeDesktopPortal::Options no_shortcuts;
  no_shortcuts.global_shortcuts = false;
  start(no_shortcuts);
  if (HasFatalFailure()) return;
  EXPECT_FALSE(shortcuts_->available());
  auto bound = shortcuts_->bind(kDictateAndCancel);
  ASSERT_FALSE(bound);
  EXPECT_NE(bound.error().find("no global shortcuts"), std::string::npos) << bound.error();
  // The client found out without a portal call, and the failed bind did not send one either.
  EXPECT_TRUE(portal_->calls().empty());

  // No portal on the bus at all, and no bus at all.
  FakeDesktopPortal::Options nothing;
  nothing.global_shortcuts = false;
  nothing.remote_desktop = false;
  auto elsewhere = std::make_unique<FakeDesktopPortal>(nothing);
  auto none = create_portal_global_shortcuts(seen_.handlers(), elsewhere->address());
  EXPECT_FALSE(none->available());
  // Even with no bus to connect to, creation returns an object. Callers ask available and need no
  // separate check for a failed creation.
  auto unreachable = create_portal_global_shortcuts(seen_.handlers(), "unix:path=/nonexistent/bus");
  EXPECT_FALSE(unreachable->available());
}

TEST_F(PortalGlobalShortcuts,
       a_portal_that_never_answers_fails_in_time_and_is_asked_again_when_back) {
  FakeDesktopPortal::Options hung;
  // The fake takes calls but leaves the requests unanswered. The limit of 300 ms keeps the test
  // short, and bind still succeeds because running out of time is itself reported to the handler.
  hung.answer_requests = false;
  start(hung, std::chrono::milliseconds(300));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(shortcuts_->available());
  bind(kDictateAndCancel);
  if (HasFatalFailure()) return;
  auto error = shortcuts_->bind_error();
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("did not answer within 300 ms"), std::string::npos) << *error;
  EXPECT_NE(error->find("asked for again when the desktop's portal restarts"), std::string::npos)
      << *error;
  EXPECT_TRUE(shortcuts_->bound().empty());

  // A later list is not held up behind the one that got no answer.
  const std::vector<ShortcutRequest> later = {{"dictate", "Dictate", "LOGO+d"}};
  bind(later);
  if (HasFatalFailure()) return;
  // One session request for each list and no bind call, since neither request got the session it
  // needs to go further.
  EXPECT_EQ(portal_->calls(), (std::vector<std::string>{"GlobalShortcuts.CreateSession",
                                                        "GlobalShortcuts.CreateSession"}));

  // The portal is restarted and answers now: the last list is bound again
  // without being asked for.
  portal_->set_answering(true);
  portal_->leave_bus();
  portal_->return_to_bus();
  ASSERT_TRUE(eventually([&] { return !shortcuts_->bound().empty(); }))
      << "the shortcuts were not bound again when the portal came back";
  EXPECT_EQ(shortcuts_->bound(), (std::vector<BoundShortcut>{{"dictate", "Press LOGO+d"}}));
  EXPECT_EQ(shortcuts_->bind_error(), std::nullopt);
  // The list bound again is the later one; the first list, which also failed, is not brought back.
  EXPECT_EQ(portal_->binds().back(),
            (std::vector<PortalShortcutSeen>{{"dictate", "Dictate", "LOGO+d"}}));
}

// Any client of the session bus can send a signal that names the portal's
// interface and this client's session; only the portal's own count.
TEST_F(PortalGlobalShortcuts, signals_from_another_client_of_the_bus_are_not_the_portal_s) {
  start();
  if (HasFatalFailure()) return;
  bind(kDictateAndCancel);
  if (HasFatalFailure()) return;
  std::string session = last_session();
  // ".../session/1_42/token" names the client ":1.42".
  std::string part = session.substr(std::string("/org/freedesktop/portal/desktop/session/").size());
  // For "1_42/token" this gives ":1_42", and the replace below turns it into ":1.42". Knowing the
  // unique name allows signals to be sent straight to the client, which the bus delivers without a
  // matching subscription.
  std::string client = ":" + part.substr(0, part.find('/'));
  std::replace(client.begin(), client.end(), '_', '.');

  // A connection of its own has a unique name of its own. The bus itself fills in the sender of
  // each message, so these signals cannot carry the portal's name.
  GDBusConnection* spoofer = g_dbus_connection_new_for_address_sync(
      portal_->address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(spoofer, nullptr);
  // The arguments have the portal's own layout: session path, shortcut id, a 64-bit timestamp and
  // an empty options dictionary. The variants are floating and are taken over by the calls, so
  // there is nothing to release.
  auto forge = [&](const char* destination, const char* signal, const char* id) {
    GVariant* extra = g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
    g_dbus_connection_emit_signal(
        spoofer, destination, "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.GlobalShortcuts", signal,
        g_variant_new("(ost@a{sv})", session.c_str(), id, guint64{1}, extra), nullptr);
  };
  // Sent both as a broadcast and directly to the client. The id differs from the one pressed for
  // real below, so a forged edge could not pass for a real one.
  forge(nullptr, "Activated", "cancel-transcription");
  forge(client.c_str(), "Activated", "cancel-transcription");
  forge(client.c_str(), "Deactivated", "cancel-transcription");
  GVariant* closed =
      g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
  g_dbus_connection_emit_signal(spoofer, client.c_str(), session.c_str(),
                                "org.freedesktop.portal.Session", "Closed", closed, nullptr);
  // Writes the queued signals out before the real press is sent; otherwise the test could finish
  // before the forged ones had left.
  g_dbus_connection_flush_sync(spoofer, nullptr, nullptr);

  portal_->press(session, "dictate");
  portal_->release(session, "dictate");
  ASSERT_TRUE(eventually([&] { return seen_.edges_seen().size() >= 2; }));
  // Exactly the portal's two edges, with no cancel-transcription among them.
  EXPECT_EQ(seen_.edges_seen(), (std::vector<Edge>{{"dictate", true}, {"dictate", false}}));
  EXPECT_EQ(shortcuts_->bind_error(), std::nullopt) << "a forged Closed ended the session";
  EXPECT_FALSE(shortcuts_->bound().empty());
  g_dbus_connection_close_sync(spoofer, nullptr, nullptr);
  g_object_unref(spoofer);
}

// Modifiers come out in a fixed order whatever order they were given in, and lose their side:
// MetaLeft, ShiftRight, KeyK becomes SHIFT+LOGO+k. A list made only of modifiers uses its last one
// as the key, by keysym name, so ControlLeft, MetaLeft becomes CTRL+Super_L. Lists that cannot be
// written this way, such as two plain keys or none, give nullopt.
TEST(ShortcutTrigger, writes_key_names_in_the_portal_trigger_format) {
  struct Case {
    std::vector<std::string> keys;
    std::optional<std::string> trigger;
  };
  const Case cases[] = {
      {{"ControlLeft", "Space"}, "CTRL+space"},
      {{"MetaLeft", "ShiftRight", "KeyK"}, "SHIFT+LOGO+k"},
      {{"KeyK", "Alt", "ControlRight"}, "CTRL+ALT+k"},
      {{"ControlRight"}, "Control_R"},
      {{"ControlLeft", "MetaLeft"}, "CTRL+Super_L"},
      {{"F12"}, "F12"},
      {{"ShiftLeft", "Num7"}, "SHIFT+7"},
      {{"Kp0"}, "KP_0"},
      {{"PageDown"}, "Next"},
      {{"AltGr", "KeyE"}, std::nullopt},
      {{"F25"}, std::nullopt},
      {{"F01"}, std::nullopt},
      {{"Function"}, std::nullopt},
      {{"Unknown(179)"}, std::nullopt},
      {{"KeyA", "KeyB"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Joined only to show in the failure message which row went wrong.
    std::string keys;
    for (const auto& k : c.keys) keys += k + " ";
    EXPECT_EQ(shortcut_trigger(c.keys), c.trigger) << keys;
  }
}

}  // namespace
}  // namespace lorvo::platform
