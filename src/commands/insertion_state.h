// The managed state behind the insertion commands: the accessibility
// reader, the text inserter (which serialises pastes, so it lives as long
// as the application) and the permission checks. The setup step calls
// manage_insertion_state(app) once; it only builds objects, so it may run
// before the main loop starts. The clipboard reaches GTK through the
// application's main-thread queue (AppHandle::post_to_main).
#pragma once

#include <memory>

#include "framework/app_handle.h"
#include "framework/state_registry.h"
#include "platform/accessibility.h"
#include "platform/clipboard.h"
#include "platform/insertion.h"
#include "platform/permissions.h"

namespace lorvo::commands {

void manage_insertion_state(framework::AppHandle& app);

// The same with another way to the GTK main thread (tests run their own).
void manage_insertion_state(app::StateRegistry& state,
                            std::shared_ptr<platform::MainThreadExecutor> main_thread);

}  // namespace lorvo::commands
