// AT-SPI2 over GDBus: the bus address comes from AT_SPI_BUS_ADDRESS or the
// session bus's org.a11y.Bus, every call is a synchronous GDBus call whose
// time-out is what the caller's deadline leaves (capped per call).
#include "platform/linux/atspi_client.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

namespace lorvo::platform::atspi {
namespace {

// One application that does not answer can use up at most this much of a longer deadline. In
// call_together it bounds the whole group, because its calls wait side by side.
constexpr int kCallTimeoutCapMs = 1000;
// Bounds the GetAddress call by itself, since connecting takes no Deadline.
constexpr int kBusLookupTimeoutMs = 1000;
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kText = "org.a11y.atspi.Text";
constexpr const char* kEditableText = "org.a11y.atspi.EditableText";
constexpr const char* kCollection = "org.a11y.atspi.Collection";
// The path AT-SPI uses for a reference to no object. ObjectRef::is_null tests for it, and read_ref
// falls back to it.
constexpr const char* kNullPath = "/org/a11y/atspi/null";
// Above this many children, only the first ones are asked for one by one
// instead of fetching the whole list.
constexpr size_t kWholeListFactor = 4;

// Takes ownership of the error and frees it, so the caller must not touch it afterwards. The
// message is copied out first because it lives inside the error. A null error gives the generic
// text.
std::string take_error(GError* error) {
  std::string message = error && error->message ? error->message : "unknown D-Bus error";
  if (error) g_error_free(error);
  return message;
}

// Drops a floating argument tuple that will not be sent.
void discard(GVariant* args) {
  // A fresh GVariant is floating and a GDBus call would consume it. When no call is made, sinking
  // turns the floating reference into an owned one, which the unref then releases; otherwise the
  // tuple would leak. Calls without arguments pass null here.
  if (args) g_variant_unref(g_variant_ref_sink(args));
}

// Asks the session bus where the accessibility bus listens. On failure the reason goes to `why`,
// which is left alone on success.
std::optional<std::string> bus_address_from_session(std::string& why) {
  GError* error = nullptr;
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!session) {
    why = take_error(error);
    return std::nullopt;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kBusLookupTimeoutMs, nullptr, &error);
  // This gives back only the reference taken above: the session connection is shared within the
  // process, and the reply does not depend on it.
  g_object_unref(session);
  if (!reply) {
    why = take_error(error);
    return std::nullopt;
  }
  const char* address = nullptr;
  // The `&` makes the pointer borrow from the reply, so the string is copied before the reply is
  // released.
  g_variant_get(reply, "(&s)", &address);
  std::string out = address ? address : "";
  g_variant_unref(reply);
  if (out.empty()) {
    why = "the accessibility bus has no address";
    return std::nullopt;
  }
  return out;
}

// Returns a connection whose single reference belongs to the caller; Client takes it over and
// drops it in its destructor.
Result<GDBusConnection*> connect_to_bus() {
  std::string why;
  std::optional<std::string> address;
  // A variable that is set but empty counts as unset and falls through to the session bus.
  if (const char* env = std::getenv("AT_SPI_BUS_ADDRESS"); env && *env) address = env;
  if (!address) address = bus_address_from_session(why);
  if (!address) return fail(fmt::format("accessibility bus unavailable: {}", why));
  GError* error = nullptr;
  // The client flag runs our side of the authentication. The message bus flag makes GDBus register
  // with the bus and get a unique name, without which the bus would not route calls to other
  // connections.
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* connection =
      g_dbus_connection_new_for_address_sync(address->c_str(), flags, nullptr, nullptr, &error);
  if (!connection) return fail(fmt::format("accessibility bus unavailable: {}", take_error(error)));
  // Losing the accessibility bus must not end the process. Client::shared notices the closed
  // connection instead and opens a new one.
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  return connection;
}

// Expects a value of exactly type (so); callers check the type or had GDBus check it. The strings
// are copied, so the value may be released afterwards.
ObjectRef read_ref(GVariant* value) {
  const char* bus = nullptr;
  const char* path = nullptr;
  g_variant_get(value, "(&s&o)", &bus, &path);
  return {bus ? bus : "", path ? path : kNullPath};
}

}  // namespace

