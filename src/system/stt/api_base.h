// Where the cloud speech-to-text service lives. The origin is a setting
// (LORVO_GROQ_API_BASE) so that deployments and tests can point it elsewhere;
// the request paths are appended to it.
#pragma once

#include <string>

namespace lorvo::system::stt {

inline constexpr const char* kDefaultGroqApiBase = "https://api.groq.com";
inline constexpr const char* kTranscriptionsPath = "/openai/v1/audio/transcriptions";
inline constexpr const char* kModelsPath = "/openai/v1/models";

// The setting without a trailing slash; the default when unset or empty.
std::string groq_api_base();

}  // namespace lorvo::system::stt
