// The updater plugin (see updater_plugin.h). Network and file work runs on
// the blocking pool; a handle is the release a check found, kept until the
// page closes it.
#include "system/update/updater_plugin.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>

#include "framework/application.h"
#include "framework/plugins/handle_table.h"
#include "system/update/fetch.h"
#include "system/update/install.h"
#include "system/update/manifest.h"
#include "system/update/minisign.h"
#include "system/update/version.h"
#include "utils/logging.h"

namespace lorvo::framework::plugins {
namespace {

namespace update = system::update;
using Done = commands::Completion;

// Registers the page commands that check for an update, install it and close its handle. A check
// asks the configured endpoints in order and stores a newer release under a numeric id; the
// install command looks that id up, downloads the payload with progress events, verifies it and
// replaces the executable. The commands share one constant configuration and one handle table
// through shared pointers, and the slow work runs on the blocking pool. A page must therefore
// check first, then install with the returned id, and close the id when done.
constexpr const char* kTarget = "linux";
#if defined(__x86_64__)
constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kArch = "aarch64";
#else
constexpr const char* kArch = "unknown";
#endif
// 1 MiB for a manifest and 1 GiB for a payload. The fetch keeps the body in memory, so these also
// bound the memory an answer can take.
constexpr uint64_t kMaxManifestBytes = 1 << 20;
constexpr uint64_t kMaxPayloadBytes = uint64_t(1) << 30;
// Progress events are coalesced to about this many bytes each.
constexpr uint64_t kProgressStep = 256 * 1024;
constexpr const char* kLogTarget = "lorvo::framework::plugins::updater";

// Keeps an unset variable apart from one set to an empty text; updater_settings lets the latter
// override the configuration.
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// Splits at semicolons, trims each entry and drops blank ones: "a; ;b" gives a and b. The last
// entry runs to the end of the text, after which `start` is one past the size and ends the loop.
std::vector<std::string> split_endpoints(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string entry = text.substr(start, end - start);
    entry.erase(0, entry.find_first_not_of(" \t\n"));
    // For a blank entry the search finds nothing, and npos + 1 wraps to 0, which is a valid
    // position in the now empty string.
    entry.erase(entry.find_last_not_of(" \t\n") + 1);
    if (!entry.empty()) out.push_back(entry);
    start = end + 1;
  }
  return out;
}

struct PendingUpdate {
  update::Release release;
  // Atomic because the command callback sets it while the task on the blocking pool clears it.
  std::atomic<bool> installing{false};
};

using Updates = HandleTable<PendingUpdate>;

std::string user_agent(const UpdaterConfig& config) {
  return fmt::format("{}/{}", config.product_name, config.current_version);
}

// Asks one endpoint: no release (204, or not newer), the release, or why not.
Result<std::optional<update::Release>> ask_endpoint(const std::string& url,
                                                    const UpdaterConfig& config,
                                                    const update::SemVer& running) {
  // Checks the address after its placeholders were filled in, which is the one really requested.
  if (auto allowed = update::check_address(url); !allowed) return fail(allowed.error());
  update::FetchOptions options;
  options.accept = "application/json";
  options.user_agent = user_agent(config);
  options.timeout = std::chrono::seconds(30);
  options.max_bytes = kMaxManifestBytes;
  auto response = update::fetch(url, options);
  if (!response) return fail(response.error());
  // An empty optional is an answer, not a failure: find_release stops here and does not ask the
  // next endpoint.
  if (response->status == 204) return std::optional<update::Release>{};
  if (response->status < 200 || response->status >= 300)
    return fail(
        fmt::format("the update endpoint {} answered with status {}", url, response->status));
  auto release = update::parse_manifest(response->body, fmt::format("{}-{}", kTarget, kArch));
  if (!release) return fail(release.error());
  // The dereference relies on parse_manifest having refused any version that does not parse.
  if (!update::is_newer(*update::parse_semver(release->version), running))
    return std::optional<update::Release>{};
  return std::optional<update::Release>(std::move(*release));
}

// Tries the endpoints in order; the first that answers decides.
Result<std::optional<update::Release>> find_release(const UpdaterConfig& config) {
  if (config.settings.endpoints.empty()) return fail("Updater does not have any endpoints set.");
  auto running = update::parse_semver(config.current_version);
  if (!running)
    return fail(
        fmt::format("the running version `{}` is not a semantic version", config.current_version));
  std::vector<std::string> failures;
  for (const auto& endpoint : config.settings.endpoints) {
    auto url = update::expand_endpoint(endpoint, kTarget, kArch, config.current_version);
    auto answer = ask_endpoint(url, config, *running);
    // True for "no update" as well as for a release; only an error moves on to the next endpoint.
    // With endpoints A and B, a 204 from A ends the search, while a 500 from A leads to B.
    if (answer) return answer;
    logging::warn(kLogTarget, "Update endpoint failed: {}", answer.error());
    failures.push_back(answer.error());
  }
  // A single failure is passed on unchanged; several are joined so the page sees the reason for
  // each endpoint.
  if (failures.size() == 1) return fail(failures.front());
  return fail(fmt::format("no update endpoint answered: {}", fmt::join(failures, "; ")));
}

// A missing date or body is sent as null, so the page finds the same keys for every release.
commands::json describe(uint32_t rid, const update::Release& release, const UpdaterConfig& config) {
  auto optional = [](const std::optional<std::string>& v) {
    return v ? commands::json(*v) : commands::json(nullptr);
  };
  return {{"rid", rid},
          {"currentVersion", config.current_version},
          {"version", release.version},
          {"date", optional(release.pub_date)},
          {"body", optional(release.notes)},
          {"rawJson", release.raw}};
}

// Reports the download to the page: the start, pieces of about
// kProgressStep bytes, and the end.
class ProgressReporter {
 public:
  ProgressReporter(AppHandle& app, std::string label, std::string event)
      : app_(app), label_(std::move(label)), event_(std::move(event)) {}

