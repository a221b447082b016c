// Reading and writing text in other applications through the desktop's
// accessibility interface: the selected text of the focused element, the
// focused text field, a bounded summary of the text around it, and insertion
// at the caret. Reads report absence (none, null fields) rather than errors;
// password fields are never read. Every call blocks on other processes: run
// it on the blocking pool, never on the GTK main thread or a runtime worker.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "domain/screen_context_info.h"
#include "domain/text_field_info.h"
#include "utils/result.h"

namespace lorvo::platform {

// The focused field as a paste finds it: its text, the bytes of it that the
// paste replaces (the selection, or the caret as an empty range), and where
// to read it again.
struct FieldSnapshot {
  std::string text;
  size_t start = 0;
  size_t end = 0;
  std::string handle;
};

class Accessibility {
 public:
  virtual ~Accessibility() = default;

  // The focused element's selected text; none when nothing (or nothing
  // readable) is selected.
  virtual std::optional<std::string> selected_text() = 0;
  // Caret and selection in UTF-16 code units, and the field's text.
  virtual domain::TextFieldInfo text_field_info() = 0;
  // The texts around the focused element up to its window, within fixed
  // bounds and a time budget of about two seconds.
  virtual domain::ScreenContextInfo screen_context() = 0;
  // Replaces the selection (or inserts at the caret) of the focused field and
  // checks that the text landed; the error says why it did not.
  virtual Status insert_text_at_cursor(std::string_view text) = 0;
  // Finds the focused field ahead of an insertion, while nothing waits for
  // it (a recording has started), so that the insertion that follows starts
  // from it and asks it everything at once.
  virtual void find_focus_ahead() {}
  // Whether the focused element is a terminal (which pastes with
  // Ctrl+Shift+V).
  virtual bool focus_is_terminal() = 0;
  // The focused field when its text can be read (not a password field, not
  // a terminal, whose screen is no field).
  virtual std::optional<FieldSnapshot> focused_field() = 0;
  // The current text of the field a snapshot was taken of; none when it can
  // no longer be read.
  virtual std::optional<std::string> field_text(const FieldSnapshot& field) = 0;
};

// The desktop's implementation (AT-SPI2).
std::shared_ptr<Accessibility> create_accessibility();

}  // namespace lorvo::platform
