/* The target application of the desktop tests: a GTK 3 window with the kinds
 * of fields dictation lands in (a single-line entry with a placeholder, a
 * multi-line text view, a password entry, a read-only entry, a terminal-like
 * view that pastes only on Ctrl+Shift+V and has no editable text, an entry
 * that takes no input although it claims to be editable ("frozen"), and
 * optionally a web view with a textarea), plus a few labels for the screen
 * context. Tests start it, wait for "ready" (its window is active), and drive
 * it with one command per line on standard input; every command answers one
 * line on standard output. It also serves as a second clipboard client.
 *
 *   focus NAME                  give NAME the keyboard focus          -> ok
 *   set NAME TEXT               replace NAME's text                   -> ok
 *   get NAME                    NAME's text                           -> text TEXT
 *   select NAME START END       select characters START..END          -> ok
 *   sel NAME                    NAME's selection (or caret twice)     -> sel START END
 *   changed-at NAME             when an entry's text last changed, in
 *                               wall-clock milliseconds (0: never)     -> at MS
 *   clip-set-text TEXT          own the clipboard with TEXT           -> ok
 *   clip-set-image W H R G B A  own the clipboard with a filled image -> ok
 *   clip-get                    read the clipboard    -> clip text TEXT | clip image W H R G B A |
 *                                                            clip none
 *   clip-own T:B64 ...          own the clipboard with exactly the targets T, each holding the
 *                               Base64 bytes B64                      -> ok
 *   clip-dump                   every target the clipboard's owner offers, with its bytes
 *                                                            -> dump T:B64 ... (in its order)
 *   primary-own, primary-dump   the same for the PRIMARY selection
 *   clip-changes                how often the clipboard changed hands -> changes N
 *   title TEXT                  set the window title                  -> ok
 *   quit                        (exits)
 *
 * TEXT is escaped: "\\" for a backslash, "\n" for a line feed, "\t" for a tab.
 * Options: --title T, --class C (WM_CLASS), --app-id ID (a GtkApplication),
 * --icon (a 64x64 window icon), --many N (N extra labels), --web (a web view
 * holding a focused textarea), --paste-delay MS (the terminal reads the
 * clipboard MS after Ctrl+Shift+V, like a busy application), --confirm-delay MS (the "browser" view
 * takes a pasted text only MS after reading it, and drops it if the clipboard changed hands
 * meanwhile, as a browser does; 300 by default), --dock-bottom PX (instead: a dock
 * window that reserves PX pixels at the bottom of the screen). Standard input closing ends the
 * application, so a test that dies leaves nothing behind. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
  GtkWidget* window;
  GHashTable* widgets; /* name -> GtkWidget* */
  gboolean announced;
  int clipboard_changes;
  const char* title;
  int many;
  gboolean icon;
  gboolean web;
  int dock_bottom;
  int paste_delay;
  int confirm_delay;
} App;

static App app;

static void reply(const char* line) {
  fputs(line, stdout);
  fputc('\n', stdout);
  fflush(stdout);
}

static char* escape_text(const char* text) {
  GString* out = g_string_new(NULL);
  for (const char* p = text; *p; ++p) {
    if (*p == '\\')
      g_string_append(out, "\\\\");
    else if (*p == '\n')
      g_string_append(out, "\\n");
    else if (*p == '\t')
      g_string_append(out, "\\t");
    else
      g_string_append_c(out, *p);
  }
  return g_string_free(out, FALSE);
}

static char* unescape_text(const char* text) {
  GString* out = g_string_new(NULL);
  for (const char* p = text; *p; ++p) {
    if (*p != '\\' || !p[1]) {
      g_string_append_c(out, *p);
      continue;
    }
    ++p;
    if (*p == 'n')
      g_string_append_c(out, '\n');
    else if (*p == 't')
      g_string_append_c(out, '\t');
    else
      g_string_append_c(out, *p);
  }
  return g_string_free(out, FALSE);
}

/* An entry's text notes the wall-clock time of each change, for benchmarks
 * that time a text's arrival as this application sees it. */