// Gives the smaller of the time left and the cap: with a cap of 1000, 250 ms left gives 250 and
// 5000 ms left gives 1000. Zero means the budget is spent and the caller must not send. The cast
// truncates, so less than a whole millisecond also counts as spent.
int Deadline::call_timeout_ms(int cap) const {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at_ - Clock::now()).count();
  if (left <= 0) return 0;
  return static_cast<int>(std::min<long long>(left, cap));
}

// A reference can arrive well formed and still name nothing, as the parent of a top object may.
// Client::call and call_together test this before sending, so callers may pass such a reference
// and get an error back.
bool ObjectRef::is_null() const {
  return bus.empty() || path.empty() || path == kNullPath;
}

ObjectRef desktop_root() {
  return {"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"};
}

// Each application exposes its root under the same path on its own connection, so the bus name
// alone is enough to find it.
ObjectRef application_root(const std::string& bus) {
  return {bus, "/org/a11y/atspi/accessible/root"};
}

// A Variant owns one reference. The old one is released before the other's is taken over, and the
// source is emptied so that its destructor does not release the same value again. Without the self
// check, moving onto itself would release the value and then lose it.
Variant& Variant::operator=(Variant&& other) noexcept {
  if (this != &other) {
    if (value_) g_variant_unref(value_);
    value_ = other.value_;
    other.value_ = nullptr;
  }
  return *this;
}

Variant::~Variant() {
  if (value_) g_variant_unref(value_);
}

// Hands out one client for the process and replaces it once its connection has closed. Holders of
// the old client keep it alive through their own pointer, but their calls fail until they ask here
// again. A failed connection attempt is not remembered, so the next caller tries anew.
Result<std::shared_ptr<Client>> Client::shared() {
  static std::mutex mutex;
  static std::shared_ptr<Client> client;
  // Held while connecting too, so threads that arrive together wait for one connection instead of
  // opening several.
  std::lock_guard lock(mutex);
  if (client && !client->closed()) return client;
  auto connection = connect_to_bus();
  if (!connection) return fail(std::move(connection).error());
  client = std::make_shared<Client>(*connection);
  return client;
}

// Takes over the caller's reference without adding one.
Client::Client(GDBusConnection* connection) : connection_(connection) {}

Client::~Client() {
  if (connection_) g_object_unref(connection_);
}

bool Client::closed() const {
  return g_dbus_connection_is_closed(connection_);
}

// The synchronous path under nearly all methods here. It consumes `args` whether or not the call
// is sent, so callers can build the tuple inline and forget it. GDBus checks the reply against
// `reply_type` and turns a mismatch into an error, which is why callers unpack a successful reply
// without checking its outer type.
Result<Variant> Client::call(const ObjectRef& object, const char* interface, const char* method,
                             GVariant* args, const char* reply_type, const Deadline& deadline) {
  int timeout = deadline.call_timeout_ms(kCallTimeoutCapMs);
  if (timeout == 0) {
    discard(args);
    return fail("time budget spent");
  }
  if (object.is_null()) {
    discard(args);
    return fail("no such object");
  }
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, object.bus.c_str(), object.path.c_str(), interface, method, args,
      G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, timeout, nullptr, &error);
  // With no reply GDBus has set the error, and take_error frees it. Otherwise the reply's
  // reference passes to the Variant.
  if (!reply) return fail(take_error(error));
  return Variant(reply);
}

namespace {
// Travels with one asynchronous call and is freed by on_answer. Its pointers lead to locals of
// call_together, which therefore must not return while any call is outstanding.
struct Pending {
  std::vector<Result<Variant>>* answers;
  size_t index;
  size_t* outstanding;
};

// Runs on the thread that is inside call_together, from its own loop, so the counter and the
// answers need no lock. Replies may come in any order; the index puts each one in the slot of its
// request.
void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  (*pending->answers)[pending->index] =
      reply ? Result<Variant>(Variant(reply)) : Result<Variant>(fail(take_error(error)));
  --*pending->outstanding;
  delete pending;
}
}  // namespace

