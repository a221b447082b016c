/*
 * Builds the body and content type of an upload as one in-memory string. Each part opens with a
 * delimiter line, and a closing delimiter ends the body. The caller supplies the boundary, so a
 * fixed one gives repeatable bytes.
 */
#include "system/stt/multipart.h"

#include <fmt/format.h>

#include <random>

namespace lorvo::system::stt {
namespace {

constexpr const char* kCrLf = "\r\n";

void text_part(std::string& body, const std::string& boundary, const char* name,
               const std::string& value) {
  body += "--" + boundary + kCrLf;
  body += fmt::format("Content-Disposition: form-data; name=\"{}\"", name) + kCrLf;
  // The empty line ends the part's headers; the value starts right after it.
  body += kCrLf;
  body += value + kCrLf;
}

}  // namespace

std::string make_boundary(uint64_t number) {
  return fmt::format("----LorvoBoundary{}", number);
}

uint64_t random_boundary_number() {
  std::random_device device;
  // The cast widens the first draw before the shift, which would be undefined on a 32-bit value.
  return (static_cast<uint64_t>(device()) << 32) | device();
}

MultipartForm build_transcription_form(const std::string& audio_ogg, const std::string& model,
                                       const std::string& language,
                                       const std::optional<std::string>& prompt,
                                       const std::string& boundary) {
  MultipartForm form;
  form.boundary = boundary;
  form.content_type = "multipart/form-data; boundary=" + boundary;
  std::string& body = form.body;
  body.reserve(audio_ogg.size() + 512 + model.size() + language.size() +
               (prompt ? prompt->size() : 0));
  body += "--" + boundary + kCrLf;
  body += "Content-Disposition: form-data; name=\"file\"; filename=\"audio.ogg\"";
  body += kCrLf;
  body += "Content-Type: audio/ogg";
  body += kCrLf;
  body += kCrLf;
  body += audio_ogg;
  // This line break belongs to the next delimiter, not to the audio.
  body += kCrLf;
  text_part(body, boundary, "model", model);
  // "auto" asks the service to detect the language, which it does when the
  // form names none.
  if (language != "auto") text_part(body, boundary, "language", language);
  // A prompt that is present but empty still gets its part.
  if (prompt) text_part(body, boundary, "prompt", *prompt);
  // The trailing "--" marks the end of the form.
  body += "--" + boundary + "--" + kCrLf;
  return form;
}

}  // namespace lorvo::system::stt
