/*
 * Builds config-like texts from random draws, with damage mixed in at low odds. config_file
 * strings together noise, headers and entries; header and entry also record the name or key they
 * used, which gives a caller something to look up. Draws advance a generator passed by reference,
 * so adding, dropping or reordering one changes whatever is generated after it.
 */
#include "generated.h"

namespace tolvane_test {

// "glob", "global" and "globalx" are prefixes of one another, so a lookup that compares only the
// shorter length picks the wrong module. "m" and "a" are also keys.
const std::vector<std::string> names = {"m",       "global", "glob",
                                        "globalx", "a",      ""};
const std::vector<std::string> keys = {"a",      "k", "key", "key2",
                                       "my key", "",  "b",   "m"};
namespace {

const std::vector<std::string> plain_parts = {"1",      "x",   "ab", "x y",
                                              "10.0/8", "a=b", "  ", "\t"};
// The doubled backslashes are config text: "\\0" is a backslash and a zero, two bytes, and not a
// NUL.
const std::vector<std::string> tricky_parts = {
    "\\t", "\\n", "\\0",   "\\\\",    "\\",     "\\q",     "\"",  "\";", ";",
    "=",   "\n",  "\n ",   "\r\n",    "{",      "}",       "\\r", "\\a", "\\b",
    "\\v", "\\f", "\\\\t", "\\\\\\t", "\\\n t", "\"x\" ;", "\r"};

std::string value(generator &g) {
  std::string text;
  const size_t parts = g.below(4);
  for (size_t i = 0; i < parts; ++i) {
    text += g.pick(g.chance(70) ? plain_parts : tricky_parts);
  }
  return text;
}

// A value long enough to cross several blocks of 64 bytes, dense with line
// feeds, white space and backslashes, so that runs of white space and
// sequences straddle the blocks' edges. "\\0" is rare, as it hides the rest.
std::string long_value(generator &g) {
  const std::vector<std::string> parts = {
      "\n",  " ", "\t",  "\r",   "\\",    "\\t",  "\\\\", "\\n",
      "\\q", "x", "abc", "\\\n", "\n\t ", "\r\n", " \n"};
  std::string text;
  const size_t length = 64 + g.below(600);
  // Pieces go in whole, so the text can end past length; a run of zero bytes adds nothing and the
  // loop draws again.
  while (text.size() < length) {
    if (g.chance(5)) {
      text += std::string(g.below(150), g.chance(50) ? ' ' : '\\');
    } else if (g.chance(10)) {
      text += std::string(g.below(80), 'y');
    } else {
      text += g.chance(1) ? "\\0" : g.pick(parts);
    }
  }
  return text;
}

std::string line_end(generator &g) {
  return g.chance(85) ? "\n" : g.pick({"\r\n", " \n", "\n\n", ""});
}

std::string entry(generator &g, std::vector<std::string> &used_keys) {
  std::string text = g.chance(40) ? "" : g.pick({" ", "\t", "    "});
  // Recorded before random_case touches it, repeats included, so the list keeps the spelling found
  // in keys.
  used_keys.push_back(g.pick(keys));
  text += random_case(g, used_keys.back());
  text += g.pick({" ", " ", "", "\t", "  "});
  if (!g.chance(5)) {
    text += "=";
  }
  text += g.pick({" ", " ", "", "\t "});
  const bool long_one = g.chance(8);
  // A long value is opened with a quote every time, yet like other quoted values it lacks the
  // closing one in 15 of 100 cases.
  const bool quoted = long_one || g.chance(30);
  if (quoted) {
    text += "\"";
  }
  text += long_one ? long_value(g) : value(g);
  if (quoted && g.chance(85)) {
    text += "\"";
  }
  if (!g.chance(10)) {
    text += ";";
  }
  if (g.chance(8)) {
    text += g.pick({" b = 2;", " junk", " \"", ";"});
  }
  return text + line_end(g);
}

std::string header(generator &g, std::vector<std::string> &used_names) {
  std::string text = g.chance(90) ? "" : g.pick({" ", "\t", "x "});
  used_names.push_back(g.pick(names));
  text += random_case(g, used_names.back());
  if (g.chance(85)) {
    text += g.pick({" ", " ", "", "\t", "\n", "\r\n", "\n\n  "});
  } else {
    text += g.pick({"\nx\n", "\n", "=1;\n", "x "});
  }
  if (!g.chance(5)) {
    text += "{";
  }
  return text + g.pick({"\n", "\n", "\r\n", " ", ""});
}

// Noise that may stand between modules.
std::string noise(generator &g) {
  if (g.chance(15)) {
    // Built by count because a "\0" in the list below would pass through const char * and become
    // an empty string.
    return std::string(1, '\0');
  }
  return g.pick(
      {"\n", "junk\n", "remark;\n", "  \t\n", "{\n", "}\n", "k = v;\n"});
}

} // namespace

// alphabet must not be empty and longest_run not 0, as both are divisors. The last run is not cut:
// at 9 of 10 bytes, a run of 4 returns 13.
std::string random_runs(xorshift &next, std::string_view alphabet, size_t size,
                        size_t longest_run) {
  std::string text;
  while (text.size() < size) {
    const char c = alphabet[next() % alphabet.size()];
    text.append(next() % 8 == 0 ? 1 + next() % longest_run : 1, c);
  }
  return text;
}

std::string random_case(generator &g, std::string text) {
  for (char &c : text) {
    if (c >= 'a' && c <= 'z' && g.chance(20)) {
      c = char(c - 'a' + 'A');
    }
  }
  return text;
}

generated config_file(generator &g) {
  generated file;
  const size_t modules = 1 + g.below(4);
  for (size_t m = 0; m < modules; ++m) {
    if (g.chance(15)) {
      file.text += noise(g);
    }
    file.text += header(g, file.names);
    const size_t entries = g.below(7);
    for (size_t e = 0; e < entries; ++e) {
      file.text += entry(g, file.keys);
    }
    // Without its '}' a module runs on into the noise or header that follows.
    if (!g.chance(5)) {
      file.text += g.pick({"}\n", "}\n", "}", "}\r\n", " }\n"});
    }
  }
  return file;
}

} // namespace tolvane_test
