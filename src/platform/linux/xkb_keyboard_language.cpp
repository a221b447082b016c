// The keyboard language from XKB: the active group of the core keyboard
// picks a layout (and variant) out of the server's _XKB_RULES_NAMES
// ("us,de"), the keyboard configuration's rules file (evdev.xml of
// xkeyboard-config) lists that layout's languages as ISO 639-2 codes, and
// iso-codes' table turns the first into its two-letter ISO 639-1 form where
// there is one ("deu" -> "de"). Both data files are read once.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#undef Status

#include <glib.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/keyboard_language.h"
#include "platform/linux/ewmh_x11.h"

namespace lorvo::platform {
namespace {

constexpr const char* kNoSource = "Failed to get keyboard input source";
constexpr const char* kNoLanguages = "Failed to get input source languages";
constexpr const char* kEmptyLanguages = "No languages found for input source";
constexpr const char* kIsoCodes = "/usr/share/iso-codes/json/iso_639-2.json";

// Keeps empty items, since callers pick items by position: ",nodeadkeys" gives "" and
// "nodeadkeys". getline drops an empty item after a final separator, so it is added by hand. Empty
// text gives no items at all.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, separator)) out.push_back(item);
  if (!text.empty() && text.back() == separator) out.emplace_back();
  return out;
}

struct ActiveLayout {
  std::string rules;
  std::string layout;
  std::string variant;
};

Result<ActiveLayout> read_active_layout() {
  // Both values stay empty when their query fails, and either one missing makes the whole read
  // fail.
  std::optional<int> group;
  std::optional<std::string> names;
  auto status = x11::with_display([&](Display* display) {
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) == Success) group = state.group;
    names = x11::text_property(display, DefaultRootWindow(display), "_XKB_RULES_NAMES");
  });
  if (!status || !group || !names) return fail(kNoSource);
  // rules, model, layouts, variants, options, each ended by a NUL.
  std::vector<std::string> fields = split(*names, '\0');
  // The layouts are the third field, so fewer than three fields, or an empty third one, names no
  // layout.
  if (fields.size() < 3 || fields[2].empty()) return fail(kNoSource);
  std::vector<std::string> layouts = split(fields[2], ',');
  std::vector<std::string> variants =
      fields.size() > 3 ? split(fields[3], ',') : std::vector<std::string>{};
  auto index = static_cast<size_t>(*group);
  // The active group is a zero-based index into the layouts; a group beyond the list has no layout
  // to name.
  if (index >= layouts.size()) return fail(kNoSource);
  // With layouts "us,de", variants ",nodeadkeys" and group 1, the result is layout "de" and
  // variant "nodeadkeys". The variants list may be shorter than the layouts; a missing entry means
  // no variant.
  return ActiveLayout{fields[0].empty() ? "evdev" : fields[0], layouts[index],
                      index < variants.size() ? variants[index] : std::string()};
}

// Languages per "layout" and "layout(variant)" from a rules XML file.
class RulesLanguages {
 public:
  // Runs GLib's streaming parser with a local object as the state its callbacks share. path_ holds
  // the open elements, text_ the text of the current one, and key_ the table entry that languages
  // are added to. Empty input gives an empty table.
  static std::map<std::string, std::vector<std::string>> parse(const std::string& xml) {
    RulesLanguages state;
    GMarkupParser parser{};
    parser.start_element = &RulesLanguages::start;
    parser.end_element = &RulesLanguages::end;
    parser.text = &RulesLanguages::text;
    GMarkupParseContext* context =
        g_markup_parse_context_new(&parser, G_MARKUP_IGNORE_QUALIFIED, &state, nullptr);
    g_markup_parse_context_parse(context, xml.data(), static_cast<gssize>(xml.size()), nullptr);
    g_markup_parse_context_end_parse(context, nullptr);
    g_markup_parse_context_free(context);
    // The move is spelled out because a member of a local object is not moved implicitly on
    // return; without it the whole map would be copied.
    return std::move(state.languages_);
  }

 private:
  static void start(GMarkupParseContext*, const gchar* name, const gchar**, const gchar**,
                    gpointer data, GError**) {
    auto* self = static_cast<RulesLanguages*>(data);
    self->path_.emplace_back(name);
    self->text_.clear();
    // A new layout forgets the previous key, so nothing is filed under the old layout before the
    // new one's name has been read.
    if (self->path_.back() == "layout") {
      self->layout_.clear();
      self->key_.clear();
    } else if (self->path_.back() == "variant") {
      // Until the variant's own name is read, the key is the enclosing layout's.
      self->key_ = self->layout_;
    }
  }