static void note_change(GtkEditable* editable, gpointer data) {
  (void)data;
  gdouble* at = g_object_get_data(G_OBJECT(editable), "changed-at");
  if (at) *at = (gdouble)g_get_real_time() / 1000.0;
}

static void time_changes(GtkWidget* entry) {
  g_object_set_data_full(G_OBJECT(entry), "changed-at", g_new0(gdouble, 1), g_free);
  g_signal_connect(entry, "changed", G_CALLBACK(note_change), NULL);
}

static GtkWidget* widget_named(const char* name) {
  return name ? g_hash_table_lookup(app.widgets, name) : NULL;
}

static void name_widget(GtkWidget* widget, const char* name, const char* accessible_name) {
  gtk_widget_set_name(widget, name);
  g_hash_table_insert(app.widgets, g_strdup(name), widget);
  if (accessible_name) atk_object_set_name(gtk_widget_get_accessible(widget), accessible_name);
}

static char* text_of(GtkWidget* widget) {
  if (GTK_IS_ENTRY(widget)) return g_strdup(gtk_entry_get_text(GTK_ENTRY(widget)));
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  return gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
}

static void set_text_of(GtkWidget* widget, const char* text) {
  if (GTK_IS_ENTRY(widget))
    gtk_entry_set_text(GTK_ENTRY(widget), text);
  else
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget)), text, -1);
}

static void select_in(GtkWidget* widget, int start, int end) {
  if (GTK_IS_ENTRY(widget)) {
    gtk_editable_select_region(GTK_EDITABLE(widget), start, end);
    return;
  }
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget));
  GtkTextIter a, b;
  gtk_text_buffer_get_iter_at_offset(buffer, &a, start);
  gtk_text_buffer_get_iter_at_offset(buffer, &b, end);
  gtk_text_buffer_select_range(buffer, &b, &a);
}

static void selection_of(GtkWidget* widget, int* start, int* end) {
  if (GTK_IS_ENTRY(widget)) {
    if (!gtk_editable_get_selection_bounds(GTK_EDITABLE(widget), start, end))
      *start = *end = gtk_editable_get_position(GTK_EDITABLE(widget));
    return;
  }
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget));
  GtkTextIter a, b;
  gtk_text_buffer_get_selection_bounds(buffer, &a, &b);
  *start = gtk_text_iter_get_offset(&a);
  *end = gtk_text_iter_get_offset(&b);
}

/* The terminal stand-in: like a terminal emulator it sends Ctrl+V to its
 * program as a control character and pastes only on Ctrl+Shift+V. */
static void terminal_paste_received(GtkClipboard* clipboard, const char* text, gpointer data) {
  (void)clipboard;
  if (!text) return;
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(data));
  gtk_text_buffer_insert_at_cursor(buffer, text, -1);
}

static gboolean terminal_request_paste(gpointer widget) {
  gtk_clipboard_request_text(gtk_widget_get_clipboard(GTK_WIDGET(widget), GDK_SELECTION_CLIPBOARD),
                             terminal_paste_received, widget);
  return G_SOURCE_REMOVE;
}

static gboolean terminal_key(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  (void)data;
  GdkModifierType mods = event->state & gtk_accelerator_get_default_mod_mask();
  guint key = gdk_keyval_to_lower(event->keyval);
  if (key != GDK_KEY_v || !(mods & GDK_CONTROL_MASK)) return FALSE;
  if (mods & GDK_SHIFT_MASK) {
    if (app.paste_delay > 0)
      g_timeout_add(app.paste_delay, terminal_request_paste, widget);
    else
      terminal_request_paste(widget);
  } else {
    gtk_text_buffer_insert_at_cursor(gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget)), "^V", -1);
  }
  return TRUE;
}

static GtkClipboard* clipboard(void) {
  return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
}

/* The browser stand-in: a view that cannot be written through accessibility
 * but can be read, and that pastes on Ctrl+V the way a browser does: it reads
 * the clipboard, hands the text on (here: waits confirm_delay ms), and drops
 * it when the clipboard changed hands in between. */
typedef struct {
  GtkWidget* view;
  char* text;
  int changes;
} BrowserPaste;

