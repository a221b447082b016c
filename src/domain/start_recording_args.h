// The optional argument record of `start_recording`: the microphone the user
// picked, if any. Read from an object (`preferredMicrophone`) or from the
// one-element array form.
#pragma once

#include <optional>
#include <string>

#include "utils/json_read.h"

namespace lorvo::domain {

struct StartRecordingArgs {
  std::optional<std::string> preferred_microphone;
};

}  // namespace lorvo::domain

namespace lorvo::commands {

template <>
struct JsonRead<domain::StartRecordingArgs> {
  static Result<domain::StartRecordingArgs> read(const json& v) {
    static constexpr const char* kExpected = "struct StartRecordingArgs";
    domain::StartRecordingArgs args;
    if (v.is_array()) {
      if (v.empty())
        return fail(fmt::format("invalid length 0, expected {} with 1 element", kExpected));
      if (v.size() > 1)
        return fail(fmt::format("invalid length {}, expected fewer elements in array", v.size()));
      auto name = JsonRead<std::optional<std::string>>::read(v[0]);
      if (!name) return fail(name.error());
      args.preferred_microphone = std::move(*name);
      return args;
    }
    ObjectReader reader(v, kExpected);
    if (!reader) return fail(reader.error());
    auto name = reader.optional<std::string>("preferredMicrophone");
    if (!name) return fail(name.error());
    args.preferred_microphone = std::move(*name);
    return args;
  }
};

}  // namespace lorvo::commands
