/*
 * Gets a reference transcript by running a transcription helper as a child process and talking to
 * it over HTTP on the loopback address. RunningHelper starts the process and learns its port;
 * helper_transcript then creates a session, sends the samples in order, finalizes and deletes the
 * session. Each request goes through post, which turns transport errors, other statuses and bad
 * JSON into a failed Result. The destructor of RunningHelper ends the process on early returns
 * too. A separate function reads WAV files into the same sample format.
 */
#include "helper_transcript.h"

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "system/audio_feedback.h"
#include "system/http/http_client.h"

namespace lorvo::e2e {
namespace {

namespace http = system::http;
using nlohmann::json;

// Makes one shell word of any path: a single quote closes the quoting, adds an escaped quote and
// opens it again, so it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The helper as the application starts it: the contract's environment,
// standard output read up to the bound-port line.
class RunningHelper {
 public:
  explicit RunningHelper(const HelperRun& run) {
    // popen gives no process id, so the shell prints its own first; exec then keeps that id for
    // env and the launcher. Port 0 leaves the choice of a free port to the system, which is why
    // the port must be read back.
    std::string command =
        "echo $$; exec env TRANSCRIPTION_HELPER_HOST=127.0.0.1 "
        "TRANSCRIPTION_HELPER_PORT=0 TRANSCRIPTION_HELPER_MODELS_DIR=" +
        quoted(run.models_dir.string()) +
        " TRANSCRIPTION_HELPER_MANIFEST=" + quoted(run.manifest.string()) + " " +
        quoted(run.launcher.string());
    out_ = popen(command.c_str(), "r");
    if (!out_) return;
    char line[4096];
    if (!fgets(line, sizeof line, out_)) return;
    pid_ = static_cast<pid_t>(std::atoi(line));
    constexpr std::string_view kPortLine = "TRANSCRIPTION_HELPER_BOUND_PORT=";
    // This blocks until the port line or the end of the output. A helper that exits early leaves
    // port_ at 0, which the caller checks, and log_ holds what it printed.
    while (fgets(line, sizeof line, out_)) {
      std::string_view text(line, std::strcspn(line, "\n"));
      log_ += std::string(text) + "\n";
      if (text.substr(0, kPortLine.size()) == kPortLine) {
        port_ = std::atoi(std::string(text.substr(kPortLine.size())).c_str());
        return;
      }
    }
  }

  ~RunningHelper() {
    // The signal comes first because pclose waits for the process to exit. The guard matters: kill
    // with 0 or -1 would reach a whole group of processes, not one.
    if (pid_ > 0) kill(pid_, SIGTERM);
    if (out_) pclose(out_);
  }

  int port() const { return port_; }
  const std::string& log() const { return log_; }

 private:
  FILE* out_ = nullptr;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string log_;
};

Result<json> post(http::HttpClient& client, const std::string& url, std::string body,
                  const std::string& type, const std::string& method = "POST") {
  http::Request request;
  request.method = method;
  request.url = url;
  request.headers = {{"Content-Type", type}};
  request.body = std::make_shared<const std::string>(std::move(body));
  auto transfer = client.start(std::move(request));
  auto head = transfer->wait_head();
  if (!head) return fail(url + ": " + head.error().message);
  auto reply = transfer->wait_body();
  if (!reply) return fail(url + ": " + reply.error().message);
  // Only 200 counts as success, for DELETE as well; any other status fails with the reply's text.
  if (head->status != 200)
    return fail(url + " answered " + std::to_string(head->status) + ": " + *reply);
  json parsed = json::parse(*reply, nullptr, false);
  if (parsed.is_discarded()) return fail(url + " answered no JSON: " + *reply);
  return parsed;
}

}  // namespace

Result<json> helper_transcript(const HelperRun& run, const SessionRequest& request,
                               const std::vector<float>& samples, int sample_rate) {
  // Declared before the client, so it is destroyed after it and the helper outlives the
  // connections.
  RunningHelper helper(run);
  if (helper.port() <= 0) return fail("the helper announced no port:\n" + helper.log());
  http::ClientOptions options;
  options.name = "helper transcript";
  auto client = http::HttpClient::create(std::move(options));
  if (!client) return fail(client.error());
  std::string base =
      "http://127.0.0.1:" + std::to_string(helper.port()) + "/v1/transcriptions/sessions";
  json body = {
      {"model", request.model}, {"sampleRate", sample_rate}, {"language", request.language}};
  if (!request.initial_prompt.empty()) body["initialPrompt"] = request.initial_prompt;
  auto created = post(**client, base, body.dump(), "application/json");
  if (!created) return created;
  std::string session = base + "/" + created->value("sessionId", "");
  constexpr size_t kChunk = 1600;
  // 4000 samples go out as 1600, 1600 and 800. Each post waits for its reply, so the chunks arrive
  // in order; an empty recording sends none.
  for (size_t at = 0; at < samples.size(); at += kChunk) {
    size_t count = std::min(kChunk, samples.size() - at);
    std::string bytes(reinterpret_cast<const char*>(samples.data() + at), count * sizeof(float));
    auto sent = post(**client, session + "/chunks", std::move(bytes), "application/octet-stream");
    if (!sent) return sent;
  }
  // The session is deleted whether or not finalize worked, and only the finalize result is
  // returned.
  auto finalized = post(**client, session + "/finalize", "", "application/json");
  (void)post(**client, session, "", "application/json", "DELETE");
  return finalized;
}

Result<std::pair<std::vector<float>, int>> read_pcm16_wav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> wav(std::istreambuf_iterator<char>(in), {});
  auto audio = system::audio_feedback::decode_wav(wav);
  if (!audio) return fail(path.string() + " is not a WAV file: " + audio.error());
  // The returned pair has no channel count, so interleaved stereo would pass for a mono recording
  // of twice the length.
  if (audio->channels != 1) return fail(path.string() + " is not mono");
  return std::pair{std::move(audio->samples), static_cast<int>(audio->sample_rate)};
}

}  // namespace lorvo::e2e
