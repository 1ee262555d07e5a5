// The fixes of tolvane-check --fix: a fixture for each kind of fix with its
// fixed text, a clean file for each harmless habit (left as it is), texts
// whose meaning is not sure (left too), every changed lookup held to
// read_conf, the realistic corpus, and the tool's --fix, --diff and JSON.

#include "apparent.h"
#include "fix.h"
#include "support.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

using tolvane_test::run_process;
using tolvane_test::temp_dir;

namespace {

struct fix_case {
  const char *name;
  std::string before;
  std::string after;
};

// read_conf on `text` gives what `fixed` says of every lookup it changed.
void library_agrees(const std::string &text,
                    const tolvane_fix::outcome &fixed) {
  const temp_dir dir;
  const std::string path = dir.write("fixed.conf", text);
  for (const tolvane_fix::lookup &l : fixed.changed) {
    EXPECT_EQ(tolvane_test::lookup(path, l.module, l.key).value, l.value)
        << l.module << " " << l.key;
  }
  EXPECT_EQ(tolvane_fix::library_disagrees(path.c_str(), fixed.changed), "");
}

fix_case unchanged(const char *name, const std::string &text) {
  return {name, text, text};
}

class Fixes : public testing::TestWithParam<fix_case> {};

TEST_P(Fixes, GiveTheFixedTextOnceAndReadConfAgrees) {
  const fix_case &c = GetParam();
  const tolvane_fix::outcome fixed = tolvane_fix::fix_text(c.before);
  EXPECT_EQ(fixed.bytes, c.after);
  EXPECT_EQ(tolvane_fix::fix_text(fixed.bytes).bytes, fixed.bytes)
      << "a second fix changes the text again";
  if (c.before != c.after) {
    EXPECT_FALSE(fixed.changed.empty());
    library_agrees(fixed.bytes, fixed);
    // The first step's edits, made to the text as it was, are a text that
    // the later steps go on from.
    std::vector<tolvane_fix::edit> edits;
    for (const tolvane_fix::fix &f : fixed.first) {
      edits.insert(edits.end(), f.edits.begin(), f.edits.end());
    }
    std::sort(edits.begin(), edits.end(),
              [](const auto &a, const auto &b) { return a.start < b.start; });
    if (fixed.later.empty()) {
      EXPECT_EQ(tolvane_fix::apply_edits(c.before, edits), c.after);
    }
  } else {
    EXPECT_TRUE(fixed.changed.empty());
  }
}

// One row per kind of fix.
INSTANTIATE_TEST_SUITE_P(
    EachKind, Fixes,
    testing::Values(
        fix_case{"byte_order_mark", "\xEF\xBB\xBFglobal {\n  a = 1;\n}\n",
                 "global {\n  a = 1;\n}\n"},
        fix_case{"header_equals",
                 "deploy = {\n  region = eu-west;\n  replicas = 3;\n}\n",
                 "deploy {\n  region = eu-west;\n  replicas = 3;\n}\n"},
        fix_case{"comment_above",
                 "gripper // the left arm\n{\n  force = 20;\n}\n",
                 "// the left arm\ngripper\n{\n  force = 20;\n}\n"},
        fix_case{"comment_lines_above",
                 "  camera\n  # the door\n  {\n    fps = 25;\n  }\n",
                 "  # the door\n  camera\n  {\n    fps = 25;\n  }\n"},
        fix_case{"own_line", "m {\n  a = 1; b = 2;\n}\n",
                 "m {\n  a = 1;\n  b = 2;\n}\n"},
        fix_case{"semicolon", "output {\n  volume = 70  # mute at night\n}\n",
                 "output {\n  volume = 70;  # mute at night\n}\n"},
        fix_case{"semicolon_behind_quote",
                 "job {\n  name = \"nightly\"\n  at = 02:00;\n}\n",
                 "job {\n  name = \"nightly\";\n  at = 02:00;\n}\n"},
        fix_case{"semicolon_crlf", "a {\r\n  x = 1;\r\n  y = 3\r\n}\r\n",
                 "a {\r\n  x = 1;\r\n  y = 3;\r\n}\r\n"},
        fix_case{
            "carriage_return",
            "a {\r\n  msg = \"line one\\n\r\n         line two\";\r\n}\r\n",
            "a {\r\n  msg = \"line one\\n\n         line two\";\r\n}\r\n"},
        fix_case{"single_quotes", "deploy {\n  user = 'deploy';\n}\n",
                 "deploy {\n  user = \"deploy\";\n}\n"},
        fix_case{"backslashes", "tools {\n  path = C:\\tools\\bin;\n}\n",
                 "tools {\n  path = C:\\\\tools\\\\bin;\n}\n"},
        fix_case{"quoted_lines", "a {\n  x = \"one\n  two\";\n}\n",
                 "a {\n  x = \"one two\";\n}\n"},
        fix_case{"continuation", "a {\n  cmd = run \\\n    fast;\n}\n",
                 "a {\n  cmd = run fast;\n}\n"},
        fix_case{"several_at_once",
                 "\xEF\xBB\xBFplayer {\n  volume = 70 # loud\n}\n"
                 "net = {\n  a = 1; b = 2;\n}\n",
                 "player {\n  volume = 70; # loud\n}\n"
                 "net {\n  a = 1;\n  b = 2;\n}\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// One row per harmless habit, and texts whose meaning is not sure: none
// changes.
INSTANTIATE_TEST_SUITE_P(
    LeftAsTheyAre, Fixes,
    testing::Values(
        unchanged("comments",
                  "# the demo\nglobal {\n  // port\n  a = 1; # one\n}\n"),
        unchanged("brace_on_own_line", "server\n{\n  port = 80;\n}\n"),
        unchanged("crlf_with_semicolons",
                  "a {\r\n  x = 1;\r\n  y = 2;\r\n}\r\n"),
        unchanged("escapes_alone",
                  "t {\n  line_end = \\r\\n;\n  page = \\f;\n}\n"),
        unchanged("unc_path", "share {\n  root = \\\\srv\\share;\n}\n"),
        unchanged("semicolon_in_quotes",
                  "dmarc {\n  rec = \"v=DMARC1; p=none\";\n}\n"),
        unchanged("empty_values", "a {\n  x = ;\n  y = \"\";\n}\n"),
        unchanged("tabs_no_blanks", "a {\n\tk=v;\n\tl=w;\n}\n"),
        // A '}' in a value ends the module: no text keeps it.
        unchanged("brace_in_value",
                  "p {\n  now = \"{artist} - {title}\";\n}\n"),
        // A module whose '}' is missing: the text does not say where it ends.
        unchanged("missing_brace", "a {\n  x = 1;\n\nb {\n  y = 2;\n}\n"),
        // A quote that closes nowhere.
        unchanged("unclosed_quote", "a {\n  x = \"abc;\n  y = 2;\n}\n"),
        // A path whose backslashes no text keeps for both readings.
        unchanged("mixed_path", "w {\n  temp = C:\\Windows\\Temp\\acme;\n}\n"),
        unchanged("nul_byte", std::string("a {\n  x = 1\0;\n}\n", 15))),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
