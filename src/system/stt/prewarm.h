// The start-up warm-up: one HEAD request to the root of the speech-to-text
// service through the pooled client, so the first transcription finds its
// TCP and TLS set-up done. Nothing waits for it and nothing depends on it.
#pragma once

#include <functional>

namespace lorvo::system::stt {

// Returns at once. Logs (target "desktop_lib::app") "[prewarm] groq TLS
// warmed in {}ms" on any answer or "[prewarm] groq warmup failed: {}".
// `done`, when given, runs after the log line (on the client's thread).
void start_groq_prewarm(std::function<void()> done = nullptr);

}  // namespace lorvo::system::stt
