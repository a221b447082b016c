/*
 * Builds the service origin from the environment, dropping trailing slashes because the request
 * paths begin with one.
 */
#include "system/stt/api_base.h"

#include <cstdlib>

namespace lorvo::system::stt {

std::string groq_api_base() {
  const char* value = std::getenv("LORVO_GROQ_API_BASE");
  std::string base = value && *value ? value : kDefaultGroqApiBase;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

}  // namespace lorvo::system::stt
