// Strict Base64 (standard alphabet, canonical padding) for the audio the web
// interface sends: anything else is refused with a message that says where.
#pragma once

#include <string>
#include <string_view>

#include "utils/result.h"

namespace lorvo::system::stt {

Result<std::string> decode_base64_strict(std::string_view text);

}  // namespace lorvo::system::stt
