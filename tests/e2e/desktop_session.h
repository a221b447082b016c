// What the end-to-end tests share: a fixture that starts the real
// application on a private home under WebKitWebDriver, the page script
// runner, finding the window that shows a given page, and the check that
// another X client (the keyboard listener) holds the dictation hotkey's grab.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "webdriver.h"

// The X connection the grab check takes, without Xlib's macros here.
typedef struct _XDisplay Display;

namespace lorvo::e2e {

// The page has its bridge and finished loading.
inline constexpr const char* kPageLoaded = "window.__LORVO__ && document.readyState === 'complete'";

// The main window passed its start-up gate: the user and settings are loaded.
inline constexpr const char* kMainInitialized =
    "window.__lorvoStore && window.__lorvoStore.getState().initialized === true";

// One run of the application per test, on a home of its own.
class AppE2ETest : public ::testing::Test {
 protected:
  // Starts the application with `env` and waits until `ready` holds in the
  // main window's page.
  void start_app(const std::map<std::string, std::string>& env,
                 const std::string& ready = kPageLoaded, int timeout_ms = 20000);
  void start_app() { start_app(home_.environment()); }

  // The application goes before the fakes it talks to and the home it
  // lives in.
  void TearDown() override { session_.reset(); }

  Home home_;
  std::unique_ptr<Session> session_;
};

// Runs `body` (the body of an async function, which may await; `arguments`
// holds `args`) in the current page: {"ok": what it returns}, {"rejected":
// text} when it throws, {"driver_error": text} when the driver fails.
nlohmann::json run_in_page(Session& session, const std::string& body,
                           const nlohmann::json& args = nlohmann::json::array());

// The handle of the window that shows `page`: "main", or an overlay's flag
// ("toast-overlay", "pill-overlay"). The session stays on the window it was
// on; empty when no window shows it.
std::string find_window(Session& session, const std::string& page);

// Presses and releases Ctrl+Comma in the current page as WebDriver key
// actions.
Status press_ctrl_comma(Session& session);

// A real pointer click (a user gesture, as the clipboard requires) on the
// centre of the element `selector` names in the current page.
Status pointer_click(Session& session, const std::string& selector);

// Records every text the page copies in window.__copied (the writes still
// go through).
Status record_clipboard_writes(Session& session);

// What a click on the pill's dictation button sends the main window: it
// starts a dictation, or stops the one that is recording.
bool click_pill_dictate(Session& session);

// True while another client holds the passive grab of Control+Space on the
// root window: our own attempt is refused. A grab this call did get is
// given back at once.
bool control_space_is_grabbed_elsewhere(Display* display);

}  // namespace lorvo::e2e
