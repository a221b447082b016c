/*
 * Asks for a save path without blocking the caller: the request is posted to the main thread,
 * which builds and shows a native chooser, and the answer arrives later through the "response"
 * signal. A heap-allocated record carries the chooser and the callback from showing to answering,
 * and the response handler frees both.
 */
#include "platform/linux/gtk_save_dialog.h"

#include <gtk/gtk.h>

#include <utility>

namespace lorvo::platform::gtk {
namespace {

// What one open dialog keeps until the user answers.
struct OpenDialog {
  GtkFileChooserNative* native;
  SaveDialogDone done;
};

// Even an accepted dialog can yield nullopt: GTK returns null when the choice has no local
// filename.
std::optional<std::filesystem::path> chosen_path_on_main(GtkFileChooser* chooser) {
  gchar* file = gtk_file_chooser_get_filename(chooser);
  if (!file) return std::nullopt;
  std::filesystem::path path(file);
  g_free(file);
  return path;
}

void on_response_on_main(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* open = static_cast<OpenDialog*>(data);
  std::optional<std::filesystem::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) chosen = chosen_path_on_main(GTK_FILE_CHOOSER(dialog));
  // The callback is moved out so it outlives the record, and runs last, when nothing here touches
  // the freed state.
  SaveDialogDone done = std::move(open->done);
  g_signal_handlers_disconnect_by_data(dialog, data);
  g_object_unref(open->native);
  delete open;
  done(std::move(chosen));
}

void show_on_main(const SaveDialogOptions& options, SaveDialogDone done) {
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_name(chooser, options.suggested_name.c_str());
  if (!options.extensions.empty()) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, options.filter_name.c_str());
    // Extensions come without a dot: "png" becomes "*.png", while ".png" would give "*..png".
    for (const auto& extension : options.extensions)
      gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  auto* open = new OpenDialog{native, std::move(done)};
  g_signal_connect(native, "response", G_CALLBACK(on_response_on_main), open);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

class GtkSaveDialog final : public SaveDialog {
 public:
  explicit GtkSaveDialog(PostToMainThread post_to_main) : post_to_main_(std::move(post_to_main)) {}

  void ask_save_path(SaveDialogOptions options, SaveDialogDone done) override {
    // The task owns its arguments and doesn't capture this, so it may run after this object is
    // gone.
    post_to_main_([options = std::move(options), done = std::move(done)]() mutable {
      show_on_main(options, std::move(done));
    });
  }

 private:
  PostToMainThread post_to_main_;
};

}  // namespace

std::shared_ptr<SaveDialog> make_save_dialog(PostToMainThread post_to_main) {
  return std::make_shared<GtkSaveDialog>(std::move(post_to_main));
}

}  // namespace lorvo::platform::gtk
