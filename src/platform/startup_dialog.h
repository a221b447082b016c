// The plain dialog a failed start-up shows besides its lines on the error
// stream, for a person who started the application from a menu and never
// sees that stream. It blocks until closed; without a display it does
// nothing.
#pragma once

#include <string_view>

namespace lorvo::platform {

inline constexpr std::string_view kStartupFailureDialogTitle = "Lorvo could not start";

void show_startup_failure_dialog(std::string_view heading, std::string_view body);

}  // namespace lorvo::platform
