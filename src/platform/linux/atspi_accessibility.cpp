// The accessibility reads and the insertion at the caret over AT-SPI2. The
// text rules (which texts of which roles count, the bounds of the walk
// around the focused element) are written in the AX vocabulary of
// atspi_roles.h. Every operation runs under one deadline, so an application
// that stops answering costs at most that budget. Password fields
// (kSecureTextField) are never read: neither their text nor their selection.
#include <atspi/atspi-constants.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <mutex>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "platform/accessibility.h"
#include "platform/linux/atspi_client.h"
#include "platform/linux/atspi_focus.h"
#include "platform/linux/atspi_roles.h"
#include "platform/linux/atspi_text.h"
#include "utils/logging.h"

namespace lorvo::platform {
namespace {

using atspi::AxRole;
using atspi::Client;
using atspi::Deadline;
using atspi::ObjectRef;
using namespace std::chrono_literals;

constexpr const char* kLog = "desktop_lib::platform::accessibility";
constexpr auto kReadBudget = 1500ms;
constexpr auto kContextBudget = 2000ms;
constexpr auto kInsertBudget = 2000ms;
constexpr auto kRoleBudget = 1000ms;

// Bounds of the screen-context walk.
constexpr int kMaxAncestors = 20;
constexpr size_t kMaxChildrenPerAncestor = 60;
constexpr int kMaxRecursionDepth = 6;
constexpr size_t kMaxChildrenPerElement = 30;
constexpr int kMaxWebAreaDepth = 16;
constexpr size_t kMaxChildrenPerWebElement = 100;
constexpr size_t kMaxWebAreaBytes = 8000;
constexpr size_t kMaxContextBytes = 12000;
constexpr size_t kMaxElementTextBytes = 499;
constexpr size_t kMaxWebTextBytes = 999;
constexpr int kMaxWebAreaCheck = 20;
constexpr size_t kMaxKnownFields = 256;

bool is_one_of(AxRole role, std::initializer_list<AxRole> roles) {
  return std::find(roles.begin(), roles.end(), role) != roles.end();
}

bool is_container(AxRole role) {
  return is_one_of(role,
                   {AxRole::kRow, AxRole::kCell, AxRole::kList, AxRole::kForm, AxRole::kGroup,
                    AxRole::kTable, AxRole::kOutline, AxRole::kSection, AxRole::kArticle,
                    AxRole::kLandmarkMain, AxRole::kLandmarkSearch, AxRole::kLandmarkNavigation});
}

// The optional texts of one object, each trimmed; absent on any failure.
struct ObjectTexts {
  Client& client;
  const Deadline& deadline;

  std::string title(const ObjectRef& o) { return trimmed(client.name(o, deadline)); }
  std::string description(const ObjectRef& o) { return trimmed(client.description(o, deadline)); }
  std::string value(const ObjectRef& o, AxRole role) {
    if (role == AxRole::kSecureTextField) return {};
    return trimmed(client.text(o, deadline));
  }
  std::string placeholder(const ObjectRef& o) {
    auto attributes = client.attributes(o, deadline);
    if (!attributes) return {};
    for (auto key : atspi::kPlaceholderAttributes)
      if (auto it = attributes->find(std::string(key)); it != attributes->end())
        return atspi::trim_unicode(it->second);
    return {};
  }

  static std::string trimmed(const Result<std::string>& value) {
    return value ? atspi::trim_unicode(*value) : std::string();
  }
};

class ContextWalk {
 public:
  ContextWalk(Client& client, const Deadline& deadline)
      : client_(client), deadline_(deadline), texts_{client, deadline} {}

  std::optional<std::string> run(const ObjectRef& focused) {
    if (auto role = atspi::read_ax_role(client_, focused, deadline_))
      add_all(element_texts(focused, *role));
    gather_outward(focused);
    return joined_unique();
  }

