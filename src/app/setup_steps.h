// The ordered lists the bootstrap runs: the setup steps (once the main loop
// runs and the declared windows exist) and the exit hooks (after the loop
// ended, before the process exits). A subsystem adds its step at its place in
// setup_steps.cpp, as one function.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "framework/application.h"
#include "utils/result.h"

namespace lorvo::app {

inline constexpr const char* kAutostartHiddenFlag = "--lorvo-autostart-hidden";
inline constexpr const char* kSetupFailurePrefix =
    "Failed to setup app: error encountered during setup hook: ";

// What a setup step gets: the application, on the main thread.
struct SetupContext {
  framework::Application& app;
  framework::MainThread main;
};

struct SetupStep {
  const char* name;
  std::function<Status(SetupContext&)> run;
};

struct ExitHook {
  const char* name;
  std::function<void(framework::AppHandle&)> run;
};

std::vector<SetupStep> setup_steps();
std::vector<ExitHook> exit_hooks();

// Runs the steps in order; the first failure ends setup with its text behind
// kSetupFailurePrefix.
Status run_setup(SetupContext& context, const std::vector<SetupStep>& steps);

// True when an argument (the program path included) is exactly the flag of
// a start at login.
bool started_at_login(const std::vector<std::string>& args);

}  // namespace lorvo::app
