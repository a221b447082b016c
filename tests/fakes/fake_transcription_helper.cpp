// A stand-in for the local transcription helper executables. Built twice, as
// transcription-helper-cpu and transcription-helper-gpu; the name decides its
// mode. It keeps the start-up contract (the environment it is given, the
// bound-port line, "/health") and answers the helper HTTP API the web
// interface uses (model status, download, delete, devices, sessions with
// audio chunks and finalize), keeping "downloaded" models as files in the
// models folder.
//
// FAKE_HELPER_BEHAVIOUR, a comma-separated list, switches on failures:
//   exit-before-port     print a line on stderr and exit with status 1
//   kill-before-port     die of SIGKILL before announcing a port
//   no-port              never announce a port
//   bad-port-lines       announce ports 0 and 70000 before the real one
//   health-not-ok        "/health" says status "loading"
//   health-wrong-mode    "/health" names the other mode
//   health-500           "/health" answers 500
//   slow-health          "/health" answers 503 for the first second
//   status-503-once      the first model status request answers 503
//   chunk-500            every audio chunk answers 500
//   download-fails       a download job ends "failed"
//
// FAKE_HELPER_DOWNLOAD_GATE names a file: while it does not exist, a
// download job stays "running", its progress rising with each poll (up to
// 95 %); the first poll after the file appears completes it. Without it a
// job completes on its second poll.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "fakes/loopback_http_server.h"

namespace fs = std::filesystem;
using lorvo::fakes::HttpAction;
using lorvo::fakes::HttpRequest;
using nlohmann::json;

namespace {

// Both the model routes and session creation check a name against this set before a file path is
// built from it, so a name from a request reaches model_file() only if it is listed here.
const std::set<std::string> kModels = {"tiny", "base", "small", "medium", "turbo", "large"};

// An unset variable and an empty one both give an empty set. Items are not trimmed, so "chunk-500,
// no-port" yields " no-port" with its space, which matches no flag.
std::set<std::string> behaviours() {
  std::set<std::string> out;
  const char* value = std::getenv("FAKE_HELPER_BEHAVIOUR");
  std::stringstream list(value ? value : "");
  for (std::string item; std::getline(list, item, ',');)
    if (!item.empty()) out.insert(item);
  return out;
}

// Unset and empty read the same here, so main() refuses an empty setting just as it refuses a
// missing one.
std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

HttpAction error_reply(unsigned status, const std::string& code, const std::string& message) {
  return HttpAction::json(status, json{{"error", {{"code", code}, {"message", message}}}}.dump());
}

// Empty parts are dropped, so "/v1//models/tiny/" and "/v1/models/tiny" both give {"v1", "models",
// "tiny"}. The routing relies on these fixed positions.
std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> parts;
  std::stringstream s(path);
  for (std::string part; std::getline(s, part, '/');)
    if (!part.empty()) parts.push_back(part);
  return parts;
}

// Holds the state of one helper process: jobs, sessions and the one-time failure flag. handle() is
// the only public way in and takes the lock; the private methods expect it to be held and must not
// lock again, because std::mutex is not recursive.
class FakeHelper {
 public:
  FakeHelper(std::string mode, fs::path models_dir, std::set<std::string> flags)
      : mode_(std::move(mode)),
        models_dir_(std::move(models_dir)),
        flags_(std::move(flags)),
        started_(std::chrono::steady_clock::now()) {}

  HttpAction handle(const HttpRequest& r) {
    // The server calls this from one thread per connection. The lock lasts for the whole request,
    // so references into jobs_ and sessions_ stay valid while a reply is built.
    std::lock_guard lock(mutex_);
    auto parts = split_path(r.path());
    if (r.method == "GET" && r.path() == "/health") return health();
    if (parts.size() >= 2 && parts[0] == "v1" && parts[1] == "devices" && r.method == "GET")
      return devices();
    // The size test here is what lets models() read parts[2] without checking; the deeper indexes
    // are guarded by its own size tests.
    if (parts.size() >= 3 && parts[0] == "v1" && parts[1] == "models") return models(r, parts);
    if (parts.size() >= 3 && parts[0] == "v1" && parts[1] == "transcriptions" &&
        parts[2] == "sessions")
      return sessions(r, parts);
    return error_reply(404, "not_found", "no route for " + r.method + " " + r.path());
  }

