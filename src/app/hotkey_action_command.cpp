/*
 * Turns the command line into one D-Bus method call. The arguments are parsed into an edge, the
 * session bus is asked whether the application's name has an owner, and only then is the action
 * activated on that name. Each step hands its failure back as text, and both method calls are
 * bounded by the same timeout.
 */
#include "app/hotkey_action_command.h"

#include <gio/gio.h>

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "framework/hotkey_action_export.h"
#include "utils/paths.h"

namespace lorvo::app::hotkey_action {
namespace {

constexpr const char* kUsage = "usage: lorvo --action <action> press|release";
// A key binding that waits long on a stuck bus would hold up the compositor.
constexpr int kCallTimeoutMs = 2000;

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using UniqueError = std::unique_ptr<GError, GErrorFree>;

struct GObjectUnref {
  void operator()(void* o) const { g_object_unref(o); }
};

// "/com/lorvo/desktop" for "com.lorvo.desktop", as GApplication exports it.
std::string object_path_of(const std::string& application_id) {
  std::string path = "/" + application_id;
  std::replace(path.begin(), path.end(), '.', '/');
  // A D-Bus object path allows only letters, digits and underscores between its slashes, so a
  // hyphen in the id has to be replaced.
  std::replace(path.begin(), path.end(), '-', '_');
  return path;
}

Result<bool> name_has_owner(GDBusConnection* bus, const std::string& name) {
  GError* raw = nullptr;
  // The expected reply type "(b)" makes GLib turn any other shape into an error, so the unpacking
  // below always matches. A null reply comes with the error set, which is why its message is read
  // without a check.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      kCallTimeoutMs, nullptr, &raw);
  UniqueError error(raw);
  if (!reply) return fail(fmt::format("the session bus did not answer: {}", error->message));
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned == TRUE;
}

}  // namespace

std::optional<Result<domain::keyboard::HotkeyActionEdge>> request_from_args(
    const std::vector<std::string>& args) {
  auto flag = std::find(args.begin(), args.end(), kActionFlag);
  if (flag == args.end()) return std::nullopt;
  // The distance counts the flag itself: "--action" with two words after it gives 3, with one word
  // 2. Words beyond those two are ignored.
  if (std::distance(flag, args.end()) < 3)
    return Result<domain::keyboard::HotkeyActionEdge>(
        fail(fmt::format("--action needs an action and press or release ({})", kUsage)));
  return domain::keyboard::parse_hotkey_action_edge(*(flag + 1), *(flag + 2));
}

Status send(const std::string& application_id, const domain::keyboard::HotkeyActionEdge& edge,
            uint64_t stamp) {
  GError* raw = nullptr;
  std::unique_ptr<GDBusConnection, GObjectUnref> bus(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  UniqueError error(raw);
  if (!bus) return fail(fmt::format("no session bus to reach Lorvo: {}", error->message));

  auto owned = name_has_owner(bus.get(), application_id);
  if (!owned) return fail(owned.error());
  // Asked before activating because a call to a name without an owner can make the bus try to
  // start a service for it.
  if (!*owned) return fail("Lorvo is not running: start it first, then press the key again");

  const char* edge_word = edge.edge == domain::keyboard::HotkeyEdge::kPress ? "press" : "release";
  GVariantBuilder parameter;
  g_variant_builder_init(&parameter, G_VARIANT_TYPE("av"));
  // g_variant_new reads variable arguments by the format, so the stamp must be passed as exactly
  // the 64-bit type that "t" stands for.
  g_variant_builder_add(
      &parameter, "v",
      g_variant_new("(sst)", edge.action.c_str(), edge_word, static_cast<guint64>(stamp)));
  // The call consumes the builder, so it needs no clearing afterwards. The null in the "a{sv}"
  // place means an empty dictionary.
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), application_id.c_str(), object_path_of(application_id).c_str(), "org.gtk.Actions",
      "Activate", g_variant_new("(sava{sv})", framework::kHotkeyActionName, &parameter, nullptr),
      nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &raw);
  // raw was still null before this call, because the connection succeeded; it now holds this
  // call's error, if there is one.
  error.reset(raw);
  if (!reply) return fail(fmt::format("Lorvo did not take the action: {}", error->message));
  g_variant_unref(reply);
  return {};
}

std::optional<Status> run_from_args(const std::vector<std::string>& args, uint64_t started) {
  auto request = request_from_args(args);
  if (!request) return std::nullopt;
  // The outer optional says whether the flag was present, the inner result whether its words were
  // valid.
  if (!*request) return Status(fail(request->error()));
  return send(system::paths::kBundleIdentifier, **request, started);
}

}  // namespace lorvo::app::hotkey_action
