// A loopback stand-in for the streaming speech services the web view talks
// to over websockets: Deepgram's live listen socket, AssemblyAI's real-time
// socket, ElevenLabs' real-time speech-to-text socket with its single-use
// token endpoint, and Azure's speech recognition socket (single shot and
// continuous). Each socket is checked against the handshake its service
// takes (path, parameters, key) and refused with 401 or 400 when it is
// wrong; every accepted stream is recorded (parameters, subprotocols, audio
// bytes, the time the first audio arrived, the end message). While audio
// arrives the server answers the scripted partial and final results in the
// service's own message shapes; the end message (or the last frame's commit,
// or Azure's end of audio) is answered with the final text and, for Deepgram
// and AssemblyAI, a close.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lorvo::fakes {

// One scripted result: sent once the stream has carried `after_bytes` bytes
// of 16-bit audio.
struct StreamStep {
  size_t after_bytes = 0;
  std::string text;
  bool final = true;
};

struct StreamRecord {
  std::string service;  // "deepgram", "assemblyai", "elevenlabs" or "azure"
  std::string path;
  std::map<std::string, std::string> query;
  std::vector<std::string> protocols;  // offered subprotocols, in order
  size_t audio_bytes = 0;
  size_t frames = 0;
  std::optional<std::chrono::steady_clock::time_point> first_audio;
  bool ended = false;  // the end message (or a commit) arrived
  bool closed = false;
  std::vector<std::string> errors;  // frames that do not have the service's shape
  // Azure: the phrase list of its speech.context, the RIFF header's format
  // and the PCM after it.
  bool context_seen = false;
  std::vector<std::string> phrases;
  unsigned wav_rate = 0, wav_bits = 0, wav_channels = 0;
  std::string pcm;
};

class FakeStreamingServer {
 public:
  // `api_key` is the key every handshake must carry.
  explicit FakeStreamingServer(std::string api_key);
  ~FakeStreamingServer();
  FakeStreamingServer(const FakeStreamingServer&) = delete;
  FakeStreamingServer& operator=(const FakeStreamingServer&) = delete;

  // The base every service is configured with: http://127.0.0.1:<port>.
  std::string base_url() const;

  void set_script(std::vector<StreamStep> steps);
  void set_final_text(std::string text);

  std::vector<StreamRecord> streams() const;
  size_t refused_handshakes() const { return refused_.load(); }
  // Waits until `check` holds for the recorded streams.
  bool wait_for(const std::function<bool(const std::vector<StreamRecord>&)>& check,
                std::chrono::milliseconds timeout) const;

  void stop();

 private:
  void serve();
  void handle(int fd);

  std::string api_key_;
  std::atomic<size_t> refused_{0};
  mutable std::mutex mutex_;  // guards everything below
  mutable std::condition_variable changed_;
  std::vector<StreamStep> script_;
  std::string final_text_ = "final words";
  std::vector<StreamRecord> streams_;
  std::vector<std::string> tokens_;  // single-use tokens handed out
  std::vector<int> open_fds_;
  std::vector<std::thread> connections_;
  bool stopping_ = false;

  int listen_fd_ = -1;
  unsigned short port_ = 0;
  std::thread acceptor_;
};

}  // namespace lorvo::fakes