 private:
  bool on(const char* flag) const { return flags_.count(flag) != 0; }
  fs::path model_file(const std::string& model) const {
    return models_dir_ / ("ggml-" + model + ".bin");
  }
  bool downloaded(const std::string& model) const { return fs::exists(model_file(model)); }

  // health-500 wins over slow-health, and both win over the flags that alter the body of a 200
  // reply. The slow second counts from the construction of this object, which main() does before
  // the port is announced.
  HttpAction health() {
    if (on("health-500")) return error_reply(500, "internal", "health check failed");
    if (on("slow-health") && std::chrono::steady_clock::now() - started_ < std::chrono::seconds(1))
      return error_reply(503, "starting", "still starting");
    std::string status = on("health-not-ok") ? "loading" : "ok";
    std::string mode = on("health-wrong-mode") ? (mode_ == "cpu" ? "gpu" : "cpu") : mode_;
    return HttpAction::json(
        200, json{{"status", status},
                  {"mode", mode},
                  {"modelsDir", models_dir_.string()},
                  {"coopmatDisabled", env_or_empty("GGML_VK_DISABLE_COOPMAT") == "1"}}
                 .dump());
  }

  HttpAction devices() {
    json list = json::array();
    list.push_back({{"id", mode_ + ":0"}, {"name", mode_ == "gpu" ? "Fake GPU" : "Fake CPU"}});
    return HttpAction::json(200, json{{"devices", list}}.dump());
  }

  // Unknown models are turned away first, so a status request for one does not use up the single
  // status-503-once failure.
  HttpAction models(const HttpRequest& r, const std::vector<std::string>& parts) {
    const std::string& model = parts[2];
    if (!kModels.count(model))
      return error_reply(400, "unknown_model", "unknown model '" + model + "'");
    if (parts.size() == 4 && parts[3] == "status" && r.method == "GET") {
      if (on("status-503-once") && !status_failed_once_) {
        // One flag serves all models: after the first 503, the status of every known model is
        // answered normally.
        status_failed_once_ = true;
        return error_reply(503, "busy", "try again");
      }
      json status{{"downloaded", downloaded(model)}, {"valid", downloaded(model)}};
      if (!downloaded(model)) status["validationError"] = "Model '" + model + "' is not downloaded";
      return HttpAction::json(200, status.dump());
    }
    if (parts.size() == 3 && r.method == "DELETE") {
      // With an error code instead of an exception, deleting a model that is not there still
      // answers 200.
      std::error_code ec;
      fs::remove(model_file(model), ec);
      return HttpAction::json(200, json{{"deleted", true}}.dump());
    }
    if (parts.size() == 4 && parts[3] == "download" && r.method == "POST") {
      // Jobs and sessions share one counter, so a first download and the session after it are
      // "job-1" and "session-2". Numbers are not reused after a session is deleted.
      std::string id = "job-" + std::to_string(++next_id_);
      // Zero polls makes the reply to this POST say "pending"; only the GET route below raises the
      // count.
      jobs_[id] = {model, 0, false};
      return HttpAction::json(200, job_json(id).dump());
    }
    if (parts.size() == 5 && parts[3] == "download" && r.method == "GET") {
      auto it = jobs_.find(parts[4]);
      if (it == jobs_.end()) return error_reply(404, "job_not_found", "no job " + parts[4]);
      // Each poll moves the job on: running, then done (once the gate, if
      // any, is open).
      auto& job = it->second;
      job.polls++;
      // Once true, done stays true, even if the gate file disappears later. An open gate does not
      // shorten the job: the first poll still reports "running" and the second completes it.
      job.done = job.done || (job.polls >= 2 && gate_open());
      // The model file is written before the "completed" reply goes out, so a status request sent
      // after that reply finds the model downloaded. With download-fails the job still ends, but
      // no file appears.
      if (job.done && !on("download-fails")) {
        fs::create_directories(models_dir_);
        std::ofstream(model_file(model)) << "fake model " << model;
      }
      return HttpAction::json(200, job_json(it->first).dump());
    }
    return error_reply(404, "not_found", "no route");
  }

  // The file is looked up afresh at each poll, so a test can create it while the job runs. No gate
  // name counts as open.
  bool gate_open() const {
    std::string gate = env_or_empty("FAKE_HELPER_DOWNLOAD_GATE");
    return gate.empty() || fs::exists(gate);
  }

