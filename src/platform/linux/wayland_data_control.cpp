// The clipboard on Wayland through the data-control protocol (wlroots
// compositors): unlike the core data device, it reads and sets the
// selection without a focused window of ours. The rules are those of the
// X11 clipboard: save every MIME type the owner offers with its bytes, offer
// the dictated text and note every read of it, and offer the saved types
// back exactly (nothing saved leaves the clipboard as it is).
//
// Protocol objects live on the connection's thread. The bytes of a
// selection are read on the calling thread, so a selection this program
// owns itself can still be served while it is being read.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <map>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "platform/linux/wayland_client.h"
#include "platform/linux/wayland_session.h"
#include "utils/logging.h"
#include "wayland/wlr-data-control-unstable-v1-client-protocol.h"

namespace lorvo::platform::wayland {
namespace {

constexpr const char* kLog = "desktop_lib::platform::clipboard";
constexpr std::array<const char*, 5> kTextTypes = {"text/plain;charset=utf-8", "UTF8_STRING",
                                                   "text/plain", "TEXT", "STRING"};
// How long the owner of the selection may take to hand over its bytes.
constexpr int kReadLimitMs = 2000;

Result<std::string> read_all(int fd, int limit_ms) {
  std::string bytes;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  char chunk[65536];
  while (true) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    until - std::chrono::steady_clock::now())
                                    .count());
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, left) <= 0)
      return fail(std::string("the application that owns the clipboard did not hand it over"));
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(fmt::format("reading the clipboard failed: {}", std::strerror(errno)));
    if (n == 0) return bytes;
    bytes.append(chunk, static_cast<size_t>(n));
  }
}

// The hand-overs in flight and when the last one ended. A toolkit that sees
// the selection change while it is still taking in the bytes may drop them
// and ask the new owner instead (GTK does), so the user's content goes back
// only once every hand-over has ended and the reader had a moment.
class Handovers {
 public:
  static constexpr std::chrono::milliseconds kSettle{250};
  static constexpr std::chrono::milliseconds kLimit{2000};

  void begin() {
    std::lock_guard lock(mutex_);
    ++in_flight_;
  }
  void end() {
    {
      std::lock_guard lock(mutex_);
      --in_flight_;
      last_end_ = std::chrono::steady_clock::now();
    }
    changed_.notify_all();
  }
  // Waits until nothing is in flight and kSettle has passed since the last
  // end, at most kLimit.
  void wait_until_settled() {
    auto until = std::chrono::steady_clock::now() + kLimit;
    std::unique_lock lock(mutex_);
    while (std::chrono::steady_clock::now() < until) {
      if (in_flight_ == 0) {
        auto settled = last_end_ ? *last_end_ + kSettle : std::chrono::steady_clock::now();
        if (std::chrono::steady_clock::now() >= settled) return;
        changed_.wait_until(lock, std::min(settled, until));
        continue;
      }
      changed_.wait_until(lock, until);
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int in_flight_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_end_;
};

void write_all_and_close(int fd, std::string bytes, std::shared_ptr<Handovers> handovers) {
  handovers->begin();
  // Off the connection's thread: a slow reader must not stall the compositor's events.
  std::thread([fd, bytes = std::move(bytes), handovers] {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fd);
    handovers->end();
  }).detach();
}

// The reads of one offered text.
class ReadLog : public ClipboardOffer {
 public:
  void note_read() {
    {
      std::lock_guard lock(mutex_);
      last_ = std::chrono::steady_clock::now();
    }
    changed_.notify_all();
  }

  bool wait_until_read_after(std::chrono::steady_clock::time_point since,
                             std::chrono::milliseconds limit) override {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return last_ && *last_ >= since; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::chrono::steady_clock::time_point> last_;
};

// What one of our sources serves: the bytes of each MIME type it offers.
struct SourceData {
  std::map<std::string, std::string> bytes;
  std::shared_ptr<ReadLog> reads;
  std::shared_ptr<Handovers> handovers;
};

void on_source_send(void* data, zwlr_data_control_source_v1*, const char* mime, int32_t fd) {
  auto* source = static_cast<SourceData*>(data);
  auto found = source->bytes.find(mime);
  if (found == source->bytes.end()) {
    close(fd);
    return;
  }
  logging::debug(kLog, "The clipboard's {} bytes are read as {}", found->second.size(), mime);
  source->reads->note_read();
  write_all_and_close(fd, found->second, source->handovers);
}

void on_source_cancelled(void* data, zwlr_data_control_source_v1* source) {
  delete static_cast<SourceData*>(data);
  zwlr_data_control_source_v1_destroy(source);
}

const zwlr_data_control_source_v1_listener kSourceListener = {&on_source_send,
                                                              &on_source_cancelled};

// The selection as the device reports it; connection thread only.
struct DeviceState {
  zwlr_data_control_device_v1* device = nullptr;
  std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> offers;
  zwlr_data_control_offer_v1* selection = nullptr;
  bool finished = false;

