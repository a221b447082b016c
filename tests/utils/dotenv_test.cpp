/*
 * Feeds .env text to the parser and compares the assignments it reports, in file order, with
 * tables of expected pairs. Each case goes through run, which records the assignments and answers
 * the parser's variable lookups from a map that grows as the file is read. One table covers the
 * accepted forms; the other covers errors, where the assignments before the bad line must still
 * have been delivered.
 */
#include "utils/dotenv.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using lorvo::utils::dotenv::Assignment;
using lorvo::utils::dotenv::parse;

namespace {

struct Parsed {
  // A vector of pairs keeps the file's order and repeated names, both of which a map would lose.
  std::vector<std::pair<std::string, std::string>> assignments;
  std::string error;  // empty on success
};

// Parses with a variable table that also sees the file's own earlier
// assignments, as the process environment does when each is applied at once.
Parsed run(std::string_view text, std::map<std::string, std::string> vars = {}) {
  Parsed out;
  auto status = parse(
      text,
      [&](const Assignment& a) {
        out.assignments.emplace_back(a.key, a.value);
        // emplace leaves an existing entry alone, so a value passed in through vars, or the first
        // of two assignments to one name, is what later references see. The list above still
        // records every assignment.
        vars.emplace(a.key, a.value);
      },
      [&](std::string_view name) -> std::optional<std::string> {
        // The map's default comparison takes no string_view, so the name is copied into a string
        // for the lookup.
        auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
      });
  // Assignments recorded before the failure stay in out, which the error table relies on.
  if (!status) out.error = status.error();
  return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

}  // namespace

TEST(Dotenv, reads_the_common_forms) {
  // Some rows turn on where a name or value ends. $HOST:1 stops the name at the colon and gives
  // example:1; $NOPE is a valid name without a value and becomes empty, while $5 cannot start a
  // name and stays as written. A # opens a comment after a blank, so x#y is kept whole.
  struct Case {
    const char* name;
    std::string text;
    Pairs expected;
  } cases[] = {
      {"plain", "A=1\nB=two words\n", {{"A", "1"}, {"B", "two words"}}},
      {"blank lines, comments and CRLF",
       "\r\n# comment\n  # indented\nA=1\r\n\nB=2",
       {{"A", "1"}, {"B", "2"}}},
      {"export prefix and blanks around =", "export A = x\n\tB\t=\ty \n", {{"A", "x"}, {"B", "y"}}},
      {"empty value", "A=\nB=''\nC=\"\"\n", {{"A", ""}, {"B", ""}, {"C", ""}}},
      {"inline comment needs a blank before #", "A=x # note\nB=x#y\n", {{"A", "x"}, {"B", "x#y"}}},
      {"single quotes are literal", "A='$HOME \\n # kept'\n", {{"A", "$HOME \\n # kept"}}},
      {"double quotes take escapes", R"(A="l1\nl2\t\"q\" \\ \$x")", {{"A", "l1\nl2\t\"q\" \\ $x"}}},
      {"quoted value with a comment after", "A=\"v\" # c\n", {{"A", "v"}}},
      {"multi-line quoted value",
       "A=\"one\ntwo\"\nB='x\ny'\nC=3\n",
       {{"A", "one\ntwo"}, {"B", "x\ny"}, {"C", "3"}}},
      {"substitution from earlier lines",
       "HOST=example\nURL=https://${HOST}/x\nU2=$HOST:1\n",
       {{"HOST", "example"}, {"URL", "https://example/x"}, {"U2", "example:1"}}},
      {"unset variable substitutes empty",
       "A=[$NOPE]\nB=cost $5\n",
       {{"A", "[]"}, {"B", "cost $5"}}},
      {"byte-order mark skipped",
       "\xEF\xBB\xBF"
       "A=1\n",
       {{"A", "1"}}},
      {"dotted names", "a.b_C9=1\n", {{"a.b_C9", "1"}}},
      {"export as a name", "export=1\n", {{"export", "1"}}},
      {"utf-8 values", "A=h\xC3\xA9\n", {{"A", "h\xC3\xA9"}}},
  };
  for (const auto& c : cases) {
    auto parsed = run(c.text);
    EXPECT_EQ(parsed.error, "") << c.name;
    EXPECT_EQ(parsed.assignments, c.expected) << c.name;
  }
}

TEST(Dotenv, stops_at_the_first_bad_line_after_applying_the_earlier_ones) {
  struct Case {
    const char* name;
    std::string text;
    Pairs applied;
    std::string error;
  } cases[] = {
      {"no equals sign",
       "A=1\nB=2\nnot an assignment\nC=3\n",
       {{"A", "1"}, {"B", "2"}},
       "line 3: expected '=' after the variable name `not`"},
      {"name starting with a digit", "1A=x\n", {}, "line 1: expected a variable name"},
      {"unterminated double quote",
       "A=1\nB=\"open\nC=3\n",
       {{"A", "1"}},
       "line 2: unterminated double-quoted value"},
      {"unterminated single quote", "A='open\n", {}, "line 1: unterminated single-quoted value"},
      {"text after the closing quote",
       "A='x' y\n",
       {},
       "line 1: unexpected text after the closing quote"},
      {"unterminated reference", "A=${HOME\n", {}, "line 1: unterminated variable reference `${`"},
      {"invalid utf-8 in a value",
       "A=1\nB=\xFF\n",
       {{"A", "1"}},
       "line 2: invalid UTF-8 (invalid utf-8 sequence of 1 bytes from index 2)"},
      {"line numbers count multi-line values",
       "A=\"x\ny\"\nB\n",
       {{"A", "x\ny"}},
       "line 3: expected '=' after the variable name `B`"},
  };
  for (const auto& c : cases) {
    auto parsed = run(c.text);
    EXPECT_EQ(parsed.error, c.error) << c.name;
    // Lines after the bad one must be missing: C=3 is well formed but does not appear in the
    // expected pairs.
    EXPECT_EQ(parsed.assignments, c.applied) << c.name;
  }
}
