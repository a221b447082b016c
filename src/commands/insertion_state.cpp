/*
 * Builds the accessibility reader, text inserter and permission checks and registers each under
 * its platform type, which is how the commands look them up.
 */
#include "commands/insertion_state.h"

#include "platform/session_insertion.h"

namespace lorvo::commands {
namespace {

class AppMainThread : public platform::MainThreadExecutor {
 public:
  explicit AppMainThread(framework::AppHandle& app) : app_(app) {}
  void post(std::function<void()> task) override { app_.post_to_main(std::move(task)); }

 private:
  // A plain reference: the handle must outlive this executor, which is shared and may be kept by
  // the clipboard.
  framework::AppHandle& app_;
};

}  // namespace

void manage_insertion_state(framework::AppHandle& app) {
  manage_insertion_state(app.state(), std::make_shared<AppMainThread>(app));
}

void manage_insertion_state(app::StateRegistry& state,
                            std::shared_ptr<platform::MainThreadExecutor> main_thread) {
  // Created once and handed to both the registry and the inserter, so queries and pastes use the
  // same reader.
  auto accessibility = platform::create_accessibility();
  state.manage<platform::Accessibility>(accessibility);
  state.manage<platform::TextInserter>(std::make_shared<platform::TextInserter>(
      accessibility, platform::create_session_clipboard(std::move(main_thread)),
      platform::create_session_key_synthesizer()));
  state.manage<platform::Permissions>(platform::create_permissions());
}

}  // namespace lorvo::commands
