// The static update manifest an endpoint serves, and the rules for the
// addresses the updater reaches. A manifest reads
//   {"version": "1.2.0", "notes": "Markdown", "pub_date": "2026-01-05T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "..."}}}
// where "signature" is the Base64 of the minisign signature file of the
// payload at "url". Endpoints may carry {{target}}, {{arch}} and
// {{current_version}}, replaced before the request.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace lorvo::system::update {

struct Release {
  std::string version;  // as the manifest writes it
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;        // of this platform's payload
  std::string signature;  // Base64 of the minisign signature file
  nlohmann::json raw;     // the whole manifest
};

// The release for `platform` ("linux-x86_64"), or what is wrong with the
// manifest. The version must be a semantic version.
Result<Release> parse_manifest(std::string_view body, std::string_view platform);

std::string expand_endpoint(std::string_view endpoint, std::string_view target,
                            std::string_view arch, std::string_view current_version);

// Update endpoints and payloads travel over https only; plain http is
// accepted for this machine's own addresses (127.0.0.1, ::1, localhost).
Status check_address(std::string_view url);

}  // namespace lorvo::system::update