  void drop(zwlr_data_control_offer_v1* offer) {
    if (!offer) return;
    offers.erase(offer);
    zwlr_data_control_offer_v1_destroy(offer);
  }
};

void on_offer_type(void* data, zwlr_data_control_offer_v1* offer, const char* mime) {
  static_cast<DeviceState*>(data)->offers[offer].emplace_back(mime);
}

const zwlr_data_control_offer_v1_listener kOfferListener = {&on_offer_type};

void on_data_offer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  auto* state = static_cast<DeviceState*>(data);
  state->offers[offer];
  zwlr_data_control_offer_v1_add_listener(offer, &kOfferListener, state);
}

void on_selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  auto* state = static_cast<DeviceState*>(data);
  if (state->selection != offer) state->drop(state->selection);
  state->selection = offer;
}

void on_finished(void* data, zwlr_data_control_device_v1* device) {
  auto* state = static_cast<DeviceState*>(data);
  state->drop(state->selection);
  state->selection = nullptr;
  state->finished = true;
  zwlr_data_control_device_v1_destroy(device);
  state->device = nullptr;
}

void on_primary_selection(void* data, zwlr_data_control_device_v1*,
                          zwlr_data_control_offer_v1* offer) {
  // Only the clipboard is used; the primary selection's offers are let go.
  auto* state = static_cast<DeviceState*>(data);
  if (offer != state->selection) state->drop(offer);
}

const zwlr_data_control_device_v1_listener kDeviceListener = {&on_data_offer, &on_selection,
                                                              &on_finished, &on_primary_selection};

constexpr const char* kNoPrimary = "the primary selection is not served on Wayland";

class DataControlClipboard : public Clipboard {
 public:
  explicit DataControlClipboard(ConnectionSource connection) : connection_(std::move(connection)) {}
  ~DataControlClipboard() override {
    if (!client_) return;
    // Sources keep serving the restored clipboard until someone else takes it.
    client_->post([state = state_] {
      state->drop(state->selection);
      if (state->device) zwlr_data_control_device_v1_destroy(state->device);
    });
  }

  // Only X terminals paste from PRIMARY, and the frontmost application is
  // never known to be one on Wayland: the primary selection is not served.
  // Only X terminals paste from PRIMARY, and the frontmost application is
  // never known to be one on Wayland: the primary selection is not served.
  Result<SavedClipboard> save(Selection which) override {
    if (which != Selection::kClipboard) return fail(kNoPrimary);
    auto types = on_connection([this](Client&) { return offered_types(); });
    if (!types) return fail(types.error());
    if (!*types) return fail(types->error());
    // One type at a time: an owner that serves its types in another order
    // than they are read could otherwise fill one pipe while another waits.
    SavedClipboard saved;
    for (const auto& type : **types) {
      auto asked = on_connection([&](Client&) { return ask_for_type(type); });
      if (!asked) return fail(asked.error());
      if (!*asked) return fail(asked->error());
      int fd = **asked;
      auto bytes = read_all(fd, kReadLimitMs);
      close(fd);
      if (!bytes) return fail(bytes.error());
      saved.forms.push_back({type, "", 8, std::move(*bytes)});
    }
    return saved;
  }

  Result<std::shared_ptr<ClipboardOffer>> offer_text(const std::string& text,
                                                     Selection selection) override {
    if (selection != Selection::kClipboard) return fail(kNoPrimary);
    auto reads = std::make_shared<ReadLog>();
    std::vector<ClipboardForm> forms;
    for (const char* type : kTextTypes) forms.push_back({type, "", 8, text});
    auto set = on_connection([&](Client& client) { return set_selection(client, forms, reads); });
    if (!set) return fail(set.error());
    if (!*set) return fail(set->error());
    return std::shared_ptr<ClipboardOffer>(reads);
  }