static gboolean browser_confirm(gpointer data) {
  BrowserPaste* paste = data;
  if (paste->changes == app.clipboard_changes)
    gtk_text_buffer_insert_at_cursor(gtk_text_view_get_buffer(GTK_TEXT_VIEW(paste->view)),
                                     paste->text, -1);
  g_free(paste->text);
  g_free(paste);
  return G_SOURCE_REMOVE;
}

static void browser_paste_received(GtkClipboard* cb, const char* text, gpointer data) {
  (void)cb;
  if (!text) return;
  BrowserPaste* paste = g_new0(BrowserPaste, 1);
  paste->view = data;
  paste->text = g_strdup(text);
  paste->changes = app.clipboard_changes;
  g_timeout_add(app.confirm_delay, browser_confirm, paste);
}

static gboolean browser_key(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  (void)data;
  GdkModifierType mods = event->state & gtk_accelerator_get_default_mod_mask();
  guint key = gdk_keyval_to_lower(event->keyval);
  if (key == GDK_KEY_space && !mods) {
    gtk_text_buffer_insert_at_cursor(gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget)), " ", -1);
    return TRUE;
  }
  if (key != GDK_KEY_v || mods != GDK_CONTROL_MASK) return FALSE;
  gtk_clipboard_request_text(clipboard(), browser_paste_received, widget);
  return TRUE;
}

/* Targets that describe a selection rather than hold its content. */
static gboolean is_meta_target(const char* name) {
  static const char* meta[] = {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS", NULL};
  for (int i = 0; meta[i]; ++i)
    if (!strcmp(name, meta[i])) return TRUE;
  return FALSE;
}

/* clip-own: the selection holds exactly the given targets and bytes. */
typedef struct {
  int count;
  GBytes** bytes;
} OwnedTargets;

static void owned_get(GtkClipboard* cb, GtkSelectionData* data, guint info, gpointer user) {
  (void)cb;
  OwnedTargets* owned = user;
  if ((int)info >= owned->count) return;
  gsize size = 0;
  const guchar* bytes = g_bytes_get_data(owned->bytes[info], &size);
  gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, bytes, (gint)size);
}

static void owned_clear(GtkClipboard* cb, gpointer user) {
  (void)cb;
  OwnedTargets* owned = user;
  for (int i = 0; i < owned->count; ++i) g_bytes_unref(owned->bytes[i]);
  g_free(owned->bytes);
  g_free(owned);
}

static gboolean own_targets(GtkClipboard* cb, const char* list) {
  char** items = g_strsplit(list, " ", -1);
  int count = (int)g_strv_length(items);
  GtkTargetEntry* entries = g_new0(GtkTargetEntry, count);
  OwnedTargets* owned = g_new0(OwnedTargets, 1);
  owned->bytes = g_new0(GBytes*, count);
  for (int i = 0; i < count; ++i) {
    char* colon = strchr(items[i], ':');
    if (colon) *colon = '\0';
    gsize size = 0;
    guchar* bytes = colon ? g_base64_decode(colon + 1, &size) : (guchar*)g_strdup("");
    owned->bytes[i] = g_bytes_new_take(bytes, size);
    entries[i].target = items[i];
    entries[i].info = (guint)i;
  }
  owned->count = count;
  gboolean ok =
      gtk_clipboard_set_with_data(cb, entries, (guint)count, owned_get, owned_clear, owned);
  if (!ok) owned_clear(cb, owned);
  g_free(entries);
  g_strfreev(items);
  return ok;
}

/* clip-dump: the owner's targets, then each one's bytes in turn. */
typedef struct {
  GdkAtom* targets;
  int count;
  int next;
  GString* line;
} Dump;

static void dump_next(GtkClipboard* cb, Dump* dump);

static void dump_received(GtkClipboard* cb, GtkSelectionData* data, gpointer user) {
  Dump* dump = user;
  char* name = gdk_atom_name(dump->targets[dump->next - 1]);
  gint length = data ? gtk_selection_data_get_length(data) : -1;
  if (length >= 0) {
    char* encoded = g_base64_encode(gtk_selection_data_get_data(data), (gsize)length);
    g_string_append_printf(dump->line, " %s:%s", name, encoded);
    g_free(encoded);
  } else {
    g_string_append_printf(dump->line, " %s:-", name);
  }
  g_free(name);
  dump_next(cb, dump);
}

