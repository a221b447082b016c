// The end-to-end tests' shared fixture and helpers; see desktop_session.h.
#include "desktop_session.h"

#include "../platform/linux/keyboard/x_desk.h"

namespace lorvo::e2e {

using nlohmann::json;

// ASSERT_* returns from this function only, so a caller that goes on after a failure must check
// HasFatalFailure() first: when the start itself failed, session_ is still null.
void AppE2ETest::start_app(const std::map<std::string, std::string>& env, const std::string& ready,
                           int timeout_ms) {
  auto started = Session::start(LORVO_BINARY, env);
  ASSERT_TRUE(started) << started.error();
  session_ = std::move(*started);
  ASSERT_TRUE(session_->wait_for(ready, timeout_ms)) << "the main window never got ready: " << ready;
}

json run_in_page(Session& session, const std::string& body, const json& args) {
  // The body runs in an async arrow function, which has no `arguments` of its own, so it sees the
  // outer ones: the entries of `args` first, the driver's callback last. A body that returns
  // nothing yields null, because JSON would drop an undefined "ok" and leave callers an empty
  // object.
  auto value = session.execute_async(
      "const done = arguments[arguments.length - 1];"
      "(async () => {" +
          body +
          "})().then(v => done({ok: v === undefined ? null : v}),"
          "          e => done({rejected: String(e && e.message ? e.message : e)}));",
      args);
  if (!value) return {{"driver_error", value.error()}};
  return *value;
}

namespace {

bool shows_page(const std::string& search, const std::string& page) {
  // The flag of an overlay such as "?toast-overlay=1" contains "overlay=1", so this one substring
  // rules out every page whose flag ends that way. An empty query string counts as main.
  if (page == "main") return search.find("overlay=1") == std::string::npos;
  return search.find(page + "=1") != std::string::npos;
}

}  // namespace

Status press_ctrl_comma(Session& session) {
  using nlohmann::json;
  json ctrl_comma = json::array({{{"type", "key"},
                                  {"id", "keyboard"},
                                  {"actions",
                                   {{{"type", "keyDown"}, {"value", "\uE009"}},
                                    {{"type", "keyDown"}, {"value", ","}},
                                    {{"type", "keyUp"}, {"value", ","}},
                                    {{"type", "keyUp"}, {"value", "\uE009"}}}}}});
  return session.perform_actions(ctrl_comma);
}

Status pointer_click(Session& session, const std::string& selector) {
  using nlohmann::json;
  // Gives viewport coordinates, rounded to whole pixels: left 10 and width 25 give 22.5, sent as
  // 23. A selector that matches nothing makes the script throw, which comes back as the error
  // below. Nothing here scrolls, so the element must already be in view.
  auto centre = session.execute(
      "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
      "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];",
      json::array({selector}));
  if (!centre) return fail(centre.error());
  json move = {{"type", "pointerMove"}, {"x", (*centre)[0]}, {"y", (*centre)[1]}, {"origin", "viewport"}};
  json actions = json::array({{{"type", "pointer"},
                               {"id", "mouse"},
                               {"parameters", {{"pointerType", "mouse"}}},
                               {"actions", json::array({move,
                                                        {{"type", "pointerDown"}, {"button", 0}},
                                                        {{"type", "pointerUp"}, {"button", 0}}})}}});
  return session.perform_actions(actions);
}

// The invoke is not awaited: true means the script ran, not that the main window has handled the
// event.
bool click_pill_dictate(Session& session) {
  return static_cast<bool>(
      session.execute("window.__LORVO__.invoke('plugin:event|emit_to',"
                      " {target: 'main', event: 'on-click-dictate', payload: {}}); return true;"));
}

Status record_clipboard_writes(Session& session) {
  // Covers both ways a page can copy, the clipboard API and execCommand("copy"). The originals are
  // bound to their objects because they fail without their receiver. Install it once per page
  // load: a second call would wrap the wrappers and record each copy twice, and a reload drops
  // them.
  auto installed = session.execute(R"JS(
      window.__copied = [];
      if (navigator.clipboard && navigator.clipboard.writeText) {
        const write = navigator.clipboard.writeText.bind(navigator.clipboard);
        navigator.clipboard.writeText = (t) => { window.__copied.push(t); return write(t); };
      }
      const exec = document.execCommand.bind(document);
      document.execCommand = (name, ...rest) => {
        if (name === "copy") window.__copied.push(document.activeElement && document.activeElement.value);
        return exec(name, ...rest);
      };
      return true;
  )JS");
  if (!installed) return fail(installed.error());
  return {};
}

std::string find_window(Session& session, const std::string& page) {
  auto start = session.current_window();
  auto handles = session.window_handles();
  if (!start || !handles) return {};
  std::string found;
  for (const auto& handle : *handles) {
    // A window may close after the handles were listed; it is skipped and the search goes on.
    if (!session.switch_to_window(handle)) continue;
    auto search = session.execute("return location.search;");
    if (search && search->is_string() && shows_page(search->get<std::string>(), page)) {
      found = handle;
      break;
    }
  }
  (void)session.switch_to_window(*start);
  return found;
}

namespace {

// Xlib passes no user data to an error handler, so the result has to travel through a global.
bool g_grab_refused = false;

int note_grab_error(Display*, XErrorEvent* e) {
  if (e->error_code == BadAccess) g_grab_refused = true;
  return 0;
}

}  // namespace

// XGrabKey reports no result itself. A refusal arrives later as a BadAccess error, so the check
// swaps in its own error handler and forces a round trip to the X server before it reads the flag.
bool control_space_is_grabbed_elsewhere(Display* display) {
  unsigned space = testing::keyboard::keycode_of(display, "Space");
  // Errors of earlier requests are delivered now, to the handler they belong to, and cannot be
  // mistaken for a refused grab.
  XSync(display, False);
  g_grab_refused = false;
  auto previous = XSetErrorHandler(note_grab_error);
  XGrabKey(display, space, ControlMask, DefaultRootWindow(display), False, GrabModeAsync,
           GrabModeAsync);
  XSync(display, False);
  if (!g_grab_refused) {
    XUngrabKey(display, space, ControlMask, DefaultRootWindow(display));
    XSync(display, False);
  }
  // The handler is process-wide, so it goes back only after the XSync calls above have drained the
  // errors of this check.
  XSetErrorHandler(previous);
  return g_grab_refused;
}

}  // namespace lorvo::e2e