// Sends all requests at once and returns one result per request, in request order. The calls share
// a time-out and run side by side, so five calls to a stuck application cost about one time-out
// and not five. A failed request does not stop the others.
std::vector<Result<Variant>> Client::call_together(std::vector<Request> requests,
                                                   const Deadline& deadline,
                                                   const std::function<void()>& meanwhile) {
  std::vector<Result<Variant>> answers;
  answers.reserve(requests.size());
  // Every slot must exist before the first callback, which assigns by index.
  for (size_t i = 0; i < requests.size(); ++i) answers.emplace_back(fail("not sent"));
  // Worked out once, before sending, so if the budget is already spent none of the requests goes
  // out.
  int timeout = deadline.call_timeout_ms(kCallTimeoutCapMs);
  // The answers come to a context of this call's own, so nothing else that
  // runs on this thread is woken by them, and none of them outlives it.
  GMainContext* context = g_main_context_new();
  // GDBus delivers an answer to the context that is the thread's default when the call is made, so
  // this has to come before the first call.
  g_main_context_push_thread_default(context);
  size_t outstanding = 0;
  for (size_t i = 0; i < requests.size(); ++i) {
    const Request& r = requests[i];
    if (timeout == 0 || r.object.is_null()) {
      discard(r.args);
      answers[i] = fail(timeout == 0 ? "time budget spent" : "no such object");
      continue;
    }
    ++outstanding;
    g_dbus_connection_call(connection_, r.object.bus.c_str(), r.object.path.c_str(), r.interface,
                           r.method, r.args, G_VARIANT_TYPE(r.reply_type), G_DBUS_CALL_FLAGS_NONE,
                           timeout, nullptr, on_answer, new Pending{&answers, i, &outstanding});
  }
  // Runs after the requests are on their way, so the caller's own work overlaps with the wait for
  // the other process.
  if (meanwhile) meanwhile();
  // Each call carries its own time-out, so every one of them answers.
  while (outstanding > 0) g_main_context_iteration(context, TRUE);
  // Reached only when no callback is left to run, so nothing can write to the locals any more. The
  // pop pairs with the push above and comes before the last unref.
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return answers;
}

// Reads a property through the standard D-Bus interface and strips the variant wrapper. GDBus has
// only checked that a variant came back; the type inside is the application's choice, so callers
// must test it before reading.
Result<Variant> Client::property(const ObjectRef& object, const char* interface, const char* name,
                                 const Deadline& deadline) {
  auto reply = call(object, "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", interface, name), "(v)", deadline);
  if (!reply) return fail(std::move(reply).error());
  GVariant* inner = nullptr;
  // Unpacking "v" returns a new reference, so the inner value outlives the reply.
  g_variant_get(reply->get(), "(v)", &inner);
  return Variant(inner);
}

Result<uint32_t> Client::role(const ObjectRef& object, const Deadline& deadline) {
  auto reply = call(object, kAccessible, "GetRole", nullptr, "(u)", deadline);
  if (!reply) return fail(std::move(reply).error());
  uint32_t role = 0;
  g_variant_get(reply->get(), "(u)", &role);
  return role;
}

namespace {
Result<std::string> string_property(Client& client, const ObjectRef& object, const char* interface,
                                    const char* name, const Deadline& deadline) {
  auto value = client.property(object, interface, name, deadline);
  if (!value) return fail(std::move(value).error());
  // Reading a string from a value of another type yields a null pointer, which std::string must
  // not be built from.
  if (!g_variant_is_of_type(value->get(), G_VARIANT_TYPE_STRING)) return fail("not a string");
  return std::string(g_variant_get_string(value->get(), nullptr));
}

Result<int32_t> int_property(Client& client, const ObjectRef& object, const char* interface,
                             const char* name, const Deadline& deadline) {
  auto value = client.property(object, interface, name, deadline);
  if (!value) return fail(std::move(value).error());
  if (!g_variant_is_of_type(value->get(), G_VARIANT_TYPE_INT32)) return fail("not an integer");
  return g_variant_get_int32(value->get());
}

// Reads the first member of a reply tuple of type (a(so)). Each child value comes with a reference
// of its own that has to be released; read_ref has copied the strings by then. Null references are
// kept, so callers may meet them in the list.
std::vector<ObjectRef> read_ref_array(GVariant* tuple) {
  std::vector<ObjectRef> out;
  GVariant* array = g_variant_get_child_value(tuple, 0);
  size_t n = g_variant_n_children(array);
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    GVariant* item = g_variant_get_child_value(array, i);
    out.push_back(read_ref(item));
    g_variant_unref(item);
  }
  g_variant_unref(array);
  return out;
}
}  // namespace

