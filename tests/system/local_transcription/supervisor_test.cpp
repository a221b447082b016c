/*
 * Runs the helper supervisor against fake helper programs and checks the whole life of a helper:
 * start, reuse, failure, death and stop. A start finds the program for a mode, spawns it, reads
 * its port from a line on stdout and waits for its health answer before it reports the helper as
 * running. Environment variables choose the folder and the fake's behaviour, so they have to be
 * set before the start they are meant for. The tests observe the outcome through the supervisor's
 * status, the captured log, HTTP requests to the helper and the process table. The last two tests
 * work without the fixture: one runs a separate probe program to see helpers end with their
 * application, the other checks the parsers alone.
 */
#include "system/local_transcription/supervisor.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <future>
#include <thread>

#include "fakes/log_capture.h"
#include "system/http/http_client.h"
#include "utils/paths.h"

using lorvo::fakes::LogCapture;
using namespace lorvo::system::local_transcription;
using namespace std::chrono_literals;
namespace http = lorvo::system::http;

namespace {

// True once the process has ended: no process has the id any more, or only
// its zombie is left for its parent to reap.
bool gone(pid_t pid) {
  // Signal 0 delivers nothing and only tests whether the process exists. Any error other than
  // ESRCH, such as a missing permission, means that it still does.
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  try {
    text.assign(std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return true;  // reaped between the check and the read: the file went with it
  }
  // The program name stands in parentheses and may itself contain spaces or a closing one, so the
  // last ")" is taken. The state letter follows after one space, as in "123 (helper) Z".
  auto close = text.rfind(')');
  // If the file could not be opened the text is empty and the answer is false; wait_gone then asks
  // again and finds the id unused.
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// Polls because a process ends some time after it was told to. The check after the deadline covers
// an end during the last sleep.
bool wait_gone(pid_t pid, std::chrono::milliseconds limit = 5000ms) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (gone(pid)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return gone(pid);
}

// The newest helper process the fake folder started, from the log line.
std::optional<pid_t> logged_pid(const LogCapture& logs, const std::string& label) {
  for (const auto& line : logs.lines()) {
    // The colon after the label selects the stderr lines, which carry the pid:
    // "[local-sidecar:cpu:4321] ..." gives 4321, while "[local-sidecar:cpu] ..." does not match.
    // The search stops at the first match.
    auto tag = "[" + label + ":";
    if (line.message.rfind(tag, 0) == 0)
      return static_cast<pid_t>(std::stoi(line.message.substr(tag.size())));
  }
  return std::nullopt;
}

// Sends one request and blocks until the body is in. A failed transfer gives a null value, and a
// body that is not JSON gives a discarded value instead of an exception, so a test fails at its
// own comparison.
nlohmann::json get_json(const std::string& url, const std::string& method = "GET",
                        std::string body = {}) {
  // Created at the first call and shared by the later ones, across tests.
  static auto client = [] {
    http::ClientOptions options;
    options.request_timeout = 5000ms;
    return *http::HttpClient::create(options);
  }();
  http::Request r;
  r.method = method;
  r.url = url;
  if (method != "GET") r.body = std::make_shared<const std::string>(std::move(body));
  auto t = client->start(std::move(r));
  auto text = t->wait_body();
  if (!text) return nullptr;
  return nlohmann::json::parse(*text, nullptr, false);
}

// The environment belongs to the whole process and tests change it, so the helper folder is set
// anew before each test and the behaviour is cleared on both sides.
class Supervision : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LORVO_HELPER_DIR", LORVO_FAKE_HELPER_DIR, 1);
    unsetenv("FAKE_HELPER_BEHAVIOUR");
  }
  void TearDown() override { unsetenv("FAKE_HELPER_BEHAVIOUR"); }

  // Short times keep the cases that run into a timeout quick. They are given by position, so they
  // depend on the order of the fields in SupervisorOptions.
  static SupervisorOptions quick() { return {2000ms, 1500ms, 150ms}; }

  // A fixture member outlives the supervisor, which is local to the test body, so it also captures
  // what is logged while the supervisor is destroyed.
  LogCapture logs_;
};

}  // namespace