  // The id must already be in jobs_, since operator[] would otherwise add an empty job; both
  // callers make sure of that.
  json job_json(const std::string& id) {
    const auto& job = jobs_[id];
    constexpr int kTotal = 1000;
    if (job.done) {
      // A failed job is also a done job, so it first shows as running and fails on the poll that
      // would have completed it.
      if (on("download-fails"))
        return {{"jobId", id},
                {"status", "failed"},
                {"error", "network unreachable"},
                {"bytesDownloaded", 0}};
      return {{"jobId", id},
              {"status", "completed"},
              {"progress", 1.0},
              {"bytesDownloaded", kTotal},
              {"totalBytes", kTotal}};
    }
    // Half per poll without a gate; behind one, 5 % per poll up to 95 %.
    int done = env_or_empty("FAKE_HELPER_DOWNLOAD_GATE").empty()
                   ? job.polls * kTotal / 2
                   : std::min(job.polls, 19) * kTotal / 20;
    // Without a gate the first poll reports 1 * 1000 / 2 = 500 bytes and progress 0.5. Behind a
    // gate the third poll reports 3 * 1000 / 20 = 150 bytes, and from the nineteenth on it stays
    // at 950, so a waiting job never claims all its bytes.
    return {{"jobId", id},
            {"status", job.polls == 0 ? "pending" : "running"},
            {"progress", done / double(kTotal)},
            {"bytesDownloaded", done},
            {"totalBytes", kTotal}};
  }

  // A session is created with POST, fed with chunks, read with finalize and released with DELETE.
  // Finalize leaves the session in place, so it can be repeated and the client still has to delete
  // it.
  HttpAction sessions(const HttpRequest& r, const std::vector<std::string>& parts) {
    if (parts.size() == 3 && r.method == "POST") {
      // With exceptions turned off, malformed JSON gives a discarded value, which is not an object
      // and so ends in the 400 below.
      auto body = json::parse(r.body, nullptr, false);
      if (!body.is_object() || !body.contains("model") || !body["model"].is_string() ||
          !body.contains("sampleRate"))
        return error_reply(400, "bad_request", "model and sampleRate are required");
      std::string model = body["model"];
      if (!kModels.count(model))
        return error_reply(400, "unknown_model", "unknown model '" + model + "'");
      // The model must be on disk when the session is created; later calls do not look at the file
      // again.
      if (!downloaded(model))
        return error_reply(404, "model_not_downloaded", "Model '" + model + "' is not downloaded");
      std::string id = "session-" + std::to_string(++next_id_);
      sessions_[id] = {model, body["sampleRate"].get<int>(), 0};
      return HttpAction::json(200, json{{"sessionId", id}}.dump());
    }
    if (parts.size() < 4) return error_reply(404, "not_found", "no route");
    auto it = sessions_.find(parts[3]);
    if (it == sessions_.end())
      return error_reply(404, "session_not_found", "no session " + parts[3]);
    auto& session = it->second;
    if (parts.size() == 4 && r.method == "DELETE") {
      // This also ends the life of the `session` reference, so nothing may use it after the erase.
      sessions_.erase(it);
      return HttpAction::json(200, json{{"released", true}}.dump());
    }
    if (parts.size() == 5 && parts[4] == "chunks" && r.method == "POST") {
      // The failure comes before the count, so a refused chunk adds no samples to the final
      // transcript.
      if (on("chunk-500")) return error_reply(500, "chunk_failed", "could not take the chunk");
      // One sample is a 4-byte float: a body of 6400 bytes adds 1600 samples, one of 6401 is
      // refused, and an empty one is accepted as zero samples.
      if (r.body.size() % 4 != 0)
        return error_reply(400, "bad_chunk", "chunk is not 32-bit floats");
      session.samples += r.body.size() / 4;
      return HttpAction::json(200, json{{"received", r.body.size() / 4}}.dump());
    }
    if (parts.size() == 5 && parts[4] == "finalize" && r.method == "POST") {
      // The text carries the sample count and rate, so a test can tell from the transcript alone
      // how much audio arrived.
      std::string text = "fake transcript of " + std::to_string(session.samples) + " samples at " +
                         std::to_string(session.rate) + " Hz";
      // For example, 8000 samples at 16000 Hz give 500 ms. A rate of zero or less gives 0 rather
      // than a division by zero.
      double duration = session.rate > 0 ? session.samples * 1000.0 / session.rate : 0;
      return HttpAction::json(200, json{{"text", text},
                                        {"model", session.model},
                                        {"inferenceDevice", mode_ + ":0"},
                                        {"durationMs", duration}}
                                       .dump());
    }
    return error_reply(404, "not_found", "no route");
  }

