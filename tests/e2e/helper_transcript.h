// The text the built CPU transcription helper gives for a recording, got
// from a helper of the test's own: started through its launcher on a models
// folder, one session with the samples, finalize, release. End-to-end tests
// compare the application's result with it.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "utils/result.h"

namespace lorvo::e2e {

struct HelperRun {
  std::filesystem::path launcher;
  std::filesystem::path models_dir;
  std::filesystem::path manifest;
};

// What a session asks for besides its audio, as the application sends it.
struct SessionRequest {
  std::string model;
  std::string language;
  std::string initial_prompt;  // none when empty
};

// The finalize reply ({text, model, inferenceDevice, ...}) for mono float
// samples at `sample_rate` Hz.
Result<nlohmann::json> helper_transcript(const HelperRun& run, const SessionRequest& request,
                                         const std::vector<float>& samples, int sample_rate);

// The samples of a mono 16-bit PCM WAV file (the recordings the application
// stores) and its rate.
Result<std::pair<std::vector<float>, int>> read_pcm16_wav(const std::filesystem::path& path);

}  // namespace lorvo::e2e