Result<std::string> Client::name(const ObjectRef& object, const Deadline& deadline) {
  return string_property(*this, object, kAccessible, "Name", deadline);
}

Result<std::string> Client::description(const ObjectRef& object, const Deadline& deadline) {
  return string_property(*this, object, kAccessible, "Description", deadline);
}

namespace {
// Joins the 32-bit words of a state reply into one 64-bit set, low word first: state 40 arrives as
// bit 8 of the second word and ends up as bit 40. A shorter array leaves the missing states unset,
// and words after the second are ignored.
StateSet read_states(GVariant* reply) {
  GVariant* array = g_variant_get_child_value(reply, 0);
  size_t n = 0;
  const auto* words =
      static_cast<const uint32_t*>(g_variant_get_fixed_array(array, &n, sizeof(uint32_t)));
  StateSet set;
  if (n >= 1) set.bits |= words[0];
  if (n >= 2) set.bits |= static_cast<uint64_t>(words[1]) << 32;
  // `words` points into the array's own memory, so the array is released only after both words are
  // read.
  g_variant_unref(array);
  return set;
}

// GetNSelections and GetSelection(0) as the first selection, or none.
std::optional<std::pair<int32_t, int32_t>> read_selection(GVariant* count, GVariant* range) {
  int32_t n = 0;
  g_variant_get(count, "(i)", &n);
  if (n <= 0) return std::nullopt;
  int32_t start = 0, end = 0;
  g_variant_get(range, "(ii)", &start, &end);
  // Some selections may be reported backwards: (9, 4) becomes (4, 9). An empty range such as (5,
  // 5) is only a caret position and counts as no selection.
  if (start > end) std::swap(start, end);
  if (start == end) return std::nullopt;
  return std::pair{start, end};
}

// The counterpart of int_property for a raw Properties.Get reply that call_together has already
// fetched.
Result<int32_t> read_int_property(Result<Variant> reply) {
  if (!reply) return fail(std::move(reply).error());
  GVariant* inner = nullptr;
  g_variant_get(reply->get(), "(v)", &inner);
  Variant value(inner);
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_INT32)) return fail("not an integer");
  return g_variant_get_int32(value.get());
}
}  // namespace

Result<StateSet> Client::states(const ObjectRef& object, const Deadline& deadline) {
  auto reply = call(object, kAccessible, "GetState", nullptr, "(au)", deadline);
  if (!reply) return fail(std::move(reply).error());
  return read_states(reply->get());
}

// Reads states, selection, caret and optionally the text in one batch, so the parts are asked for
// at nearly the same moment and cost about one round trip. Each part carries its own error: a
// field without the text interface can still report its states.
Client::FieldState Client::field_state(const ObjectRef& object, bool with_text,
                                       const Deadline& deadline,
                                       const std::function<void()>& meanwhile) {
  // The answers are read back by position below, so the order matters. The optional text request
  // comes last to keep the indices 0 to 3 fixed.
  std::vector<Request> requests = {
      {object, kAccessible, "GetState", nullptr, "(au)"},
      {object, kText, "GetNSelections", nullptr, "(i)"},
      {object, kText, "GetSelection", g_variant_new("(i)", 0), "(ii)"},
      {object, "org.freedesktop.DBus.Properties", "Get",
       g_variant_new("(ss)", kText, "CaretOffset"), "(v)"},
  };
  if (with_text)
    requests.push_back({object, kText, "GetText", g_variant_new("(ii)", 0, -1), "(s)"});
  auto answers = call_together(std::move(requests), deadline, meanwhile);
  FieldState out;
  if (answers[0])
    out.states = read_states(answers[0]->get());
  else
    out.states = fail(std::move(answers[0]).error());
  if (!answers[1])
    out.selection = fail(std::move(answers[1]).error());
  else if (auto count = answers[1]->get(); !answers[2]) {
    // GetSelection was sent before the count was known, so its failure means nothing when there is
    // no selection. With a count of 0 the error is dropped and `selection` keeps its initial
    // value; with a count of 1 it is passed on.
    int32_t n = 0;
    g_variant_get(count, "(i)", &n);
    if (n > 0) out.selection = fail(std::move(answers[2]).error());
  } else {
    out.selection = read_selection(count, answers[2]->get());
  }
  out.caret = read_int_property(std::move(answers[3]));
  // Without `with_text` there is no fifth answer to index, and `text` is left as constructed.
  if (with_text) {
    if (answers[4]) {
      const char* value = nullptr;
      g_variant_get(answers[4]->get(), "(&s)", &value);
      out.text = std::string(value ? value : "");
    } else {
      out.text = Result<std::string>(fail(std::move(answers[4]).error()));
    }
  }
  return out;
}

