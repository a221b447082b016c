#include "framework/app_context.h"

namespace lorvo::framework {

std::unique_ptr<AppContext> build_app_context() { return std::make_unique<AppContext>(); }

}  // namespace lorvo::framework
