// Materialises the application context from what the build generated out of
// the configuration and capability documents (see app_context.h).
#include "framework/app_context.h"

namespace lorvo::framework {

const WindowSpec* AppContext::window(const std::string& label) const {
  for (const auto& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

std::unique_ptr<AppContext> build_app_context() {
  return std::make_unique<AppContext>(compiled::context());
}

}  // namespace lorvo::framework
