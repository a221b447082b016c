// Reads the client's frames in order and answers in the service's shapes.
// Offsets and durations are ticks of 100 ns, counted from the PCM bytes at
// the rate the RIFF header declared.
#include "fakes/fake_azure_speech_stream.h"

#include <cctype>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>

namespace lorvo::fakes {
namespace {

using nlohmann::json;

// The fixed layout is 12 bytes of RIFF/WAVE, 24 of the fmt chunk and 8 of the data chunk's header;
// start() strips exactly this much before counting PCM.
constexpr size_t kRiffHeaderBytes = 44;
constexpr uint64_t kTicksPerSecond = 10'000'000;

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// "Name: value" lines up to the first empty line or the end; names lower-cased.
std::map<std::string, std::string> header_lines(const std::string& text) {
  std::map<std::string, std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    // With no line break left, end is the text's size, so this goes past it and ends the loop.
    at = end + 2;
    if (line.empty()) break;
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    // A value of nothing but spaces finds npos here and is erased whole, leaving an empty string.
    // A repeated name keeps its last value.
    value.erase(0, value.find_first_not_of(' '));
    out[lower(line.substr(0, colon))] = value;
  }
  return out;
}

// The caller must make sure that at + width lies inside the bytes; start() does so by checking for
// a full header first. The bytes 80 3E 00 00 give 0x3E80, or 16000.
uint32_t little_endian(const std::string& bytes, size_t at, size_t width) {
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i)
    value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

// Plays one turn on the thread that calls run(). started_ marks the opening messages as sent,
// ended_ the client's empty payload as seen, and done_ the closing messages as sent; done_ can
// come before ended_ in a single-shot recognition.
class AzureTurn {
 public:
  AzureTurn(const AzureStreamIo& io, bool single_shot, const std::vector<StreamStep>& script,
            const std::string& final_text)
      : io_(io), single_shot_(single_shot), script_(script), final_text_(final_text) {}

  void run() {
    std::string data;
    bool binary = false;
    // Reading goes on after the turn is done, so frames the client still sends are taken off the
    // socket and its end of audio is still recorded.
    while (io_.read(data, binary)) {
      if (binary)
        on_binary(data);
      else
        on_text(data);
    }
  }

 private:
  void error(std::string text) {
    io_.update([&](StreamRecord& r) { r.errors.push_back(std::move(text)); });
  }

  void on_text(const std::string& frame) {
    auto split = frame.find("\r\n\r\n");
    if (split == std::string::npos)
      return error("text frame without an empty line after its headers");
    auto headers = header_lines(frame.substr(0, split));
    remember_request(headers);
    // Parsing without exceptions yields a discarded value for bad JSON. It is judged only once the
    // path is known, so the bodies of speech.config and telemetry may be anything.
    json body = json::parse(frame.substr(split + 4), nullptr, false);
    const std::string path = lower(headers["path"]);
    if (path == "speech.config" || path == "telemetry") return;
    if (path != "speech.context") return error("unexpected text message " + path);
    if (body.is_discarded()) return error("speech.context body is not JSON");
    std::vector<std::string> phrases;
    const json* items = nullptr;
    // Only the first group is read. If it lacks "items", the lookup gives null, which the array
    // check then turns away, and the phrases stay empty.
    if (body.contains("dgi") && body["dgi"].contains("groups") &&
        body["dgi"]["groups"].is_array() && !body["dgi"]["groups"].empty())
      items = &body["dgi"]["groups"][0]["items"];
    if (items && items->is_array())
      for (const auto& item : *items) phrases.push_back(item.value("text", ""));
    io_.update([&](StreamRecord& r) {
      r.context_seen = true;
      r.phrases = phrases;
    });
  }

  void remember_request(std::map<std::string, std::string>& headers) {
    // A message without an id keeps the former one, so replies go on carrying the last id the
    // client gave.
    if (!headers["x-requestid"].empty()) request_id_ = headers["x-requestid"];
  }

  void on_binary(const std::string& frame) {
    if (frame.size() < 2) return error("binary frame shorter than its header length");
    // Big-endian: the bytes 00 4B announce 75 header bytes, so the frame needs at least 77.
    size_t length =
        (static_cast<unsigned char>(frame[0]) << 8) | static_cast<unsigned char>(frame[1]);
    if (frame.size() < 2 + length) return error("binary frame shorter than its headers");
    auto headers = header_lines(frame.substr(2, length));
    remember_request(headers);
    if (lower(headers["path"]) != "audio") return error("binary frame whose path is not audio");
    std::string payload = frame.substr(2 + length);
    // Tested before done_, so that the end of audio is recorded even when a single-shot turn has
    // already finished.
    if (payload.empty()) return end_of_audio();
    if (done_) return;
    if (!started_) start(payload);
    // start() removes the header from the payload. A first frame of just the header leaves
    // nothing, and is not counted as audio.
    if (payload.empty()) return;
    if (payload.size() % 2 != 0) error("audio payload of an odd byte count");
    bytes_ += payload.size();
    io_.update([&](StreamRecord& r) {
      r.audio_bytes += payload.size();
      r.frames += 1;
      r.pcm += payload;
    });
    play_due_steps();
  }

