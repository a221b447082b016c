/*
 * Turns the first line of a request into an answer: the line is split into words, the second is
 * parsed as the target, and its query becomes the parameters offered to the accepts callback.
 */
#include "system/auth/callback_request.h"

#include <vector>

#include "system/auth/url_form.h"
#include "utils/encoding.h"

namespace lorvo::system::auth {
namespace {

std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (i < line.size()) {
    while (i < line.size() && blank(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !blank(line[i])) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

}  // namespace

CallbackAnswer read_callback_request(std::string_view data,
                                     const std::function<bool(const CallbackParams&)>& accepts) {
  // Without a line end, find returns npos and all of data is taken as the line.
  std::string_view line = data.substr(0, data.find("\r\n"));
  if (!utils::encoding::is_valid_utf8(line)) return {};
  auto words = split_words(line);
  // In "GET /callback?code=x HTTP/1.1" the target is the second word.
  if (words.size() < 2) return {};
  auto target = parse_callback_target(words[1]);
  if (!target) return {};
  if (target->path != "/callback") return {404, kNotFoundBody, std::nullopt};
  CallbackParams params;
  // A name that occurs again replaces the earlier value.
  for (auto& [name, value] : form_decode(target->query)) params[name] = std::move(value);
  if (!accepts(params)) return {};
  return {200, kDoneBody, std::move(params)};
}

}  // namespace lorvo::system::auth
