/*
 * Reads environment files with a hand-written parser that makes one pass over the text. parse()
 * drops a byte-order mark and runs a Parser, whose run() loop skips blank and comment lines, reads
 * one assignment and hands it to the caller before it looks at the next line. The read functions
 * share the position and the line counter, and each leaves the position just after what it
 * consumed. The first failure travels up through the results and ends the run; assignments already
 * applied stay applied.
 */
#include "utils/dotenv.h"

#include <fmt/format.h>

#include "utils/encoding.h"

namespace lorvo::utils::dotenv {
namespace {

// Counting '\r' as blank is what makes CRLF files work: it is skipped on empty lines and after a
// closing quote, and trimmed from the end of unquoted values.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}
bool is_name_start(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool is_name_char(char c) {
  return is_name_start(c) || (c >= '0' && c <= '9');
}

class Parser {
 public:
  // Both the text and the lookup are held by reference, so they must outlive the parser.
  Parser(std::string_view text, const Lookup& lookup) : text_(text), lookup_(lookup) {}

  Status run(const Apply& apply) {
    while (pos_ < text_.size()) {
      // Errors name the line where the assignment starts, even when a quoted value has moved line_
      // further down.
      line_start_ = line_;
      skip_blanks();
      if (at_end_of_line()) {
        next_line();
        continue;
      }
      if (peek() == '#') {
        skip_to_end_of_line();
        next_line();
        continue;
      }
      size_t start = pos_;
      auto assignment = read_assignment();
      if (!assignment) return fail(std::move(assignment).error());
      // Checks the bytes of this assignment, including a comment behind its value, before anything
      // is applied. Comment lines of their own are not checked.
      if (auto fault = utils::encoding::find_utf8_fault(text_.substr(start, pos_ - start)))
        return error("invalid UTF-8 (" + utils::encoding::describe(*fault) + ")");
      // Applied before the next line is read, so a lookup that reads where `apply` writes sees
      // this value in later references.
      apply(*assignment);
      next_line();
    }
    return {};
  }

 private:
  // The end of the text reads as a line feed, so callers can test for a character without a bounds
  // check.
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\n'; }
  bool at_end_of_line() const { return pos_ >= text_.size() || text_[pos_] == '\n'; }
  void skip_blanks() {
    while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
  }
  void skip_to_end_of_line() {
    while (!at_end_of_line()) ++pos_;
  }
  void next_line() {
    if (pos_ < text_.size()) ++pos_;  // the line feed
    ++line_;
  }
  Unexpected<std::string> error(std::string_view reason) const {
    return fail(fmt::format("line {}: {}", line_start_, reason));
  }

  Result<Assignment> read_assignment() {
    auto key = read_name();
    // "export" is a prefix only when a blank follows; `export=x` assigns a variable of that name.
    if (key == "export" && is_blank(peek())) {
      skip_blanks();
      key = read_name();
    }
    if (key.empty()) return error("expected a variable name");
    skip_blanks();
    if (peek() != '=') return error(fmt::format("expected '=' after the variable name `{}`", key));
    ++pos_;
    skip_blanks();
    auto value = read_value();
    if (!value) return fail(std::move(value).error());
    return Assignment{std::move(key), std::move(*value)};
  }

  // Returns an empty string, without moving, when no name starts here; read_assignment() turns
  // that into an error. Dots are allowed after the first character.
  std::string read_name() {
    size_t start = pos_;
    if (pos_ < text_.size() && is_name_start(text_[pos_])) {
      ++pos_;
      while (pos_ < text_.size() && (is_name_char(text_[pos_]) || text_[pos_] == '.')) ++pos_;
    }
    return std::string(text_.substr(start, pos_ - start));
  }

  Result<std::string> read_value() {
    char c = peek();
    Result<std::string> value = c == '\''  ? read_single_quoted()
                                : c == '"' ? read_double_quoted()
                                           : read_unquoted();
    if (!value) return value;
    // Only a comment may follow a closing quote: `'a' # note` is accepted, `'a'b` is an error. An
    // unquoted value has already consumed its line.
    if (c == '\'' || c == '"') {
      skip_blanks();
      if (!at_end_of_line() && peek() != '#')
        return error("unexpected text after the closing quote");
      skip_to_end_of_line();
    }
    return value;
  }

  Result<std::string> read_single_quoted() {
    ++pos_;
    size_t end = text_.find('\'', pos_);
    if (end == std::string_view::npos) return error("unterminated single-quoted value");
    std::string value(text_.substr(pos_, end - pos_));
    // A quoted value may span lines, so its line feeds must be counted or later errors would name
    // too small a line.
    count_lines(value);
    pos_ = end + 1;
    return value;
  }

  Result<std::string> read_double_quoted() {
    ++pos_;
    std::string value;
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return value;
      }
      if (c == '\\' && pos_ + 1 < text_.size()) {
        char e = text_[pos_ + 1];
        pos_ += 2;
        switch (e) {
          case 'n':
            value += '\n';
            break;
          case 'r':
            value += '\r';
            break;
          case 't':
            value += '\t';
            break;
          case '\\':
          case '"':
          case '$':
            value += e;
            break;
          default:
            // An unknown escape keeps its backslash: `\d` stays `\d`. An escaped line feed still
            // has to be counted here, since the position is already past it.
            value += '\\';
            value += e;
            if (e == '\n') ++line_;
        }
        continue;
      }
      if (c == '$') {
        if (auto st = substitute(value); !st) return fail(st.error());
        continue;
      }
      if (c == '\n') ++line_;
      value += c;
      ++pos_;
    }
    return error("unterminated double-quoted value");
  }

  Result<std::string> read_unquoted() {
    std::string value;
    while (!at_end_of_line()) {
      char c = text_[pos_];
      // A '#' starts a comment only at the start of the value or after a blank: `a#b` is kept
      // whole, `a #b` gives "a".
      if (c == '#' && (value.empty() || is_blank(value.back()))) {
        skip_to_end_of_line();
        break;
      }
      if (c == '$') {
        if (auto st = substitute(value); !st) return fail(st.error());
        continue;
      }
      value += c;
      ++pos_;
    }
    while (!value.empty() && is_blank(value.back())) value.pop_back();
    return value;
  }

  // At a '$': appends the referenced variable's value, or the '$' itself when
  // no name follows.
  Status substitute(std::string& value) {
    // Names in references stop at a dot, so `$A.B` gives the value of A followed by ".B", and `$5`
    // stays as it is. The inserted value goes straight to the output and is not scanned for
    // further references.
    ++pos_;
    bool braced = peek() == '{';
    if (braced) ++pos_;
    size_t start = pos_;
    if (pos_ < text_.size() && is_name_start(text_[pos_]))
      while (pos_ < text_.size() && is_name_char(text_[pos_])) ++pos_;
    std::string_view name = text_.substr(start, pos_ - start);
    if (braced) {
      if (peek() != '}' || name.empty()) return error("unterminated variable reference `${`");
      ++pos_;
    } else if (name.empty()) {
      value += '$';
      return {};
    }
    if (auto found = lookup_(name)) value += *found;
    return {};
  }

  void count_lines(std::string_view s) {
    for (char c : s)
      if (c == '\n') ++line_;
  }

  std::string_view text_;
  const Lookup& lookup_;
  size_t pos_ = 0;
  size_t line_ = 1;
  size_t line_start_ = 1;
};

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

}  // namespace

Status parse(std::string_view text, const Apply& apply, const Lookup& lookup) {
  if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  return Parser(text, lookup).run(apply);
}

}  // namespace lorvo::utils::dotenv