 private:
  std::vector<std::string> element_texts(const ObjectRef& o, AxRole role) {
    std::vector<std::string> out;
    auto within = [](const std::string& s, size_t max) { return !s.empty() && s.size() <= max; };
    if (auto title = texts_.title(o); within(title, kMaxElementTextBytes)) out.push_back(title);
    if (is_one_of(role, {AxRole::kLink, AxRole::kCell, AxRole::kMenuItem, AxRole::kStaticText})) {
      if (auto value = texts_.value(o, role); within(value, kMaxElementTextBytes))
        out.push_back(value);
    }
    if (auto description = texts_.description(o); within(description, kMaxElementTextBytes))
      out.push_back(description);
    if (is_one_of(role, {AxRole::kTextArea, AxRole::kComboBox, AxRole::kTextField})) {
      if (auto placeholder = texts_.placeholder(o); !placeholder.empty())
        out.push_back(fmt::format("[placeholder: {}]", placeholder));
    }
    return out;
  }

  // Adds the texts of `o` and, for containers, of its children. The running
  // total is checked at every element, not only between the ancestors'
  // children: one container can hold thousands of labels.
  void add_recursive_texts(const ObjectRef& o, int depth) {
    if (depth >= kMaxRecursionDepth || total_ > kMaxContextBytes || deadline_.passed()) return;
    auto role = atspi::read_ax_role(client_, o, deadline_);
    if (!role) return;
    if (*role == AxRole::kWebArea) {
      std::vector<std::string> web;
      size_t web_total = 0;
      web_area_texts(o, 0, web_total, web);
      add_all(std::move(web));
      return;
    }
    if (*role == AxRole::kUnknown || *role == AxRole::kScrollArea) return;
    add_all(element_texts(o, *role));
    if (!is_container(*role)) return;
    auto children = client_.children(o, kMaxChildrenPerElement, deadline_);
    if (!children) return;
    for (const auto& child : *children) add_recursive_texts(child, depth + 1);
  }

  // The web area's total is shared by the whole area; the context's total
  // bounds it as well.
  void web_area_texts(const ObjectRef& o, int depth, size_t& total, std::vector<std::string>& out) {
    if (total > kMaxWebAreaBytes || total_ + total > kMaxContextBytes ||
        depth >= kMaxWebAreaDepth || deadline_.passed())
      return;
    auto role = atspi::read_ax_role(client_, o, deadline_);
    if (!role) return;
    if (is_one_of(*role, {AxRole::kLink, AxRole::kHeading, AxRole::kTextArea, AxRole::kParagraph,
                          AxRole::kStaticText})) {
      std::string value = texts_.value(o, *role);
      if (!value.empty() && value.size() <= kMaxWebTextBytes) {
        total += value.size();
        out.push_back(std::move(value));
        if (total > kMaxWebAreaBytes) return;
      }
    }
    auto children = client_.children(o, kMaxChildrenPerWebElement, deadline_);
    if (!children) return;
    for (const auto& child : *children) {
      if (total > kMaxWebAreaBytes) return;
      web_area_texts(child, depth + 1, total, out);
    }
  }

  void gather_outward(const ObjectRef& focused) {
    ObjectRef current = focused;
    for (int step = 0; step < kMaxAncestors && !deadline_.passed(); ++step) {
      auto parent = client_.parent(current, deadline_);
      if (!parent || parent->is_null()) return;
      auto role = atspi::read_ax_role(client_, *parent, deadline_);
      if (role && (*role == AxRole::kWindow || *role == AxRole::kApplication)) {
        if (auto title = texts_.title(*parent); !title.empty())
          add(fmt::format("[Window: {}]", title));
        return;
      }
      if (auto title = texts_.title(*parent); title.size() >= 2) add(title);
      if (auto children = client_.children(*parent, kMaxChildrenPerAncestor, deadline_)) {
        for (const auto& child : *children) {
          add_recursive_texts(child, 0);
          if (total_ > kMaxContextBytes) break;
        }
      }
      if (total_ > kMaxContextBytes) return;
      current = *parent;
    }
  }

  void add(std::string part) {
    total_ += part.size();
    parts_.push_back(std::move(part));
  }
  void add_all(std::vector<std::string> parts) {
    for (auto& part : parts) add(std::move(part));
  }

  std::optional<std::string> joined_unique() const {
    std::unordered_set<std::string> seen;
    std::string out;
    for (const auto& part : parts_) {
      if (!seen.insert(part).second) continue;
      if (!out.empty()) out += '\n';
      out += part;
    }
    if (out.empty()) return std::nullopt;
    return out;
  }

