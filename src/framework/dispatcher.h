// The command dispatcher: every call of a program command from a page comes
// here with its name, payload, headers and the calling window's label. A name
// in the table is read and run (inline for sync commands, on the runtime for
// async ones) and completed exactly once; any other name is not handled and
// the framework answers "Command {} not found".
#pragma once

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "framework/app_handle.h"
#include "utils/json_read.h"
#include "utils/result.h"

namespace lorvo::commands {

struct Call {
  std::string name;
  // The JSON payload; empty when the call carries a raw byte body.
  std::optional<json> payload = json::object();
  std::string body;                            // the raw bytes, when payload is empty
  std::map<std::string, std::string> headers;  // lower-case names
  std::string window_label;
};

using Completion = std::function<void(Result<json>)>;

std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail);

// One call being served: its arguments, the application and the managed state.
class Context {
 public:
  Context(Call call, framework::AppHandle& app) : call_(std::move(call)), app_(&app) {}

  const Call& call() const { return call_; }
  framework::AppHandle& app() const { return *app_; }

  // A required argument; failures carry the full "invalid args ..." text.
  template <class T>
  Result<T> arg(std::string_view key) const {
    auto value = lookup(key);
    if (!value) return fail(std::move(value).error());
    if (!*value) return fail(invalid_args(key, call_.name, fmt::format("command {} missing required key {}", call_.name, key)));
    auto read = JsonRead<T>::read(**value);
    if (!read) return fail(invalid_args(key, call_.name, read.error()));
    return read;
  }

  // An optional argument: absent or null is none.
  template <class T>
  Result<std::optional<T>> optional_arg(std::string_view key) const {
    auto value = lookup(key);
    if (!value) return fail(std::move(value).error());
    if (!*value || (*value)->is_null()) return std::optional<T>{};
    auto read = JsonRead<T>::read(**value);
    if (!read) return fail(invalid_args(key, call_.name, read.error()));
    return std::optional<T>(std::move(*read));
  }

  // Managed state, named by the handler's parameter (for the error text).
  template <class T>
  Result<std::shared_ptr<T>> state(std::string_view field) const {
    auto value = app_->state().get<T>();
    if (!value)
      return fail(fmt::format(
          "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command",
          field, call_.name));
    return value;
  }

 private:
  // The member under `key` (null pointer when absent); fails on a raw payload.
  Result<const json*> lookup(std::string_view key) const;

  Call call_;
  framework::AppHandle* app_;
};

using SyncHandler = std::function<Result<json>(Context&)>;
using CallbackHandler = std::function<void(std::shared_ptr<Context>, Completion)>;

enum class CommandKind { kSync, kAsync };

struct Command {
  CommandKind kind;
  // Runs the command and completes it; for async commands the dispatcher has
  // already moved onto the runtime.
  CallbackHandler run;
  // An async command that runs on the blocking pool: the dispatcher starts it
  // there directly, with no stop on a runtime worker on the way.
  bool on_blocking_pool = false;
};

class CommandTable {
 public:
  // Runs inside the dispatcher.
  void add_sync(std::string name, SyncHandler handler);
  // Starts inside the dispatcher, in the order the calls came, and completes
  // through the callback, possibly later (work that must keep the calls'
  // order but must not block the dispatching thread).
  void add_sync_callback(std::string name, CallbackHandler handler);
  // Runs on the blocking pool (database, files, devices).
  void add_async(std::string name, SyncHandler handler);
  // Runs on a runtime worker and completes when it is done, possibly later.
  void add_async_callback(std::string name, CallbackHandler handler);

  const Command* find(std::string_view name) const;
  size_t size() const { return commands_.size(); }
  std::vector<std::string> names() const;

 private:
  void add(std::string name, Command command);
  std::unordered_map<std::string, Command> commands_;
};

// Serves one call. Returns false (and drops the call) when the name is not in
// the table; otherwise `done` is called exactly once.
bool dispatch(const CommandTable& table, Call call, framework::AppHandle& app, Completion done);

}  // namespace lorvo::commands
