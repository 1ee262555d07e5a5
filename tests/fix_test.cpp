// The fixes of tolvane-check --fix: a fixture for each kind of fix with its
// fixed text, a clean file for each harmless habit (left as it is), texts
// whose meaning is not sure (left too), every changed lookup held to
// read_conf, the realistic corpus, and the tool's --fix, --diff and JSON.

#include "apparent.h"
#include "check_fix.h"
#include "fix.h"
#include "support.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

using tolvane_test::process_result;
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
  EXPECT_EQ(
      tolvane_fix::library_disagrees(path.c_str(), fixed.changed, text.size()),
      "");
}

fix_case unchanged(const char *name, const std::string &text) {
  return {name, text, text};
}

class Fixes : public testing::TestWithParam<fix_case> {};

TEST_P(Fixes, GiveTheFixedTextOnceAndReadConfAgrees) {
  const fix_case &c = GetParam();
  const tolvane_fix::outcome fixed = tolvane_check::fix_with_advice(c.before);
  EXPECT_EQ(fixed.bytes, c.after);
  EXPECT_EQ(tolvane_check::fix_with_advice(fixed.bytes).bytes, fixed.bytes)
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
                 "deploy {\n  user = deploy;\n}\n"},
        fix_case{"backslashes", "tools {\n  path = C:\\tools\\bin;\n}\n",
                 "tools {\n  path = C:\\\\tools\\\\bin;\n}\n"},
        fix_case{"list_over_lines", "m {\n  list = a,\n         b;\n}\n",
                 "m {\n  list = a, b;\n}\n"},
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
        // Words that joining glues: a person may mean them apart or not.
        unchanged("glued_lines", "a {\n  x = \"one\n  two\";\n}\n"),
        // A quote that closes nowhere.
        unchanged("unclosed_quote", "a {\n  x = \"abc;\n  y = 2;\n}\n"),
        // A path whose backslashes no text keeps for both readings.
        unchanged("mixed_path", "w {\n  temp = C:\\Windows\\Temp\\acme;\n}\n"),
        unchanged("nul_byte", std::string("a {\n  x = 1\0;\n}\n", 15))),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

namespace {

// One line of a .meant file: a lookup and the value its writer meant.
struct meant {
  std::string module;
  std::string key;
  std::string value;
};

// A VALUE of a .meant file with its escapes (\\ \t \n \r \xHH) made bytes.
std::string unescape(const std::string &s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    if (c == 'x' && i + 2 < s.size() + 0) {
      out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
  }
  return out;
}

std::vector<meant> read_meant(const std::string &path) {
  std::vector<meant> all;
  const std::string text = tolvane_test::read_file(path);
  size_t from = 0;
  while (from < text.size()) {
    size_t lf = text.find('\n', from);
    lf = lf == std::string::npos ? text.size() : lf;
    const std::string line = text.substr(from, lf - from);
    from = lf + 1;
    const size_t tab1 = line.find('\t');
    const size_t tab2 =
        tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
    if (line.empty() || line[0] == '#' || tab2 == std::string::npos) {
      continue;
    }
    all.push_back({line.substr(0, tab1), line.substr(tab1 + 1, tab2 - tab1 - 1),
                   unescape(line.substr(tab2 + 1))});
  }
  return all;
}

std::vector<std::string> realistic_files() {
  std::vector<std::string> names;
  DIR *dir = opendir(TOLVANE_REALISTIC);
  if (dir == nullptr) {
    return names;
  }
  while (const dirent *e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".conf") == 0) {
      names.push_back(name.substr(0, name.size() - 5));
    }
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// On each file of the realistic corpus, --fix keeps every entry that reads
// as its writer meant, and fixes what it can of the rest: the counts are
// printed. What is left is a surprise whose meaning the text does not show
// (the apparent reading claims no value, or another one), or one that no
// small edit mends for both readings: most stand behind a value holding a
// '}', which ends the module wherever it stands.
TEST(RealisticCorpus, FixesKeepWhatWasMeantAndCountTheSurprisesFixed) {
  const std::vector<std::string> names = realistic_files();
  ASSERT_FALSE(names.empty()) << TOLVANE_REALISTIC;
  size_t all = 0, fixed = 0, unshown = 0, files_changed = 0;
  const temp_dir dir;
  for (const std::string &name : names) {
    const std::string base = std::string(TOLVANE_REALISTIC) + "/" + name;
    const std::string before = tolvane_test::read_file(base + ".conf");
    const tolvane_fix::outcome o = tolvane_check::fix_with_advice(before);
    EXPECT_EQ(tolvane_check::fix_with_advice(o.bytes).bytes, o.bytes) << name;
    const std::string old_path = dir.write(name + ".old", before);
    const std::string new_path = dir.write(name + ".conf", o.bytes);
    library_agrees(o.bytes, o);
    files_changed += o.bytes != before ? 1 : 0;
    const tolvane_apparent::apparent_reading shown =
        tolvane_apparent::read_apparent(o.bytes);
    for (const meant &m : read_meant(base + ".meant")) {
      const auto was = tolvane_test::lookup(old_path, m.module, m.key).value;
      const auto now = tolvane_test::lookup(new_path, m.module, m.key).value;
      if (was == m.value) {
        EXPECT_EQ(now, m.value) << name << ": " << m.module << " " << m.key;
        continue;
      }
      ++all;
      if (now == m.value) {
        ++fixed;
        continue;
      }
      const tolvane_apparent::answer a = shown.look(m.module, m.key);
      if (a.kind != tolvane_apparent::shows::value || a.value != m.value) {
        ++unshown;
      }
    }
  }
  std::printf("realistic corpus: %zu files, %zu changed; %zu surprises, %zu "
              "fixed, %zu left of which %zu the text does not show as meant\n",
              names.size(), files_changed, all, fixed, all - fixed, unshown);
}

} // namespace

