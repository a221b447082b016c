/*
 * Answers HTTP requests the way several speech services do and keeps a record of each for the
 * tests. The server passes a request to handle(), which copies it, lets route() pick the service
 * by method, path and headers, records the result and adds the CORS headers. route() fills in the
 * provider, the fields, the WAV report and any shape error while it builds the answer, using
 * parse_form() for multipart bodies and inspect_wav() for audio. The transcript, the poll counts
 * and the id counter are shared between requests, so route() must run with mutex_ held.
 */
#include "fakes/fake_batch_providers.h"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

namespace lorvo::fakes {
namespace {

using nlohmann::json;

uint32_t le32(const std::string& b, size_t at) {
  // The top byte is widened to uint32_t before its shift, since a byte of 0x80 or more shifted by
  // 24 does not fit a signed int. The caller checks that four bytes are there.
  return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
         static_cast<uint8_t>(b[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

uint16_t le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// name -> value of a multipart form; file parts are recorded as
// "file:<filename>:<content type>" with their bytes in `file`.
bool parse_form(const std::string& content_type, const std::string& body,
                std::map<std::string, std::string>& fields, std::string& file, std::string& error) {
  auto at = content_type.find("boundary=");
  if (content_type.rfind("multipart/form-data", 0) != 0 || at == std::string::npos) {
    error = "not a multipart form: " + content_type;
    return false;
  }
  // The delimiter takes the rest of the header, so the boundary has to be the last parameter and
  // unquoted. A boundary of "abc" gives "--abc".
  const std::string delimiter = "--" + content_type.substr(at + 9);
  size_t pos = body.find(delimiter);
  if (pos != 0) {
    error = "the form does not start with its boundary";
    return false;
  }
  // At the top of each round pos is at the start of a delimiter. After it comes "--" for the end
  // of the form or a line break for another part.
  for (;;) {
    pos += delimiter.size();
    if (body.compare(pos, 2, "--") == 0) return true;
    if (body.compare(pos, 2, "\r\n") != 0) {
      error = "garbage after a boundary";
      return false;
    }
    pos += 2;
    auto head_end = body.find("\r\n\r\n", pos);
    // If the header's end was not found, the search starts at npos and fails too, so the check
    // below covers both before either position is used.
    auto next = body.find("\r\n" + delimiter, head_end);
    if (head_end == std::string::npos || next == std::string::npos) {
      error = "a part is not closed";
      return false;
    }
    std::string head = body.substr(pos, head_end - pos);
    // The line break before the next delimiter belongs to the delimiter, not to the content, so
    // the bytes of a WAV come out with their exact length.
    std::string content = body.substr(head_end + 4, next - head_end - 4);
    auto name_at = head.find("name=\"");
    if (name_at == std::string::npos) {
      error = "a part has no name";
      return false;
    }
    std::string name = head.substr(name_at + 6, head.find('"', name_at + 6) - name_at - 6);
    auto file_at = head.find("filename=\"");
    if (file_at != std::string::npos) {
      std::string filename = head.substr(file_at + 10, head.find('"', file_at + 10) - file_at - 10);
      // Lowering keeps the length, so a position found in the copy also fits the original. The
      // type runs to the end of the part's headers, so Content-Type must be the last of them.
      auto type_at = lower(head).find("content-type: ");
      std::string type = type_at == std::string::npos ? "" : head.substr(type_at + 14);
      fields[name] = "file:" + filename + ":" + type;
      file = content;
    } else {
      fields[name] = content;
    }
    // Skips the line break and lands on the delimiter again, as the loop expects.
    pos = next + 2;
  }
}

HttpAction bad_shape(const std::string& why) {
  return HttpAction::json(400, json{{"error", {{"message", why}}}}.dump());
}

}  // namespace

// Accepts just the plain layout with the data chunk at byte 36; a file with further chunks before
// the data fails. Once the layout matches, the fields are filled even if a later check fails, so a
// test can see what was sent.
WavReport inspect_wav(const std::string& b) {
  WavReport r;
  if (b.size() < 44 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0 ||
      b.compare(12, 4, "fmt ") != 0 || b.compare(36, 4, "data") != 0) {
    r.error = "not a 44-byte-header WAV";
    return r;
  }
  r.channels = le16(b, 22);
  r.sample_rate = le32(b, 24);
  r.bits = le16(b, 34);
  uint32_t data = le32(b, 40);
  // The first failed check gives the reason. The RIFF size leaves out its own first 8 bytes, hence
  // 36 + data: 3200 data bytes need a RIFF size of 3236 and a file of 3244, and give 1600 samples.
  // At 16000 Hz the byte rate must be 32000.
  if (le16(b, 20) != 1 || r.bits != 16 || r.channels != 1) r.error = "not 16-bit mono PCM";
  else if (le32(b, 4) != 36 + data || data != b.size() - 44) r.error = "sizes in the header do not match";
  else if (le32(b, 28) != r.sample_rate * 2 || le16(b, 32) != 2) r.error = "byte rate or block align is wrong";
  r.valid = r.error.empty();
  r.samples = data / 2;
  return r;
}

FakeBatchProviders::FakeBatchProviders()
    : server_([this](const HttpRequest& r) { return handle(r); }) {}

void FakeBatchProviders::set_transcript(std::string text) {
  // route() reads the text on the server's side under the same mutex. A transcript already queued
  // takes the new text too, since it is read when the poll completes.
  std::lock_guard lock(mutex_);
  transcript_ = std::move(text);
}

std::vector<ProviderRequest> FakeBatchProviders::transcriptions() const {
  std::vector<ProviderRequest> out;
  // Refused requests and those with the provider "unknown" count as well; a test that wants good
  // ones has to look at shape_error and the provider.
  for (auto& r : requests())
    if (r.provider != "preflight" && r.provider != "health") out.push_back(r);
  return out;
}

bool FakeBatchProviders::wait_for_transcriptions(size_t count, std::chrono::milliseconds timeout) const {
  // Uses the same filter as transcriptions(), so once this returns true that list holds at least
  // count entries.
  return recorder_.wait_until(
      [&](const std::vector<ProviderRequest>& seen) {
        return static_cast<size_t>(std::count_if(seen.begin(), seen.end(), [](const ProviderRequest& r) {
                 return r.provider != "preflight" && r.provider != "health";
               })) >= count;
      },
      timeout);
}

HttpAction FakeBatchProviders::handle(const HttpRequest& request) {
  ProviderRequest recorded;
  // Copies the HTTP part into the larger record; route() fills the rest.
  static_cast<HttpRequest&>(recorded) = request;
  HttpAction action;
  {
    std::lock_guard lock(mutex_);
    action = route(recorded);
  }
  // Recorded before the answer is returned, so a client that has its reply finds its request
  // already listed. The record is moved away here, which is why the code below reads the original
  // request.
  recorder_.record(std::move(recorded), /*scripted=*/false);
  // Readable by the application's own pages, which call some services directly.
  std::string origin = request.header("Origin");
  if (origin.rfind("lorvo:", 0) == 0) {
    action.headers.emplace_back("Access-Control-Allow-Origin", origin);
    action.headers.emplace_back("Vary", "Origin");
  }
  return action;
}

HttpAction FakeBatchProviders::route(ProviderRequest& r) {
  const std::string path = r.path();
  // Comes before the key checks because browsers send preflights without the credentials, and the
  // branches below would answer them 401.
  if (r.method == "OPTIONS") {
    r.provider = "preflight";
    return HttpAction::preflight(r, "GET, POST, OPTIONS", "authorization, content-type");
  }
  if (r.method == "GET" && path == "/health") {
    r.provider = "health";
    return HttpAction::json(200, R"({"status":"ok"})");
  }
  const json text_reply = {{"text", transcript_}};
  // The text sits at results.channels[0].alternatives[0].transcript.
  const json listen_reply = {
      {"results", {{"channels", json::array({{{"alternatives", json::array({{{"transcript", transcript_}}})}}})}}}};

  // Matched by the path's end, so the client may use any base path in front.
  if (r.method == "POST" && r.path_ends_with("/audio/transcriptions")) {
    r.provider = "openai-form";
    std::string file;
    if (!parse_form(r.header("Content-Type"), r.body, r.fields, file, r.shape_error))
      return bad_shape(r.shape_error);
    r.wav = inspect_wav(file);
    // A missing field reads as an empty string through operator[], so an absent file or model
    // fails these checks like an empty one.
    if (r.fields["file"] != "file:audio.wav:audio/wav") r.shape_error = "file part is not audio.wav of type audio/wav";
    else if (!r.wav.valid) r.shape_error = r.wav.error;
    else if (r.fields["model"].empty()) r.shape_error = "model is missing";
    if (!r.shape_error.empty()) return bad_shape(r.shape_error);
    return HttpAction::json(200, text_reply.dump());
  }
  if (r.method == "POST" && path == "/v1/listen") {
    const std::string auth = r.header("Authorization");
    // Both services share this path and are told apart by the scheme: "Token" is deepgram and the
    // rest, even a request without credentials, is recorded as aldea.
    r.provider = auth.rfind("Token ", 0) == 0 ? "deepgram" : "aldea";
    r.fields = r.query();
    r.wav = inspect_wav(r.body);
    if (auth.rfind("Token ", 0) != 0 && auth.rfind("Bearer ", 0) != 0)
      return HttpAction::json(401, R"({"error":"missing credentials"})");
    if (!r.wav.valid) r.shape_error = r.wav.error;
    else if (r.provider == "deepgram" && r.fields["model"].empty()) r.shape_error = "model is missing";
    if (!r.shape_error.empty()) return bad_shape(r.shape_error);
    return HttpAction::json(200, listen_reply.dump());
  }
  if (path.rfind("/v2/", 0) == 0) {
    r.provider = "assemblyai";
    if (r.header("Authorization").empty()) return HttpAction::json(401, R"({"error":"missing key"})");
    if (r.method == "POST" && path == "/v2/upload") {
      r.wav = inspect_wav(r.body);
      if (!r.wav.valid) return bad_shape(r.shape_error = r.wav.error);
      // Uploads and transcripts draw on one counter: a first upload gets /v2/files/1 and the
      // transcript after it t2.
      return HttpAction::json(200, json{{"upload_url", base_url() + "/v2/files/" + std::to_string(++next_id_)}}.dump());
    }
    if (r.method == "POST" && path == "/v2/transcript") {
      auto body = json::parse(r.body, nullptr, false);
      if (!body.is_object() || !body.contains("audio_url") || !body["audio_url"].is_string())
        return bad_shape(r.shape_error = "audio_url is missing");
      std::string id = "t" + std::to_string(++next_id_);
      polls_[id] = 0;
      return HttpAction::json(200, json{{"id", id}, {"status", "queued"}}.dump());
    }
    if (r.method == "GET" && path == "/v2/transcript") return HttpAction::json(200, R"({"transcripts":[]})");
    if (r.method == "GET" && path.rfind("/v2/transcript/", 0) == 0) {
      std::string id = path.substr(15);
      auto it = polls_.find(id);
      if (it == polls_.end()) return HttpAction::json(404, R"({"error":"no such transcript"})");
      // The first poll raises the count to 1 and is answered "processing"; the second and later
      // ones get the text. The client therefore has to poll more than once.
      if (++it->second < 2) return HttpAction::json(200, json{{"id", id}, {"status", "processing"}}.dump());
      return HttpAction::json(200, json{{"id", id}, {"status", "completed"}, {"text", transcript_}}.dump());
    }
  }
  if (path == "/v1/speech-to-text" || path == "/v1/user") {
    r.provider = "elevenlabs";
    if (r.header("xi-api-key").empty()) return HttpAction::json(401, R"({"detail":"missing key"})");
    if (r.method == "GET") return HttpAction::json(200, R"({"subscription":{}})");
    std::string file;
    if (!parse_form(r.header("Content-Type"), r.body, r.fields, file, r.shape_error))
      return bad_shape(r.shape_error);
    r.wav = inspect_wav(file);
    if (!r.wav.valid) r.shape_error = r.wav.error;
    else if (r.fields["model_id"].empty()) r.shape_error = "model_id is missing";
    if (!r.shape_error.empty()) return bad_shape(r.shape_error);
    return HttpAction::json(200, text_reply.dump());
  }
  if (r.method == "POST" && path == "/speech/recognition/conversation/cognitiveservices/v1") {
    r.provider = "azure";
    r.fields = r.query();
    if (r.header("Ocp-Apim-Subscription-Key").empty()) return HttpAction::json(401, R"({"error":"subscription key missing"})");
    r.wav = inspect_wav(r.body);
    if (!r.wav.valid) return bad_shape(r.shape_error = r.wav.error);
    if (r.fields["language"].empty()) return bad_shape(r.shape_error = "language is missing");
    // A WAV of just its header is valid with zero samples, and is answered as silence, without a
    // DisplayText.
    if (r.wav.samples == 0) return HttpAction::json(200, R"({"RecognitionStatus":"InitialSilenceTimeout"})");
    return HttpAction::json(200, json{{"RecognitionStatus", "Success"}, {"DisplayText", transcript_}}.dump());
  }
  if (r.method == "POST" && path.rfind("/v1beta/models/", 0) == 0 && r.path_ends_with(":generateContent")) {
    r.provider = "gemini";
    if (r.header("x-goog-api-key").empty()) return HttpAction::json(401, R"({"error":{"message":"API key missing"}})");
    auto body = json::parse(r.body, nullptr, false);
    // value() throws on anything but an object, hence the test before it. A missing path gives
    // null, which fails the array check below.
    auto parts = body.is_object() ? body.value("/contents/0/parts"_json_pointer, json()) : json();
    // Exactly two parts, with the audio first. The audio itself is not decoded, so r.wav keeps its
    // defaults for this provider.
    if (!parts.is_array() || parts.size() != 2 || !parts[0].contains("inlineData") || !parts[1].contains("text"))
      return bad_shape(r.shape_error = "contents are not inline audio and an instruction");
    r.fields["mimeType"] = parts[0]["inlineData"].value("mimeType", "");
    r.fields["instruction"] = parts[1].value("text", "");
    return HttpAction::json(200, json{{"candidates", json::array({{{"content", {{"parts", json::array({{{"text", transcript_}}})}}}}})}}.dump());
  }
  // Also reached by /v2/ requests that matched none of the cases above, replacing the provider set
  // there.
  r.provider = "unknown";
  return HttpAction::json(404, json{{"error", "no fake for " + r.method + " " + path}}.dump());
}

}  // namespace lorvo::fakes