  Client& client_;
  const Deadline& deadline_;
  ObjectTexts texts_;
  std::vector<std::string> parts_;
  size_t total_ = 0;
};

// The focused element and its role, when there is one.
struct Focus {
  std::shared_ptr<Client> client;
  ObjectRef object;
  AxRole role = AxRole::kOther;
};

std::optional<Focus> focus_within(const Deadline& deadline) {
  auto client = Client::shared();
  if (!client) return std::nullopt;
  auto focused = atspi::find_focused(**client, deadline);
  if (!focused) return std::nullopt;
  auto role = atspi::read_ax_role(**client, *focused, deadline);
  return Focus{*client, *focused, role ? *role : AxRole::kOther};
}

class AtspiAccessibility : public Accessibility {
 public:
  std::optional<std::string> selected_text() override {
    try {
      Deadline deadline(kReadBudget);
      auto focus = focus_within(deadline);
      if (!focus || focus->role == AxRole::kSecureTextField) return std::nullopt;
      auto range = focus->client->selection(focus->object, deadline);
      if (!range || !*range) return std::nullopt;
      auto text = focus->client->text(focus->object, deadline, (*range)->first, (*range)->second);
      if (!text || text->empty()) return std::nullopt;
      return *text;
    } catch (...) {
      logging::error(kLog, "get_selected_text panicked, returning None");
      return std::nullopt;
    }
  }

  domain::TextFieldInfo text_field_info() override {
    try {
      Deadline deadline(kReadBudget);
      auto focus = focus_within(deadline);
      if (!focus || focus->role == AxRole::kSecureTextField) return {};
      return field_info(*focus, deadline);
    } catch (...) {
      logging::error(kLog, "get_text_field_info panicked, returning empty");
      return {};
    }
  }

  domain::ScreenContextInfo screen_context() override {
    try {
      Deadline deadline(kContextBudget);
      auto client = Client::shared();
      if (!client) return {};
      auto focused = atspi::find_focused(**client, deadline);
      if (!focused) return {};
      ContextWalk walk(**client, deadline);
      return {walk.run(*focused)};
    } catch (...) {
      logging::error(kLog, "get_screen_context panicked, returning empty");
      return {};
    }
  }

  Status insert_text_at_cursor(std::string_view text) override {
    try {
      return insert(std::string(text));
    } catch (...) {
      return fail("accessibility insert panicked");
    }
  }

  void find_focus_ahead() override {
    try {
      auto client = Client::shared();
      if (!client) return;
      Deadline deadline(kReadBudget);
      auto focused = atspi::find_focused(**client, deadline);
      if (focused) (void)field_facts(**client, *focused, deadline);
    } catch (...) {
      // Only a head start: the insertion looks for the focus itself.
    }
  }

  bool focus_is_terminal() override {
    Deadline deadline(kRoleBudget);
    auto client = Client::shared();
    if (!client) return false;
    auto focused = atspi::find_focused(**client, deadline);
    if (!focused) return false;
    auto role = (*client)->role(*focused, deadline);
    return role && *role == ATSPI_ROLE_TERMINAL;
  }

  std::optional<FieldSnapshot> focused_field() override {
    try {
      Deadline deadline(kReadBudget);
      auto focus = focus_within(deadline);
      if (!focus || focus->role == AxRole::kSecureTextField) return std::nullopt;
      auto role = focus->client->role(focus->object, deadline);
      if (!role || *role == ATSPI_ROLE_TERMINAL) return std::nullopt;
      auto text = focus->client->text(focus->object, deadline);
      if (!text) return std::nullopt;
      auto range = replacement_range(*focus->client, focus->object, deadline);
      if (!range) return std::nullopt;
      auto unit = counts_utf16(*focus, *text, deadline) ? atspi::OffsetUnit::kUtf16
                                                        : atspi::OffsetUnit::kCodePoints;
      FieldSnapshot field;
      field.start = atspi::byte_offset_of(*text, static_cast<size_t>(range->first), unit);
      field.end = atspi::byte_offset_of(*text, static_cast<size_t>(range->second), unit);
      field.text = std::move(*text);
      field.handle = focus->object.bus + '\n' + focus->object.path;
      return field;
    } catch (...) {
      return std::nullopt;
    }
  }

