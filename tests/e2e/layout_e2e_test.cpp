// The layout of the main pages in every interface language, at the smallest
// window the application allows (800×600): the real application shows Home,
// History (with a row that has audio, so its longest buttons show, and a
// failed one), Transcription (on a machine without a local helper), Settings
// and the speech key dialog asking an Azure key for its region, and Home again while the start-up downloads the speech model; on
// each, no two buttons' boxes overlap, no button label breaks into more than
// two lines and no text runs out of its box, and the page is saved as a
// screenshot (into LORVO_LAYOUT_SHOTS when it is set), read from the X server
// as the window shows on the screen.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "desktop_session.h"
#include "platform/linux/ewmh_icon.h"
#include "webdriver.h"
#include "x_capture.h"

#include <X11/Xlib.h>
#undef Status

namespace lorvo::e2e {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr int kMinWidth = 800;
constexpr int kMinHeight = 600;

struct Page {
  const char* name;
  const char* hash;
  const char* path;  // the navigation entry that is marked on it
  const char* element_id;
  // What must show before the page is measured.
  const char* ready;
};

const Page kPages[] = {
    {"home", "#/dashboard", "/dashboard", "home", "document.getElementById('home') !== null"},
    {"history", "#/dashboard/transcriptions", "/dashboard/transcriptions", "history",
     "document.querySelector('#history [data-action=export]') !== null"},
    {"transcription", "#/dashboard/transcription", "/dashboard/transcription",
     "transcription-page",
     "document.querySelector('[data-testid=helper-missing]') !== null"},
    {"settings", "#/dashboard/settings", "/dashboard/settings", "settings-page",
     "document.getElementById('settings-page') !== null"},
};

// Every fault of the page's layout as a line: two visible buttons whose
// boxes overlap, a button whose label breaks into more than two lines, an
// element whose text is wider than its box, a page wider than the window, a
// stored marker shown as it is stored. A control nested in another counts
// as part of it.
constexpr const char* kLayoutFaults = R"JS(
  const shown = (el) => {
    const r = el.getBoundingClientRect();
    if (r.width < 1 || r.height < 1) return false;
    for (let e = el; e; e = e.parentElement) {
      const s = getComputedStyle(e);
      if (s.visibility === "hidden" || s.display === "none" || Number(s.opacity) === 0) return false;
      if (e.getAttribute("aria-hidden") === "true") return false;
    }
    return true;
  };
  const name = (el) => (el.getAttribute("aria-label") || el.textContent || el.tagName).trim().slice(0, 60);
  const faults = [];
  const buttons = [...document.querySelectorAll("button, [role=button]")]
    .filter((b) => !b.parentElement.closest("button, [role=button]"))
    .filter(shown);
  for (let i = 0; i < buttons.length; i++) {
    const a = buttons[i].getBoundingClientRect();
    for (let j = i + 1; j < buttons.length; j++) {
      const b = buttons[j].getBoundingClientRect();
      const w = Math.min(a.right, b.right) - Math.max(a.left, b.left);
      const h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
      if (w > 1 && h > 1) faults.push(`buttons overlap: "${name(buttons[i])}" and "${name(buttons[j])}"`);
    }
  }
  // Labelled buttons only: a list entry that acts as a button (a page's
  // navigation card with its title and description) may take several lines.
  for (const b of buttons.filter((el) => el.classList.contains("MuiButton-root"))) {
    const s = getComputedStyle(b);
    const line = parseFloat(s.lineHeight) || parseFloat(s.fontSize) * 1.5;
    const content = b.clientHeight - parseFloat(s.paddingTop) - parseFloat(s.paddingBottom);
    if (b.textContent.trim() && content > 2 * line + 1)
      faults.push(`button label runs to ${Math.round(content / line)} lines: "${name(b)}"`);
  }
  if (document.body.innerText.includes("[Transcription"))
    faults.push("a history row shows its stored marker instead of the locale's words");
  const texts = document.querySelectorAll(
    "button, [role=button], .MuiChip-label, .MuiTypography-root, .MuiListItemText-primary, " +
      ".MuiFormControlLabel-label, .MuiAlert-message, .MuiSelect-select");
  for (const el of texts) {
    if (!shown(el) || !el.textContent.trim()) continue;
    if (el.scrollWidth > el.clientWidth + 1)
      faults.push(`text overflows its box (${el.scrollWidth} > ${el.clientWidth}): "${name(el)}"`);
  }
  if (document.documentElement.scrollWidth > window.innerWidth + 1)
    faults.push(`the page is wider than the window (${document.documentElement.scrollWidth} > ${window.innerWidth})`);
  return faults;
)JS";

