// Builds the generated application context on a thread of its own with an
// 8 MiB stack: the context is made by one very large routine whose frame does
// not fit a default thread stack. The main thread waits for it and keeps the
// event loop for itself.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/app_context.h"
#include "utils/result.h"

namespace lorvo::app {

inline constexpr size_t kContextThreadStackBytes = 8388608;
// Thread names are at most 15 characters on Linux.
inline constexpr const char* kContextThreadName = "create-context";

struct ContextThreadFailure {
  enum class Kind {
    kSpawn,     // the thread could not be created; `message` is the system's reason
    kPanicked,  // the builder threw; `message` is its text when it had one
  };
  Kind kind;
  std::optional<std::string> message;
};

using ContextBuilder = std::function<std::unique_ptr<framework::AppContext>()>;

// Runs `build` on the context thread and waits for it.
Result<std::unique_ptr<framework::AppContext>, ContextThreadFailure> build_on_context_thread(
    const ContextBuilder& build);

}  // namespace lorvo::app
