// The focus search. Toolkits that implement the Collection interface answer
// "which descendant is focused" in one call; for the others, and to cross
// into embedded documents, a bounded depth-first walk over showing objects
// looks for STATE_FOCUSED.
#include "platform/linux/atspi_focus.h"

#include <atspi/atspi-constants.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/linux/ewmh_x11.h"

namespace lorvo::platform::atspi {
namespace {

constexpr size_t kMaxApplications = 200;
constexpr size_t kMaxWindows = 100;
constexpr size_t kMaxChildrenPerNode = 400;
constexpr int kMaxNodes = 3000;
constexpr int kMaxDepth = 64;
constexpr int32_t kCollectionMatches = 8;

class Search {
 public:
  Search(Client& client, const Deadline& deadline) : client_(client), deadline_(deadline) {}

  std::optional<ObjectRef> in_subtree(const ObjectRef& root) {
    if (auto quick = by_collection(root)) return quick;
    return walk(root, 0);
  }

 private:
  // The focused descendant through Collection, following it into an
  // embedded document when the focused object embeds one.
  std::optional<ObjectRef> by_collection(const ObjectRef& root) {
    auto matches =
        client_.descendants_with_states(root, {ATSPI_STATE_FOCUSED}, kCollectionMatches, deadline_);
    if (!matches || matches->empty()) return std::nullopt;
    const ObjectRef hit = matches->back();
    if (auto inner = in_embedded_children(hit)) return inner;
    return hit;
  }

  std::optional<ObjectRef> in_embedded_children(const ObjectRef& object) {
    auto children = client_.children(object, kMaxChildrenPerNode, deadline_);
    if (!children) return std::nullopt;
    for (const auto& child : *children)
      if (child.bus != object.bus)
        if (auto found = in_subtree(child)) return found;
    return std::nullopt;
  }

  std::optional<ObjectRef> walk(const ObjectRef& node, int depth) {
    if (deadline_.passed() || ++visited_ > kMaxNodes || depth > kMaxDepth) return std::nullopt;
    auto states = client_.states(node, deadline_);
    if (!states) return std::nullopt;
    // Objects that report no state at all are often plugs and sockets of
    // embedded documents; they are walked through, hidden ones are not.
    bool stateless = states->bits == 0;
    if (!stateless && !states->has(ATSPI_STATE_SHOWING) && depth > 0) return std::nullopt;
    if (states->has(ATSPI_STATE_FOCUSED) && depth > 0) {
      if (auto inner = in_embedded_children(node)) return inner;
      return node;
    }
    auto children = client_.children(node, kMaxChildrenPerNode, deadline_);
    if (!children) return std::nullopt;
    for (const auto& child : *children) {
      std::optional<ObjectRef> found =
          child.bus != node.bus ? in_subtree(child) : walk(child, depth + 1);
      if (found) return found;
    }
    return std::nullopt;
  }

  Client& client_;
  const Deadline& deadline_;
  int visited_ = 0;
};

std::vector<ObjectRef> active_windows(Client& client, const ObjectRef& application,
                                      const Deadline& deadline) {
  std::vector<ObjectRef> out;
  auto windows = client.children(application, kMaxWindows, deadline);
  if (!windows) return out;
  for (const auto& window : *windows) {
    auto states = client.states(window, deadline);
    if (states && states->has(ATSPI_STATE_ACTIVE)) out.push_back(window);
  }
  return out;
}

// The applications to look in, the frontmost first. The registry's list is
// used, and when the frontmost application is missing from it (the registry
// restarted and the application has not registered again yet) its
// connections are found by process id on the bus itself.
std::vector<ObjectRef> applications_in_order(Client& client, std::optional<uint32_t> front_pid,
                                             const Deadline& deadline) {
  std::vector<ObjectRef> registered;
  if (auto apps = client.children(desktop_root(), kMaxApplications, deadline))
    registered = std::move(*apps);
  std::vector<ObjectRef> order;
  if (front_pid) {
    for (const auto& app : registered)
      if (client.process_id(app.bus, deadline) == front_pid) order.push_back(app);
    if (order.empty()) {
      if (auto names = client.connections(deadline)) {
        for (const auto& name : *names)
          if (client.process_id(name, deadline) == front_pid)
            order.push_back(application_root(name));
      }
    }
  }
  for (const auto& app : registered)
    if (std::find(order.begin(), order.end(), app) == order.end()) order.push_back(app);
  return order;
}

// The last focus found, with the process of the application it was found
// in (a web view's document lives in another process than its window).
struct RememberedFocus {
  std::mutex mutex;
  std::optional<ObjectRef> object;
  uint32_t application_pid = 0;
};

RememberedFocus& remembered() {
  static RememberedFocus focus;
  return focus;
}

void remember(const ObjectRef& object, std::optional<uint32_t> application_pid) {
  auto& focus = remembered();
  std::lock_guard lock(focus.mutex);
  if (!application_pid) {
    focus.object.reset();
    return;
  }
  focus.object = object;
  focus.application_pid = *application_pid;
}

std::optional<ObjectRef> remembered_for(std::optional<uint32_t> front_pid) {
  if (!front_pid) return std::nullopt;
  auto& focus = remembered();
  std::lock_guard lock(focus.mutex);
  if (focus.application_pid != *front_pid) return std::nullopt;
  return focus.object;
}

std::optional<ObjectRef> recheck_remembered(Client& client, std::optional<uint32_t> front_pid,
                                            const Deadline& deadline) {
  auto object = remembered_for(front_pid);
  if (!object) return std::nullopt;
  auto states = client.states(*object, deadline);
  if (!states || !states->has(ATSPI_STATE_FOCUSED)) return std::nullopt;
  return object;
}

std::optional<ObjectRef> search(Client& client, std::optional<uint32_t> front_pid,
                                const Deadline& deadline) {
  std::vector<ObjectRef> order = applications_in_order(client, front_pid, deadline);
  for (const auto& app : order) {
    for (const auto& window : active_windows(client, app, deadline)) {
      Search search(client, deadline);
      if (auto found = search.in_subtree(window)) {
        remember(*found, client.process_id(app.bus, deadline));
        return found;
      }
    }
    if (deadline.passed()) break;
  }
  return std::nullopt;
}

}  // namespace

std::optional<LastFocus> last_focus() {
  auto& focus = remembered();
  std::lock_guard lock(focus.mutex);
  if (!focus.object) return std::nullopt;
  return LastFocus{*focus.object, focus.application_pid};
}

std::optional<uint32_t> frontmost_pid() {
  return x11::active_window_pid();
}

std::optional<ObjectRef> search_focused(Client& client, const Deadline& deadline) {
  return search(client, x11::active_window_pid(), deadline);
}

std::optional<ObjectRef> find_focused(Client& client, const Deadline& deadline) {
  std::optional<uint32_t> front_pid = x11::active_window_pid();
  if (auto known = recheck_remembered(client, front_pid, deadline)) return known;
  return search(client, front_pid, deadline);
}

}  // namespace lorvo::platform::atspi
