// Reading a record from its JSON form, the same way for every record of the
// database: an object whose members are visited in ascending key order
// (unknown keys skipped, the first bad value reported, then the first missing
// required field in field order), or an array that gives the fields in order.
// The texts are the JSON reader's: "missing field `id`", "invalid type: ...,
// expected struct Tone", "invalid length 2, expected struct Hotkey with 3
// elements", "invalid length 4, expected fewer elements in array".
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <string_view>
#include <vector>

#include "utils/json_read.h"

namespace lorvo::domain {

using json = commands::json;

enum class Presence {
  kRequired,   // must be given (null is a wrong type)
  kOptional,   // absent or null is none; in the array form it still takes its place
  kDefaulted,  // absent takes the default; may also be left off the end of the array form
};

template <class R>
struct Field {
  std::string_view key;
  Presence presence;
  std::function<Status(R&, const json&)> read;
};

// A field read with JsonRead<T> into `member`.
template <class R, class T>
Field<R> field(std::string_view key, T R::*member, Presence presence = Presence::kRequired) {
  return {key, presence, [member](R& record, const json& value) -> Status {
            auto read = commands::JsonRead<T>::read(value);
            if (!read) return fail(std::move(read).error());
            record.*member = std::move(*read);
            return {};
          }};
}

// `name` is the record's name as the texts show it ("Transcription").
// `initial` carries the defaults of defaulted fields.
template <class R>
Result<R> read_record(const json& value, std::string_view name, const std::vector<Field<R>>& fields,
                      R initial = R{}) {
  R record = std::move(initial);
  if (value.is_object()) {
    std::vector<std::pair<std::string_view, const json*>> members;
    for (auto it = value.begin(); it != value.end(); ++it)
      members.emplace_back(it.key(), &it.value());
    std::sort(members.begin(), members.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [key, member] : members) {
      for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key != key) continue;
        seen[i] = true;
        if (auto read = fields[i].read(record, *member); !read)
          return fail(std::move(read).error());
      }
    }
    for (size_t i = 0; i < fields.size(); ++i)
      if (!seen[i] && fields[i].presence == Presence::kRequired)
        return fail(fmt::format("missing field `{}`", fields[i].key));
    return record;
  }
  if (value.is_array()) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i >= value.size()) {
        if (fields[i].presence == Presence::kDefaulted) continue;
        return fail(fmt::format("invalid length {}, expected struct {} with {} element{}",
                                value.size(), name, fields.size(), fields.size() == 1 ? "" : "s"));
      }
      if (auto read = fields[i].read(record, value[i]); !read) return fail(std::move(read).error());
    }
    if (value.size() > fields.size())
      return fail(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    return record;
  }
  return fail(commands::invalid_type(value, fmt::format("struct {}", name)));
}

// Writers: an optional value as the record's form wants it.
template <class T>
void put_or_omit(json& out, std::string_view key, const std::optional<T>& value) {
  if (value) out[std::string(key)] = *value;
}
template <class T>
void put_or_null(json& out, std::string_view key, const std::optional<T>& value) {
  if (value)
    out[std::string(key)] = *value;
  else
    out[std::string(key)] = nullptr;
}

}  // namespace lorvo::domain
