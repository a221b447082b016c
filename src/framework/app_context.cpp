#include "framework/app_context.h"

#include "framework/capabilities.h"

#ifndef LORVO_UPDATER_PUBKEY
#define LORVO_UPDATER_PUBKEY ""
#endif

namespace lorvo::framework {
namespace {

WindowSpec main_window() {
  WindowSpec w;
  w.label = "main";
  w.page = "index.html";
  w.title = "Razuva";
  w.width = 900;
  w.height = 610;
  w.min_width = 800;
  w.min_height = 600;
  // The whole dictation workflow runs in this page, also while the window
  // is closed to the tray.
  w.keep_running_hidden = true;
  return w;
}

// Pages load only what the bundle ships. Styles may be inline because the
// component library injects style elements at run time; the dictation
// workflow calls speech and language-model services of the user's choice
// directly, so connections may go to any web or socket address.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; media-src 'self' data: blob:; "
    "connect-src 'self' http: https: ws: wss:; object-src 'none'; base-uri 'none'; "
    "form-action 'none'; frame-src 'none'; frame-ancestors 'none'";

}  // namespace

const WindowSpec* AppContext::window(const std::string& label) const {
  for (const auto& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

std::unique_ptr<AppContext> build_app_context() {
  auto ctx = std::make_unique<AppContext>();
  ctx->windows.push_back(main_window());
  ctx->content_security_policy = kContentSecurityPolicy;
  ctx->asset_scope = {"$APPDATA/transcription-audio/**"};
  ctx->plugin_config = {
      {"sql", {{"preload", {"sqlite:lorvo.db"}}}},
      {"updater",
       {{"endpoints", nlohmann::json::array()},
        {"pubkey", LORVO_UPDATER_PUBKEY},
        {"windows", {{"installMode", "passive"}}}}},
  };
  ctx->grants = capabilities::default_grants();
  ctx->http_scope = capabilities::default_http_scope();
  ctx->opener_url_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  ctx->opener_path_scope = {"$APPLOG", "$APPLOG/**"};
  ctx->helper_executables = {"transcription-helper-cpu", "transcription-helper-gpu"};
  return ctx;
}

}  // namespace lorvo::framework