  // The first audio: a RIFF header, the stream's format.
  void start(std::string& payload) {
    // Set before the header is checked, so a bad header is reported once and the payload is then
    // counted as PCM from its first byte.
    started_ = true;
    if (payload.size() < kRiffHeaderBytes || payload.compare(0, 4, "RIFF") != 0 ||
        payload.compare(8, 4, "WAVE") != 0) {
      error("the first audio payload is not a RIFF header");
    } else {
      rate_ = little_endian(payload, 24, 4);
      channels_ = little_endian(payload, 22, 2);
      const uint32_t bits = little_endian(payload, 34, 2);
      io_.update([&](StreamRecord& r) {
        r.wav_rate = rate_;
        r.wav_channels = channels_;
        r.wav_bits = bits;
        r.first_audio = std::chrono::steady_clock::now();
      });
      payload.erase(0, kRiffHeaderBytes);
    }
    send("turn.start", {{"context", {{"serviceTag", "fake-service"}}}});
    send("speech.startDetected", {{"Offset", 0}});
  }

  uint64_t ticks(size_t bytes) const {
    const uint64_t per_second =
        static_cast<uint64_t>(rate_ ? rate_ : 16000) * 2 * (channels_ ? channels_ : 1);
    // Multiplying before dividing keeps the fractions of a second. At 16000 Hz mono a second is
    // 32000 bytes, so 3200 bytes give 1,000,000 ticks, or 0.1 s. Without a usable header the rate
    // counts as 16000 and the channels as one, which also avoids dividing by zero.
    return bytes * kTicksPerSecond / per_second;
  }

  void play_due_steps() {
    // One large frame can make several steps due. They go out in script order, so a step with a
    // high threshold holds back those after it.
    while (!done_ && next_step_ < script_.size() && bytes_ >= script_[next_step_].after_bytes) {
      const StreamStep& step = script_[next_step_++];
      if (step.final)
        phrase(step.text);
      else
        send("speech.hypothesis", {{"Text", step.text},
                                   {"Offset", ticks(phrase_start_)},
                                   {"Duration", ticks(bytes_ - phrase_start_)}});
      // Sets done_, which ends the loop and leaves the later steps unplayed.
      if (step.final && single_shot_) finish();
    }
  }

  void phrase(const std::string& text) {
    send("speech.phrase", {{"RecognitionStatus", "Success"},
                           {"DisplayText", text},
                           {"Offset", ticks(phrase_start_)},
                           {"Duration", ticks(bytes_ - phrase_start_)}});
    // The next phrase starts where this one ended: after phrases ending at 3200 and 8000 bytes,
    // the second has the offset of 3200 and the duration of 4800.
    phrase_start_ = bytes_;
    phrases_sent_ += 1;
  }

  void end_of_audio() {
    if (ended_) return;  // a second empty payload may follow the first
    ended_ = true;
    io_.update([](StreamRecord& r) { r.ended = true; });
    if (done_) return;
    // No audio came before the end, so the turn is opened here; without it the client would get a
    // turn's end with no start.
    if (!started_) {
      started_ = true;
      send("turn.start", {{"context", {{"serviceTag", "fake-service"}}}});
    }
    if (!final_text_.empty()) phrase(final_text_);
    // Reached with a count of zero only if neither the script nor the final text gave a phrase.
    if (phrases_sent_ == 0)
      send("speech.phrase", {{"RecognitionStatus", "InitialSilenceTimeout"},
                             {"Offset", 0},
                             {"Duration", ticks(bytes_)}});
    finish();
  }

  void finish() {
    done_ = true;
    send("speech.endDetected", {{"Offset", ticks(bytes_)}});
    send("turn.end", json::object());
  }

  void send(const std::string& path, const json& body) {
    io_.write_text("Path: " + path + "\r\nX-RequestId: " + request_id_ +
                   "\r\nContent-Type: application/json; charset=utf-8\r\n\r\n" + body.dump());
  }

  const AzureStreamIo& io_;
  const bool single_shot_;
  const std::vector<StreamStep>& script_;
  const std::string& final_text_;
  std::string request_id_;
  bool started_ = false;
  bool ended_ = false;
  bool done_ = false;
  uint32_t rate_ = 0;
  uint32_t channels_ = 0;
  size_t bytes_ = 0;
  size_t phrase_start_ = 0;
  size_t next_step_ = 0;
  size_t phrases_sent_ = 0;
};

}  // namespace

void play_azure_stream(const AzureStreamIo& io, bool single_shot,
                       const std::vector<StreamStep>& script, const std::string& final_text) {
  // The turn keeps references to these arguments, which is sound because run() returns before the
  // call does.
  AzureTurn(io, single_shot, script, final_text).run();
}

}  // namespace lorvo::fakes