Result<std::map<std::string, std::string>> Client::attributes(const ObjectRef& object,
                                                              const Deadline& deadline) {
  auto reply = call(object, kAccessible, "GetAttributes", nullptr, "(a{ss})", deadline);
  if (!reply) return fail(std::move(reply).error());
  std::map<std::string, std::string> out;
  GVariantIter* iter = nullptr;
  // This allocates an iterator that must be freed below. The strings it yields are borrowed, so
  // they are copied into the map; if a key repeats, the first value stays.
  g_variant_get(reply->get(), "(a{ss})", &iter);
  const char* key = nullptr;
  const char* value = nullptr;
  while (g_variant_iter_next(iter, "{&s&s}", &key, &value)) out.emplace(key, value);
  g_variant_iter_free(iter);
  return out;
}

Result<std::vector<std::string>> Client::interfaces(const ObjectRef& object,
                                                    const Deadline& deadline) {
  auto reply = call(object, kAccessible, "GetInterfaces", nullptr, "(as)", deadline);
  if (!reply) return fail(std::move(reply).error());
  std::vector<std::string> out;
  GVariantIter* iter = nullptr;
  g_variant_get(reply->get(), "(as)", &iter);
  const char* name = nullptr;
  while (g_variant_iter_next(iter, "&s", &name)) out.emplace_back(name);
  g_variant_iter_free(iter);
  return out;
}

// The object at the top may answer with a reference to nothing. That is a success here, so callers
// walking upwards need to test is_null to stop.
Result<ObjectRef> Client::parent(const ObjectRef& object, const Deadline& deadline) {
  auto value = property(object, kAccessible, "Parent", deadline);
  if (!value) return fail(std::move(value).error());
  if (!g_variant_is_of_type(value->get(), G_VARIANT_TYPE("(so)")))
    return fail("not an object reference");
  return read_ref(value->get());
}

Result<int32_t> Client::child_count(const ObjectRef& object, const Deadline& deadline) {
  return int_property(*this, object, kAccessible, "ChildCount", deadline);
}

// Returns at most `limit` children in index order. The list can be shorter than the child count
// without an error, see the loop at the end.
Result<std::vector<ObjectRef>> Client::children(const ObjectRef& object, size_t limit,
                                                const Deadline& deadline) {
  auto count = child_count(object, deadline);
  if (!count) return fail(std::move(count).error());
  if (*count <= 0 || limit == 0) return std::vector<ObjectRef>{};
  size_t wanted = std::min<size_t>(static_cast<size_t>(*count), limit);
  std::vector<ObjectRef> out;
  // With a limit of 10, an object with 40 children is fetched whole, while one with 41 is asked
  // for its first ten by index, which avoids a huge reply for a few entries.
  if (static_cast<size_t>(*count) <= limit * kWholeListFactor) {
    // The whole list in one round trip. Embedded documents (a web view's
    // content in its own process) are left out of it by some bridges but
    // still answer by index, so a short list is asked again index by index.
    auto reply = call(object, kAccessible, "GetChildren", nullptr, "(a(so))", deadline);
    if (reply) out = read_ref_array(reply->get());
    // A failed call leaves the list empty, so failure and a short list both go on to the index
    // loop.
    if (out.size() >= wanted) {
      out.resize(wanted);
      return out;
    }
    // The loop starts again at index 0, so what the short list held would otherwise appear twice.
    out.clear();
  }
  for (size_t i = 0; i < wanted; ++i) {
    auto reply = call(object, kAccessible, "GetChildAtIndex",
                      g_variant_new("(i)", static_cast<int32_t>(i)), "((so))", deadline);
    if (!reply)
      return out.empty() ? Result<std::vector<ObjectRef>>(fail(std::move(reply).error())) : out;
    GVariant* inner = g_variant_get_child_value(reply->get(), 0);
    out.push_back(read_ref(inner));
    g_variant_unref(inner);
  }
  return out;
}

