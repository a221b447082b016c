// The insertion road: blank text does nothing; otherwise the accessibility
// insertion is tried, and when it fails (no editable field, a field inside a
// web page, or text that did not land) the text goes through the clipboard.
//
// The clipboard branch keeps the user's clipboard on every path: whatever
// fails after it was saved, the saved content is put back; and it is put
// back only after the target has read the pasted text (or gave up waiting),
// so a slow target never pastes the user's old content.
#include "platform/insertion.h"

#include <algorithm>
#include <cctype>
#include <thread>

#include <fmt/format.h>

#include "system/logging.h"

namespace lorvo::platform {
namespace {

constexpr const char* kLog = "desktop_lib::platform::input";

// Unicode white space, decoded from UTF-8 as far as the blank test needs.
bool is_blank(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (!std::isspace(c)) return false;
      ++i;
      continue;
    }
    // Multi-byte spaces: U+0085, U+00A0, U+1680, U+2000-200A, U+2028/9,
    // U+202F, U+205F, U+3000.
    auto at = [&](size_t k) {
      return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
    };
    if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) {
      i += 2;
    } else if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) {
      i += 3;
    } else if (c == 0xE2 && at(1) == 0x80 &&
               (at(2) <= 0x8A || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF)) {
      i += 3;
    } else if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) {
      i += 3;
    } else if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) {
      i += 3;
    } else {
      return false;
    }
  }
  return true;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::optional<std::string> modifier_keysym(const std::string& name) {
  if (name == "ctrl" || name == "control") return "Control_L";
  if (name == "shift") return "Shift_L";
  if (name == "alt") return "Alt_L";
  if (name == "super" || name == "meta" || name == "cmd" || name == "win") return "Super_L";
  return std::nullopt;
}

}  // namespace

Result<KeyCombo> parse_paste_keybind(std::string_view keybind) {
  auto invalid = [&](std::string_view why) {
    return fail(fmt::format("invalid paste keybind \"{}\": {}", keybind, why));
  };
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t plus = keybind.find('+', start);
    std::string part(keybind.substr(start, plus == std::string_view::npos ? plus : plus - start));
    part.erase(0, part.find_first_not_of(' '));
    part.erase(part.find_last_not_of(' ') + 1);
    parts.push_back(part);
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  KeyCombo combo;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    auto keysym = modifier_keysym(lower_ascii(parts[i]));
    if (!keysym) return invalid(fmt::format("unknown modifier \"{}\"", parts[i]));
    if (std::find(combo.modifiers.begin(), combo.modifiers.end(), *keysym) == combo.modifiers.end())
      combo.modifiers.push_back(*keysym);
  }
  const std::string& key = parts.back();
  if (key.empty()) return invalid("no key after the modifiers");
  if (modifier_keysym(lower_ascii(key))) return invalid("a modifier alone is not a key");
  // Letters are named by their lower-case keysym; other keys by X keysym
  // name ("Insert", "F5"), checked when the key stroke is made.
  if (key.size() == 1 && std::isalpha(static_cast<unsigned char>(key[0])))
    combo.key = lower_ascii(key);
  else
    combo.key = key;
  return combo;
}

KeyCombo default_paste_combo() {
  return {{"Control_L"}, "v"};
}
KeyCombo terminal_paste_combo() {
  return {{"Control_L", "Shift_L"}, "v"};
}

TextInserter::TextInserter(std::shared_ptr<Accessibility> accessibility,
                           std::shared_ptr<Clipboard> clipboard,
                           std::shared_ptr<KeySynthesizer> keys)
    : accessibility_(std::move(accessibility)),
      clipboard_(std::move(clipboard)),
      keys_(std::move(keys)) {}

Status TextInserter::paste_text_into_focused_field(std::string_view text,
                                                   const std::optional<std::string>& keybind) {
  if (is_blank(text)) return {};
  std::optional<KeyCombo> chosen;
  if (keybind) {
    auto parsed = parse_paste_keybind(*keybind);
    if (!parsed) return fail(std::move(parsed).error());
    chosen = *parsed;
  }
  std::lock_guard lock(paste_mutex_);
  auto inserted = accessibility_->insert_text_at_cursor(text);
  if (inserted) return {};
  logging::warn(kLog, "Accessibility insert failed ({}), falling back to clipboard paste",
                inserted.error());
  if (!chosen)
    chosen = accessibility_->focus_is_terminal() ? terminal_paste_combo() : default_paste_combo();
  return paste_via_clipboard(text, *chosen);
}

Status TextInserter::paste_via_clipboard(std::string_view text, const KeyCombo& combo) {
  size_t spaces = 0;
  while (spaces < text.size() && text[text.size() - 1 - spaces] == ' ') ++spaces;
  std::string body(text.substr(0, text.size() - spaces));

  auto saved = clipboard_->save();
  if (!saved) return fail(fmt::format("clipboard unavailable: {}", saved.error()));
  auto give_back = [&](Status outcome) {
    clipboard_->restore(*saved);
    return outcome;
  };

  auto offer = clipboard_->offer_text(body);
  if (!offer)
    return give_back(fail(fmt::format("failed to store clipboard text: {}", offer.error())));
  std::this_thread::sleep_for(kSettleBeforeKeystroke);
  if (auto released = keys_->release_held_modifiers(); !released) return give_back(released);
  auto sent_at = std::chrono::steady_clock::now();
  if (auto tapped = keys_->tap(combo); !tapped) return give_back(tapped);
  if (!(*offer)->wait_until_read_after(sent_at, kReadWait))
    return give_back(fail("the focused application did not take the pasted text"));
  return give_back(type_spaces(spaces));
}

Status TextInserter::type_spaces(size_t count) {
  for (size_t i = 0; i < count; ++i) {
    std::this_thread::sleep_for(kBeforeEachSpace);
    if (auto typed = keys_->tap({{}, "space"}); !typed) return typed;
  }
  return {};
}

}  // namespace lorvo::platform