  std::optional<std::string> field_text(const FieldSnapshot& field) override {
    auto newline = field.handle.find('\n');
    if (newline == std::string::npos) return std::nullopt;
    auto client = Client::shared();
    if (!client) return std::nullopt;
    Deadline deadline(kReadBudget);
    ObjectRef object{field.handle.substr(0, newline), field.handle.substr(newline + 1)};
    auto text = (*client)->text(object, deadline);
    if (!text) return std::nullopt;
    return *text;
  }

 private:
  static domain::TextFieldInfo field_info(const Focus& focus, const Deadline& deadline) {
    domain::TextFieldInfo info;
    auto text = focus.client->text(focus.object, deadline);
    if (!text) return info;
    info.text_content = *text;
    auto range = focus.client->selection(focus.object, deadline);
    int64_t start = -1, length = 0;
    if (range && *range) {
      start = (*range)->first;
      length = (*range)->second - (*range)->first;
    } else if (auto caret = focus.client->caret_offset(focus.object, deadline)) {
      start = *caret;
    }
    if (start < 0 || length < 0) return info;
    if (counts_utf16(focus, *text, deadline)) {
      info.cursor_position = start;
      info.selection_length = length;
      return info;
    }
    size_t start16 = atspi::utf16_units_before(*text, static_cast<size_t>(start));
    size_t end16 = atspi::utf16_units_before(*text, static_cast<size_t>(start + length));
    info.cursor_position = start16;
    info.selection_length = end16 - start16;
    return info;
  }

  // Whether the field's offsets are UTF-16 units already (Qt, LibreOffice);
  // asked only when that makes a difference for its text.
  static bool counts_utf16(const Focus& focus, const std::string& text, const Deadline& deadline) {
    if (atspi::utf16_length(text) == atspi::code_point_count(text)) return false;
    auto count = focus.client->character_count(focus.object, deadline);
    return count && atspi::offset_unit_of(text, *count) == atspi::OffsetUnit::kUtf16;
  }

  // What insertion needs to know of a field that stays true while the
  // object lives: its role, whether it has the EditableText interface and
  // whether it sits inside a web page. Remembered per object, so the next
  // dictation into the same field asks none of it again.
  struct FieldFacts {
    std::optional<AxRole> role;
    bool editable_interface = false;
    bool inside_web_area = false;
  };

  static Result<bool> inside_web_area(Client& client, const ObjectRef& focused,
                                      const Deadline& deadline) {
    ObjectRef element = focused;
    for (int i = 0; i < kMaxWebAreaCheck; ++i) {
      auto role = atspi::read_ax_role(client, element, deadline);
      if (role && *role == AxRole::kWebArea) return true;
      if (role && (*role == AxRole::kWindow || *role == AxRole::kApplication)) return false;
      auto parent = client.parent(element, deadline);
      if (!parent) return fail(std::move(parent).error());
      if (parent->is_null()) return false;
      element = *parent;
    }
    return false;
  }

  static std::mutex& facts_mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::map<std::pair<std::string, std::string>, FieldFacts>& known_facts() {
    static std::map<std::pair<std::string, std::string>, FieldFacts> known;
    return known;
  }

  static std::optional<FieldFacts> remembered_facts(const ObjectRef& field) {
    std::lock_guard lock(facts_mutex());
    auto& known = known_facts();
    if (auto it = known.find({field.bus, field.path}); it != known.end()) return it->second;
    return std::nullopt;
  }

  static FieldFacts field_facts(Client& client, const ObjectRef& focused,
                                const Deadline& deadline) {
    if (auto known = remembered_facts(focused)) return *known;
    FieldFacts facts;
    auto in_page = inside_web_area(client, focused, deadline);
    facts.inside_web_area = in_page && *in_page;
    if (facts.inside_web_area) return facts;
    auto interfaces = client.interfaces(focused, deadline);
    facts.editable_interface =
        interfaces && std::find(interfaces->begin(), interfaces->end(),
                                "org.a11y.atspi.EditableText") != interfaces->end();
    auto role = atspi::read_ax_role(client, focused, deadline);
    if (role) facts.role = *role;
    // Only what was read in full is remembered; a field of an application
    // that did not answer is asked again next time.
    if (in_page && interfaces && role) {
      std::lock_guard lock(facts_mutex());
      auto& known = known_facts();
      if (known.size() >= kMaxKnownFields) known.clear();
      known.emplace(std::pair{focused.bus, focused.path}, facts);
    }
    return facts;
  }

