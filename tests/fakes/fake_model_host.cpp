/*
 * Answers GET requests of the form /behaviour/name with a file from one folder, changed or delayed
 * as the first path segment asks. Each request is recorded, then its path is checked, then it
 * waits on a condition variable while the host is held. The file is read only after that wait, so
 * what the folder contains at release time is what gets served. The mutex guards the held flag
 * alone.
 */
#include "fakes/fake_model_host.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace lorvo::fakes {
namespace {

constexpr size_t kSlowPieces = 40;
constexpr auto kSlowGap = std::chrono::milliseconds(50);

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

HttpAction not_found(const std::string& path) {
  return HttpAction::json(404, R"({"error":"Entry not found: )" + path + R"("})");
}

}  // namespace

FakeModelHost::FakeModelHost(std::filesystem::path dir)
    : dir_(std::move(dir)), server_([this](const HttpRequest& r) { return handle(r); }) {}

// A request still held would keep its connection's thread, which the
// server joins.
FakeModelHost::~FakeModelHost() {
  release();
}

void FakeModelHost::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void FakeModelHost::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  released_.notify_all();
}

std::string FakeModelHost::base_url(const std::string& behaviour) const {
  return server_.base_url() + "/" + behaviour;
}

std::vector<std::string> FakeModelHost::requested_paths() const {
  return recorder_.requests();
}

HttpAction FakeModelHost::handle(const HttpRequest& request) {
  const std::string path = request.path();
  recorder_.record(path, false);
  // The search starts at 1 to skip the leading slash: "/ok/a.bin" gives behaviour "ok" and name
  // "a.bin".
  auto slash = path.find('/', 1);
  if (request.method != "GET" || slash == std::string::npos) return not_found(path);
  std::string behaviour = path.substr(1, slash - 1);
  std::string name = path.substr(slash + 1);
  if (name.empty() || name.find('/') != std::string::npos || name[0] == '.') return not_found(path);
  // Answered before the wait, so this reply comes even while the host is held and whether or not
  // the file exists.
  if (behaviour == "error") return HttpAction::json(500, R"({"error":"internal error"})");
  {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [&] { return !held_; });
  }
  auto body = read_file(dir_ / name);
  if (!body) return not_found(path);
  HeaderList headers{{"Content-Type", "application/octet-stream"}};
  if (behaviour == "ok") return HttpAction{.status = 200, .headers = headers, .body = *body};
  if (behaviour == "wrong-size")
    return HttpAction{.status = 200, .headers = headers, .body = *body + "0123456789abcdef"};
  if (behaviour == "wrong-digest") {
    std::string changed = *body;
    // The length stays the same, so a size check passes and only a digest shows the change. An
    // empty file goes out unchanged.
    if (!changed.empty()) changed[changed.size() / 2] ^= 0x5a;
    return HttpAction{.status = 200, .headers = headers, .body = changed};
  }
  if (behaviour == "slow") {
    std::vector<std::string> pieces;
    // Rounds up so that there are at most 40 pieces: 1000 bytes make 40 pieces of 25, and 41 bytes
    // make 21 pieces of up to 2.
    size_t step = std::max<size_t>(1, (body->size() + kSlowPieces - 1) / kSlowPieces);
    for (size_t at = 0; at < body->size(); at += step) pieces.push_back(body->substr(at, step));
    return HttpAction::chunked(200, headers, std::move(pieces), kSlowGap);
  }
  return not_found(path);
}

}  // namespace lorvo::fakes
