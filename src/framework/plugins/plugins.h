// The framework's plugins: each registers its commands
// ("plugin:<plugin>|<command>") with the application. The bootstrap installs
// them in its fixed order.
#pragma once

#include <string_view>

namespace lorvo::framework {
class Application;
}

namespace lorvo::framework::plugins {

// Page records into the application log, and every kept log line to the
// pages as "log://log".
void install_log_plugin(Application& app);
// Events between pages and windows (listen, unlisten, emit, emit_to).
void install_event_plugin(Application& app);
// The application's identity (name, version, identifier).
void install_app_plugin(Application& app);
// Start at login through an XDG autostart entry.
void install_autostart_plugin(Application& app);
// Exit and restart.
void install_process_plugin(Application& app);
// Facts about the operating system. The platform is also carried into every
// page by the bridge runtime, which pages read without a grant.
inline constexpr std::string_view kOsPlatform = "linux";
void install_os_plugin(Application& app);
// Opening links and files with the desktop's default applications.
void install_opener_plugin(Application& app);
// HTTP requests on the native client, within the context's URL scope.
void install_http_plugin(Application& app);
// Helper executables beside the main executable, as child processes.
void install_shell_plugin(Application& app);
// Per-user folders by name and lexical path operations.
void install_path_plugin(Application& app);

}  // namespace lorvo::framework::plugins