Result<std::string> Client::text(const ObjectRef& object, const Deadline& deadline, int32_t start,
                                 int32_t end) {
  auto reply = call(object, kText, "GetText", g_variant_new("(ii)", start, end), "(s)", deadline);
  if (!reply) return fail(std::move(reply).error());
  const char* value = nullptr;
  g_variant_get(reply->get(), "(&s)", &value);
  return std::string(value ? value : "");
}

Result<int32_t> Client::caret_offset(const ObjectRef& object, const Deadline& deadline) {
  return int_property(*this, object, kText, "CaretOffset", deadline);
}

// Asks step by step, unlike field_state: the range is requested only once a selection is known to
// exist, so a plain caret costs one round trip and a selection two.
Result<std::optional<std::pair<int32_t, int32_t>>> Client::selection(const ObjectRef& object,
                                                                     const Deadline& deadline) {
  auto count = call(object, kText, "GetNSelections", nullptr, "(i)", deadline);
  if (!count) return fail(std::move(count).error());
  int32_t n = 0;
  g_variant_get(count->get(), "(i)", &n);
  if (n <= 0) return std::optional<std::pair<int32_t, int32_t>>{};
  auto reply = call(object, kText, "GetSelection", g_variant_new("(i)", 0), "(ii)", deadline);
  if (!reply) return fail(std::move(reply).error());
  return read_selection(count->get(), reply->get());
}

namespace {
// Keeps two outcomes apart: an error means the call failed, while false means the application
// answered but did not carry out the request.
Result<bool> bool_reply(Result<Variant> reply) {
  if (!reply) return fail(std::move(reply).error());
  // GVariant writes a gboolean, which is as wide as an int, so a C++ bool must not be passed in
  // its place.
  gboolean ok = FALSE;
  g_variant_get(reply->get(), "(b)", &ok);
  return ok != FALSE;
}
}  // namespace

Result<bool> Client::set_caret_offset(const ObjectRef& object, int32_t offset,
                                      const Deadline& deadline) {
  return bool_reply(
      call(object, kText, "SetCaretOffset", g_variant_new("(i)", offset), "(b)", deadline));
}

Result<int32_t> Client::character_count(const ObjectRef& object, const Deadline& deadline) {
  return int_property(*this, object, kText, "CharacterCount", deadline);
}

// Removes the selection at index 0, the same one that selection and field_state report.
Result<bool> Client::remove_selection(const ObjectRef& object, const Deadline& deadline) {
  return bool_reply(
      call(object, kText, "RemoveSelection", g_variant_new("(i)", 0), "(b)", deadline));
}

Result<bool> Client::set_selection(const ObjectRef& object, int32_t start, int32_t end,
                                   const Deadline& deadline) {
  auto set = bool_reply(
      call(object, kText, "SetSelection", g_variant_new("(iii)", 0, start, end), "(b)", deadline));
  // Both a refusal and a failed call lead on to AddSelection, whose result is then the one
  // returned. Both calls draw on the same deadline.
  if (set && *set) return set;
  // A field without a selection has none to change: it is added instead.
  return bool_reply(
      call(object, kText, "AddSelection", g_variant_new("(ii)", start, end), "(b)", deadline));
}

// `length` is sent as the caller gives it and is not derived from `text`. The string is copied
// into the tuple up to its first null character.
Result<bool> Client::insert_text(const ObjectRef& object, int32_t position, const std::string& text,
                                 int32_t length, const Deadline& deadline) {
  return bool_reply(call(object, kEditableText, "InsertText",
                         g_variant_new("(isi)", position, text.c_str(), length), "(b)", deadline));
}

