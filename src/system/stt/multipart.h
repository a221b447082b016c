// The multipart form of a transcription upload: the Ogg Opus file, the model,
// the language (left out for "auto") and, when given, the prompt, in that order, with a random
// boundary. Field values go in as UTF-8 without escaping, as the service reads
// them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lorvo::system::stt {

struct MultipartForm {
  std::string boundary;      // "----LorvoBoundary" and a random u64 in decimal
  std::string content_type;  // "multipart/form-data; boundary=" + boundary
  std::string body;
};

std::string make_boundary(uint64_t number);
uint64_t random_boundary_number();

MultipartForm build_transcription_form(const std::string& audio_ogg, const std::string& model,
                                       const std::string& language,
                                       const std::optional<std::string>& prompt,
                                       const std::string& boundary);

}  // namespace lorvo::system::stt
