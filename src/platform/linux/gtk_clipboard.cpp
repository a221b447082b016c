// The clipboard on GTK. Every GTK call runs on the main thread through the
// MainThreadExecutor; the calling (blocking-pool) thread waits for the answer
// with a time limit, and a task whose caller gave up does nothing when it
// finally runs, so a late main thread can never take the clipboard after the
// paste was abandoned. Reads are asynchronous requests, so an owner that
// answers slowly never blocks the main thread.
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

ClipboardImage image_of(GdkPixbuf* pixbuf) {
  GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? GDK_PIXBUF(g_object_ref(pixbuf))
                                                     : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  ClipboardImage image;
  image.width = gdk_pixbuf_get_width(rgba);
  image.height = gdk_pixbuf_get_height(rgba);
  image.rgba.resize(static_cast<size_t>(image.width) * image.height * 4);
  const guchar* rows = gdk_pixbuf_read_pixels(rgba);
  int stride = gdk_pixbuf_get_rowstride(rgba);
  for (int y = 0; y < image.height; ++y)
    std::copy_n(rows + static_cast<size_t>(y) * stride, static_cast<size_t>(image.width) * 4,
                image.rgba.begin() + static_cast<size_t>(y) * image.width * 4);
  g_object_unref(rgba);
  return image;
}

GdkPixbuf* pixbuf_of(const ClipboardImage& image) {
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                image.height, image.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

// The read request in flight: text first, then an image.
struct SaveRequest {
  std::shared_ptr<Reply<SavedClipboard>> reply;
};

void image_received(GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
  std::unique_ptr<SaveRequest> request(static_cast<SaveRequest*>(data));
  request->reply->deliver(pixbuf ? SavedClipboard{image_of(pixbuf)} : SavedClipboard{});
}

void text_received(GtkClipboard* clipboard, const gchar* text, gpointer data) {
  if (text) {
    std::unique_ptr<SaveRequest> request(static_cast<SaveRequest*>(data));
    request->reply->deliver(SavedClipboard{std::string(text)});
    return;
  }
  gtk_clipboard_request_image(clipboard, image_received, data);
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
      gtk_clipboard_request_text(system_clipboard(selection), text_received,
                                 new SaveRequest{reply});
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
    auto taken = on_main<bool>(*main_, kMainThreadWait, started, [offer, text,
                                                                  selection](auto reply) {
      GtkTargetList* list = gtk_target_list_new(nullptr, 0);
      gtk_target_list_add_text_targets(list, 0);
      int count = 0;
      GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
      auto* data = new OfferData{text, offer};
      bool ok = gtk_clipboard_set_with_data(system_clipboard(selection), targets,
                                            static_cast<guint>(count), offer_get, offer_clear,
                                            data);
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
          if (const auto* text = std::get_if<std::string>(&saved.content)) {
            gtk_clipboard_set_text(clipboard, text->c_str(), static_cast<gint>(text->size()));
          } else if (const auto* image = std::get_if<ClipboardImage>(&saved.content)) {
            if (GdkPixbuf* pixbuf = pixbuf_of(*image)) {
              gtk_clipboard_set_image(clipboard, pixbuf);
              g_object_unref(pixbuf);
            }
          }
          // A clipboard manager may keep the content after this program exits.
          if (selection == Selection::kClipboard) gtk_clipboard_set_can_store(clipboard, nullptr, 0);
          reply->deliver(true);
        },
        Late::kRun);
    if (!done)
      logging::error(kLog,
                     "the clipboard is restored late: the main thread did not answer in time");
  }

 private:
  std::shared_ptr<MainThreadExecutor> main_;
};

}  // namespace

std::shared_ptr<Clipboard> create_clipboard(std::shared_ptr<MainThreadExecutor> main_thread) {
  return std::make_shared<GtkClipboardAccess>(std::move(main_thread));
}

}  // namespace lorvo::platform
