// The module search of many names at once, held to the search of each name
// alone on random texts of names with blanks and '=', names alone on their
// lines, blank lines, '{' on a later line, letter case and a last line
// without a line feed.

#include "name_search.h"

#include "rules.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using tolvane_rules::none;

std::pair<size_t, size_t> searched_alone(std::string_view t,
                                         std::string_view name) {
  std::pair<size_t, size_t> header{none, none};
  tolvane_rules::search(t, name, [&](const tolvane_rules::search_step &s) {
    if (s.kind == tolvane_rules::search_step::accepted) {
      header = {s.candidate, s.at};
    }
  });
  return header;
}

TEST(NameSearch, AgreesWithTheSearchOfEachName) {
  const std::vector<std::string> pieces = {
      "a", "A", "b", " ", "=", "{", "\n", "\n\n", "  \t", "}", "x = 1;", "\r"};
  const std::vector<std::string> names = {"a =", "A =",  "a  =", "a = b",
                                          "a b", "a\t=", "b =",  "a = {",
                                          "a",   "= a",  "a =\r"};
  std::mt19937 g(20270103);
  for (int round = 0; round < 3000; ++round) {
    std::string t;
    const size_t length = g() % 40;
    for (size_t i = 0; i < length; ++i) {
      t += pieces[g() % pieces.size()];
    }
    const tolvane_check::name_search search(t);
    for (const std::string &name : names) {
      ASSERT_EQ(search.accepted(name), searched_alone(t, name))
          << "'" << t << "' name '" << name << "'";
    }
  }
}

} // namespace