Result<bool> Client::delete_text(const ObjectRef& object, int32_t start, int32_t end,
                                 const Deadline& deadline) {
  return bool_reply(call(object, kEditableText, "DeleteText", g_variant_new("(ii)", start, end),
                         "(b)", deadline));
}

// Lets the application search its own tree in one call, instead of walking it object by object
// from here. Only the state criterion of the match rule is filled in; attributes, roles and
// interfaces are sent empty.
Result<std::vector<ObjectRef>> Client::descendants_with_states(const ObjectRef& object,
                                                               const std::vector<int>& states,
                                                               int32_t count,
                                                               const Deadline& deadline) {
  constexpr int32_t kMatchAll = 1;
  constexpr uint32_t kSortCanonical = 1;
  int32_t words[2] = {0, 0};
  for (int state : states)
    if (state >= 0 && state < 64) words[state / 32] |= static_cast<int32_t>(1u << (state % 32));
  GVariantBuilder attributes;
  // The array stays empty, so its type has to be given here; it cannot be inferred from entries.
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  GVariant* rule =
      g_variant_new("(@aii@a{ss}i@aii@asib)",
                    g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, words, 2, sizeof(int32_t)),
                    kMatchAll, g_variant_builder_end(&attributes), kMatchAll,
                    g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, nullptr, 0, sizeof(int32_t)),
                    kMatchAll, g_variant_new_strv(nullptr, 0), kMatchAll, FALSE);
  auto reply = call(object, kCollection, "GetMatches",
                    g_variant_new("(@(aiia{ss}iaiiasib)uib)", rule, kSortCanonical, count, TRUE),
                    "(a(so))", deadline);
  if (!reply) return fail(std::move(reply).error());
  return read_ref_array(reply->get());
}

Result<std::vector<std::string>> Client::connections(const Deadline& deadline) {
  auto reply = call({"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
                    "ListNames", nullptr, "(as)", deadline);
  if (!reply) return fail(std::move(reply).error());
  std::vector<std::string> out;
  GVariantIter* iter = nullptr;
  g_variant_get(reply->get(), "(as)", &iter);
  const char* name = nullptr;
  // Unique names begin with a colon. Well-known names are skipped, since they are aliases of
  // connections that are listed anyway.
  while (g_variant_iter_next(iter, "&s", &name))
    if (name[0] == ':') out.emplace_back(name);
  g_variant_iter_free(iter);
  return out;
}

// A unique name is not reused while the bus runs, so the process behind it can be cached without
// expiry. Failures are not stored and give no value.
std::optional<uint32_t> Client::process_id(const std::string& bus, const Deadline& deadline) {
  {
    std::lock_guard lock(cache_mutex_);
    if (auto it = pids_.find(bus); it != pids_.end()) return it->second;
  }
  // The lock is not held during the call, so a slow answer does not block other threads. Two
  // threads may ask for the same name at once; both then store the answer they got.
  auto reply =
      call({"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
           "GetConnectionUnixProcessID", g_variant_new("(s)", bus.c_str()), "(u)", deadline);
  if (!reply) return std::nullopt;
  uint32_t pid = 0;
  g_variant_get(reply->get(), "(u)", &pid);
  std::lock_guard lock(cache_mutex_);
  pids_[bus] = pid;
  return pid;
}

// Cached per connection like process_id, with the lock released during the call. The caller cannot
// tell a failed call from an application that reports an empty name, but only the latter is
// cached.
std::string Client::toolkit_name(const std::string& bus, const Deadline& deadline) {
  {
    std::lock_guard lock(cache_mutex_);
    if (auto it = toolkits_.find(bus); it != toolkits_.end()) return it->second;
  }
  auto name = string_property(*this, application_root(bus), "org.a11y.atspi.Application",
                              "ToolkitName", deadline);
  // A failed call is not remembered: the next insertion asks again.
  if (!name) return {};
  std::lock_guard lock(cache_mutex_);
  toolkits_[bus] = *name;
  return *name;
}

}  // namespace lorvo::platform::atspi
