// The insertion road: blank text does nothing; otherwise the accessibility
// insertion is tried, and when it fails (no editable field, a field inside a
// web page, or text that did not land exactly) the text goes through the
// clipboard.
//
// The clipboard branch puts the user's clipboard back only once the pasted
// text has landed: a field that can be read must show it (a browser reads the
// clipboard, hands the text to its page and drops it when the clipboard
// changed hands meanwhile); a target that cannot be read must have read the
// clipboard, and a moment passes after that. When the text was on the
// clipboard but did not land (the target never read it, the field never
// showed it, or the keystroke could not be sent), the text stays there: it
// is what the user needs now, and the error says where it is and which key
// pastes it. When the text never reached the clipboard, the user's content
// is put back.
#include "platform/insertion.h"

#include <algorithm>
#include <cctype>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/frontmost_app.h"
#include "utils/logging.h"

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
KeyCombo primary_paste_combo() {
  return {{"Shift_L"}, "Insert"};
}

std::string combo_label(const KeyCombo& combo) {
  std::string out;
  for (const auto& modifier : combo.modifiers) {
    if (modifier == "Control_L")
      out += "Ctrl";
    else if (modifier == "Shift_L")
      out += "Shift";
    else if (modifier == "Alt_L")
      out += "Alt";
    else if (modifier == "Super_L")
      out += "Super";
    else
      out += modifier;
    out += '+';
  }
  if (combo.key.size() == 1)
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(combo.key[0])));
  else
    out += combo.key;
  return out;
}

std::string not_taken_error(const KeyCombo& paste_key) {
  return fmt::format("{}; paste it with {}", kNotTakenLeftOnClipboard, combo_label(paste_key));
}

TerminalCheck default_terminal_check(std::shared_ptr<Accessibility> accessibility) {
  return [accessibility = std::move(accessibility)]() -> std::optional<AppPasteKey> {
    if (auto match = frontmost_terminal_paste()) {
      auto combo = match->paste == TerminalPaste::kShiftInsertPrimary ? primary_paste_combo()
                                                                      : terminal_paste_combo();
      return AppPasteKey{combo, fmt::format("the paste table knows the {}", match->matched)};
    }
    if (accessibility->focus_is_terminal())
      return AppPasteKey{terminal_paste_combo(), "the focused element has the terminal role"};
    return std::nullopt;
  };
}

// How one paste goes: the key sent and why, and the key that pastes in the
// application, which the error names when the text did not land.
struct TextInserter::Route {
  KeyCombo combo;
  std::string reason;
  std::function<KeyCombo()> advice;
};

TextInserter::Route TextInserter::choose_route(const std::optional<KeyCombo>& keybind) {
  if (keybind) {
    // The user's binding was sent; when it did not paste, the table's key
    // for the application is the better advice.
    return {*keybind, "the user's key binding for the application", [this, combo = *keybind] {
              auto app = is_terminal_();
              return app ? app->combo : combo;
            }};
  }
  if (auto app = is_terminal_())
    return {app->combo, app->reason, [combo = app->combo] { return combo; }};
  return {default_paste_combo(), "no key binding, and no terminal or editor in front",
          [] { return default_paste_combo(); }};
}

TextInserter::TextInserter(std::shared_ptr<Accessibility> accessibility,
                           std::shared_ptr<Clipboard> clipboard,
                           std::shared_ptr<KeySynthesizer> keys, TerminalCheck is_terminal)
    : accessibility_(std::move(accessibility)),
      clipboard_(std::move(clipboard)),
      keys_(std::move(keys)),
      is_terminal_(is_terminal ? std::move(is_terminal) : default_terminal_check(accessibility_)) {}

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
  return paste_via_clipboard(text, choose_route(chosen));
}