  static void end(GMarkupParseContext*, const gchar* name, gpointer data, GError**) {
    auto* self = static_cast<RulesLanguages*>(data);
    std::string element = name;
    // The closing element is still on path_ here and is popped at the end, so this also holds for
    // the variant element itself.
    bool in_variant = self->inside("variant");
    // Other elements may have a name too; only one directly inside a configItem names a layout or
    // a variant.
    if (element == "name" && self->parent_is("configItem")) {
      if (in_variant) {
        // Layout "de" with variant "nodeadkeys" becomes the key "de(nodeadkeys)", the same form
        // get_keyboard_language looks up.
        self->key_ = self->layout_ + "(" + self->text_ + ")";
      } else if (self->inside("layout")) {
        self->layout_ = self->text_;
        self->key_ = self->layout_;
      }
      // Enters the name even if no language follows, without touching an existing entry. That lets
      // the lookup tell a layout with no languages from an unknown one.
      if (!self->key_.empty()) self->languages_.try_emplace(self->key_);
    } else if (element == "iso639Id" && !self->key_.empty()) {
      // Languages keep the order of the file, which matters because the lookup takes the first.
      self->languages_[self->key_].push_back(self->text_);
    } else if (element == "variant") {
      // Leaving a variant returns to the layout's key, so what follows is not added to the variant
      // just closed.
      self->key_ = self->layout_;
    }
    if (!self->path_.empty()) self->path_.pop_back();
    self->text_.clear();
  }

  static void text(GMarkupParseContext*, const gchar* chunk, gsize length, gpointer data,
                   GError**) {
    auto* self = static_cast<RulesLanguages*>(data);
    self->text_.append(chunk, length);
    // g_strstrip works in place and returns the pointer it was given, so freeing its result frees
    // the copy made by g_strdup.
    gchar* stripped = g_strstrip(g_strdup(self->text_.c_str()));
    self->text_ = stripped;
    g_free(stripped);
  }

  bool inside(const char* element) const {
    for (const auto& e : path_)
      if (e == element) return true;
    return false;
  }
  bool parent_is(const char* element) const {
    // The last entry is the current element, so its parent is the one before it; a root element
    // has none.
    return path_.size() >= 2 && path_[path_.size() - 2] == element;
  }

  std::vector<std::string> path_;
  std::string text_;
  std::string layout_;
  std::string key_;
  std::map<std::string, std::vector<std::string>> languages_;
};

// A file that cannot be opened reads as an empty string, which callers take as "no data".
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// An unset or empty XKB_CONFIG_ROOT means the usual directory, so "evdev" gives
// /usr/share/X11/xkb/rules/evdev.xml.
std::string xkb_rules_path(const std::string& rules) {
  const char* root = std::getenv("XKB_CONFIG_ROOT");
  std::string base = root && *root ? root : "/usr/share/X11/xkb";
  return base + "/rules/" + rules + ".xml";
}

const std::map<std::string, std::vector<std::string>>& layout_languages(const std::string& rules) {
  static std::mutex mutex;
  static std::map<std::string, std::map<std::string, std::vector<std::string>>> by_rules;
  // The lock is held through reading and parsing, so threads that ask at the same time do not
  // parse the file twice. The returned reference stays valid after unlocking because std::map does
  // not move its entries and none are erased here.
  std::lock_guard lock(mutex);
  auto it = by_rules.find(rules);
  if (it != by_rules.end()) return it->second;
  std::string xml = read_file(xkb_rules_path(rules));
  // If the named rules file is missing or empty, the "base" rules stand in; their table is stored
  // under the name asked for, so the fallback runs once per name.
  if (xml.empty()) xml = read_file(xkb_rules_path("base"));
  return by_rules.emplace(rules, RulesLanguages::parse(xml)).first->second;
}

// ISO 639-2 (terminology and bibliographic) to ISO 639-1.
const std::map<std::string, std::string>& two_letter_codes() {
  static const std::map<std::string, std::string> codes = [] {
    std::map<std::string, std::string> out;
    // Parsing with exceptions off gives a discarded value on bad or empty input. It is not an
    // object, so the table stays empty and callers keep the three-letter code.
    auto data = nlohmann::json::parse(read_file(kIsoCodes), nullptr, false);
    if (!data.is_object() || !data.contains("639-2")) return out;
    for (const auto& entry : data["639-2"]) {
      if (!entry.contains("alpha_2") || !entry["alpha_2"].is_string()) continue;
      // A language can have two three-letter codes; German's "deu" and "ger" both lead to "de".
      for (const char* key : {"alpha_3", "bibliographic"})
        if (entry.contains(key) && entry[key].is_string())
          out[entry[key].get<std::string>()] = entry["alpha_2"].get<std::string>();
    }
    return out;
  }();
  return codes;
}

}  // namespace

Result<std::string> get_keyboard_language() {
  auto active = read_active_layout();
  if (!active) return fail(std::move(active).error());
  const auto& table = layout_languages(active->rules);
  auto found = table.end();
  // Without a variant, found stays at the end of the table and the next step looks up the plain
  // layout.
  if (!active->variant.empty()) found = table.find(active->layout + "(" + active->variant + ")");
  // A variant that lists no languages of its own speaks its layout's.
  if (found == table.end() || found->second.empty()) found = table.find(active->layout);
  if (found == table.end()) return fail(kNoLanguages);
  if (found->second.empty()) return fail(kEmptyLanguages);
  // For "de(nodeadkeys)" with no languages of its own, the entry of "de" is used; its first code
  // "deu" then becomes "de". A code without a two-letter form is returned unchanged.
  const std::string& code = found->second.front();
  const auto& codes = two_letter_codes();
  auto two = codes.find(code);
  return two == codes.end() ? code : two->second;
}

}  // namespace lorvo::platform