  void started(std::optional<uint64_t> length) {
    commands::json data = {
        {"contentLength", length ? commands::json(*length) : commands::json(nullptr)}};
    app_.emit_to(label_, event_, {{"event", "Started"}, {"data", data}});
  }
  void chunk(size_t bytes) {
    pending_ += bytes;
    // With pieces of 16384 bytes the sixteenth reaches 262144 and sends one event. The event
    // carries the whole pending count, which may exceed the step when a piece overshoots it.
    if (pending_ >= kProgressStep) flush();
  }
  void finished() {
    // Sends the remainder below one step first, so the reported lengths add up to the bytes
    // received before the page sees the end.
    flush();
    app_.emit_to(label_, event_, {{"event", "Finished"}});
  }

 private:
  void flush() {
    // Nothing is pending when the body was empty or ended exactly on a step; no event with length
    // 0 is sent.
    if (pending_ == 0) return;
    app_.emit_to(label_, event_, {{"event", "Progress"}, {"data", {{"chunkLength", pending_}}}});
    pending_ = 0;
  }

  // A reference, so the application handle must outlive the download task that holds this
  // reporter.
  AppHandle& app_;
  std::string label_;
  std::string event_;
  uint64_t pending_ = 0;
};

Status download_and_install(const update::Release& release, const UpdaterConfig& config,
                            ProgressReporter& progress) {
  // Key, signature format, address and target path are all checked before the request, so a bad
  // setting or release fails without costing a download.
  if (config.settings.pubkey.empty())
    return fail("Refusing to install the update: the updater has no public key configured");
  auto key = update::parse_public_key(config.settings.pubkey);
  if (!key) return fail(key.error());
  auto signature = update::parse_signature(release.signature);
  if (!signature) return fail(signature.error());
  if (auto allowed = update::check_address(release.url); !allowed) return fail(allowed.error());
  auto target = config.executable();
  if (!target) return fail(target.error());

  update::FetchOptions options;
  options.user_agent = user_agent(config);
  options.max_bytes = kMaxPayloadBytes;
  // The callbacks refer to `progress` by reference, which works because fetch blocks until the
  // transfer is over.
  options.on_start = [&](std::optional<uint64_t> length) { progress.started(length); };
  options.on_chunk = [&](size_t bytes) { progress.chunk(bytes); };
  auto response = update::fetch(release.url, options);
  if (!response) return fail(response.error());
  if (response->status < 200 || response->status >= 300)
    return fail(fmt::format("Download request failed with status: {}", response->status));
  // Finished marks the end of the download only. Verification and replacement can still fail, so a
  // page learns the outcome from the command's result.
  progress.finished();

  // Must come before the replacement. The bytes checked here are the same in-memory body that is
  // then written to disk.
  if (auto verified = update::verify(*key, *signature, response->body); !verified)
    return fail(verified.error());
  if (auto installed = update::replace_executable(*target, response->body); !installed)
    return fail(installed.error());
  logging::info(kLogTarget, "Installed update {} over {}", release.version, target->string());
  return {};
}

}  // namespace