TEST_F(Supervision, starts_a_healthy_helper_lists_it_and_stops_it) {
  Supervisor supervisor(quick());
  auto started = supervisor.ensure_started("cpu");
  ASSERT_TRUE(started) << started.error() << logs_.dump();
  ASSERT_TRUE(started->running);
  ASSERT_TRUE(started->port && started->pid);
  EXPECT_EQ(started->mode, "cpu");
  EXPECT_EQ(*started->base_url, "http://127.0.0.1:" + std::to_string(*started->port));
  // Compared as text, so the order of the members counts as well as their values.
  EXPECT_EQ(lorvo::domain::to_json(*started).dump(),
            nlohmann::ordered_json({{"mode", "cpu"},
                                    {"running", true},
                                    {"port", *started->port},
                                    {"baseUrl", *started->base_url},
                                    {"pid", *started->pid}})
                .dump());
  EXPECT_TRUE(logs_.contains("[local-sidecar:cpu] started (pid=" + std::to_string(*started->pid) +
                             ", port=" + std::to_string(*started->port) + ")"));
  EXPECT_FALSE(logs_.contains("TRANSCRIPTION_HELPER_BOUND_PORT")) << "the port line is not logged";
  EXPECT_TRUE(logs_.contains("[local-sidecar:cpu] stdout: fake helper cpu starting"));
  // What the helper writes to stderr is logged as a warning and tagged with its pid; its stdout
  // lines carry the mode alone.
  auto stderr_line = logs_.find("fake helper: started");
  EXPECT_EQ(stderr_line.message,
            "[local-sidecar:cpu:" + std::to_string(*started->pid) + "] fake helper: started");
  EXPECT_EQ(stderr_line.level, lorvo::logging::Level::kWarn);
  EXPECT_EQ(stderr_line.target, "desktop_lib::system::local_transcription");

  auto health = get_json(*started->base_url + "/health");
  // The helper reports the folder it was given, which must be the one the application itself
  // resolves.
  EXPECT_EQ(health["modelsDir"], lorvo::system::paths::transcription_models_dir()->string());
  EXPECT_EQ(health["coopmatDisabled"], false);

  // Mode names are trimmed and matched without regard to case, so this is the same slot as "cpu".
  auto status = supervisor.status(" CPU ");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->pid, started->pid);
  auto again = supervisor.ensure_started("cpu");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->pid, started->pid) << "a running helper is reused";

  ASSERT_TRUE(supervisor.stop("cpu"));
  EXPECT_FALSE(supervisor.status("cpu")->running);
  EXPECT_TRUE(wait_gone(static_cast<pid_t>(*started->pid)));
  // Gives a late exit report time to show up in the log before its absence is checked.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(logs_.contains("Sidecar exited")) << "a stop is not reported as a failure";
  EXPECT_TRUE(supervisor.stop("cpu")) << "stopping a mode with no helper is fine";
}

TEST_F(Supervision, the_two_modes_run_side_by_side_with_their_own_environment) {
  Supervisor supervisor(quick());
  auto cpu = supervisor.ensure_started("cpu");
  auto gpu = supervisor.ensure_started("gpu");
  ASSERT_TRUE(cpu && gpu) << logs_.dump();
  EXPECT_NE(cpu->pid, gpu->pid);
  EXPECT_EQ(gpu->mode, "gpu");
  // The cpu helper reports false for this in the test above, so the two modes do get different
  // environments.
  EXPECT_EQ(get_json(*gpu->base_url + "/health")["coopmatDisabled"], true);
  ASSERT_TRUE(supervisor.stop("gpu"));
  EXPECT_TRUE(supervisor.status("cpu")->running);
}

