// The clipboard on GTK. Every GTK call runs on the main thread through the
// MainThreadExecutor; the calling (blocking-pool) thread waits for the answer
// with a time limit, and a task whose caller gave up does nothing when it
// finally runs, so a late main thread can never take the clipboard after the
// paste was abandoned. Reads are asynchronous requests, so an owner that
// answers slowly never blocks the main thread.
//
// Saving asks the owner for its list of targets and then for each target's
// data, one after the other, and keeps the data with its type and format as
// the X library delivered it; restoring offers exactly those targets and
// hands each one's data back unchanged, so rich text, images and copied files
// come back as the owner offered them.
//
// X11 clipboards are read lazily: the target asks this program for the text
// when it handles the paste keystroke. The offer reports that read only after
// the answer has reached the X server (an idle callback after the handler,
// with a display sync), so whatever the caller sends next — trailing spaces,
// the restored clipboard — comes after the pasted text.
#include <gtk/gtk.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/clipboard.h"
#include "utils/logging.h"

namespace lorvo::platform {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kLog = "desktop_lib::platform::clipboard";
constexpr auto kMainThreadWait = 1000ms;
constexpr auto kOwnerReadWait = 1500ms;

GtkClipboard* system_clipboard(Selection selection) {
  return gtk_clipboard_get(selection == Selection::kPrimary ? GDK_SELECTION_PRIMARY
                                                            : GDK_SELECTION_CLIPBOARD);
}

// One answer from the main thread.
template <class T>
struct Reply {
  std::mutex mutex;
  std::condition_variable ready;
  bool started = false;
  bool abandoned = false;
  std::optional<T> value;