// Combines the configuration section with the two environment variables. A variable replaces the
// configured value and does not add to it: endpoints ["A"] with the variable "B;C" gives B and C.
// A variable set to an empty text therefore clears the setting. Configuration values of the wrong
// type are skipped without an error.
UpdaterSettings updater_settings(const nlohmann::json& config,
                                 const std::optional<std::string>& endpoints_variable,
                                 const std::optional<std::string>& pubkey_variable) {
  UpdaterSettings settings;
  if (config.is_object()) {
    if (auto it = config.find("endpoints"); it != config.end() && it->is_array())
      for (const auto& e : *it)
        if (e.is_string() && !e.get<std::string>().empty())
          settings.endpoints.push_back(e.get<std::string>());
    if (auto it = config.find("pubkey"); it != config.end() && it->is_string())
      settings.pubkey = it->get<std::string>();
  }
  if (endpoints_variable) settings.endpoints = split_endpoints(*endpoints_variable);
  if (pubkey_variable) settings.pubkey = *pubkey_variable;
  return settings;
}

void register_updater_commands(commands::CommandTable& table, UpdaterConfig config) {
  // The callbacks outlive this function, so each holds its own shared pointer. The configuration
  // is const and can be read from several tasks without a lock.
  auto shared = std::make_shared<const UpdaterConfig>(std::move(config));
  auto updates = std::make_shared<Updates>();

  table.add_async_callback("plugin:updater|check",
                           [shared, updates](std::shared_ptr<commands::Context> ctx, Done done) {
                             ctx->app().runtime().spawn_blocking([shared, updates, done] {
                               auto found = find_release(*shared);
                               if (!found) return done(fail(found.error()));
                               if (!*found) return done(commands::json(nullptr));
                               auto pending = std::make_shared<PendingUpdate>();
                               // The release is filled in before the handle is added, so a lookup
                               // by id cannot meet an empty one.
                               pending->release = std::move(**found);
                               uint32_t rid = updates->add(pending);
                               done(describe(rid, pending->release, *shared));
                             });
                           });

  table.add_async_callback(
      "plugin:updater|download_and_install",
      [shared, updates](std::shared_ptr<commands::Context> ctx, Done done) {
        auto rid = ctx->arg<uint32_t>("rid");
        if (!rid) return done(fail(rid.error()));
        auto pending = updates->find(*rid);
        if (!pending) return done(fail(fmt::format("no update with id {}", *rid)));
        // The exchange reads and sets the flag in one step: of two simultaneous calls for the same
        // id only one sees false and goes on.
        if (pending->installing.exchange(true))
          return done(fail("this update is already being installed"));
        // Progress goes to the calling window under an event name with the id, such as
        // plugin:updater/progress/7, so downloads of different handles stay apart.
        auto progress = std::make_shared<ProgressReporter>(
            ctx->app(), ctx->call().window_label, fmt::format("plugin:updater/progress/{}", *rid));
        ctx->app().runtime().spawn_blocking([shared, pending, progress, done] {
          auto installed = download_and_install(pending->release, *shared, *progress);
          // Cleared on success and failure alike, and before the page is answered, so a page that
          // retries at once with the same id is not refused.
          pending->installing.store(false);
          if (!installed) {
            logging::error(kLogTarget, "Update install failed: {}", installed.error());
            return done(fail(installed.error()));
          }
          done(commands::json(nullptr));
        });
      });

  // Update handles are the only resources the pages hold.
  table.add_sync("plugin:resources|close",
                 [updates](commands::Context& ctx) -> Result<commands::json> {
                   auto rid = ctx.arg<uint32_t>("rid");
                   if (!rid) return fail(rid.error());
                   // Removes the handle from the table only. A running install does not consult
                   // the table again, so closing its id does not cancel it.
                   if (!updates->remove(*rid))
                     return fail(fmt::format("no resource with id {}", *rid));
                   return commands::json(nullptr);
                 });
}

void install_updater_plugin(Application& app) {
  const auto& context = app.context();
  auto it = context.plugin_config.find("updater");
  UpdaterConfig config;
  // Without an "updater" section an empty object stands in, and the environment variables alone
  // can still supply both settings.
  config.settings =
      updater_settings(it == context.plugin_config.end() ? nlohmann::json::object() : *it,
                       environment(kUpdaterEndpointsVariable), environment(kUpdaterPubkeyVariable));
  config.product_name = context.product_name;
  config.current_version = context.version;
  // Stored as a function and called for each install, so the path is looked up at that moment and
  // not at startup.
  config.executable = [] { return update::running_executable(); };
  register_updater_commands(app.plugin_commands(), std::move(config));
}

}  // namespace lorvo::framework::plugins