// One supervisor goes through all the cases, so each start after the first also shows that the
// failure before it left the slot usable. An exit reports either a code or a signal, and the other
// one reads "unknown"; signal 9 is SIGKILL.
TEST_F(Supervision, each_start_failure_gives_its_text_and_leaves_nothing_running) {
  struct Case {
    const char* behaviour;
    std::string error;
  } cases[] = {
      {"exit-before-port", "Sidecar exited (code=1, signal=unknown)"},
      {"kill-before-port", "Sidecar exited (code=unknown, signal=9)"},
      {"no-port", "Timed out waiting for local-sidecar:cpu readiness"},
      {"health-not-ok", "Timed out waiting for local-sidecar:cpu health"},
      {"health-wrong-mode", "Timed out waiting for local-sidecar:cpu health"},
      {"health-500", "Timed out waiting for local-sidecar:cpu health"},
  };
  Supervisor supervisor(quick());
  for (const auto& c : cases) {
    // A capture for this case alone, so that logged_pid does not pick up the helper of an earlier
    // one.
    LogCapture logs;
    setenv("FAKE_HELPER_BEHAVIOUR", c.behaviour, 1);
    auto r = supervisor.ensure_started("cpu");
    ASSERT_FALSE(r) << c.behaviour;
    EXPECT_EQ(r.error(), c.error) << c.behaviour;
    EXPECT_FALSE(supervisor.status("cpu")->running);
    // The helper announced itself on stderr or stdout with its pid in the
    // log; whichever it was, it is gone now.
    auto pid = logged_pid(logs, "local-sidecar:cpu");
    ASSERT_TRUE(pid) << c.behaviour;
    // In the timeout cases the helper is still alive when the start gives up, so the supervisor
    // has to end it.
    EXPECT_TRUE(wait_gone(*pid)) << c.behaviour;
  }
  // The fixture's capture receives the lines too, even while the one inside the loop is open.
  EXPECT_TRUE(logs_.contains("[local-sidecar:cpu] Sidecar exited (code=1, signal=unknown)"));
  unsetenv("FAKE_HELPER_BEHAVIOUR");
  auto healthy = supervisor.ensure_started("cpu");
  EXPECT_TRUE(healthy) << "a failed start leaves the slot ready for the next";
}

TEST_F(Supervision, setup_failures_name_what_is_missing) {
  Supervisor supervisor(quick());
  auto unknown = supervisor.ensure_started("metal");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Unknown local transcription mode 'metal'");

  // Changed after the supervisor was made: the folder is looked up at each start, not once in the
  // constructor.
  setenv("LORVO_HELPER_DIR", "/nonexistent/helpers", 1);
  auto missing = supervisor.ensure_started("gpu");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "Failed to resolve the gpu sidecar: no helper executable at "
            "/nonexistent/helpers/transcription-helper-gpu; install the local transcription "
            "helper there (or point LORVO_HELPER_DIR at its folder), or choose an API key under "
            "Transcription, Speech to text");

  // A writable array, because mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/lorvo-helpers-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string bogus = std::string(dir) + "/transcription-helper-cpu";
  // The temporary stream is closed at the end of this statement, so the file is complete and no
  // longer open for writing when it is executed.
  std::ofstream(bogus) << "not a program";
  // With the executable bits set the file passes the lookup, and the failure comes from the
  // system, which does not recognise its format.
  chmod(bogus.c_str(), 0755);
  setenv("LORVO_HELPER_DIR", dir, 1);
  auto unspawnable = supervisor.ensure_started("cpu");
  ASSERT_FALSE(unspawnable);
  EXPECT_EQ(unspawnable.error(), "Failed to spawn the cpu sidecar: Exec format error (os error 8)");
  // Without the executable bits the same file is refused earlier, while the helper is being
  // resolved.
  chmod(bogus.c_str(), 0644);
  auto not_executable = supervisor.ensure_started("cpu");
  ASSERT_FALSE(not_executable);
  EXPECT_EQ(not_executable.error(),
            "Failed to resolve the cpu sidecar: " + bogus + " is not executable");
  unlink(bogus.c_str());
  rmdir(dir);

  setenv("LORVO_HELPER_DIR", LORVO_FAKE_HELPER_DIR, 1);
  std::string home = getenv("HOME"), data = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";
  // Both variables go, because either one could supply the models directory.
  unsetenv("HOME");
  unsetenv("XDG_DATA_HOME");
  auto no_models = supervisor.ensure_started("cpu");
  // Restored before the assertions: a failing ASSERT leaves the test at once, and later tests
  // would then run without a home directory.
  setenv("HOME", home.c_str(), 1);
  if (!data.empty()) setenv("XDG_DATA_HOME", data.c_str(), 1);
  ASSERT_FALSE(no_models);
  // Searching from position 0 and expecting 0 means "starts with"; the reason after the colon is
  // left open.
  EXPECT_EQ(no_models.error().rfind("Failed to resolve the transcription models directory: ", 0),
            0u)
      << no_models.error();
}