  void deliver(T v) {
    {
      std::lock_guard lock(mutex);
      if (value) return;
      value = std::move(v);
    }
    ready.notify_all();
  }
};

// Runs `work` on the main thread; it answers through the Reply (possibly from
// a later GTK callback). Returns the answer, or none when the main thread did
// not start the work within kMainThreadWait or did not answer within `limit`
// after starting it; `started` tells which. Work that had not started when
// the caller gave up is dropped, unless `run_late` says it must still happen.
enum class Late { kDrop, kRun };

template <class T>
std::optional<T> on_main(MainThreadExecutor& main, std::chrono::milliseconds limit, bool& started,
                         std::function<void(std::shared_ptr<Reply<T>>)> work,
                         Late late = Late::kDrop) {
  auto reply = std::make_shared<Reply<T>>();
  main.post([reply, work = std::move(work)] {
    {
      std::lock_guard lock(reply->mutex);
      if (reply->abandoned) return;
      reply->started = true;
    }
    reply->ready.notify_all();
    work(reply);
  });
  std::unique_lock lock(reply->mutex);
  started = reply->ready.wait_for(lock, kMainThreadWait, [&] { return reply->started; });
  if (started) reply->ready.wait_for(lock, limit, [&] { return reply->value.has_value(); });
  reply->abandoned = late == Late::kDrop;
  return reply->value;
}

// Targets that describe the selection instead of holding its content; the
// toolkit answers them itself for whoever owns the selection.
bool is_meta_target(const std::string& name) {
  static constexpr std::string_view kMeta[] = {
      "TARGETS", "TIMESTAMP",        "MULTIPLE",        "SAVE_TARGETS",
      "DELETE",  "INSERT_SELECTION", "INSERT_PROPERTY", "_GTK_TEXT_BUFFER_CONTENTS"};
  for (auto meta : kMeta)
    if (name == meta) return true;
  return false;
}

std::string atom_name(GdkAtom atom) {
  gchar* name = gdk_atom_name(atom);
  std::string out = name ? name : "";
  g_free(name);
  return out;
}

// The read in flight: the owner's targets, then each one's data in turn.
struct SaveRequest {
  std::shared_ptr<Reply<SavedClipboard>> reply;
  GtkClipboard* clipboard;
  std::vector<GdkAtom> targets;
  SavedClipboard saved;
  size_t next;
};

void request_next_form(std::unique_ptr<SaveRequest> request);

void form_received(GtkClipboard*, GtkSelectionData* data, gpointer user) {
  std::unique_ptr<SaveRequest> request(static_cast<SaveRequest*>(user));
  GdkAtom target = request->targets[request->next - 1];
  // A negative length is a target the owner listed but could not convert.
  if (data && gtk_selection_data_get_length(data) >= 0) {
    const guchar* bytes = gtk_selection_data_get_data(data);
    auto length = static_cast<size_t>(gtk_selection_data_get_length(data));
    // 32-bit data stays in the form GDK hands it over (an array of longs),
    // which is the form it takes back.
    request->saved.forms.push_back(
        {atom_name(target), atom_name(gtk_selection_data_get_data_type(data)),
         gtk_selection_data_get_format(data),
         std::string(reinterpret_cast<const char*>(bytes), bytes ? length : 0)});
  }
  request_next_form(std::move(request));
}

void request_next_form(std::unique_ptr<SaveRequest> request) {
  if (request->next == request->targets.size()) {
    request->reply->deliver(std::move(request->saved));
    return;
  }
  GdkAtom target = request->targets[request->next++];
  GtkClipboard* clipboard = request->clipboard;
  gtk_clipboard_request_contents(clipboard, target, form_received, request.release());
}

void targets_received(GtkClipboard*, GdkAtom* atoms, gint count, gpointer user) {
  std::unique_ptr<SaveRequest> request(static_cast<SaveRequest*>(user));
  for (gint i = 0; atoms && i < count; ++i)
    if (!is_meta_target(atom_name(atoms[i]))) request->targets.push_back(atoms[i]);
  request_next_form(std::move(request));
}

// The user's forms while this program holds them on the clipboard again.
struct RestoredForms {
  std::vector<ClipboardForm> forms;
};

void restored_get(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
  const auto& forms = static_cast<RestoredForms*>(data)->forms;
  if (info >= forms.size()) return;
  const ClipboardForm& form = forms[info];
  gtk_selection_data_set(selection, gdk_atom_intern(form.type.c_str(), FALSE), form.format,
                         reinterpret_cast<const guchar*>(form.bytes.data()),
                         static_cast<gint>(form.bytes.size()));
}

void restored_clear(GtkClipboard*, gpointer data) {
  delete static_cast<RestoredForms*>(data);
}

// Main thread: takes `clipboard` with exactly `forms`.
bool offer_forms(GtkClipboard* clipboard, const std::vector<ClipboardForm>& forms) {
  std::vector<GtkTargetEntry> entries;
  entries.reserve(forms.size());
  for (size_t i = 0; i < forms.size(); ++i)
    entries.push_back({const_cast<gchar*>(forms[i].target.c_str()), 0, static_cast<guint>(i)});
  auto* data = new RestoredForms{forms};
  bool ok =
      gtk_clipboard_set_with_data(clipboard, entries.data(), static_cast<guint>(entries.size()),
                                  restored_get, restored_clear, data);
  if (!ok) delete data;
  return ok;
}

class GtkOffer : public ClipboardOffer {
 public:
  bool wait_until_read_after(Clock::time_point since, std::chrono::milliseconds limit) override {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      for (auto t : reads_)
        if (t >= since) return true;
      return false;
    });
  }

  void note_read(Clock::time_point at) {
    {
      std::lock_guard lock(mutex_);
      reads_.push_back(at);
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Clock::time_point> reads_;
};

// What the clipboard owns while the offer lives; freed by GTK's clear
// callback when the clipboard changes hands.
struct OfferData {
  std::string text;
  std::shared_ptr<GtkOffer> offer;
};

struct ReadNotice {
  std::shared_ptr<GtkOffer> offer;
  Clock::time_point at;
};

gboolean announce_read(gpointer data) {
  std::unique_ptr<ReadNotice> notice(static_cast<ReadNotice*>(data));
  // The answer is queued on GTK's connection; once the server has it, the
  // target receives the text before anything sent after this point.
  gdk_display_sync(gdk_display_get_default());
  notice->offer->note_read(notice->at);
  return G_SOURCE_REMOVE;
}

void offer_get(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
  auto* offer = static_cast<OfferData*>(data);
  gtk_selection_data_set_text(selection, offer->text.c_str(),
                              static_cast<gint>(offer->text.size()));
  g_idle_add_full(G_PRIORITY_HIGH, announce_read, new ReadNotice{offer->offer, Clock::now()},
                  nullptr);
}

void offer_clear(GtkClipboard*, gpointer data) {
  delete static_cast<OfferData*>(data);
}

class GtkClipboardAccess : public Clipboard {
 public:
  explicit GtkClipboardAccess(std::shared_ptr<MainThreadExecutor> main) : main_(std::move(main)) {}

  Result<SavedClipboard> save(Selection selection) override {
    bool started = false;
    auto saved = on_main<SavedClipboard>(*main_, kOwnerReadWait, started, [selection](auto reply) {
      auto* request = new SaveRequest{reply, system_clipboard(selection), {}, {}, 0};
      gtk_clipboard_request_targets(request->clipboard, targets_received, request);
    });
    if (!started) return fail("the main thread did not answer");
    if (!saved) {
      logging::warn(kLog, "the clipboard owner did not answer; its content is not kept");
      return SavedClipboard{};
    }
    return *saved;
  }

  Result<std::shared_ptr<ClipboardOffer>> offer_text(const std::string& text,
                                                     Selection selection) override {
    auto offer = std::make_shared<GtkOffer>();
    bool started = false;
    auto taken =
        on_main<bool>(*main_, kMainThreadWait, started, [offer, text, selection](auto reply) {
          GtkTargetList* list = gtk_target_list_new(nullptr, 0);
          gtk_target_list_add_text_targets(list, 0);
          int count = 0;
          GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
          auto* data = new OfferData{text, offer};
          bool ok =
              gtk_clipboard_set_with_data(system_clipboard(selection), targets,
                                          static_cast<guint>(count), offer_get, offer_clear, data);
          if (!ok) delete data;
          gtk_target_table_free(targets, count);
          gtk_target_list_unref(list);
          reply->deliver(ok);
        });
    if (!started || !taken) return fail("the main thread did not answer");
    if (!*taken) return fail("another application holds the clipboard");
    return std::shared_ptr<ClipboardOffer>(offer);
  }

  void restore(const SavedClipboard& saved, Selection selection) override {
    if (saved.holds_nothing()) return;
    bool started = false;
    auto done = on_main<bool>(
        *main_, kMainThreadWait, started,
        [saved, selection](auto reply) {
          GtkClipboard* clipboard = system_clipboard(selection);
          bool ok = offer_forms(clipboard, saved.forms);
          // A clipboard manager may keep the content after this program exits.
          if (ok && selection == Selection::kClipboard)
            gtk_clipboard_set_can_store(clipboard, nullptr, 0);
          reply->deliver(ok);
        },
        Late::kRun);
    if (!done) {
      logging::error(kLog,
                     "the clipboard is restored late: the main thread did not answer in time");
      return;
    }
    if (!*done) logging::error(kLog, "Failed to restore clipboard: another application holds it");
  }

 private:
  std::shared_ptr<MainThreadExecutor> main_;
};

}  // namespace

std::shared_ptr<Clipboard> create_clipboard(std::shared_ptr<MainThreadExecutor> main_thread) {
  return std::make_shared<GtkClipboardAccess>(std::move(main_thread));
}

}  // namespace lorvo::platform
