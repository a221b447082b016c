// The path plugin's commands. Folders come from the XDG base directories
// (the same variables the paths module reads) and, for the user's own
// folders (documents, downloads...), from the desktop's user-dirs settings
// through GLib. Joining follows the C++ path rules: an absolute part starts
// the path afresh.
#include "framework/plugins/path_plugin.h"

#include <glib.h>

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "framework/application.h"
#include "framework/dispatcher.h"
#include "framework/plugins/plugins.h"
#include "utils/paths.h"

namespace lorvo::framework::plugins {
namespace fs = std::filesystem;
namespace {

using commands::Context;
using commands::json;

// $VAR when it is an absolute path, else $HOME/fallback.
Result<fs::path> xdg_dir(const char* var, const char* home_fallback, const char* name) {
  const char* value = std::getenv(var);
  // A relative value is ignored as if unset, which is what the XDG base directory rules ask for.
  if (value && value[0] == '/') return fs::path(value);
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') return fail(fmt::format("{} directory is not available", name));
  // With HOME=/home/u and ".cache" this gives "/home/u/.cache". The folder is not created or
  // checked here.
  return fs::path(home) / home_fallback;
}

// GLib keeps ownership of the returned string, so it is copied into the path and never freed. Null
// means the desktop's settings name no such folder.
Result<fs::path> user_special_dir(GUserDirectory which, const char* name) {
  const char* dir = g_get_user_special_dir(which);
  if (!dir || !*dir) return fail(fmt::format("{} directory is not available", name));
  return fs::path(dir);
}

// Appends the bundle identifier to the XDG cache folder and creates the result, so a caller gets a
// folder that exists or the error from creating it.
Result<fs::path> app_cache_dir() {
  auto base = xdg_dir("XDG_CACHE_HOME", ".cache", "cache");
  if (!base) return base;
  fs::path dir = *base / system::paths::kBundleIdentifier;
  if (auto made = system::paths::create_private_dir(dir); !made) return fail(made.error());
  return dir;
}

// The enum has int as its underlying type, so casting a page's number is well defined even outside
// the table. Such a number matches no case and reaches the failure after the switch; 11 is one
// example.
Result<fs::path> base_directory(int directory) {
  switch (static_cast<BaseDirectory>(directory)) {
    case BaseDirectory::kAudio:
      return user_special_dir(G_USER_DIRECTORY_MUSIC, "audio");
    case BaseDirectory::kCache:
      return xdg_dir("XDG_CACHE_HOME", ".cache", "cache");
    case BaseDirectory::kConfig:
      return xdg_dir("XDG_CONFIG_HOME", ".config", "config");
    // Both numbers lead to the same folder, as do kAppData and kAppLocalData below.
    case BaseDirectory::kData:
    case BaseDirectory::kLocalData:
      return xdg_dir("XDG_DATA_HOME", ".local/share", "data");
    case BaseDirectory::kDocument:
      return user_special_dir(G_USER_DIRECTORY_DOCUMENTS, "document");
    case BaseDirectory::kDownload:
      return user_special_dir(G_USER_DIRECTORY_DOWNLOAD, "download");
    case BaseDirectory::kPicture:
      return user_special_dir(G_USER_DIRECTORY_PICTURES, "picture");
    case BaseDirectory::kPublic:
      return user_special_dir(G_USER_DIRECTORY_PUBLIC_SHARE, "public");
    case BaseDirectory::kVideo:
      return user_special_dir(G_USER_DIRECTORY_VIDEOS, "video");
    case BaseDirectory::kDesktop:
      return user_special_dir(G_USER_DIRECTORY_DESKTOP, "desktop");
    case BaseDirectory::kTemplate:
      return user_special_dir(G_USER_DIRECTORY_TEMPLATES, "template");
    case BaseDirectory::kTemp: {
      // The error_code overload reports a missing or unusable temp folder as a value, where the
      // other one would throw.
      std::error_code error;
      fs::path temp = fs::temp_directory_path(error);
      if (error) return fail("temp directory is not available");
      return temp;
    }
    case BaseDirectory::kHome: {
      const char* home = std::getenv("HOME");
      if (!home || home[0] != '/') return fail("home directory is not available");
      return fs::path(home);
    }
    // Unlike the cache, config and data folders, this one has no fallback under HOME: without an
    // absolute XDG_RUNTIME_DIR it fails.
    case BaseDirectory::kRuntime: {
      const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      if (!runtime || runtime[0] != '/') return fail("runtime directory is not available");
      return fs::path(runtime);
    }
    case BaseDirectory::kAppConfig:
      return system::paths::config_dir();
    case BaseDirectory::kAppData:
    case BaseDirectory::kAppLocalData:
      return system::paths::data_dir();
    case BaseDirectory::kAppCache:
      return app_cache_dir();
    case BaseDirectory::kAppLog:
      return system::paths::logs_dir();
  }
  return fail(fmt::format("unknown directory {}", directory));
}

// Lexically normal, without a trailing separator (the root keeps its own).
fs::path normal(const fs::path& path) {
  // lexically_normal leaves an empty path empty, so this case is answered first.
  if (path.empty()) return ".";
  fs::path out = path.lexically_normal();
  // Normalising can leave a trailing separator: "a/b/.." becomes "a/", which has no file name, and
  // its parent path is "a". The root has no relative part, so "/" is not touched.
  if (out.has_relative_path() && !out.has_filename()) out = out.parent_path();
  return out.empty() ? fs::path(".") : out;
}

// Two overloads serve the commands that take one "path". The type of op picks between them: this
// one takes operations that cannot fail, such as normalize.
Result<json> with_path(Context& ctx, std::string (*op)(const std::string&)) {
  auto path = ctx.arg<std::string>("path");
  if (!path) return fail(path.error());
  return json(op(*path));
}

// For operations that can fail, such as dirname and extname; their error goes to the page
// unchanged.
Result<json> with_path(Context& ctx, Result<std::string> (*op)(const std::string&)) {
  auto path = ctx.arg<std::string>("path");
  if (!path) return fail(path.error());
  auto out = op(*path);
  if (!out) return fail(out.error());
  return json(*out);
}

// The same for operations on a list, read from the argument "paths".
Result<json> with_parts(Context& ctx, std::string (*op)(const std::vector<std::string>&)) {
  auto parts = ctx.arg<std::vector<std::string>>("paths");
  if (!parts) return fail(parts.error());
  return json(op(*parts));
}

}  // namespace

Result<fs::path> resolve_directory(int directory, const std::optional<std::string>& relative) {
  auto base = base_directory(directory);
  if (!base) return base;
  // Without a relative part the base is returned as it is, not normalised.
  if (!relative || relative->empty()) return *base;
  // This must come before the join: operator/ drops its left side when the right side is absolute,
  // so "/etc" would replace the base folder.
  if (fs::path(*relative).is_absolute())
    return fail(fmt::format("path must be relative: {}", *relative));
  return normal(*base / *relative);
}

std::string normalize(const std::string& path) {
  return normal(path).string();
}

// Parts are appended in turn: {"a", "/b"} gives "/b". An empty part adds at most a separator,
// which normal tidies away, and an empty list gives ".".
std::string join(const std::vector<std::string>& parts) {
  fs::path out;
  for (const auto& part : parts) out /= part;
  return normal(out).string();
}

// Starts from the working folder, so in "/work" the parts {"a", "../b"} give "/work/b", while an
// absolute part replaces all before it.
std::string resolve(const std::vector<std::string>& parts) {
  std::error_code error;
  fs::path out = fs::current_path(error);
  // When the working folder cannot be read, the root stands in, which keeps the result absolute.
  if (error) out = "/";
  for (const auto& part : parts) out /= part;
  return normal(out).string();
}

Result<std::string> dirname(const std::string& path) {
  // Tested on the raw text, because normal would turn "" into "." and the call would succeed.
  if (path.empty()) return fail("path is empty");
  fs::path p = normal(path);
  // A relative path has an empty root path and p is never empty, so only the root itself matches
  // here.
  if (p == p.root_path()) return fail(fmt::format("path has no parent: {}", path));
  fs::path parent = p.parent_path();
  // A single name such as "a" has an empty parent, which is given as ".". "/a/b/" gives "/a",
  // since normal removed the trailing separator.
  return (parent.empty() ? fs::path(".") : parent).string();
}

// Only the last extension counts: "a.tar.gz" gives "gz". A leading dot does not start one, so
// ".profile" fails.
Result<std::string> extname(const std::string& path) {
  std::string ext = normal(path).extension().string();
  if (ext.empty()) return fail(fmt::format("path has no extension: {}", path));
  return ext.substr(1);
}

Result<std::string> basename(const std::string& path, const std::optional<std::string>& ext) {
  fs::path p = normal(path);
  std::string name = p.filename().string();
  // These paths have no name of their own to return. The test uses the normalised path, so "/a/.."
  // counts as the root and fails.
  if (path.empty() || p == p.root_path() || name == "." || name == "..")
    return fail(fmt::format("path has no file name: {}", path));
  if (ext && !ext->empty()) {
    // The page may send the extension with or without its dot; "txt" and ".txt" work the same.
    std::string suffix = (*ext)[0] == '.' ? *ext : "." + *ext;
    // The name must be longer than the suffix, so something is left after the cut: "report.txt"
    // with "txt" has 10 characters against 4 and becomes "report", while ".txt" stays whole.
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      name.resize(name.size() - suffix.size());
  }
  return name;
}

// Needs only a table, not an Application, since these commands use nothing but their arguments and
// the process environment.
void register_path_commands(commands::CommandTable& table) {
  table.add_sync("plugin:path|resolve_directory", [](Context& ctx) -> Result<json> {
    auto directory = ctx.arg<int32_t>("directory");
    if (!directory) return fail(directory.error());
    // The result has two layers: the outer one fails on a badly typed argument, the inner optional
    // is empty when the page sent none. *relative passes on the inner one.
    auto relative = ctx.optional_arg<std::string>("path");
    if (!relative) return fail(relative.error());
    auto dir = resolve_directory(*directory, *relative);
    if (!dir) return fail(dir.error());
    return json(dir->string());
  });
  table.add_sync("plugin:path|normalize", [](Context& ctx) { return with_path(ctx, normalize); });
  table.add_sync("plugin:path|join", [](Context& ctx) { return with_parts(ctx, join); });
  table.add_sync("plugin:path|resolve", [](Context& ctx) { return with_parts(ctx, resolve); });
  table.add_sync("plugin:path|dirname", [](Context& ctx) { return with_path(ctx, dirname); });
  table.add_sync("plugin:path|extname", [](Context& ctx) { return with_path(ctx, extname); });
  table.add_sync("plugin:path|is_absolute", [](Context& ctx) -> Result<json> {
    auto path = ctx.arg<std::string>("path");
    if (!path) return fail(path.error());
    return json(fs::path(*path).is_absolute());
  });
  table.add_sync("plugin:path|basename", [](Context& ctx) -> Result<json> {
    auto path = ctx.arg<std::string>("path");
    if (!path) return fail(path.error());
    auto ext = ctx.optional_arg<std::string>("ext");
    if (!ext) return fail(ext.error());
    auto name = basename(*path, *ext);
    if (!name) return fail(name.error());
    return json(*name);
  });
}

void install_path_plugin(Application& app) {
  register_path_commands(app.plugin_commands());
}

}  // namespace lorvo::framework::plugins