  static bool is_secret(const std::optional<FieldFacts>& facts) {
    return !facts || facts->role == AxRole::kSecureTextField;
  }

  // The field to insert into and what it said before anything changed. The
  // field of the last dictation is asked everything at once and counts when
  // it still has the focus; otherwise the focus is searched for.
  struct Target {
    ObjectRef field;
    FieldFacts facts;
    Client::FieldState state;
  };

  static Result<Target> find_target(Client& client, const Deadline& deadline) {
    std::optional<ObjectRef> focused;
    if (auto last = atspi::last_focus()) {
      auto facts = remembered_facts(last->object);
      // The window manager is asked while the field answers.
      std::optional<uint32_t> front;
      auto state = client.field_state(last->object, !is_secret(facts), deadline,
                                      [&front] { front = atspi::frontmost_pid(); });
      bool still_focused =
          front == last->application_pid && state.states && state.states->has(ATSPI_STATE_FOCUSED);
      if (still_focused) {
        if (facts) return Target{std::move(last->object), *facts, std::move(state)};
        // Found by another query and never written to yet: its facts are
        // read once below.
        focused = std::move(last->object);
      }
    }
    if (!focused) focused = atspi::search_focused(client, deadline);
    if (!focused) return fail("no focused element");
    FieldFacts facts = field_facts(client, *focused, deadline);
    if (facts.inside_web_area) return Target{std::move(*focused), facts, {}};
    auto state = client.field_state(*focused, !is_secret(facts), deadline);
    return Target{std::move(*focused), facts, std::move(state)};
  }

  static Status insert(const std::string& text) {
    auto shared = Client::shared();
    if (!shared) return fail("failed to get system-wide AX element");
    Client& client = **shared;
    Deadline deadline(kInsertBudget);
    auto target = find_target(client, deadline);
    if (!target) return fail(std::move(target).error());
    if (target->facts.inside_web_area) return fail("focused element is inside AXWebArea");
    const auto& state = target->state;
    bool writable = target->facts.editable_interface && state.states &&
                    state.states->has(ATSPI_STATE_EDITABLE) &&
                    !state.states->has(ATSPI_STATE_READ_ONLY);
    if (!writable) return fail("AXSelectedText is not settable on focused element");

    Insertion insertion{client, target->field, deadline, text, std::nullopt, 0, 0, std::nullopt};
    if (state.text && *state.text) insertion.before = **state.text;
    if (state.selection && *state.selection) {
      insertion.start = (*state.selection)->first;
      insertion.end = (*state.selection)->second;
    } else if (state.caret && *state.caret >= 0) {
      insertion.start = insertion.end = *state.caret;
    } else {
      return fail("AXUIElementSetAttributeValue failed: the caret position is unknown");
    }
    return insertion.run();
  }

  // One insertion into the focused field. The text goes in after the
  // selection first, and the selection is removed only once the text is
  // there exactly, so a field that refuses or garbles the insertion gets its
  // own text and selection back.
  struct Insertion {
    Client& client;
    const ObjectRef& field;
    const Deadline& deadline;
    const std::string& text;
    std::optional<std::string> before;
    int32_t start = 0, end = 0;  // the selection, in the toolkit's units
    std::optional<int32_t> count_before;