static void dump_next(GtkClipboard* cb, Dump* dump) {
  while (dump->next < dump->count) {
    GdkAtom target = dump->targets[dump->next++];
    char* name = gdk_atom_name(target);
    gboolean meta = is_meta_target(name);
    g_free(name);
    if (meta) continue;
    gtk_clipboard_request_contents(cb, target, dump_received, dump);
    return;
  }
  reply(dump->line->str);
  g_string_free(dump->line, TRUE);
  g_free(dump->targets);
  g_free(dump);
}

static void dump_targets_received(GtkClipboard* cb, GdkAtom* atoms, gint count, gpointer user) {
  (void)user;
  Dump* dump = g_new0(Dump, 1);
  dump->line = g_string_new("dump");
  dump->count = atoms && count > 0 ? count : 0;
  dump->targets = g_new0(GdkAtom, dump->count > 0 ? dump->count : 1);
  for (int i = 0; i < dump->count; ++i) dump->targets[i] = atoms[i];
  dump_next(cb, dump);
}

static void clip_image_received(GtkClipboard* cb, GdkPixbuf* pixbuf, gpointer data) {
  (void)cb;
  (void)data;
  if (!pixbuf) {
    reply("clip none");
    return;
  }
  GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? g_object_ref(pixbuf)
                                                     : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  const guchar* px = gdk_pixbuf_read_pixels(rgba);
  char* line = g_strdup_printf("clip image %d %d %d %d %d %d", gdk_pixbuf_get_width(rgba),
                               gdk_pixbuf_get_height(rgba), px[0], px[1], px[2], px[3]);
  reply(line);
  g_free(line);
  g_object_unref(rgba);
}

static void clip_text_received(GtkClipboard* cb, const char* text, gpointer data) {
  (void)data;
  if (!text) {
    gtk_clipboard_request_image(cb, clip_image_received, NULL);
    return;
  }
  char* escaped = escape_text(text);
  char* line = g_strdup_printf("clip text %s", escaped);
  reply(line);
  g_free(line);
  g_free(escaped);
}

static void clip_set_image(char** args) {
  int w = atoi(args[0]), h = atoi(args[1]);
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
  guint32 pixel = ((guint32)atoi(args[2]) << 24) | ((guint32)atoi(args[3]) << 16) |
                  ((guint32)atoi(args[4]) << 8) | (guint32)atoi(args[5]);
  gdk_pixbuf_fill(pixbuf, pixel);
  gtk_clipboard_set_image(clipboard(), pixbuf);
  g_object_unref(pixbuf);
}

