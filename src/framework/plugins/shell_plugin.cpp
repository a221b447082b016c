// The script interface of the child processes: a page may start one of the
// context's helper executables, write to it and kill it; its output comes
// back to that page as events "plugin:shell/child/<pid>".
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "framework/application.h"
#include "framework/plugins/child_process.h"
#include "framework/plugins/plugins.h"

namespace lorvo::framework::plugins {
namespace {

// Maps process ids to running helpers for the spawn, kill and write commands and the output
// callback, which share one instance. The mutex guards the map only, not the children; find hands
// out a shared_ptr, so a child stays valid for its user even when remove drops the entry
// meanwhile.
class Children {
 public:
  void add(std::shared_ptr<child_process::Child> child) {
    std::lock_guard lock(mutex_);
    // std::move is only a cast here: the pointer is emptied inside the assignment, after
    // child->pid() has supplied the key. An entry already under that pid is replaced.
    by_pid_[child->pid()] = std::move(child);
  }
  void remove(pid_t pid) {
    std::lock_guard lock(mutex_);
    by_pid_.erase(pid);
  }
  std::shared_ptr<child_process::Child> find(pid_t pid) {
    std::lock_guard lock(mutex_);
    auto it = by_pid_.find(pid);
    return it == by_pid_.end() ? nullptr : it->second;
  }

 private:
  std::mutex mutex_;
  std::map<pid_t, std::shared_ptr<child_process::Child>> by_pid_;
};

// Builds the {event, payload} object the page receives. The payload is the line of text for output
// and errors, and an object with code and signal for the end of the process.
commands::json event_json(const child_process::Event& e) {
  using Kind = child_process::Event::Kind;
  switch (e.kind) {
    case Kind::kStdout:
      return {{"event", "Stdout"}, {"payload", e.line}};
    case Kind::kStderr:
      return {{"event", "Stderr"}, {"payload", e.line}};
    case Kind::kError:
      return {{"event", "Error"}, {"payload", e.line}};
    case Kind::kTerminated:
      // Both keys are sent every time, with null for the one that does not apply: an exit with
      // code 3 and no signal gives {"code": 3, "signal": null}.
      return {{"event", "Terminated"},
              {"payload",
               {{"code", e.code ? commands::json(*e.code) : commands::json(nullptr)},
                {"signal", e.signal ? commands::json(*e.signal) : commands::json(nullptr)}}}};
  }
  return nullptr;
}

}  // namespace

void install_shell_plugin(Application& app) {
  // The command handlers and each child's event callback hold this pointer, so the table lives as
  // long as the last of them.
  auto children = std::make_shared<Children>();
  auto& table = app.plugin_commands();
  table.add_async(
      "plugin:shell|spawn", [&app, children](commands::Context& ctx) -> Result<commands::json> {
        auto program = ctx.arg<std::string>("program");
        if (!program) return fail(program.error());
        auto args = ctx.optional_arg<std::vector<std::string>>("args");
        if (!args) return fail(args.error());
        auto env = ctx.optional_arg<std::map<std::string, std::string>>("env");
        if (!env) return fail(env.error());
        // The name must equal an entry of the context's list exactly, and this is checked before
        // the name is resolved to a path.
        const auto& helpers = app.context().helper_executables;
        if (std::find(helpers.begin(), helpers.end(), *program) == helpers.end())
          return fail(fmt::format("{} is not a helper executable of this application", *program));
        auto path = child_process::resolve_helper(*program);
        if (!path) return fail(path.error());
        // Missing args or env become empty; the environment pairs are added one by one below.
        child_process::SpawnOptions options{*path, args->value_or(std::vector<std::string>{}), {}};
        for (const auto& kv : env->value_or(std::map<std::string, std::string>{}))
          options.env.push_back(kv);
        // Copied into the callback, which outlives this command's context, so later events still
        // reach the window that started the child.
        std::string label = ctx.call().window_label;
        auto spawned = child_process::spawn(
            app.runtime(), std::move(options),
            [&app, children, label](const child_process::Event& e) {
              pid_t pid = e.pid;
              // The pid is part of the event name, so a page with several children can listen to
              // each one apart.
              app.emit_to(label, fmt::format("plugin:shell/child/{}", pid), event_json(e));
              // Terminated and Error are treated as the last news of a child: once the entry is
              // gone, kill and write answer "no child process". Output events leave it in place.
              if (e.kind == child_process::Event::Kind::kTerminated ||
                  e.kind == child_process::Event::Kind::kError)
                children->remove(pid);
            });
        if (!spawned) return fail(spawned.error());
        children->add(*spawned);
        // The page needs this number to build the event name and to address the child in kill and
        // write.
        return commands::json((*spawned)->pid());
      });
  table.add_sync("plugin:shell|kill", [children](commands::Context& ctx) -> Result<commands::json> {
    auto pid = ctx.arg<uint32_t>("pid");
    if (!pid) return fail(pid.error());
    // Only pids in the table are accepted, so a number that belongs to some other process is
    // refused here.
    auto child = children->find(static_cast<pid_t>(*pid));
    if (!child) return fail(fmt::format("no child process {}", *pid));
    // The entry stays in the table after a kill; the Terminated or Error event removes it.
    if (auto killed = child->kill(); !killed) return fail(killed.error());
    return commands::json(nullptr);
  });
  table.add_sync("plugin:shell|write",
                 [children](commands::Context& ctx) -> Result<commands::json> {
                   auto pid = ctx.arg<uint32_t>("pid");
                   if (!pid) return fail(pid.error());
                   auto data = ctx.arg<std::string>("data");
                   if (!data) return fail(data.error());
                   // Both arguments are read before the lookup, so a missing "data" is reported
                   // even when the child is gone.
                   auto child = children->find(static_cast<pid_t>(*pid));
                   if (!child) return fail(fmt::format("no child process {}", *pid));
                   // The text is passed on as received, with no newline added; a helper that reads
                   // by line needs the page to send one.
                   if (auto written = child->write_stdin(*data); !written)
                     return fail(written.error());
                   return commands::json(nullptr);
                 });
}

}  // namespace lorvo::framework::plugins
