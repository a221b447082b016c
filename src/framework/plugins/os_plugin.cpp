// Facts about the operating system: platform, architecture, kernel version,
// host name and locale.
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>

#include "framework/application.h"
#include "framework/plugins/plugins.h"

namespace lorvo::framework::plugins {
namespace {

// Selects which member of the utsname structure uname_field returns, so the arch, version and
// hostname commands share one system call wrapper.
enum class Field { kMachine, kRelease, kNode };

std::string uname_field(Field field) {
  utsname info{};
  // A failed call gives an empty string, which the commands pass on as a normal answer, not as an
  // error.
  if (uname(&info) != 0) return {};
  switch (field) {
    case Field::kMachine:
      return info.machine;
    case Field::kRelease:
      return info.release;
    case Field::kNode:
      return info.nodename;
  }
  return {};
}

// "en_US.UTF-8" -> "en-US"; none when the locale is "C"/"POSIX" or unset.
commands::json locale_tag() {
  // The order is the usual precedence for messages: LC_ALL overrides LC_MESSAGES, which overrides
  // LANG.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset, so the next one is tried.
    if (!value || !*value) continue;
    std::string locale(value);
    // Drops the encoding and the modifier: "de_DE@euro" becomes "de_DE". Without either mark the
    // whole value stays.
    locale = locale.substr(0, locale.find_first_of(".@"));
    // The first variable with a value decides, so LC_ALL=C gives null even when LANG names a
    // language. "C.UTF-8" ends here too, as its encoding is already cut.
    if (locale == "C" || locale == "POSIX") return nullptr;
    for (auto& c : locale)
      if (c == '_') c = '-';
    return locale;
  }
  return nullptr;
}

}  // namespace

void install_os_plugin(Application& app) {
  auto& table = app.plugin_commands();
  // The outer lambda borrows table only during installation; the registered one holds its own copy
  // of value.
  auto constant = [&table](const char* name, commands::json value) {
    table.add_sync(name, [value](commands::Context&) -> Result<commands::json> { return value; });
  };
  constant("plugin:os|platform", std::string(kOsPlatform));
  constant("plugin:os|family", "unix");
  constant("plugin:os|os_type", "linux");
  constant("plugin:os|exe_extension", "");
  constant("plugin:os|eol", "\n");
  table.add_sync("plugin:os|arch", [](commands::Context&) -> Result<commands::json> {
    return commands::json(uname_field(Field::kMachine));
  });
  table.add_sync("plugin:os|version", [](commands::Context&) -> Result<commands::json> {
    return commands::json(uname_field(Field::kRelease));
  });
  table.add_sync("plugin:os|hostname", [](commands::Context&) -> Result<commands::json> {
    return commands::json(uname_field(Field::kNode));
  });
  table.add_sync("plugin:os|locale",
                 [](commands::Context&) -> Result<commands::json> { return locale_tag(); });
}

}  // namespace lorvo::framework::plugins
