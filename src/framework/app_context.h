// The application context compiled into the program: its identity, the
// windows it declares, how its pages are served (the content security policy
// and the scope of stored files a page may load), the plugin configuration
// and the capability grants of the plugin commands. Its content comes from
// config/lorvo.conf.json and config/capabilities/*.json, turned into C++ at
// build time (app_context.cmake runs scripts/gen-app-context), so the
// documents are the one place to change it. main builds it on a thread with
// a large stack and hands it to app::run; it never changes after.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace lorvo::framework {

// A top-level window with a web view. The declared "main" window and the
// overlays created in code share this description.
struct WindowSpec {
  std::string label;
  std::string page = "index.html";  // path below the app's own origin, with any query
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;  // 0: no minimum
  int min_height = 0;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool visible = true;
  bool focusable = true;
  bool skip_taskbar = false;
  // The page keeps full-speed timers while the window is hidden (WebKit
  // otherwise throttles a hidden page's timers to about one per second).
  bool keep_running_hidden = false;
  // The page is drawn through WebKit's accelerated compositing (a GL
  // compositor of its own, with its buffers). Without it the page is painted
  // into a shared bitmap where it changed and holds no compositor while it
  // waits: cheaper for a window of forms and lists.
  bool accelerated_compositing = true;
};

// One capability grant: the windows it names and the commands they may call:
// plugin commands ("plugin:<plugin>|<command>") in the context's grants,
// application commands (or "*" for all of them) in the application-command
// grants.
struct Grant {
  std::string name;
  std::vector<std::string> windows;
  std::vector<std::string> commands;
};

struct AppContext {
  // Identity.
  std::string product_name = "Lorvo";
  std::string version = LORVO_VERSION;
  std::string identifier = "com.lorvo.desktop";
  std::string description = "AI voice dictation";

  // The custom scheme of the pages: every window loads "<scheme>://localhost/<page>".
  std::string scheme = "lorvo";

  std::vector<WindowSpec> windows;

  // Sent with every page.
  std::string content_security_policy;
  // Stored files a page may load through the asset path: "$APPDATA/..." patterns.
  std::vector<std::string> asset_scope;

  // Plugin name -> its configuration object.
  nlohmann::json plugin_config = nlohmann::json::object();

  std::vector<Grant> grants;
  // URL patterns the HTTP plugin may reach ("*" within one part, "**" any rest).
  std::vector<std::string> http_scope;
  // What the opener may open: URL patterns and "$APPLOG" path patterns.
  std::vector<std::string> opener_url_scope;
  std::vector<std::string> opener_path_scope;

  // Helper executables shipped beside the main executable.
  std::vector<std::string> helper_executables;

  // The origin of the pages, "lorvo://localhost".
  std::string origin() const { return scheme + "://localhost"; }
  const WindowSpec* window(const std::string& label) const;
};

std::unique_ptr<AppContext> build_app_context();

// Generated from the documents; build_app_context and the capability checks
// are their only readers.
namespace compiled {
AppContext context();
const std::vector<Grant>& app_command_grants();
}  // namespace compiled

}  // namespace lorvo::framework