constexpr const char* kAddRowWithAudio = R"JS(
  const r = window.__lorvoData.repositories.transcriptions;
  await r.createTranscription({ id: "layout-row", transcript: "Ship the pages today, and tell the team.",
    createdAt: new Date(2026, 11, 15, 17, 32).toISOString(), createdByUserId: "local-user-id",
    isDeleted: false, audio: { filePath: "layout-row.wav", durationMs: 4200 }, modelSize: "tiny",
    inferenceDevice: "cpu", rawTranscript: "ship the pages today", sanitizedTranscript: null,
    transcriptionPrompt: null, postProcessPrompt: null, transcriptionApiKeyId: null,
    postProcessApiKeyId: null, transcriptionMode: "local", postProcessMode: null,
    postProcessDevice: null, transcriptionDurationMs: 250, postprocessDurationMs: null,
    warnings: null, remoteStatus: null, remoteDeviceId: null });
  await r.createTranscription({ id: "layout-failed", transcript: "[Transcription Failed]",
    createdAt: new Date(2026, 11, 15, 17, 30).toISOString(), createdByUserId: "local-user-id",
    isDeleted: false, audio: { filePath: "layout-failed.wav", durationMs: 3000 }, modelSize: null,
    inferenceDevice: null, rawTranscript: "", sanitizedTranscript: null,
    transcriptionPrompt: null, postProcessPrompt: null, transcriptionApiKeyId: null,
    postProcessApiKeyId: null, transcriptionMode: "local", postProcessMode: null,
    postProcessDevice: null, transcriptionDurationMs: null, postprocessDurationMs: null,
    warnings: ["no cpu transcription helper"], remoteStatus: null, remoteDeviceId: null });
  return true;
)JS";

// Opens the key dialog's provider menu the way a press on the field does.
constexpr const char* kOpenProviderMenu = R"JS(
  const input = document.querySelector("[data-testid=llm-key-provider]");
  input.parentElement.querySelector("[role=combobox]")
    .dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 }));
  return true;
)JS";

// The application's main window on the test desktop: the viewable window of
// the application's process with the main window's title.
x::XWindow main_window(Display* display, pid_t pid) {
  return x::find_titled(
      display, DefaultRootWindow(display), "Lorvo", [&](x::XWindow w, unsigned long owner) {
        return owner == static_cast<unsigned long>(pid) && x::viewable(display, w);
      });
}

// What the screen shows of `w`, as a PNG.
std::optional<std::vector<uint8_t>> screen_png(Display* display, x::XWindow w) {
  auto shown = x::screen(display, x::on_root(display, w));
  if (!shown) return std::nullopt;
  return platform::icon::encode_png(shown->width, shown->height, shown->rgba);
}

fs::path shots_dir() {
  const char* configured = std::getenv("LORVO_LAYOUT_SHOTS");
  fs::path dir = configured && *configured ? fs::path(configured)
                                           : fs::path(::testing::TempDir()) / "lorvo-layout";
  fs::create_directories(dir);
  return dir;
}

class LayoutE2E : public AppE2ETest, public ::testing::WithParamInterface<const char*> {
 protected:
  // Without `helpers`, on a machine with no local helper.
  void start_in(const std::string& language, const std::string& helpers = "") {
    auto env = home_.environment();
    env["LANGUAGE"] = language;
    env["LORVO_HELPER_DIR"] = helpers.empty() ? (home_.root() / "no-helpers").string() : helpers;
    // A download that never completes: the test reads the page meanwhile.
    env["FAKE_HELPER_DOWNLOAD_GATE"] = (home_.root() / "closed-gate").string();
    start_app(env, std::string(kMainInitialized) + " && window.__lorvoData !== undefined");
    if (HasFatalFailure()) return;
    auto resized = session_->set_window_size(kMinWidth, kMinHeight);
    ASSERT_TRUE(resized) << resized.error();
    ASSERT_TRUE(session_->wait_for("window.innerWidth <= " + std::to_string(kMinWidth)))
        << "the window never took the minimum size";
  }

