// The system's save-file dialog, as the commands that write a file where the
// user chooses (the export of a dictation) see it. Showing it never blocks
// the caller: the answer comes later through a callback, so a command waits
// for the user without holding a runtime worker or the blocking pool.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lorvo::platform {

struct SaveDialogOptions {
  std::string suggested_name;           // "lorvo-1a2b3c4d.zip"
  std::string filter_name;              // "ZIP Archive"
  std::vector<std::string> extensions;  // {"zip"}
};

// The chosen path, or none when the user cancelled.
using SaveDialogDone = std::function<void(std::optional<std::filesystem::path>)>;

class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  // Shows the dialog and returns at once, from any thread. `done` is called
  // exactly once, on a thread of the implementation's choosing (the GTK
  // dialog answers on the main thread); it must hand real work elsewhere.
  virtual void ask_save_path(SaveDialogOptions options, SaveDialogDone done) = 0;
};

}  // namespace lorvo::platform