/* One command line; every branch answers exactly one line (clip-get later). */
static void run_command(char* line) {
  char** words = g_strsplit(line, " ", 3);
  const char* verb = words[0] ? words[0] : "";
  GtkWidget* target = widget_named(words[0] ? words[1] : NULL);
  if (!strcmp(verb, "quit")) {
    exit(0);
  } else if (!strcmp(verb, "focus") && target) {
    gtk_window_present(GTK_WINDOW(app.window));
    gtk_widget_grab_focus(target);
    reply("ok");
  } else if (!strcmp(verb, "set") && target) {
    char* text = unescape_text(words[2] ? words[2] : "");
    set_text_of(target, text);
    g_free(text);
    reply("ok");
  } else if (!strcmp(verb, "get") && target) {
    char* text = text_of(target);
    char* escaped = escape_text(text);
    char* out = g_strdup_printf("text %s", escaped);
    reply(out);
    g_free(out);
    g_free(escaped);
    g_free(text);
  } else if (!strcmp(verb, "select") && target && words[2]) {
    int start = 0, end = 0;
    sscanf(words[2], "%d %d", &start, &end);
    select_in(target, start, end);
    reply("ok");
  } else if (!strcmp(verb, "sel") && target) {
    int start = 0, end = 0;
    selection_of(target, &start, &end);
    char* out = g_strdup_printf("sel %d %d", start, end);
    reply(out);
    g_free(out);
  } else if (!strcmp(verb, "changed-at") && target) {
    gdouble* at = g_object_get_data(G_OBJECT(target), "changed-at");
    char* out = g_strdup_printf("at %.3f", at ? *at : 0.0);
    reply(out);
    g_free(out);
  } else if (!strcmp(verb, "clip-set-text")) {
    char* rest = strchr(line, ' ');
    char* text = unescape_text(rest ? rest + 1 : "");
    gtk_clipboard_set_text(clipboard(), text, -1);
    g_free(text);
    reply("ok");
  } else if (!strcmp(verb, "clip-set-image")) {
    char** args = g_strsplit(line + strlen("clip-set-image "), " ", 6);
    if (g_strv_length(args) == 6) {
      clip_set_image(args);
      reply("ok");
    } else {
      reply("error usage");
    }
    g_strfreev(args);
  } else if (!strcmp(verb, "clip-own") || !strcmp(verb, "primary-own")) {
    char* rest = strchr(line, ' ');
    GtkClipboard* cb =
        gtk_clipboard_get(verb[0] == 'p' ? GDK_SELECTION_PRIMARY : GDK_SELECTION_CLIPBOARD);
    reply(rest && own_targets(cb, rest + 1) ? "ok" : "error usage");
  } else if (!strcmp(verb, "clip-dump") || !strcmp(verb, "primary-dump")) {
    GtkClipboard* cb =
        gtk_clipboard_get(verb[0] == 'p' ? GDK_SELECTION_PRIMARY : GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_request_targets(cb, dump_targets_received, NULL);
  } else if (!strcmp(verb, "clip-get")) {
    gtk_clipboard_request_text(clipboard(), clip_text_received, NULL);
  } else if (!strcmp(verb, "clip-changes")) {
    char* out = g_strdup_printf("changes %d", app.clipboard_changes);
    reply(out);
    g_free(out);
  } else if (!strcmp(verb, "name") && target) {
    char* text = unescape_text(words[2] ? words[2] : "");
    atk_object_set_name(gtk_widget_get_accessible(target), text);
    g_free(text);
    reply("ok");
  } else if (!strcmp(verb, "placeholder") && target && GTK_IS_ENTRY(target)) {
    char* text = unescape_text(words[2] ? words[2] : "");
    gtk_entry_set_placeholder_text(GTK_ENTRY(target), text);
    g_free(text);
    reply("ok");
  } else if (!strcmp(verb, "title")) {
    char* rest = strchr(line, ' ');
    char* title = unescape_text(rest ? rest + 1 : "");
    gtk_window_set_title(GTK_WINDOW(app.window), title);
    g_free(title);
    reply("ok");
  } else {
    reply("error unknown command");
  }
  g_strfreev(words);
}

static gboolean stdin_ready(GIOChannel* channel, GIOCondition condition, gpointer data) {
  (void)data;
  if (condition & (G_IO_HUP | G_IO_ERR)) exit(0);
  char* line = NULL;
  gsize length = 0;
  GIOStatus status = g_io_channel_read_line(channel, &line, &length, NULL, NULL);
  if (status == G_IO_STATUS_EOF) exit(0);
  if (status != G_IO_STATUS_NORMAL || !line) return TRUE;
  g_strchomp(line);
  run_command(line);
  g_free(line);
  return TRUE;
}

static void active_changed(GObject* window, GParamSpec* pspec, gpointer data) {
  (void)pspec;
  (void)data;
  if (app.announced || !gtk_window_is_active(GTK_WINDOW(window))) return;
  app.announced = TRUE;
  reply("ready");
}

static void clipboard_changed(GtkClipboard* cb, GdkEvent* event, gpointer data) {
  (void)cb;
  (void)event;
  (void)data;
  ++app.clipboard_changes;
}

/* The frozen entry accepts every insertion request and keeps its text. */
static void refuse_insertion(GtkEditable* editable, gchar* text, gint length, gpointer position,
                             gpointer data) {
  (void)text;
  (void)length;
  (void)position;
  (void)data;
  g_signal_stop_emission_by_name(editable, "insert-text");
}

static GdkPixbuf* make_icon(void) {
  /* A 64x64 icon: red on the left half, blue on the right, opaque. */
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 64, 64);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      guchar* p = pixels + y * stride + x * 4;
      p[0] = x < 32 ? 255 : 0;
      p[1] = 0;
      p[2] = x < 32 ? 0 : 255;
      p[3] = 255;
    }
  }
  return pixbuf;
}

