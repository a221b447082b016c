/*
 * Backs the page commands that switch start at login on, off and report it, using one desktop
 * entry file per application identifier. The commands at the end take the identifier from the
 * application context, and entry_path turns it into the file that enable writes, disable removes
 * and is_enabled reads. No state is kept in memory, so a change made by the session settings shows
 * up at the next query. Errors travel back as Result values and become the command's error.
 */
#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "framework/application.h"
#include "framework/plugins/autostart.h"
#include "framework/plugins/plugins.h"

namespace lorvo::framework::autostart {
namespace {

// A relative or empty XDG_CONFIG_HOME is skipped in favour of HOME, so the entry cannot land in a
// folder that depends on the working directory. `HOME=/home/u` gives `/home/u/.config`.
Result<std::filesystem::path> config_home() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg == '/') return std::filesystem::path(xdg);
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return std::filesystem::path(home) / ".config";
  return fail("no configuration folder: neither XDG_CONFIG_HOME nor HOME is an absolute path");
}

// Taking off `\r` as well lets files with CRLF line ends compare equal. A blank line comes back
// empty.
std::string trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  size_t start = s.find_first_not_of(" \t");
  return start == std::string::npos ? std::string() : s.substr(start);
}

}  // namespace

Result<std::filesystem::path> entry_path(const std::string& identifier) {
  auto home = config_home();
  if (!home) return fail(home.error());
  return *home / "autostart" / (identifier + ".desktop");
}

// Works in two passes whose order matters: quoting first, then doubling the backslashes that
// quoting added. `/opt/My $App` becomes `"/opt/My \$App"` and then `"/opt/My \\$App"`. A percent
// sign is doubled but needs no quotes, so `/opt/a%` gives `/opt/a%%`.
std::string quote_exec_argument(const std::string& argument) {
  // Reserved characters force quoting; inside quotes ", `, $ and \ take a
  // backslash. The whole value is then a desktop-entry string, where a
  // backslash is itself escaped, and "%" introduces field codes.
  bool needs_quotes =
      argument.empty() || argument.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string::npos;
  std::string out;
  for (char c : argument) {
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
  }
  if (needs_quotes) out = "\"" + out + "\"";
  std::string escaped;
  for (char c : out) {
    if (c == '\\')
      escaped += "\\\\";
    else
      escaped += c;
  }
  return escaped;
}

std::string entry_text(const Entry& entry) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name={}\n"
      "Comment={}\n"
      "Exec={} {}\n"
      "Icon={}\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      entry.name, entry.comment, quote_exec_argument(entry.executable.string()), kHiddenFlag,
      entry.identifier);
}

// Writes a sibling `.tmp` file and renames it over the entry, so a session that reads the folder
// meanwhile sees the old text or the new one, not half of it.
Status enable(const Entry& entry) {
  auto path = entry_path(entry.identifier);
  if (!path) return fail(path.error());
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec)
    return fail(fmt::format("Failed to create {}: {}", path->parent_path().string(), ec.message()));
  auto temp = *path;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << entry_text(entry);
    // Flushing before the test brings write errors, such as a full disk, into the stream state.
    // The scope then closes the file ahead of the rename.
    out.flush();
    if (!out) return fail(fmt::format("Failed to write {}", temp.string()));
  }
  std::filesystem::rename(temp, *path, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    return fail(fmt::format("Failed to write {}: {}", path->string(), ec.message()));
  }
  return {};
}

Status disable(const std::string& identifier) {
  auto path = entry_path(identifier);
  if (!path) return fail(path.error());
  std::error_code ec;
  // For an absent file remove returns false and leaves `ec` clear, so disabling twice succeeds.
  std::filesystem::remove(*path, ec);
  if (ec) return fail(fmt::format("Failed to remove {}: {}", path->string(), ec.message()));
  return {};
}

Result<bool> is_enabled(const std::string& identifier) {
  auto path = entry_path(identifier);
  if (!path) return fail(path.error());
  std::ifstream in(*path);
  // An entry that cannot be opened counts as switched off, not as an error.
  if (!in) return false;
  std::string line;
  bool in_entry = false;
  while (std::getline(in, line)) {
    line = trim(line);
    if (!line.empty() && line[0] == '[') {
      // Keys count just inside this group; another group may hold keys with the same names.
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
    // Both sides were trimmed, so `Hidden = true` matches too, while `Hidden=True` does not.
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  return true;
}

Result<std::filesystem::path> current_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(fmt::format("Failed to find the running executable: {}", ec.message()));
  return path;
}

}  // namespace lorvo::framework::autostart

namespace lorvo::framework::plugins {

// The handlers hold a reference to `app`, which must outlive them.
void install_autostart_plugin(Application& app) {
  auto& table = app.plugin_commands();
  table.add_async("plugin:autostart|enable", [&app](commands::Context&) -> Result<commands::json> {
    auto exe = autostart::current_executable();
    if (!exe) return fail(exe.error());
    const auto& ctx = app.context();
    // The path is looked up at each call, so enabling again after the application has moved
    // rewrites the entry with its new location.
    auto done = autostart::enable({ctx.identifier, ctx.product_name, ctx.description, *exe});
    if (!done) return fail(done.error());
    return commands::json(nullptr);
  });
  table.add_async("plugin:autostart|disable", [&app](commands::Context&) -> Result<commands::json> {
    auto done = autostart::disable(app.context().identifier);
    if (!done) return fail(done.error());
    return commands::json(nullptr);
  });
  table.add_async("plugin:autostart|is_enabled",
                  [&app](commands::Context&) -> Result<commands::json> {
                    auto enabled = autostart::is_enabled(app.context().identifier);
                    if (!enabled) return fail(enabled.error());
                    return commands::json(*enabled);
                  });
}

}  // namespace lorvo::framework::plugins
