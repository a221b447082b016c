// The one table between the accessibility vocabulary the text rules are
// written in (AXWindow, AXStaticText, AXWebArea, ...) and AT-SPI2's roles,
// states and object attributes. The rules of text gathering and insertion
// name only AxRole values; which AT-SPI role (and, where a role alone does not
// say it, which state or "xml-roles" attribute) stands for each is decided
// here and nowhere else.
//
// Attributes, for the same rules:
//   AXFocusedUIElement   the descendant of the active window with STATE_FOCUSED
//   AXRole               the AxRole of this table
//   AXTitle              Accessible.Name
//   AXDescription        Accessible.Description
//   AXValue              Text.GetText(0, -1) (objects without Text have none;
//                        never read for kSecureTextField)
//   AXPlaceholderValue   object attribute "placeholder-text" (GTK) or
//                        "placeholder" (web engines)
//   AXSelectedText       Text.GetText over the first selection
//   AXSelectedTextRange  the first selection, else the caret (CaretOffset)
//                        with length 0; AT-SPI counts characters
//   AXParent, AXChildren Accessible.Parent, GetChildren/GetChildAtIndex
//   AXSelectedText settable
//                        EditableText interface, STATE_EDITABLE, not
//                        STATE_READ_ONLY
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/linux/atspi_client.h"

namespace lorvo::platform::atspi {

enum class AxRole {
  kOther,
  kApplication,
  kWindow,
  kWebArea,
  kUnknown,
  kScrollArea,
  kLink,
  kCell,
  kMenuItem,
  kStaticText,
  kTextArea,
  kTextField,
  kSecureTextField,
  kComboBox,
  kHeading,
  kParagraph,
  kRow,
  kList,
  kForm,
  kGroup,
  kTable,
  kOutline,
  kSection,
  kArticle,
  kLandmarkMain,
  kLandmarkSearch,
  kLandmarkNavigation,
};

// "AXWindow", "AXStaticText", ... ("AXOther" for kOther).
std::string_view ax_role_name(AxRole role);

// What the table needs to know beyond the AT-SPI role; it asks for it only
// for the roles whose rows depend on it.
struct RoleFacts {
  uint32_t role = 0;
  StateSet states;                                // read for text roles
  std::map<std::string, std::string> attributes;  // read for landmarks
};

AxRole ax_role(const RoleFacts& facts);
// Whether the AxRole of `role` depends on the states or the attributes.
bool role_needs_states(uint32_t role);
bool role_needs_attributes(uint32_t role);

// Reads what the table needs of one object and maps it.
Result<AxRole> read_ax_role(Client& client, const ObjectRef& object, const Deadline& deadline);

// The attribute names of AXPlaceholderValue, in the order they are tried.
inline constexpr std::string_view kPlaceholderAttributes[] = {"placeholder-text", "placeholder"};

}  // namespace lorvo::platform::atspi
