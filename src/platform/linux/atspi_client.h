// A small AT-SPI2 client spoken directly over GDBus on a private connection
// to the accessibility bus. libatspi shares one libdbus connection with the
// GTK accessibility bridge of this very process and dispatches replies on
// whichever thread happens to wait, so it cannot be called from the blocking
// pool while GTK runs; GDBus connections are thread-safe and every call here
// carries its own time-out, taken from a Deadline, so a hung application
// costs at most what the caller's budget allows.
//
// Every function may be called from any thread except the GTK main thread
// (they block on the bus).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "utils/result.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace lorvo::platform::atspi {

// The point in time by which a whole operation must be done.
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;
  explicit Deadline(std::chrono::milliseconds budget) : at_(Clock::now() + budget) {}
  bool passed() const { return Clock::now() >= at_; }
  // Milliseconds left, at most `cap`, at least 1 while not passed (0 after).
  int call_timeout_ms(int cap) const;

 private:
  Clock::time_point at_;
};

// An accessible object: the bus name of its application and its object path.
struct ObjectRef {
  std::string bus;
  std::string path;
  bool is_null() const;
  bool operator==(const ObjectRef& other) const { return bus == other.bus && path == other.path; }
};

// The root of the registry, whose children are the applications.
ObjectRef desktop_root();
// The root object an application serves on its connection.
ObjectRef application_root(const std::string& bus);

// AT-SPI state bits (AtspiStateType numbers) as one 64-bit set.
struct StateSet {
  uint64_t bits = 0;
  bool has(int state) const { return state >= 0 && state < 64 && (bits >> state) & 1u; }
};

// Owns a GVariant reference.
class Variant {
 public:
  Variant() = default;
  explicit Variant(GVariant* value) : value_(value) {}
  Variant(Variant&& other) noexcept : value_(other.value_) { other.value_ = nullptr; }
  Variant& operator=(Variant&& other) noexcept;
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  ~Variant();
  GVariant* get() const { return value_; }

 private:
  GVariant* value_ = nullptr;
};

class Client {
 public:
  // The process-wide client; connects on first use and again after the bus
  // went away. Fails when the accessibility bus cannot be reached.
  static Result<std::shared_ptr<Client>> shared();

  explicit Client(GDBusConnection* connection);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool closed() const;

  // One method call; `reply_type` is the expected GVariant tuple type.
  Result<Variant> call(const ObjectRef& object, const char* interface, const char* method,
                       GVariant* args, const char* reply_type, const Deadline& deadline);
  // Method calls sent all at once, each answered as `call` would answer it,
  // in the order given. The application works through them one after the
  // other without waiting for this side in between, so they cost about one
  // round trip. `args` of each are consumed. `meanwhile`, when given, runs
  // once all are sent, before their answers are waited for.
  struct Request {
    ObjectRef object;
    const char* interface;
    const char* method;
    GVariant* args;
    const char* reply_type;
  };
  std::vector<Result<Variant>> call_together(std::vector<Request> requests,
                                             const Deadline& deadline,
                                             const std::function<void()>& meanwhile = {});
  // A D-Bus property, unwrapped from its variant.
  Result<Variant> property(const ObjectRef& object, const char* interface, const char* name,
                           const Deadline& deadline);

  // org.a11y.atspi.Accessible
  Result<uint32_t> role(const ObjectRef& object, const Deadline& deadline);
  Result<std::string> name(const ObjectRef& object, const Deadline& deadline);
  Result<std::string> description(const ObjectRef& object, const Deadline& deadline);
  Result<StateSet> states(const ObjectRef& object, const Deadline& deadline);
  Result<std::map<std::string, std::string>> attributes(const ObjectRef& object,
                                                        const Deadline& deadline);
  Result<std::vector<std::string>> interfaces(const ObjectRef& object, const Deadline& deadline);
  Result<ObjectRef> parent(const ObjectRef& object, const Deadline& deadline);
  Result<int32_t> child_count(const ObjectRef& object, const Deadline& deadline);
  // The first `limit` children, in order.
  Result<std::vector<ObjectRef>> children(const ObjectRef& object, size_t limit,
                                          const Deadline& deadline);

  // org.a11y.atspi.Text (offsets in the toolkit's units, atspi_text.h)
  // The characters [start, end); end -1 means to the end.
  Result<std::string> text(const ObjectRef& object, const Deadline& deadline, int32_t start = 0,
                           int32_t end = -1);
  Result<int32_t> caret_offset(const ObjectRef& object, const Deadline& deadline);
  // The first selection as [start, end), or none when nothing is selected.
  Result<std::optional<std::pair<int32_t, int32_t>>> selection(const ObjectRef& object,
                                                               const Deadline& deadline);
  Result<bool> set_caret_offset(const ObjectRef& object, int32_t offset, const Deadline& deadline);
  Result<int32_t> character_count(const ObjectRef& object, const Deadline& deadline);
  // Ends the field's first selection.
  Result<bool> remove_selection(const ObjectRef& object, const Deadline& deadline);
  // Selects [start, end) as the field's first selection.
  Result<bool> set_selection(const ObjectRef& object, int32_t start, int32_t end,
                             const Deadline& deadline);

  // What an insertion reads of a field before it writes, asked together:
  // its states, its first selection, its caret and, when `with_text`, its
  // text.
  struct FieldState {
    Result<StateSet> states = StateSet{};
    Result<std::optional<std::pair<int32_t, int32_t>>> selection =
        std::optional<std::pair<int32_t, int32_t>>{};
    Result<int32_t> caret = -1;
    std::optional<Result<std::string>> text;
  };
  FieldState field_state(const ObjectRef& object, bool with_text, const Deadline& deadline,
                         const std::function<void()>& meanwhile = {});

  // org.a11y.atspi.EditableText. `length` is in the unit the toolkit reads
  // (atspi_text.h, insertion_length).
  Result<bool> insert_text(const ObjectRef& object, int32_t position, const std::string& text,
                           int32_t length, const Deadline& deadline);
  Result<bool> delete_text(const ObjectRef& object, int32_t start, int32_t end,
                           const Deadline& deadline);

  // org.a11y.atspi.Collection: up to `count` descendants that have every
  // state of `states`, in document order.
  Result<std::vector<ObjectRef>> descendants_with_states(const ObjectRef& object,
                                                         const std::vector<int>& states,
                                                         int32_t count, const Deadline& deadline);

  // The unique names (":1.42") of every connection on the bus.
  Result<std::vector<std::string>> connections(const Deadline& deadline);
  // The process id behind an application's bus name (remembered per name).
  std::optional<uint32_t> process_id(const std::string& bus, const Deadline& deadline);
  // The application's toolkit ("gtk", "Qt", "VCL"...; remembered per bus
  // name), empty when it does not say.
  std::string toolkit_name(const std::string& bus, const Deadline& deadline);

 private:
  GDBusConnection* connection_;
  std::mutex cache_mutex_;
  std::map<std::string, uint32_t> pids_;
  std::map<std::string, std::string> toolkits_;
};

}  // namespace lorvo::platform::atspi