namespace {

process_result run_check(const std::vector<std::string> &args,
                         const std::string &dir) {
  std::vector<std::string> argv{TOLVANE_CHECK};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, dir);
}

// A surprise with a sure fix, and one without (a '}' in a value ends its
// module wherever it stands).
const std::string broken =
    "output {\n  volume = 70  # mute at night\n}\n"
    "playback {\n  now = \"{artist}\";\n  gain = 3;\n}\n";
const std::string mended =
    "output {\n  volume = 70;  # mute at night\n}\n"
    "playback {\n  now = \"{artist}\";\n  gain = 3;\n}\n";

TEST(FixTool, FixesTheFileAndReportsWhatIsFixedAndLeft) {
  const temp_dir dir;
  const std::string path = dir.write("player.conf", broken);
  chmod(path.c_str(), 0640);
  const process_result r = run_check({"--fix", "player.conf"}, dir.path());
  EXPECT_EQ(r.status, 1) << r.err; // the '}' in a value has no fix
  EXPECT_EQ(tolvane_test::read_file(path), mended);
  EXPECT_NE(r.out.find("player.conf:2:3: fixed (semicolon): "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(": warning: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("player.conf: 1 fixed, "), std::string::npos) << r.out;
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // A second run changes nothing.
  const process_result again = run_check({"--fix", "player.conf"}, dir.path());
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(tolvane_test::read_file(path), mended);
  EXPECT_NE(again.out.find("player.conf: 0 fixed, "), std::string::npos);
}

TEST(FixTool, ClearsEveryWarningOfAFileWithSureFixesAndFollowsALink) {
  const temp_dir dir;
  const std::string text = "\xEF\xBB\xBFglobal {\n  a = 1; b = 2;\n}\n";
  dir.write("real.conf", text);
  ASSERT_EQ(symlink("real.conf", (dir.path() + "/link.conf").c_str()), 0);
  const process_result r = run_check({"--fix", "link.conf"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(tolvane_test::read_file(dir.path() + "/real.conf"),
            "global {\n  a = 1;\n  b = 2;\n}\n");
  struct stat st {};
  ASSERT_EQ(lstat((dir.path() + "/link.conf").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_NE(r.out.find("0 left"), std::string::npos) << r.out;
}

TEST(FixTool, DiffPrintsTheChangeAndChangesNothing) {
  const temp_dir dir;
  const std::string path = dir.write("player.conf", broken);
  const process_result r =
      run_check({"--fix", "--diff", "player.conf"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(tolvane_test::read_file(path), broken);
  EXPECT_EQ(r.out, "--- player.conf\n+++ player.conf\n@@ -1,5 +1,5 @@\n"
                   " output {\n-  volume = 70  # mute at night\n"
                   "+  volume = 70;  # mute at night\n"
                   " }\n playback {\n   now = \"{artist}\";\n");
  EXPECT_NE(r.err.find("fixed (semicolon)"), std::string::npos) << r.err;
  // A clean file: no diff, nothing left.
  dir.write("clean.conf", mended.substr(0, mended.find("playback")));
  const process_result clean =
      run_check({"--fix", "--diff", "clean.conf"}, dir.path());
  EXPECT_EQ(clean.status, 0) << clean.err;
  EXPECT_EQ(clean.out, "");
}

TEST(FixTool, JsonGivesEachWarningWithASureFixItsEdits) {
  const temp_dir dir;
  dir.write("player.conf", broken);
  const process_result r =
      run_check({"--format=json", "player.conf"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\"fix\": [{\"start\": 22, \"end\": 22, \"line\": 2, "
                       "\"column\": 14, \"end_line\": 2, \"end_column\": 14, "
                       "\"text\": \";\"}]"),
            std::string::npos)
      << r.out;
  // The warning about the '}' in a value has no fix.
  size_t objects = 0, fixes = 0;
  for (size_t p = r.out.find("{\"file\""); p != std::string::npos;
       p = r.out.find("{\"file\"", p + 1)) {
    ++objects;
  }
  for (size_t p = r.out.find("\"fix\""); p != std::string::npos;
       p = r.out.find("\"fix\"", p + 1)) {
    ++fixes;
  }
  EXPECT_GT(objects, fixes);
  EXPECT_EQ(fixes, 1u);
}

TEST(FixTool, WrongUsageAndFilesThatCannotBeFixed) {
  const temp_dir dir;
  EXPECT_EQ(run_check({"--fix", "-"}, dir.path()).status, 2);
  EXPECT_EQ(run_check({"--diff", "a.conf"}, dir.path()).status, 2);
  EXPECT_EQ(run_check({"--fix", "--format=json", "a.conf"}, dir.path()).status,
            2);
  EXPECT_EQ(run_check({"--fix", "--list", "a.conf"}, dir.path()).status, 2);
  const process_result missing = run_check({"--fix", "none.conf"}, dir.path());
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("none.conf"), std::string::npos);
}

} // namespace
