// The start-up failure dialog on GTK: a message dialog with one Close button,
// run in its own loop, before or after the application's own loop existed.
#include <gtk/gtk.h>

#include <string>

#include "platform/startup_dialog.h"

namespace lorvo::platform {

void show_startup_failure_dialog(std::string_view heading, std::string_view body) {
  if (!gtk_init_check(nullptr, nullptr)) return;
  std::string heading_text(heading), body_text(body), title(kStartupFailureDialogTitle);
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_CLOSE, "%s", heading_text.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", body_text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace lorvo::platform