  void show(const Page& page) {
    ASSERT_TRUE(session_->execute("location.hash = arguments[0]; return true;",
                                  json::array({page.hash})));
    ASSERT_TRUE(session_->wait_for(page.ready)) << "never showed " << page.name;
    // Measured once the fonts are in, so the boxes are the final ones, and
    // shot once the side navigation has marked this page and its colour
    // change has ended.
    ASSERT_TRUE(session_->wait_for("document.fonts.status === 'loaded'"));
    ASSERT_TRUE(session_->wait_for(
        std::string("document.querySelector('[data-path=\"") + page.path +
            "\"].Mui-selected') !== null && "
            "document.getAnimations().every((a) => !(a instanceof CSSTransition))"))
        << "the navigation never marked " << page.name;
  }

  void save_screenshot(const std::string& file) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "no X display";
    const x::XWindow w = main_window(display, session_->app_pid());
    auto png = w ? screen_png(display, w) : std::nullopt;
    XCloseDisplay(display);
    ASSERT_NE(w, 0u) << "the main window is not on the screen";
    ASSERT_TRUE(png) << "the screen could not be read";
    std::ofstream out(shots_dir() / file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  }
};

TEST_P(LayoutE2E, pages_hold_their_layout_at_the_minimum_window_size) {
  const std::string language = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_in(language));
  auto added = run_in_page(*session_, kAddRowWithAudio);
  ASSERT_TRUE(added.contains("ok")) << added.dump();
  for (const Page& page : kPages) {
    SCOPED_TRACE(std::string(page.name) + " in " + language);
    ASSERT_NO_FATAL_FAILURE(show(page));
    ASSERT_NO_FATAL_FAILURE(save_screenshot(language + "-" + page.name + ".png"));
    auto faults = session_->execute(kLayoutFaults);
    ASSERT_TRUE(faults) << faults.error();
    EXPECT_EQ(*faults, json::array()) << faults->dump(2);
  }
  // The speech key dialog as a user without a local helper opens it, with
  // an Azure key chosen: its region field and help line hold the layout too.
  SCOPED_TRACE("the Azure speech key dialog in " + language);
  ASSERT_NO_FATAL_FAILURE(show(kPages[2]));
  ASSERT_TRUE(session_->execute(
      "document.querySelector('[data-testid=helper-missing-use-api]').click(); return true;"));
  ASSERT_TRUE(session_->wait_for("document.querySelector('[data-testid=llm-key-provider]') !== null"))
      << "the key dialog never opened";
  ASSERT_TRUE(session_->execute(kOpenProviderMenu));
  ASSERT_TRUE(session_->wait_for("document.querySelector('[data-testid=llm-provider-azure]') !== null"))
      << "the provider menu offers no Azure";
  ASSERT_TRUE(session_->execute(
      "document.querySelector('[data-testid=llm-provider-azure]').click(); return true;"));
  ASSERT_TRUE(session_->wait_for(
      "document.querySelector('[data-testid=llm-key-azure-region]') !== null && "
      "document.querySelector('[role=listbox]') === null && "
      "document.getAnimations().every((a) => !(a instanceof CSSTransition))"))
      << "the dialog never asked for the region";
  ASSERT_NO_FATAL_FAILURE(save_screenshot(language + "-azure-speech-key.png"));
  auto faults = session_->execute(kLayoutFaults);
  ASSERT_TRUE(faults) << faults.error();
  EXPECT_EQ(*faults, json::array()) << faults->dump(2);
}

// Home on a first run while the start-up downloads the speech model (held
// back by the fake helper's gate): the card with its progress keeps the
// layout too.
TEST_P(LayoutE2E, home_holds_its_layout_while_the_model_downloads) {
  const std::string language = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_in(language, LORVO_FAKE_HELPER_DIR));
  ASSERT_NO_FATAL_FAILURE(show(kPages[0]));
  ASSERT_TRUE(
      session_->wait_for("document.querySelector('[data-role=readiness][data-kind=downloading] "
                         "[role=progressbar][aria-valuenow]:not([aria-valuenow=\"0\"])') !== null",
                         30000))
      << "Home never showed the model's download";
  ASSERT_NO_FATAL_FAILURE(save_screenshot(language + "-home-downloading.png"));
  auto faults = session_->execute(kLayoutFaults);
  ASSERT_TRUE(faults) << faults.error();
  EXPECT_EQ(*faults, json::array()) << faults->dump(2);
}

INSTANTIATE_TEST_SUITE_P(EveryLocale, LayoutE2E,
                         ::testing::Values("en", "es", "fr", "de", "pt", "pt_BR", "it", "zh_TW",
                                           "zh_CN", "ko"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
}  // namespace lorvo::e2e
