// The application context compiled into the program: its identity, the
// windows it declares, the asset scope, the plugin configuration and the
// capability grants. main builds it on a thread with a large stack and hands
// it to app::run.
#pragma once

#include <memory>
#include <string>

namespace lorvo::framework {

struct AppContext {
  std::string identifier = "com.lorvo.desktop";
  std::string product_name = "Lorvo";
  std::string version = LORVO_VERSION;
};

std::unique_ptr<AppContext> build_app_context();

}  // namespace lorvo::framework
