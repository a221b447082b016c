/*
 * Checks speech-to-text uploads strictly and records each request along with what was found. A
 * POST to the transcription path has its multipart body split into audio, model, language and
 * prompt, and the audio is then inspected as Ogg Opus. A malformed form does not decide the reply
 * here: its error text is stored with the request, and the recorder supplies the answer.
 */
#include "fakes/fake_stt_server.h"

#include <algorithm>

namespace lorvo::fakes {
namespace {

constexpr std::string_view kBoundaryPrefix = "----LorvoBoundary";
constexpr std::string_view kCrLf = "\r\n";

// Accepts just the plain decimal form of an unsigned 64-bit number: "0" and "42" pass, while "",
// "007" and "+1" do not.
bool is_decimal_u64(std::string_view digits) {
  if (digits.empty() || digits.size() > 20) return false;
  if (digits.size() > 1 && digits.front() == '0') return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  // Twenty digits is the length of the largest value, and texts of equal length compare in numeric
  // order, so no conversion that could overflow is needed.
  return digits.size() < 20 || digits <= "18446744073709551615";
}

}  // namespace

// Stops at the first deviation, sets error and returns nothing; on success error is left
// untouched.
std::optional<Upload> parse_upload(const std::string& content_type, const std::string& body,
                                   std::string& error) {
  constexpr std::string_view kTypePrefix = "multipart/form-data; boundary=";
  if (content_type.rfind(kTypePrefix, 0) != 0) {
    error = "content type is not multipart/form-data with a boundary: " + content_type;
    return std::nullopt;
  }
  Upload upload;
  upload.boundary = content_type.substr(kTypePrefix.size());
  if (upload.boundary.rfind(kBoundaryPrefix, 0) != 0 ||
      !is_decimal_u64(std::string_view(upload.boundary).substr(kBoundaryPrefix.size()))) {
    error = "unexpected boundary: " + upload.boundary;
    return std::nullopt;
  }
  const std::string delimiter = "--" + upload.boundary;
  size_t pos = 0;
  if (body.compare(0, delimiter.size() + 2, delimiter + "\r\n") != 0) {
    error = "body does not start with the boundary line";
    return std::nullopt;
  }
  pos = delimiter.size() + 2;
  // At the start of each round pos is at the first header byte of a part.
  for (;;) {
    size_t headers_end = body.find("\r\n\r\n", pos);
    if (headers_end == std::string::npos) {
      error = "a part has no end of headers";
      return std::nullopt;
    }
    std::string headers = body.substr(pos, headers_end - pos);
    size_t content_start = headers_end + 4;
    // The line break before the boundary belongs to the delimiter, not to the content. Line breaks
    // inside the audio are therefore kept, and an empty part gives an empty string.
    size_t content_end = body.find("\r\n" + delimiter, content_start);
    if (content_end == std::string::npos) {
      error = "a part is not closed by the boundary";
      return std::nullopt;
    }
    std::string content = body.substr(content_start, content_end - content_start);
    std::string name;
    if (headers ==
        "Content-Disposition: form-data; name=\"file\"; filename=\"audio.ogg\"\r\nContent-Type: "
        "audio/ogg") {
      name = "file";
      upload.audio = content;
    } else {
      constexpr std::string_view kField = "Content-Disposition: form-data; name=\"";
      if (headers.rfind(kField, 0) != 0 || headers.back() != '"' ||
          headers.find(kCrLf) != std::string::npos) {
        error = "unexpected part headers: " + headers;
        return std::nullopt;
      }
      name = headers.substr(kField.size(), headers.size() - kField.size() - 1);
      if (name == "model")
        upload.model = content;
      else if (name == "language")
        upload.language = content;
      else if (name == "prompt")
        upload.prompt = content;
      else {
        error = "unexpected part: " + name;
        return std::nullopt;
      }
    }
    upload.part_names.push_back(name);
    pos = content_end + 2 + delimiter.size();
    // After a boundary, "--" and a line break must end the body exactly; a line break alone starts
    // another part.
    if (body.compare(pos, 4, "--\r\n") == 0 && pos + 4 == body.size()) break;
    if (body.compare(pos, 2, "\r\n") != 0) {
      error = "garbage after a boundary";
      return std::nullopt;
    }
    pos += 2;
  }
  // The language is left out when the service is to detect it.
  std::vector<std::string> expected = {"file", "model"};
  if (std::find(upload.part_names.begin(), upload.part_names.end(), "language") !=
      upload.part_names.end())
    expected.push_back("language");
  if (upload.prompt) expected.push_back("prompt");
  // Comparing the whole list catches wrong order, missing parts and duplicates at once: file,
  // model, prompt passes, but model, file and file, file, model do not.
  if (upload.part_names != expected) {
    error = "parts are not file, model[, language][, prompt] in that order";
    return std::nullopt;
  }
  upload.ogg = inspect_ogg_opus(upload.audio);
  return upload;
}

FakeSttServer::FakeSttServer(Transport transport)
    : server_([this](const HttpRequest& r) { return handle(r); }, transport) {}

HttpAction FakeSttServer::handle(const HttpRequest& request) {
  RecordedRequest recorded;
  // Copies the request into the base part of the record, leaving the upload and error fields for
  // the parser.
  static_cast<HttpRequest&>(recorded) = request;
  if (request.method == "POST" && request.path() == kTranscriptionsPath)
    recorded.upload =
        parse_upload(request.header("content-type"), request.body, recorded.form_error);
  return *recorder_.record(std::move(recorded));
}

}  // namespace lorvo::fakes