static GtkWidget* labelled(GtkWidget* box, const char* text) {
  GtkWidget* label = gtk_label_new(text);
  gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
  return label;
}

static void add_many_labels(GtkWidget* box, int count) {
  GtkWidget* grid = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* row = NULL;
  for (int i = 0; i < count; ++i) {
    if (i % 25 == 0) {
      row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
      gtk_box_pack_start(GTK_BOX(grid), row, FALSE, FALSE, 0);
    }
    char* text = g_strdup_printf("Item %d of the long list with some words", i);
    labelled(row, text);
    g_free(text);
  }
  gtk_box_pack_start(GTK_BOX(box), grid, FALSE, FALSE, 0);
}

static GtkWidget* add_text_view(GtkWidget* box, const char* name, const char* accessible_name) {
  GtkWidget* scroller = gtk_scrolled_window_new(NULL, NULL);
  gtk_widget_set_size_request(scroller, 400, 60);
  GtkWidget* view = gtk_text_view_new();
  gtk_container_add(GTK_CONTAINER(scroller), view);
  gtk_box_pack_start(GTK_BOX(box), scroller, FALSE, FALSE, 0);
  name_widget(view, name, accessible_name);
  return view;
}

static void build_fields(GtkWidget* box) {
  labelled(box, "Project notes");
  labelled(box, "Duplicate label");
  labelled(box, "Duplicate label");

  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry), "Write a note");
  gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
  name_widget(entry, "entry", "Note field");
  time_changes(entry);

  add_text_view(box, "view", "Body");

  GtkWidget* password = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(password), FALSE);
  gtk_box_pack_start(GTK_BOX(box), password, FALSE, FALSE, 0);
  name_widget(password, "password", "Password");

  GtkWidget* readonly = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(readonly), "Fixed value");
  gtk_editable_set_editable(GTK_EDITABLE(readonly), FALSE);
  gtk_box_pack_start(GTK_BOX(box), readonly, FALSE, FALSE, 0);
  name_widget(readonly, "readonly", "Fixed field");

  GtkWidget* frozen = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(frozen), "Frozen value");
  g_signal_connect(frozen, "insert-text", G_CALLBACK(refuse_insertion), NULL);
  gtk_box_pack_start(GTK_BOX(box), frozen, FALSE, FALSE, 0);
  name_widget(frozen, "frozen", "Frozen field");

  GtkWidget* terminal = add_text_view(box, "terminal", "Terminal");
  gtk_text_view_set_editable(GTK_TEXT_VIEW(terminal), FALSE);
  gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(terminal), TRUE);
  gtk_widget_set_can_focus(terminal, TRUE);
  atk_object_set_role(gtk_widget_get_accessible(terminal), ATK_ROLE_TERMINAL);
  g_signal_connect(terminal, "key-press-event", G_CALLBACK(terminal_key), NULL);

  GtkWidget* browser = add_text_view(box, "browser", "Browser field");
  gtk_text_view_set_editable(GTK_TEXT_VIEW(browser), FALSE);
  gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(browser), TRUE);
  gtk_widget_set_can_focus(browser, TRUE);
  g_signal_connect(browser, "key-press-event", G_CALLBACK(browser_key), NULL);
}

static void build_web(GtkWidget* box) {
  GtkWidget* web = webkit_web_view_new();
  gtk_widget_set_size_request(web, 400, 120);
  webkit_web_view_load_html(
      WEBKIT_WEB_VIEW(web),
      "<html><body><textarea id='notes' aria-label='Web notes' autofocus></textarea>"
      "<script>document.getElementById('notes').focus();</script></body></html>",
      "about:blank");
  gtk_box_pack_start(GTK_BOX(box), web, TRUE, TRUE, 0);
  name_widget(web, "web", NULL);
}