namespace {

// Waits until the target read one of the offers, at most kReadWait in all.
template <class TakenList>
bool wait_until_one_is_read(const TakenList& taken, std::chrono::steady_clock::time_point since) {
  auto until = since + TextInserter::kReadWait;
  constexpr auto kSlice = std::chrono::milliseconds(20);
  while (true) {
    for (const auto& t : taken)
      if (t.offer->wait_until_read_after(
              since, taken.size() == 1 ? TextInserter::kReadWait : std::chrono::milliseconds(0)))
        return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(kSlice);
  }
}

// Shift+Insert pastes the PRIMARY selection in the terminals that use it and
// in gvim, and the clipboard in Emacs and most others, so the text is
// offered on both.
std::vector<Selection> selections_for(const KeyCombo& combo) {
  if (combo == primary_paste_combo()) return {Selection::kClipboard, Selection::kPrimary};
  return {Selection::kClipboard};
}

// Occurrences of `part` in `text`.
size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Waits until the field shows the pasted body: exactly in place of what the
// paste replaced, or once more than before (the field may hold other
// changes by then, such as the spaces typed after the previous paste).
bool wait_until_field_shows(Accessibility& accessibility, const FieldSnapshot& field,
                            const std::string& body) {
  std::string expected = field.text.substr(0, field.start) + body + field.text.substr(field.end);
  size_t before = count_of(field.text, body);
  auto until = std::chrono::steady_clock::now() + TextInserter::kLandWait;
  while (true) {
    if (auto now = accessibility.field_text(field))
      if (*now == expected || count_of(*now, body) > before) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

Status TextInserter::paste_via_clipboard(std::string_view text, const Route& route) {
  size_t spaces = 0;
  while (spaces < text.size() && text[text.size() - 1 - spaces] == ' ') ++spaces;
  std::string body(text.substr(0, text.size() - spaces));
  // Read before anything changes, to know the text when it lands.
  auto field = accessibility_->focused_field();

  struct Taken {
    Selection selection;
    SavedClipboard saved;
    std::shared_ptr<ClipboardOffer> offer;
  };
  std::vector<Taken> taken;
  auto give_back = [&](Status outcome) {
    for (const auto& t : taken) clipboard_->restore(t.saved, t.selection);
    return outcome;
  };
  for (Selection selection : selections_for(route.combo)) {
    auto saved = clipboard_->save(selection);
    if (!saved) return give_back(fail(fmt::format("clipboard unavailable: {}", saved.error())));
    taken.push_back({selection, std::move(*saved), nullptr});
    auto offer = clipboard_->offer_text(body, selection);
    if (!offer)
      return give_back(fail(fmt::format("failed to store clipboard text: {}", offer.error())));
    taken.back().offer = *offer;
  }

  auto left_on_clipboard = [&](std::string_view why) {
    auto advice = route.advice();
    logging::warn(kLog, "Paste did not land ({}); the text stays on the clipboard for {}", why,
                  combo_label(advice));
    return fail(not_taken_error(advice));
  };
  std::this_thread::sleep_for(kSettleBeforeKeystroke);
  if (auto released = keys_->release_held_modifiers(); !released)
    return left_on_clipboard(released.error());
  auto sent_at = std::chrono::steady_clock::now();
  if (auto tapped = keys_->tap(route.combo); !tapped) return left_on_clipboard(tapped.error());
  logging::info(kLog, "Paste key {} sent: {}", combo_label(route.combo), route.reason);
  if (!wait_until_one_is_read(taken, sent_at))
    return left_on_clipboard("the focused application did not read the clipboard");
  if (field && !wait_until_field_shows(*accessibility_, *field, body))
    return left_on_clipboard("the focused field never showed the text");
  auto read_at = std::chrono::steady_clock::now();
  auto typed = type_spaces(spaces);
  if (!field) std::this_thread::sleep_until(read_at + kGraceAfterRead);
  return give_back(std::move(typed));
}

Status TextInserter::type_spaces(size_t count) {
  for (size_t i = 0; i < count; ++i) {
    std::this_thread::sleep_for(kBeforeEachSpace);
    if (auto typed = keys_->tap({{}, "space"}); !typed) return typed;
  }
  return {};
}

}  // namespace lorvo::platform
