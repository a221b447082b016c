// The environment file of the build flavour (".env.dev", ".env.prod", ...),
// read once at start before anything else looks at the environment, so a
// flavour can set the child-mode switches, the sign-in client or the key
// secret. The file never overrides a variable the environment already has.
//
// Search order: the installed resources folder beside the executable
// ("<exe dir>/../share/lorvo", when it exists), then the source checkout the
// program was built from, so a development build finds its checkout's files.
// A flavour without a file falls back to the "dev" file. Only a file that
// exists but cannot be read is reported, on the error stream.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lorvo::app::flavor_env {

inline constexpr std::string_view kDefaultFlavor = "dev";
inline constexpr const char* kFlavorVariable = "FLAVOR";
// The same word as the web build tool exposes its variables.
inline constexpr const char* kWebFlavorVariable = "VITE_FLAVOR";

// FLAVOR when set and valid UTF-8, else VITE_FLAVOR, else "dev". A variable
// that is set but empty gives the empty flavour.
std::string current_flavor();

// The directories searched for the flavour file, in order.
std::vector<std::filesystem::path> search_dirs();

// Loads "<dir>/.env.<flavor>". True when the file existed and every line was
// applied. A missing file is silent; a file that cannot be opened or parsed
// prints "[flavor_env] Unable to load {path}: {error}" (lines before a bad
// line stay applied).
bool load_env_for_flavor(const std::filesystem::path& dir, std::string_view flavor);

// Tries each directory for `flavor`, then each for "dev" when nothing loaded
// and the flavour is not "dev"; stops at the first success.
void load_flavor_env_from(const std::vector<std::filesystem::path>& dirs, std::string_view flavor);

// The start-up step: current_flavor() over search_dirs().
void load_flavor_env();

}  // namespace lorvo::app::flavor_env
