/*
 * Keeps commands by name and carries each call to its handler. The add functions wrap plain
 * handlers so that every command runs through one callback form. dispatch finds the command, puts
 * the call in a shared Context and runs it on the calling thread or hands it to the runtime.
 * Handlers read arguments through the Context, whose lookup tells an absent key from a raw
 * payload.
 */
#include "framework/dispatcher.h"

#include <stdexcept>

namespace lorvo::commands {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

Result<const json*> Context::lookup(std::string_view key) const {
  if (!call_.payload)
    return fail(invalid_args(key, call_.name,
                             fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                         call_.name, key)));
  const json& payload = *call_.payload;
  // An array or scalar payload counts as lacking the key, so an optional argument reads as none
  // and a required one fails as missing.
  if (!payload.is_object()) return static_cast<const json*>(nullptr);
  auto it = payload.find(key);
  return it == payload.end() ? nullptr : &*it;
}

void CommandTable::add(std::string name, Command command) {
  // emplace leaves an existing entry as it was, so a duplicate name throws instead of replacing a
  // handler. The name is copied in because the error text still needs it.
  if (!commands_.emplace(name, std::move(command)).second)
    throw std::logic_error("command registered twice: " + name);
}

void CommandTable::add_sync(std::string name, SyncHandler handler) {
  add(std::move(name), {CommandKind::kSync, [handler = std::move(handler)](std::shared_ptr<Context> ctx, Completion done) {
                          done(handler(*ctx));
                        }});
}

void CommandTable::add_sync_callback(std::string name, CallbackHandler handler) {
  add(std::move(name), {CommandKind::kSync, std::move(handler)});
}

void CommandTable::add_async(std::string name, SyncHandler handler) {
  add(std::move(name),
      {CommandKind::kAsync,
       [handler = std::move(handler)](std::shared_ptr<Context> ctx, Completion done) { done(handler(*ctx)); },
       true});
}

void CommandTable::add_async_callback(std::string name, CallbackHandler handler) {
  add(std::move(name), {CommandKind::kAsync, std::move(handler)});
}

const Command* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(std::string(name));
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, _] : commands_) out.push_back(name);
  return out;
}

bool dispatch(const CommandTable& table, Call call, framework::AppHandle& app, Completion done) {
  const Command* command = table.find(call.name);
  // done is not called on this path, so the caller has to answer.
  if (!command) return false;
  auto ctx = std::make_shared<Context>(std::move(call), app);
  if (command->kind == CommandKind::kSync) {
    command->run(std::move(ctx), std::move(done));
    return true;
  }
  // Holds a pointer into the table, so the table must outlive the queued work. The body moves the
  // context and completion out, which needs mutable and means start can run only once.
  auto start = [command, ctx = std::move(ctx), done = std::move(done)]() mutable {
    command->run(std::move(ctx), std::move(done));
  };
  // Each hand-over between threads is a wake-up the call waits for: work for
  // the blocking pool goes there at once.
  if (command->on_blocking_pool)
    app.runtime().spawn_blocking(std::move(start));
  else
    app.runtime().spawn(std::move(start));
  return true;
}

}  // namespace lorvo::commands
