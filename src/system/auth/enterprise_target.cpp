#include "system/auth/enterprise_target.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "system/http/response_text.h"
#include "utils/encoding.h"
#include "utils/logging.h"
#include "utils/paths.h"

namespace lorvo::system::auth {
namespace {

constexpr const char* kTarget = "desktop_lib::commands";

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

}  // namespace

Result<std::filesystem::path> enterprise_target_path() {
  auto base = paths::config_base_dir();
  if (!base) return fail(base.error());
  return *base / "enterprise.json";
}

Result<EnterpriseTarget> read_enterprise_target() {
  auto found = enterprise_target_path();
  if (!found) return fail(found.error());
  const auto& path = *found;
  std::string text = http::utf8_lossy(path.string());
  logging::info(kTarget, "Reading enterprise target from {}", debug_quoted(text));
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return EnterpriseTarget{text, std::nullopt};
  if (S_ISDIR(info.st_mode)) return fail(fmt::format("Is a directory (os error {})", EISDIR));
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(fmt::format("{} (os error {})", std::strerror(errno), errno));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return fail(fmt::format("{} (os error {})", std::strerror(errno), errno));
  auto decoded = utils::encoding::decode_to_utf8(bytes.str());
  if (!decoded) return fail(fmt::format("Failed to decode enterprise.json: {}", decoded.error()));
  return EnterpriseTarget{text, std::move(*decoded)};
}

}  // namespace lorvo::system::auth