  struct Job {
    std::string model;
    int polls = 0;
    bool done = false;
  };
  struct Session {
    std::string model;
    int rate = 0;
    size_t samples = 0;
  };

  // Guards the failure flag, the counter and both maps. The mode, folder, flags and start time are
  // set in the constructor and only read afterwards.
  std::mutex mutex_;
  std::string mode_;
  fs::path models_dir_;
  std::set<std::string> flags_;
  std::chrono::steady_clock::time_point started_;
  bool status_failed_once_ = false;
  int next_id_ = 0;
  std::map<std::string, Job> jobs_;
  std::map<std::string, Session> sessions_;
};

// Status 2 sets a broken start-up contract apart from exit-before-port, which exits with 1.
[[noreturn]] void refuse(const std::string& why) {
  std::fprintf(stderr, "fake helper: %s\n", why.c_str());
  std::exit(2);
}

}  // namespace

int main(int, char** argv) {
  std::string name = fs::path(argv[0]).filename().string();
  // Only a name ending in "-gpu" selects the GPU mode; any other name runs as "cpu".
  std::string mode = name.size() >= 4 && name.substr(name.size() - 4) == "-gpu" ? "gpu" : "cpu";
  auto flags = behaviours();
  std::fprintf(stderr, "fake helper: started\n");

  // The start-up contract, checked as a real helper would rely on it.
  if (env_or_empty("TRANSCRIPTION_HELPER_HOST") != "127.0.0.1")
    refuse("TRANSCRIPTION_HELPER_HOST must be 127.0.0.1");
  // Port 0 means that the system picks a free port, so the caller has to learn it from the
  // bound-port line.
  if (env_or_empty("TRANSCRIPTION_HELPER_PORT") != "0")
    refuse("TRANSCRIPTION_HELPER_PORT must be 0");
  std::string models_dir = env_or_empty("TRANSCRIPTION_HELPER_MODELS_DIR");
  if (models_dir.empty()) refuse("TRANSCRIPTION_HELPER_MODELS_DIR is missing");
  // Only the GPU mode insists on this setting; in either mode "/health" reports whether it was
  // "1".
  if (mode == "gpu" && env_or_empty("GGML_VK_DISABLE_COOPMAT") != "1")
    refuse("GGML_VK_DISABLE_COOPMAT must be 1");

  // The scripted start-up failures come after the contract checks, so a wrong environment exits
  // with 2 whatever flags are set.
  if (flags.count("exit-before-port")) {
    std::fprintf(stderr, "fake helper: failing before start-up\n");
    return 1;
  }
  // SIGKILL cannot be caught, so no exit handler runs and the parent sees a death by signal, not
  // an exit status.
  if (flags.count("kill-before-port")) raise(SIGKILL);
  if (flags.count("no-port")) {
    // pause() returns after a signal handler has run, hence the loop.
    for (;;) pause();
  }

  // Built before the server, whose threads call it by reference as soon as a connection arrives.
  FakeHelper helper(mode, models_dir, flags);
  lorvo::fakes::LoopbackHttpServer server([&](const HttpRequest& r) { return helper.handle(r); });
  std::fprintf(stderr, "fake helper: listening as %s\n", mode.c_str());
  // An ordinary line ahead of the port line, which a reader of stdout has to skip.
  std::printf("fake helper %s starting\n", mode.c_str());
  if (flags.count("bad-port-lines"))
    std::printf("TRANSCRIPTION_HELPER_BOUND_PORT=0\nTRANSCRIPTION_HELPER_BOUND_PORT=70000\n");
  // The spaces and the plus sign make the reader cope with a loosely formatted number, as in "=
  // +40123 ". The server is already listening, so a client may connect as soon as it sees the
  // line.
  std::printf("  TRANSCRIPTION_HELPER_BOUND_PORT= +%u \n", server.port());
  // Stdout is fully buffered when it is a pipe and this process never returns from main(), so
  // without the flush the parent would not see the port.
  std::fflush(stdout);
  for (;;) pause();
}