  void restore(const SavedClipboard& saved, Selection selection) override {
    if (selection != Selection::kClipboard || saved.holds_nothing()) return;
    handovers_->wait_until_settled();
    auto reads = std::make_shared<ReadLog>();
    auto set =
        on_connection([&](Client& client) { return set_selection(client, saved.forms, reads); });
    if (!set || !*set)
      logging::error(kLog, "Failed to restore clipboard: {}", !set ? set.error() : set->error());
  }

 private:
  // Runs `body` on the connection's thread with the device made.
  template <class F>
  auto on_connection(F body) -> Result<decltype(body(std::declval<Client&>()))> {
    auto client = connection_();
    if (!client) return fail(client.error());
    if (client_ != *client) {
      client_ = *client;
      state_ = std::make_shared<DeviceState>();
    }
    auto state = state_;
    return client_->call([&, state]() -> decltype(body(std::declval<Client&>())) {
      if (auto made = ensure_device(*client_, *state); !made) return fail(made.error());
      return body(*client_);
    });
  }

  static Status ensure_device(Client& client, DeviceState& state) {
    if (state.device) return {};
    const auto& globals = client.globals();
    if (!globals.data_control)
      return fail(std::string(
          "this Wayland compositor offers no clipboard access (zwlr_data_control_manager_v1) to "
          "applications without a focused window"));
    if (!globals.seat) return fail(std::string("the Wayland compositor has no seat"));
    state = DeviceState{};
    state.device = zwlr_data_control_manager_v1_get_data_device(globals.data_control, globals.seat);
    zwlr_data_control_device_v1_add_listener(state.device, &kDeviceListener, &state);
    // The current selection arrives as the device's first events.
    if (wl_display_roundtrip(client.display()) < 0)
      return fail(std::string("the Wayland compositor did not answer"));
    if (!state.device) return fail(std::string("the compositor ended the clipboard device"));
    return {};
  }

  // The types the selection's owner offers, none without a selection.
  Result<std::vector<std::string>> offered_types() {
    DeviceState& state = *state_;
    if (!state.selection) return std::vector<std::string>{};
    return state.offers[state.selection];
  }

  // Asks the owner for the bytes of one type, into a pipe whose read end is
  // returned; the bytes are read off the connection's thread.
  Result<int> ask_for_type(const std::string& type) {
    DeviceState& state = *state_;
    if (!state.selection) return fail(std::string("the clipboard changed while it was read"));
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
      return fail(fmt::format("pipe failed: {}", std::strerror(errno)));
    zwlr_data_control_offer_v1_receive(state.selection, type.c_str(), fds[1]);
    close(fds[1]);
    return fds[0];
  }

  // Takes the selection with `forms`, offered in their order.
  Status set_selection(Client& client, const std::vector<ClipboardForm>& forms,
                       std::shared_ptr<ReadLog> reads) {
    auto* source = zwlr_data_control_manager_v1_create_data_source(client.globals().data_control);
    if (!source) return fail(std::string("the compositor gave no clipboard source"));
    auto* data = new SourceData{{}, std::move(reads), handovers_};
    for (const auto& form : forms) data->bytes.emplace(form.target, form.bytes);
    zwlr_data_control_source_v1_add_listener(source, &kSourceListener, data);
    for (const auto& form : forms) zwlr_data_control_source_v1_offer(source, form.target.c_str());
    zwlr_data_control_device_v1_set_selection(state_->device, source);
    if (wl_display_roundtrip(client.display()) < 0)
      return fail(std::string("the compositor refused the clipboard content"));
    return {};
  }

  ConnectionSource connection_;
  std::shared_ptr<Handovers> handovers_ = std::make_shared<Handovers>();
  // Used from the calling threads, which TextInserter serialises.
  std::shared_ptr<Client> client_;
  std::shared_ptr<DeviceState> state_;
};

}  // namespace

std::shared_ptr<Clipboard> create_data_control_clipboard(ConnectionSource connection) {
  return std::make_shared<DataControlClipboard>(std::move(connection));
}

}  // namespace lorvo::platform::wayland
