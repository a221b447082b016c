// A loopback stand-in for the host of the speech-model files: it serves the
// files of one folder under a first path segment that picks its behaviour,
// so one host covers every case of a download:
//   /ok/FILE            the file
//   /slow/FILE          the file in small pieces 50 ms apart (progress shows)
//   /wrong-size/FILE    the file with bytes added
//   /wrong-digest/FILE  the file with one byte changed
//   /error/FILE         500
//   anything else, or a file that is not there: 404
// While held, a request for a file waits to be answered until release().
#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/loopback_http_server.h"

namespace lorvo::fakes {

class FakeModelHost {
 public:
  explicit FakeModelHost(std::filesystem::path dir);
  ~FakeModelHost();

  // The download base for one behaviour: "http://127.0.0.1:PORT/ok".
  std::string base_url(const std::string& behaviour = "ok") const;
  uint16_t port() const { return server_.port(); }
  // The paths asked for, in order.
  std::vector<std::string> requested_paths() const;
  void hold();
  void release();

 private:
  HttpAction handle(const HttpRequest& request);

  std::filesystem::path dir_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  RequestRecorder<std::string> recorder_;
  LoopbackHttpServer server_;
};

}  // namespace lorvo::fakes