    Status run() {
      count_before = count_of_before();
      auto length = atspi::insertion_length(text, toolkit());
      auto inserted = client.insert_text(field, end, text, length, deadline);
      if (!inserted || !*inserted)
        return fail(fmt::format("AXUIElementSetAttributeValue failed: {}",
                                inserted ? "insertion refused" : inserted.error()));
      std::optional<int32_t> count_after;
      if (auto count = client.character_count(field, deadline)) count_after = *count;
      std::optional<int32_t> added;
      if (count_before && count_after) added = *count_after - *count_before;
      if (auto landed = check_landed(count_after, added); !landed) {
        undo(added);
        return landed;
      }
      if (end > start) {
        auto deleted = client.delete_text(field, start, end, deadline);
        if (!deleted || !*deleted)
          logging::warn(kLog, "the selection stayed beside the inserted text: {}",
                        deleted ? "deletion refused" : deleted.error());
        // LibreOffice stretches the selection over the inserted text and
        // keeps it when the caret moves; the next dictation would replace it.
        (void)client.remove_selection(field, deadline);
      }
      // The caret goes after the text by the field's own count of what was
      // added, which is in the toolkit's units whatever they are.
      int32_t caret = start + added.value_or(static_cast<int32_t>(atspi::code_point_count(text)));
      (void)client.set_caret_offset(field, caret, deadline);
      return {};
    }

    // The field's own count before the insertion. A text whose length is
    // the same in every unit gives it without asking the field.
    std::optional<int32_t> count_of_before() const {
      if (before && atspi::utf16_length(*before) == atspi::code_point_count(*before))
        return static_cast<int32_t>(atspi::code_point_count(*before));
      if (auto count = client.character_count(field, deadline)) return *count;
      return std::nullopt;
    }

    // Qt reads the length in UTF-16 units and the others in bytes; the
    // toolkit is asked only when the two differ.
    std::string toolkit() const {
      if (atspi::utf16_length(text) == text.size()) return {};
      return client.toolkit_name(field.bus, deadline);
    }

    // The field must now hold exactly its text before with the inserted
    // text at the end of the selection. A field whose value cannot be read
    // at all counts as taking the text; one that could be read before must
    // be readable after. Password fields are checked by their count alone.
    Status check_landed(std::optional<int32_t> count_after, std::optional<int32_t> added) const {
      if (!before) return check_count_only(added);
      auto after = client.text(field, deadline);
      if (!after) return fail("the focused field could not be read after the insertion");
      if (*after == *before) return fail("AXSelectedText accepted but field value unchanged");
      auto unit = atspi::OffsetUnit::kCodePoints;
      if (auto told = count_after ? atspi::offset_unit_of(*after, *count_after) : std::nullopt)
        unit = *told;
      size_t at = atspi::byte_offset_of(*before, static_cast<size_t>(end), unit);
      if (*after != before->substr(0, at) + text + before->substr(at))
        return fail("inserted text did not land exactly in the focused field");
      return {};
    }

    Status check_count_only(std::optional<int32_t> added) const {
      if (!added) return {};
      if (*added == 0) return fail("AXSelectedText accepted but field value unchanged");
      auto code_points = static_cast<int32_t>(atspi::code_point_count(text));
      auto units16 = static_cast<int32_t>(atspi::utf16_length(text));
      if (*added != code_points && *added != units16)
        return fail("inserted text did not land exactly in the focused field");
      return {};
    }

    // Takes out what the insertion added after the selection and selects
    // the selection again, for the paste that follows.
    void undo(std::optional<int32_t> added) const {
      if (added && *added > 0) {
        auto deleted = client.delete_text(field, end, end + *added, deadline);
        if (!deleted || !*deleted)
          logging::warn(kLog, "what the refused insertion added could not be taken out: {}",
                        deleted ? "deletion refused" : deleted.error());
      }
      if (end > start)
        (void)client.set_selection(field, start, end, deadline);
      else
        (void)client.set_caret_offset(field, end, deadline);
    }
  };

  // The selection to replace, or the caret as an empty range.
  static Result<std::pair<int32_t, int32_t>> replacement_range(Client& client,
                                                               const ObjectRef& focused,
                                                               const Deadline& deadline) {
    auto selection = client.selection(focused, deadline);
    if (selection && *selection) return **selection;
    auto caret = client.caret_offset(focused, deadline);
    if (!caret || *caret < 0)
      return fail("AXUIElementSetAttributeValue failed: the caret position is unknown");
    return std::pair{*caret, *caret};
  }
};

}  // namespace

std::shared_ptr<Accessibility> create_accessibility() {
  return std::make_shared<AtspiAccessibility>();
}

}  // namespace lorvo::platform