/* A dock along the bottom edge: window managers keep it out of the work area. */
static void build_dock(GtkWidget* window) {
  GdkRectangle area;
  gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gtk_widget_get_display(window)), &area);
  int width = area.width, height = area.height;
  gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DOCK);
  gtk_window_set_default_size(GTK_WINDOW(window), width, app.dock_bottom);
  gtk_window_move(GTK_WINDOW(window), 0, height - app.dock_bottom);
  gtk_widget_realize(window);
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  long strut[12] = {0, 0, 0, app.dock_bottom, 0, 0, 0, 0, 0, 0, 0, width - 1};
  Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
  Window xid = GDK_WINDOW_XID(gdk_window);
  XChangeProperty(display, xid, XInternAtom(display, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL,
                  32, PropModeReplace, (unsigned char*)strut, 12);
  XChangeProperty(display, xid, XInternAtom(display, "_NET_WM_STRUT", False), XA_CARDINAL, 32,
                  PropModeReplace, (unsigned char*)strut, 4);
}

static void dock_mapped(GtkWidget* window, gpointer data) {
  (void)window;
  (void)data;
  if (!app.announced) {
    app.announced = TRUE;
    reply("ready");
  }
}

static void build_window(GtkWidget* window) {
  app.window = window;
  g_signal_connect(clipboard(), "owner-change", G_CALLBACK(clipboard_changed), NULL);
  gtk_window_set_title(GTK_WINDOW(window), app.title);
  if (app.icon) {
    GdkPixbuf* icon = make_icon();
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);
  }
  if (app.dock_bottom > 0) {
    build_dock(window);
    g_signal_connect(window, "map-event", G_CALLBACK(dock_mapped), NULL);
    gtk_widget_show_all(window);
    return;
  }
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 500);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_container_add(GTK_CONTAINER(window), box);
  build_fields(box);
  if (app.web) build_web(box);
  if (app.many > 0) add_many_labels(box, app.many);
  g_signal_connect(window, "notify::is-active", G_CALLBACK(active_changed), NULL);
  gtk_widget_show_all(window);
}

static void activate(GtkApplication* application, gpointer data) {
  (void)data;
  build_window(gtk_application_window_new(application));
}

int main(int argc, char** argv) {
  const char* wm_class = NULL;
  const char* app_id = NULL;
  app.title = "Lorvo Target";
  app.confirm_delay = 300;
  for (int i = 1; i < argc; ++i) {
    const char* next = i + 1 < argc ? argv[i + 1] : NULL;
    if (!strcmp(argv[i], "--title") && next)
      app.title = argv[++i];
    else if (!strcmp(argv[i], "--class") && next)
      wm_class = argv[++i];
    else if (!strcmp(argv[i], "--app-id") && next)
      app_id = argv[++i];
    else if (!strcmp(argv[i], "--many") && next)
      app.many = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--dock-bottom") && next)
      app.dock_bottom = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--paste-delay") && next)
      app.paste_delay = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--confirm-delay") && next)
      app.confirm_delay = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--icon"))
      app.icon = TRUE;
    else if (!strcmp(argv[i], "--web"))
      app.web = TRUE;
    else {
      fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  /* The window class (WM_CLASS) follows the program name and class. */
  if (wm_class) {
    g_set_prgname(wm_class);
    gdk_set_program_class(wm_class);
  }
  app.widgets = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, G_IO_IN | G_IO_HUP | G_IO_ERR, stdin_ready, NULL);

  if (app_id) {
    GtkApplication* application = gtk_application_new(app_id, G_APPLICATION_NON_UNIQUE);
    g_signal_connect(application, "activate", G_CALLBACK(activate), NULL);
    int status = g_application_run(G_APPLICATION(application), 1, argv);
    g_object_unref(application);
    return status;
  }
  gtk_init(&argc, &argv);
  build_window(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_main();
  return 0;
}