// Port 0 and port 70000, above the limit of 65535, are not taken as the helper's port. They are
// logged at debug level like other stdout, whereas an accepted port line is kept out of the log.
TEST_F(Supervision, port_lines_out_of_range_are_logged_and_the_start_waits_for_a_real_one) {
  setenv("FAKE_HELPER_BEHAVIOUR", "bad-port-lines,slow-health", 1);
  Supervisor supervisor(quick());
  auto started = supervisor.ensure_started("cpu");
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(logs_.contains("[local-sidecar:cpu] stdout: TRANSCRIPTION_HELPER_BOUND_PORT=0"));
  EXPECT_TRUE(logs_.contains("[local-sidecar:cpu] stdout: TRANSCRIPTION_HELPER_BOUND_PORT=70000"));
  EXPECT_EQ(logs_.find("TRANSCRIPTION_HELPER_BOUND_PORT=0").level, lorvo::logging::Level::kDebug);
}

TEST_F(Supervision, a_helper_that_dies_is_not_running_and_the_next_start_spawns_anew) {
  Supervisor supervisor(quick());
  auto first = supervisor.ensure_started("cpu");
  ASSERT_TRUE(first);
  ::kill(static_cast<pid_t>(*first->pid), SIGKILL);
  auto deadline = std::chrono::steady_clock::now() + 5s;
  // The supervisor learns of the death on its own and a little later, so the status is polled; no
  // stop is called here.
  while (supervisor.status("cpu")->running && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(supervisor.status("cpu")->running);
  EXPECT_EQ(logs_.find("Sidecar exited").message,
            "[local-sidecar:cpu] Sidecar exited (code=unknown, signal=9)");
  EXPECT_EQ(logs_.find("Sidecar exited").level, lorvo::logging::Level::kWarn);

  auto second = supervisor.ensure_started("cpu");
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(second->pid, first->pid);
}

TEST_F(Supervision, a_start_in_progress_is_waited_for_by_starts_but_not_by_status) {
  setenv("FAKE_HELPER_BEHAVIOUR", "slow-health", 1);
  Supervisor supervisor(quick());
  // The futures are declared after the supervisor. Their destructors wait for the running starts,
  // so these end before the supervisor they refer to is destroyed.
  auto first = std::async(std::launch::async, [&] { return supervisor.ensure_started("cpu"); });
  // Long enough for the first start to be under way, while the slow health answer keeps it from
  // finishing.
  std::this_thread::sleep_for(300ms);
  auto during = supervisor.status("cpu");
  ASSERT_TRUE(during);
  EXPECT_FALSE(during->running) << "the status does not wait for the start";
  auto second = std::async(std::launch::async, [&] { return supervisor.ensure_started("cpu"); });
  // Both results are collected before any check; equal pids then show that the second call waited
  // and spawned nothing of its own.
  auto a = first.get(), b = second.get();
  ASSERT_TRUE(a && b) << (a ? b.error() : a.error());
  EXPECT_EQ(a->pid, b->pid) << "the second start found the first one's helper";
}

TEST_F(Supervision, the_fake_helper_serves_the_model_and_session_api) {
  Supervisor supervisor(quick());
  auto started = supervisor.ensure_started("cpu");
  ASSERT_TRUE(started);
  const std::string base = *started->base_url;
  auto status = get_json(base + "/v1/models/tiny/status?validate=true");
  EXPECT_EQ(status["downloaded"], false);
  // A session for a model that has not been downloaded is refused with an error code, so the
  // download has to come first.
  EXPECT_EQ(get_json(base + "/v1/transcriptions/sessions", "POST",
                     R"({"model":"tiny","sampleRate":16000})")["error"]["code"],
            "model_not_downloaded");

  auto job = get_json(base + "/v1/models/tiny/download", "POST");
  std::string job_id = job["jobId"];
  // Starts as an empty object because value() throws on anything else. The loop asks at most five
  // times, and the check after it fails if the job has not completed by then.
  nlohmann::json progress = nlohmann::json::object();
  for (int i = 0; i < 5 && progress.value("status", "") != "completed"; ++i)
    progress = get_json(base + "/v1/models/tiny/download/" + job_id);
  EXPECT_EQ(progress["status"], "completed");
  EXPECT_EQ(get_json(base + "/v1/models/tiny/status?validate=true")["valid"], true);
  // The status is not taken at its word: the model file must be in the folder the application
  // resolves.
  EXPECT_TRUE(
      std::filesystem::exists(*lorvo::system::paths::transcription_models_dir() / "ggml-tiny.bin"));

  std::string session =
      get_json(base + "/v1/transcriptions/sessions", "POST",
               R"({"model":"tiny","sampleRate":16000,"language":"en"})")["sessionId"];
  // These 64000 zero bytes are counted as 16000 samples, four bytes each. At 16000 Hz that is one
  // second, hence the 1000.0 ms below.
  get_json(base + "/v1/transcriptions/sessions/" + session + "/chunks", "POST",
           std::string(16000 * 4, '\0'));
  auto final = get_json(base + "/v1/transcriptions/sessions/" + session + "/finalize", "POST");
  EXPECT_EQ(final["text"], "fake transcript of 16000 samples at 16000 Hz");
  EXPECT_EQ(final["durationMs"], 1000.0);
  EXPECT_EQ(get_json(base + "/v1/transcriptions/sessions/" + session, "DELETE")["released"], true);
  EXPECT_EQ(get_json(base + "/v1/devices")["devices"][0]["id"], "cpu:0");
  // Deleted again, since the first check of this test needs the model to be absent.
  EXPECT_EQ(get_json(base + "/v1/models/tiny", "DELETE")["deleted"], true);
}

TEST(HelperExit, no_helper_outlives_the_application) {
  // Orphaned helpers are handed to this process, so it can see them end.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  // This test does not use the fixture, so it sets the folder itself; the probe program inherits
  // it.
  setenv("LORVO_HELPER_DIR", LORVO_FAKE_HELPER_DIR, 1);
  // The three ways the application can end: through its exit hook, by returning, and by crashing,
  // where no cleanup code can be counted on.
  for (const char* how : {"exit-hook", "return", "crash"}) {
    std::string command = std::string(LORVO_SUPERVISOR_EXIT_PROBE) + " " + how;
    FILE* probe = popen(command.c_str(), "r");
    ASSERT_NE(probe, nullptr);
    char line[64] = {0};
    // Blocks until the probe has printed the line with its helper's pid.
    ASSERT_NE(fgets(line, sizeof line, probe), nullptr) << how;
    // Waits for the probe to end, so the helper is looked for only once its application is gone.
    pclose(probe);
    // Skips the four characters in front of the number.
    pid_t helper = static_cast<pid_t>(std::stoi(std::string(line).substr(4)));
    EXPECT_TRUE(wait_gone(helper)) << how << ": helper " << helper << " still runs";
    waitpid(helper, nullptr, WNOHANG);  // reap the orphan handed to us, if it was
  }
}

TEST(HelperContract, modes_and_port_lines_parse_as_the_helpers_write_them) {
  EXPECT_EQ(*parse_helper_mode(" GPU "), HelperMode::kGpu);
  EXPECT_EQ(*parse_helper_mode("cpu\n"), HelperMode::kCpu);
  // The error repeats the text as it was given, so an empty mode shows as two quotes with nothing
  // between them.
  for (const char* bad : {"metal", "", "cpu gpu", "gpu0"})
    EXPECT_EQ(parse_helper_mode(bad).error(),
              std::string("Unknown local transcription mode '") + bad + "'");

  // Spaces around the line and after the equals sign, one plus sign and leading zeros are
  // accepted, so "00042" is 42. The value must lie between 1 and 65535 with nothing after it, and
  // the name must match in case.
  struct Case {
    std::string line;
    std::optional<uint16_t> port;
  } cases[] = {
      {"TRANSCRIPTION_HELPER_BOUND_PORT=8080", 8080},
      {"  TRANSCRIPTION_HELPER_BOUND_PORT= +65535 ", 65535},
      {"TRANSCRIPTION_HELPER_BOUND_PORT=00042", 42},
      {"TRANSCRIPTION_HELPER_BOUND_PORT=1", 1},
      {"TRANSCRIPTION_HELPER_BOUND_PORT=0", std::nullopt},
      {"TRANSCRIPTION_HELPER_BOUND_PORT=70000", std::nullopt},
      {"TRANSCRIPTION_HELPER_BOUND_PORT=-1", std::nullopt},
      {"TRANSCRIPTION_HELPER_BOUND_PORT=80a", std::nullopt},
      {"TRANSCRIPTION_HELPER_BOUND_PORT=", std::nullopt},
      {"TRANSCRIPTION_HELPER_BOUND_PORT=++80", std::nullopt},
      {"PORT=8080", std::nullopt},
      {"transcription_helper_bound_port=8080", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_bound_port(c.line), c.port) << c.line;
}
