/*
 * Resolves enumeration names to their index in the caller's variant list and words the failures.
 * The exact, case-sensitive comparison is shared by the string form and the object form.
 */
#include "commands/record_read.h"

namespace lorvo::commands {
namespace {

std::optional<size_t> variant_index(std::string_view name,
                                    std::span<const std::string_view> variants) {
  for (size_t i = 0; i < variants.size(); ++i)
    if (variants[i] == name) return i;
  return std::nullopt;
}

Result<size_t> named_variant(std::string_view name, std::span<const std::string_view> variants) {
  if (auto index = variant_index(name, variants)) return *index;
  return fail(
      unknown_variant(name, std::vector<std::string_view>(variants.begin(), variants.end())));
}

}  // namespace

std::string struct_with_elements(std::string_view name, size_t count) {
  // Only a count of 1 takes the singular, so 0 gives "0 elements".
  return fmt::format("struct {} with {} element{}", name, count, count == 1 ? "" : "s");
}

Result<size_t> read_unit_variant(const json& value, std::span<const std::string_view> variants) {
  if (value.is_string()) return named_variant(value.get_ref<const std::string&>(), variants);
  if (!value.is_object()) return fail(invalid_type(value, "string or map"));
  // An empty object fails here too, which makes the begin() below valid.
  if (value.size() != 1) return fail(invalid_value(value, "map with a single key"));
  auto member = value.begin();
  auto index = named_variant(member.key(), variants);
  // The name is judged before its value, so {"x": 1} with an unknown x reports the variant and not
  // the 1.
  if (!index) return index;
  if (!member.value().is_null()) return fail(invalid_type(member.value(), "unit variant"));
  return index;
}

}  // namespace lorvo::commands
