#include "webdriver.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace lorvo::e2e {
namespace {

int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

// Picking a free port and listening on it are two steps, here (the driver's
// port) and in the driver (the inspector port it hands the application it
// starts): sessions started at the same moment by tests running side by
// side can be handed one port twice, and a driver then talks to another
// test's application, whose end leaves this session invalid. Session starts
// on the machine take turns, from the pick until the application answers.
class StartTurn {
 public:
  StartTurn() : fd_(open("/tmp/lorvo-e2e-session-start.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    // Closed on exec, so neither the driver nor the application holds the turn.
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~StartTurn() {
    if (fd_ >= 0) close(fd_);
  }
  StartTurn(const StartTurn&) = delete;
  StartTurn& operator=(const StartTurn&) = delete;

 private:
  int fd_;
};

size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

Result<nlohmann::json> http(const std::string& method, const std::string& url,
                            const std::string& body, long timeout_s) {
  CURL* curl = curl_easy_init();
  std::string response;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (method != "GET") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_s);
  CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) return fail(std::string(curl_easy_strerror(rc)));
  auto parsed = nlohmann::json::parse(response, nullptr, false);
  if (parsed.is_discarded()) return fail("unreadable WebDriver answer: " + response);
  return parsed;
}

// Waits up to `timeout` for our child `pid` to end, then kills it.
void reap(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (waitpid(pid, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Waits for a process that is not our child to go away, then kills it.
void await_exit(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (kill(pid, 0) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

Home::Home() {
  char pattern[] = "/tmp/lorvo-e2e.XXXXXX";
  root_ = mkdtemp(pattern);
  for (const char* dir : {"home", "config", "data", "state", "cache", "runtime"})
    std::filesystem::create_directories(root_ / dir);
  // A private runtime folder too: whatever the private session bus starts
  // keeps its sockets there, never in the desktop's shared folder (the
  // accessibility bus itself is the desktop's, named by AT_SPI_BUS_ADDRESS).
  std::filesystem::permissions(root_ / "runtime", std::filesystem::perms::owner_all);
  // Services the private bus starts (the accessibility bus among them) take
  // the daemon's environment, so it gets the private runtime folder.
  std::string command = "XDG_RUNTIME_DIR='" + (root_ / "runtime").string() +
                        "' dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1";
  if (FILE* bus = popen(command.c_str(), "r")) {
    char line[512];
    if (fgets(line, sizeof line, bus)) bus_address_ = std::string(line, std::strcspn(line, "\n"));
    if (fgets(line, sizeof line, bus)) bus_pid_ = static_cast<pid_t>(std::atoi(line));
    pclose(bus);
  }
}

Home::~Home() {
  if (bus_pid_ > 0) kill(bus_pid_, SIGTERM);
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

std::map<std::string, std::string> Home::environment() const {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  env["HOME"] = (root_ / "home").string();
  env["XDG_CONFIG_HOME"] = config().string();
  env["XDG_DATA_HOME"] = (root_ / "data").string();
  env["XDG_STATE_HOME"] = (root_ / "state").string();
  env["XDG_CACHE_HOME"] = (root_ / "cache").string();
  env["XDG_RUNTIME_DIR"] = (root_ / "runtime").string();
  // The build lays the real transcription helpers beside the executable; a
  // test that wants one names its folder. None reaches the public model host.
  env["LORVO_HELPER_DIR"] = (root_ / "no-helpers").string();
  env["TRANSCRIPTION_HELPER_MODELS_URL"] = "http://127.0.0.1:9/no-model-host";
  if (!bus_address_.empty()) env["DBUS_SESSION_BUS_ADDRESS"] = bus_address_;
  return env;
}

Result<std::unique_ptr<Session>> Session::start(const std::string& binary,
                                                const std::map<std::string, std::string>& env,
                                                std::vector<std::string> extra_args) {
  std::unique_ptr<Session> session(new Session());
  StartTurn turn;
  session->port_ = free_port();
  std::vector<std::string> args = {"/usr/bin/WebKitWebDriver",
                                   "--port=" + std::to_string(session->port_)};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  if (posix_spawn(&session->driver_pid_, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
    return fail("Failed to start WebKitWebDriver");

  std::string base = "http://127.0.0.1:" + std::to_string(session->port_);
  for (int i = 0; i < 100; ++i) {
    if (http("GET", base + "/status", "", 2)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  nlohmann::json browser_args = {"--automation"};
  for (auto& a : extra_args) browser_args.push_back(a);
  nlohmann::json caps = {
      {"capabilities",
       {{"alwaysMatch",
         {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", browser_args}}}}}}}};
  auto created = http("POST", base + "/session", caps.dump(), 60);
  if (!created) return fail("new session failed: " + created.error());
  auto value = (*created)["value"];
  if (!value.contains("sessionId")) return fail("new session refused: " + created->dump());
  session->session_id_ = value["sessionId"].get<std::string>();
  std::ifstream children("/proc/" + std::to_string(session->driver_pid_) + "/task/" +
                         std::to_string(session->driver_pid_) + "/children");
  children >> session->app_pid_;
  return session;
}

Session::~Session() {
  if (!session_id_.empty())
    (void)http("DELETE", "http://127.0.0.1:" + std::to_string(port_) + "/session/" + session_id_,
               "", 20);
  if (driver_pid_ > 0) {
    kill(driver_pid_, SIGTERM);
    reap(driver_pid_, std::chrono::seconds(5));
  }
  // The next test's instance must not find this one still registered.
  if (app_pid_ > 0) await_exit(app_pid_, std::chrono::seconds(5));
}

Result<nlohmann::json> Session::request(const std::string& method, const std::string& path,
                                        const nlohmann::json& body) {
  auto answer =
      http(method, "http://127.0.0.1:" + std::to_string(port_) + "/session/" + session_id_ + path,
           body.dump(), 60);
  if (!answer) return answer;
  auto value = (*answer)["value"];
  if (value.is_object() && value.contains("error"))
    return fail(value["error"].get<std::string>() + ": " + value.value("message", ""));
  return value;
}

Result<nlohmann::json> Session::execute_async(const std::string& script,
                                              const nlohmann::json& args) {
  return request("POST", "/execute/async", {{"script", script}, {"args", args}});
}

Result<nlohmann::json> Session::execute(const std::string& script, const nlohmann::json& args) {
  return request("POST", "/execute/sync", {{"script", script}, {"args", args}});
}

Result<std::vector<std::string>> Session::window_handles() {
  auto value = request("GET", "/window/handles", nullptr);
  if (!value) return fail(value.error());
  if (!value->is_array()) return fail("window handles: " + value->dump());
  return value->get<std::vector<std::string>>();
}

Status Session::set_window_size(int width, int height) {
  auto value = request("POST", "/window/rect", {{"width", width}, {"height", height}});
  if (!value) return fail(value.error());
  return {};
}

Result<std::string> Session::screenshot() {
  auto value = request("GET", "/screenshot", nullptr);
  if (!value) return fail(value.error());
  if (!value->is_string()) return fail("screenshot: " + value->dump());
  const std::string& text = value->get_ref<const std::string&>();
  std::string png(3 * (text.size() / 4) + 3, '\0');
  int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(png.data()),
                               reinterpret_cast<const unsigned char*>(text.data()),
                               static_cast<int>(text.size()));
  if (length < 0) return fail(std::string("screenshot: the reply is not Base64"));
  size_t padding = 0;
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++padding;
  png.resize(static_cast<size_t>(length) - padding);
  return png;
}

Result<std::string> Session::current_window() {
  auto value = request("GET", "/window", nullptr);
  if (!value) return fail(value.error());
  if (!value->is_string()) return fail("current window: " + value->dump());
  return value->get<std::string>();
}

Status Session::switch_to_window(const std::string& handle) {
  auto value = request("POST", "/window", {{"handle", handle}});
  if (!value) return fail(value.error());
  return {};
}

Status Session::perform_actions(const nlohmann::json& actions) {
  auto value = request("POST", "/actions", {{"actions", actions}});
  if (!value) return fail(value.error());
  return {};
}

bool Session::wait_for(const std::string& condition, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string last;
  while (std::chrono::steady_clock::now() < deadline) {
    auto value = execute("try { return !!(" + condition + "); } catch (e) { return String(e); }");
    if (value && value->is_boolean() && value->get<bool>()) return true;
    last = value ? value->dump() : "driver error: " + value.error();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // What the page looked like when the wait gave up, for the failure's log.
  auto where = execute(
      "return location.href + ' (' + document.readyState + '): ' + "
      "(document.body ? document.body.innerText.slice(0, 200) : 'no body');");
  std::fprintf(stderr, "wait_for gave up after %d ms; last answer %s; page %s\n", timeout_ms, last.c_str(),
               where ? where->dump().c_str() : ("unreadable: " + where.error()).c_str());
  return false;
}

nlohmann::json invoke_in_page(Session& session, const std::string& command,
                              const nlohmann::json& args) {
  // A reply's typed arrays (recorded samples) come back as their length:
  // the driver would write out every element, which takes minutes for a
  // recording of a few seconds.
  auto value = session.execute_async(
      "const done = arguments[arguments.length - 1];"
      "const plain = (v) => ArrayBuffer.isView(v) ? {length: v.length} : v;"
      "const out = (v) => v === undefined ? null : v !== null && typeof v === 'object' && !Array.isArray(v)"
      "  ? Object.fromEntries(Object.entries(v).map(([k, x]) => [k, plain(x)])) : v;"
      "window.__LORVO__.invoke(arguments[0], arguments[1])"
      "  .then(v => done({ok: out(v)}), e => done({rejected: e}));",
      {command, args});
  if (!value) return {{"driver_error", value.error()}};
  return *value;
}

}  // namespace lorvo::e2e
