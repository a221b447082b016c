// Strict text decoding of file bytes written by any common editor: UTF-8 with
// or without a byte-order mark, and UTF-16 in either byte order when a mark
// says so. Nothing is guessed and nothing is replaced: the first invalid
// sequence fails the whole call with the standard description of the fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace lorvo::utils::encoding {

// Where UTF-8 validation stopped: the offset of the first byte of the faulty
// sequence, and its length (none when the input ends inside the sequence).
struct Utf8Fault {
  size_t valid_up_to;
  std::optional<size_t> error_len;
};

// The first fault of `bytes` as UTF-8, or none when all of it is valid.
// Overlong forms, surrogates and values above U+10FFFF are faults.
std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Appends the UTF-8 form of the code point `cp` (at most U+10FFFF).
void append_utf8(std::string& out, uint32_t cp);

// "invalid utf-8 sequence of {} bytes from index {}" or
// "incomplete utf-8 byte sequence from index {}".
std::string describe(const Utf8Fault& fault);

// Decodes a file's bytes into UTF-8 text; see the top of this file.
// Fails with the description of the first fault, or with
// "invalid utf-16: lone surrogate found".
Result<std::string> decode_to_utf8(std::string_view bytes);

}  // namespace lorvo::utils::encoding
