// The role table. Rows are tried in order; the first row whose AT-SPI role
// matches and whose condition holds gives the AxRole. A role without a row is
// kOther (a leaf whose texts still count, but whose children are not read).
#include "platform/linux/atspi_roles.h"

#include <atspi/atspi-constants.h>

namespace lorvo::platform::atspi {
namespace {

// What a row asks of an object beyond its AT-SPI role: nothing, the multi-line state, or an exact
// "xml-roles" attribute. role_needs_states and role_needs_attributes look for the last two to
// decide which extra bus calls are worth making.
enum class Condition { kNone, kMultiLine, kXmlRoles };

// One mapping rule. Several rows may share a role as long as their conditions tell them apart.
struct Row {
  AtspiRole role;
  Condition condition;
  // Left empty in rows with another condition, where holds never looks at it.
  std::string_view xml_roles;  // for kXmlRoles
  AxRole ax;
};

// Order matters where a role has several rows: the conditional ones must stand before the kNone
// row, which matches whatever reaches it. With the kNone row of ATSPI_ROLE_TEXT first, no text
// object would ever become kTextArea. The closing kNone row of ATSPI_ROLE_LANDMARK catches
// landmarks of other kinds as kGroup, so their children are not cut off as they would be under
// kOther.
constexpr Row kRows[] = {
    {ATSPI_ROLE_APPLICATION, Condition::kNone, "", AxRole::kApplication},
    {ATSPI_ROLE_FRAME, Condition::kNone, "", AxRole::kWindow},
    {ATSPI_ROLE_WINDOW, Condition::kNone, "", AxRole::kWindow},
    {ATSPI_ROLE_DIALOG, Condition::kNone, "", AxRole::kWindow},
    {ATSPI_ROLE_ALERT, Condition::kNone, "", AxRole::kWindow},
    {ATSPI_ROLE_FILE_CHOOSER, Condition::kNone, "", AxRole::kWindow},
    {ATSPI_ROLE_DOCUMENT_WEB, Condition::kNone, "", AxRole::kWebArea},
    {ATSPI_ROLE_DOCUMENT_FRAME, Condition::kNone, "", AxRole::kWebArea},
    {ATSPI_ROLE_HTML_CONTAINER, Condition::kNone, "", AxRole::kWebArea},
    {ATSPI_ROLE_UNKNOWN, Condition::kNone, "", AxRole::kUnknown},
    {ATSPI_ROLE_INVALID, Condition::kNone, "", AxRole::kUnknown},
    {ATSPI_ROLE_REDUNDANT_OBJECT, Condition::kNone, "", AxRole::kUnknown},
    {ATSPI_ROLE_SCROLL_PANE, Condition::kNone, "", AxRole::kScrollArea},
    {ATSPI_ROLE_LINK, Condition::kNone, "", AxRole::kLink},
    {ATSPI_ROLE_TABLE_CELL, Condition::kNone, "", AxRole::kCell},
    {ATSPI_ROLE_MENU_ITEM, Condition::kNone, "", AxRole::kMenuItem},
    {ATSPI_ROLE_CHECK_MENU_ITEM, Condition::kNone, "", AxRole::kMenuItem},
    {ATSPI_ROLE_RADIO_MENU_ITEM, Condition::kNone, "", AxRole::kMenuItem},
    {ATSPI_ROLE_TEAROFF_MENU_ITEM, Condition::kNone, "", AxRole::kMenuItem},
    {ATSPI_ROLE_LABEL, Condition::kNone, "", AxRole::kStaticText},
    {ATSPI_ROLE_STATIC, Condition::kNone, "", AxRole::kStaticText},
    {ATSPI_ROLE_CAPTION, Condition::kNone, "", AxRole::kStaticText},
    {ATSPI_ROLE_PASSWORD_TEXT, Condition::kNone, "", AxRole::kSecureTextField},
    {ATSPI_ROLE_TEXT, Condition::kMultiLine, "", AxRole::kTextArea},
    {ATSPI_ROLE_TEXT, Condition::kNone, "", AxRole::kTextField},
    {ATSPI_ROLE_ENTRY, Condition::kMultiLine, "", AxRole::kTextArea},
    {ATSPI_ROLE_ENTRY, Condition::kNone, "", AxRole::kTextField},
    {ATSPI_ROLE_TERMINAL, Condition::kNone, "", AxRole::kTextArea},
    {ATSPI_ROLE_DOCUMENT_TEXT, Condition::kNone, "", AxRole::kTextArea},
    {ATSPI_ROLE_COMBO_BOX, Condition::kNone, "", AxRole::kComboBox},
    {ATSPI_ROLE_HEADING, Condition::kNone, "", AxRole::kHeading},
    {ATSPI_ROLE_PARAGRAPH, Condition::kNone, "", AxRole::kParagraph},
    {ATSPI_ROLE_TABLE_ROW, Condition::kNone, "", AxRole::kRow},
    {ATSPI_ROLE_LIST, Condition::kNone, "", AxRole::kList},
    {ATSPI_ROLE_LIST_BOX, Condition::kNone, "", AxRole::kList},
    {ATSPI_ROLE_FORM, Condition::kNone, "", AxRole::kForm},
    {ATSPI_ROLE_PANEL, Condition::kNone, "", AxRole::kGroup},
    {ATSPI_ROLE_FILLER, Condition::kNone, "", AxRole::kGroup},
    {ATSPI_ROLE_GROUPING, Condition::kNone, "", AxRole::kGroup},
    {ATSPI_ROLE_LIST_ITEM, Condition::kNone, "", AxRole::kGroup},
    {ATSPI_ROLE_TOOL_BAR, Condition::kNone, "", AxRole::kGroup},
    {ATSPI_ROLE_BLOCK_QUOTE, Condition::kNone, "", AxRole::kGroup},
    {ATSPI_ROLE_TABLE, Condition::kNone, "", AxRole::kTable},
    {ATSPI_ROLE_TREE, Condition::kNone, "", AxRole::kOutline},
    {ATSPI_ROLE_TREE_TABLE, Condition::kNone, "", AxRole::kOutline},
    {ATSPI_ROLE_SECTION, Condition::kNone, "", AxRole::kSection},
    {ATSPI_ROLE_ARTICLE, Condition::kNone, "", AxRole::kArticle},
    {ATSPI_ROLE_LANDMARK, Condition::kXmlRoles, "main", AxRole::kLandmarkMain},
    {ATSPI_ROLE_LANDMARK, Condition::kXmlRoles, "search", AxRole::kLandmarkSearch},
    {ATSPI_ROLE_LANDMARK, Condition::kXmlRoles, "navigation", AxRole::kLandmarkNavigation},
    {ATSPI_ROLE_LANDMARK, Condition::kNone, "", AxRole::kGroup},
};

// Tests the condition alone; the caller has already compared the role.
bool holds(const Row& row, const RoleFacts& facts) {
  switch (row.condition) {
    case Condition::kNone:
      return true;
    case Condition::kMultiLine:
      // An empty state set fails here, so a text or entry object whose states are unknown goes on
      // to its kNone row and becomes kTextField.
      return facts.states.has(ATSPI_STATE_MULTI_LINE);
    case Condition::kXmlRoles: {
      auto it = facts.attributes.find("xml-roles");
      // The whole attribute value is compared, case included. A landmark without the attribute
      // fails its three conditional rows and ends as kGroup.
      return it != facts.attributes.end() && it->second == row.xml_roles;
    }
  }
  // Reached only by a value outside the enum; such a row would never match.
  return false;
}

}  // namespace

// The views point at string literals, so they stay valid for the life of the program. The switch
// has no default, which lets compiler switch warnings point out an AxRole that was added without a
// name here.
std::string_view ax_role_name(AxRole role) {
  switch (role) {
    case AxRole::kOther:
      return "AXOther";
    case AxRole::kApplication:
      return "AXApplication";
    case AxRole::kWindow:
      return "AXWindow";
    case AxRole::kWebArea:
      return "AXWebArea";
    case AxRole::kUnknown:
      return "AXUnknown";
    case AxRole::kScrollArea:
      return "AXScrollArea";
    case AxRole::kLink:
      return "AXLink";
    case AxRole::kCell:
      return "AXCell";
    case AxRole::kMenuItem:
      return "AXMenuItem";
    case AxRole::kStaticText:
      return "AXStaticText";
    case AxRole::kTextArea:
      return "AXTextArea";
    case AxRole::kTextField:
      return "AXTextField";
    case AxRole::kSecureTextField:
      return "AXSecureTextField";
    case AxRole::kComboBox:
      return "AXComboBox";
    case AxRole::kHeading:
      return "AXHeading";
    case AxRole::kParagraph:
      return "AXParagraph";
    case AxRole::kRow:
      return "AXRow";
    case AxRole::kList:
      return "AXList";
    case AxRole::kForm:
      return "AXForm";
    case AxRole::kGroup:
      return "AXGroup";
    case AxRole::kTable:
      return "AXTable";
    case AxRole::kOutline:
      return "AXOutline";
    case AxRole::kSection:
      return "AXSection";
    case AxRole::kArticle:
      return "AXArticle";
    case AxRole::kLandmarkMain:
      return "AXLandmarkMain";
    case AxRole::kLandmarkSearch:
      return "AXLandmarkSearch";
    case AxRole::kLandmarkNavigation:
      return "AXLandmarkNavigation";
  }
  return "AXOther";
}

// Works on the given facts alone and makes no bus call. For example, ATSPI_ROLE_ENTRY with the
// multi-line state stops at its first row and gives kTextArea; without that state the first row
// fails and the next gives kTextField.
AxRole ax_role(const RoleFacts& facts) {
  for (const Row& row : kRows)
    if (static_cast<uint32_t>(row.role) == facts.role && holds(row, facts)) return row.ax;
  return AxRole::kOther;
}

// The answer is derived from the table, so a new kMultiLine row makes read_ax_role fetch the
// states for its role without a change here. It is true for ATSPI_ROLE_TEXT and ATSPI_ROLE_ENTRY,
// but false for ATSPI_ROLE_TERMINAL, whose one row is unconditional.
bool role_needs_states(uint32_t role) {
  for (const Row& row : kRows)
    if (static_cast<uint32_t>(row.role) == role && row.condition == Condition::kMultiLine)
      return true;
  return false;
}

// The counterpart for kXmlRoles rows, at present true for ATSPI_ROLE_LANDMARK alone.
bool role_needs_attributes(uint32_t role) {
  for (const Row& row : kRows)
    if (static_cast<uint32_t>(row.role) == role && row.condition == Condition::kXmlRoles)
      return true;
  return false;
}

// Asks for the role first, because the role decides what else is needed. No role in the table has
// both kinds of condition, so an object costs at most two bus calls, both held to the same
// deadline.
Result<AxRole> read_ax_role(Client& client, const ObjectRef& object, const Deadline& deadline) {
  auto role = client.role(object, deadline);
  // Without a role there is nothing to look up, so this is the one failure passed on to the
  // caller.
  if (!role) return fail(std::move(role).error());
  // States and attributes start empty, and stay so when they are not needed or cannot be read.
  RoleFacts facts{*role, {}, {}};
  if (role_needs_states(*role)) {
    // A failed read is tolerated: the multi-line row then does not hold and the object counts as
    // kTextField.
    if (auto states = client.states(object, deadline)) facts.states = *states;
  }
  if (role_needs_attributes(*role)) {
    // Here too a failure only loses detail, leaving the landmark a kGroup.
    if (auto attributes = client.attributes(object, deadline))
      facts.attributes = std::move(*attributes);
  }
  return ax_role(facts);
}

}  // namespace lorvo::platform::atspi
