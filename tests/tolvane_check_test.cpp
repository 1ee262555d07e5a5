// tolvane-check run as a process. It must describe the library exactly, so
// its --list and --explain are held against read_conf over the generated
// files of the differential test and the fuzz corpus; then one small
// fixture per warning, each with the effect its message claims shown
// through read_conf; clean files; wrong usage and files that cannot be read.

#include "apparent.h"
#include "check_core.h"
#include "differential.h"
#include "generated.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::string_literals;
using tolvane_test::process_result;
using tolvane_test::run_process;
using tolvane_test::temp_dir;

namespace {

// Runs the configuration checker as a child process, or calls its core directly, and compares what
// it prints and claims with what read_conf gives for the same bytes. The check_ helpers return a
// description of the disagreement or an empty string, so a test holds when the result equals "".
// Inputs are generated files, two corpora and tables of small cases, mostly written into a
// temporary directory because the lookups and the child process take paths. In the expected
// results exit status 0 means clean or answered, 1 means warnings or no value, and 2 means wrong
// usage or input or output that failed.
const std::string usage =
    "usage: tolvane-check [--list | --explain MODULE KEY | --fix [--diff]] "
    "FILE...\n";

// The program's path goes in front of the arguments, and the process is given `dir`, so the tests
// pass short relative names such as "case.conf". Expected output can then be written out in full,
// without the temporary directory's changing path. A non-empty `out_path` names where standard
// output goes, which the /dev/full test uses to make writing fail.
process_result run_check(const std::vector<std::string> &args,
                         const std::string &dir,
                         const std::string &out_path = "") {
  std::vector<std::string> argv{TOLVANE_CHECK};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, dir, out_path);
}

// Splits at line feeds, without keeping them. A final line feed adds no empty line, but an empty
// line in the middle is kept: "a\n\nb\n" gives "a", "" and "b". Empty text gives no lines at all,
// so a caller that wants the last line has to test for that first.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < text.size()) {
    // Without a further line feed `lf` is npos, and the length npos - from is still huge, so
    // substr takes the rest of the text. The last line is thus returned even when it has no line
    // feed.
    const size_t lf = text.find('\n', from);
    lines.push_back(text.substr(from, lf - from));
    from = lf == std::string::npos ? text.size() : lf + 1;
  }
  return lines;
}

// Changes the bytes A to Z alone, whatever the locale is: 'C' becomes 'C' - 'A' + 'a', which is
// 'c', and UTF-8 bytes stay as they are. The helpers use it to compare module names and keys,
// since a lookup of GLOBAL finds the module 'global'.
std::string lower(std::string s) {
  for (char &c : s) {
    if (c >= 'A' && c <= 'Z') {
      c = char(c - 'A' + 'a');
    }
  }
  return s;
}

// Holds the tool's --list of the file `path` in `dir` against read_conf:
// every line is a lookup that gives exactly its value, and every pair of a
// module name and a key from `names` and `keys` that is not listed gives
// no value. Returns what went wrong, or "".
std::string check_list(const temp_dir &dir, const std::string &path,
                       const std::vector<std::string> &names,
                       const std::vector<std::string> &keys) {
  const process_result got = run_check({"--list", path}, dir.path());
  // A listing that writes to standard error counts as failed even when its status is 0. Warnings
  // in the file do not matter here, because --list exits with 0 for a file that has some.
  if (got.status != 0 || !got.err.empty()) {
    return "--list exited " + std::to_string(got.status) + ": " + got.err;
  }
  std::set<std::pair<std::string, std::string>> listed;
  for (const std::string &line : lines_of(got.out)) {
    // The fields are still escaped at this point, so a tab that belongs to a name or value reads
    // as \t and the first two raw tabs are the separators. If there is no tab, tab1 + 1 wraps
    // round to 0, the second search finds nothing either, and the test below turns the line down.
    const size_t tab1 = line.find('\t');
    const size_t tab2 = line.find('\t', tab1 + 1);
    if (tab1 == std::string::npos || tab2 == std::string::npos) {
      return "malformed line '" + line + "'";
    }
    // Unescaping has to come after the split, or a tab inside a name could not be told from a
    // separator. The line `global`, `motd`, `x\ty` gives a value of three bytes, x, a tab and y,
    // which is what the lookup returns.
    const std::string module = tolvane_show::unescape(line.substr(0, tab1));
    const std::string key =
        tolvane_show::unescape(line.substr(tab1 + 1, tab2 - tab1 - 1));
    const std::string value = tolvane_show::unescape(line.substr(tab2 + 1));
    const auto lib = tolvane_test::lookup(dir.path() + "/" + path, module, key);
    // `lib.value` is an optional, and an empty optional equals no string, so a listed entry that
    // the library does not find is reported as well as one with another value.
    if (lib.value != value) {
      return "listed '" + line + "', but read_conf gives " +
             (lib.value ? "'" + *lib.value + "'" : "no value " + lib.err);
    }
    // The pair is stored in lower case because the names tried below may be spelt otherwise than
    // the listing spells them. An entry listed as NET and PORT has to cover a lookup of net and
    // port.
    listed.emplace(lower(module), lower(key));
  }
  // The other direction: without this pass a tool that listed too little would go unnoticed. Every
  // name is tried with every key, also pairs that stand in different modules of the file, so the
  // cost is the product of both lists.
  for (const std::string &module : names) {
    for (const std::string &key : keys) {
      if (listed.count({lower(module), lower(key)}) != 0) {
        continue;
      }
      const auto lib =
          tolvane_test::lookup(dir.path() + "/" + path, module, key);
      if (lib.value) {
        return "module '" + module + "' key '" + key +
               "' is not listed, but read_conf gives '" + *lib.value + "'";
      }
    }
  }
  return "";
}

// Holds --explain of one lookup against read_conf, message included.
// What is wrong with `got`, what --explain printed and its exit status for
// the lookup of `module` and `key` in the file at `path` of `dir`, or "".
std::string explain_disagrees(const temp_dir &dir, const std::string &path,
                              const std::string &module, const std::string &key,
                              const process_result &got) {
  // The last line of --explain holds the result, and the lines in front of it tell the steps. Only
  // that last line is judged here; the run_case tables compare the steps word for word.
  const std::vector<std::string> lines = lines_of(got.out);
  const auto lib = tolvane_test::lookup(dir.path() + "/" + path, module, key);
  const std::string what = "module '" + module + "' key '" + key + "': ";
  if (lines.empty()) {
    return what + "no output; " + got.err;
  }
  const std::string &result = lines.back();
  // "value: " is 7 bytes long, which is the 7 of substr(7) below. Three things have to agree: exit
  // status 0, the unescaped value, and a library that wrote no message.
  if (result.rfind("value: ", 0) == 0) {
    if (got.status != 0 ||
        lib.value != tolvane_show::unescape(result.substr(7)) ||
        !lib.err.empty()) {
      return what + "--explain says '" + result + "', read_conf gives " +
             (lib.value ? "'" + *lib.value + "'" : "no value") + " " + lib.err;
    }
    return "";
  }
  // From here on the result has to be a "no value" line with status 1, and the library must have
  // found nothing. Any other text in the last line ends here as a disagreement too.
  if (result.rfind("no value", 0) != 0 || got.status != 1 || lib.value) {
    return what + "--explain says '" + result + "' (status " +
           std::to_string(got.status) + "), read_conf gives '" +
           lib.value.value_or("") + "'";
  }
  // A message, when there is one, ends the line: (read_conf writes "...").
  std::string message;
  const std::string mark = "(read_conf writes \"";
  // The search runs from the back because the line also quotes the module's name, which could hold
  // the same words. The message is the last thing on the line.
  const size_t writes = result.rfind(mark);
  if (writes != std::string::npos &&
      result.compare(result.size() - 2, 2, "\")") == 0) {
    // The message is the text between the mark and the closing quote and bracket: (read_conf
    // writes "read module error: Success") gives the words inside the quotes. The library ends its
    // message with a line feed, which the tool leaves out, so it is added again before comparing.
    const size_t from = writes + mark.size();
    message = result.substr(from, result.size() - 2 - from) + "\n";
  }
  // When the tool names no message, `message` is still empty and the library must have been
  // silent. A message that only one side knows is therefore reported in both directions.
  if (message != lib.err) {
    return what + "--explain says '" + result + "', read_conf writes '" +
           lib.err + "'";
  }
  return "";
}

// Starts one process for each lookup, so it also covers the reading of arguments and the real exit
// status. Tests that try many pairs on one file use explain_here instead.
std::string check_explain(const temp_dir &dir, const std::string &path,
                          const std::string &module, const std::string &key) {
  return explain_disagrees(
      dir, path, module, key,
      run_check({"--explain", module, key, path}, dir.path()));
}

// As check_explain, with the checker's explain called in this process over
// `text`, the reading of `path` that the caller made once: for the many
// lookups of a file, where a process or a reading each would cost minutes
// under an emulator.
std::string explain_here(const temp_dir &dir, const std::string &path,
                         tolvane_check::reading &text,
                         const std::string &module, const std::string &key) {
  // Builds the result that a process would have given, so that explain_disagrees can judge both
  // ways alike. The pieces that explain hands over are joined in order into `out`, and its true or
  // false becomes status 0 or 1.
  process_result got;
  got.status = tolvane_check::explain(
                   path, text, module, key,
                   [&](std::string_view piece) { got.out.append(piece); })
                   ? 0
                   : 1;
  return explain_disagrees(dir, path, module, key, got);
}

// What went wrong when the advice `fix` is followed on `text`: each lookup
// of the claims about the entry it changes must then give what the text
// shows, by read_conf and by the apparent reading. "" when nothing did.
std::string check_advice(const temp_dir &dir, const std::string &text,
                         const tolvane_check::warning &w) {
  // Needs a warning that carries a change, since the optional is read without a test; check_claims
  // looks before it calls.
  const auto &fix = *w.fix;
  // The bytes from `begin` up to but not including `end` are replaced. For "m {\n a = 1; b =
  // 2;\n}\n" the change covers offsets 11 to 12, the blank in front of 'b', and puts in a line
  // feed and a blank, so that 'b = 2;' gets a line of its own.
  const std::string fixed =
      text.substr(0, fix.begin) + fix.text + text.substr(fix.end);
  // Written under its own name, because check_claims goes on looking up the unchanged text in
  // claims.conf after this returns.
  const std::string path = dir.write("advised.conf", fixed);
  const tolvane_apparent::apparent_reading shown =
      tolvane_apparent::read_apparent(fixed);
  // The keys of the entries that the changed text begins.
  std::set<std::string> changed;
  // An entry counts as changed if its key begins within the new text or directly behind it, or if
  // the entry reaches across the whole new text. The upper bound has to be inclusive: with begin
  // 11 and two new bytes, `end` is 13, and that is just where the key 'b' then stands. An entry
  // whose end is npos has no known end, and without the test for it npos would count as reaching
  // across everything.
  for (const auto &e : shown.entries) {
    const size_t end = fix.begin + fix.text.size();
    if ((e.key_span.begin >= fix.begin && e.key_span.begin <= end) ||
        (e.key_span.begin <= fix.begin && e.whole.end != std::string::npos &&
         e.whole.end >= end)) {
      changed.insert(lower(e.key));
    }
  }
  std::string wrong;
  // Claims about keys that the change does not touch are passed over, since the advice of one
  // warning need not settle what another warning in the same text is about.
  for (const tolvane_check::claim &c : w.claims) {
    if (changed.count(lower(c.key)) == 0) {
      continue;
    }
    const auto lib = tolvane_test::lookup(path, c.module, c.key);
    const tolvane_apparent::answer a = shown.look(c.module, c.key);
    // Entries of the key with other values are another warning's; in a
    // module that the text does not show, an entry of the key shows it.
    bool agree =
        a.kind == tolvane_apparent::shows::value
            ? lib.value == std::string(a.value)
            : (a.kind == tolvane_apparent::shows::no_entry && !lib.value) ||
                  a.why == tolvane_apparent::doubt::differing_values;
    // Compares keys and values but not modules, so an entry of the key under any header will do.
    // The entry must be one that the apparent reading has no doubt about, and the library must
    // have given a value.
    for (const auto &e : shown.entries) {
      agree = agree ||
              (lib.value && lower(e.key) == lower(c.key) &&
               e.why == tolvane_apparent::doubt::none && e.value == *lib.value);
    }
    // A key that nobody would look up, as the checker holds it.
    agree = agree || c.key.empty() || !std::isalnum(uint8_t(c.key[0]));
    // Disagreements are added up and not returned at the first, so one failure shows each claim
    // that the advice leaves apart, together with the changed text.
    if (!agree) {
      wrong +=
          "the advice of " + w.name + " leaves module '" + c.module +
          "' key '" + c.key + "' apart: read_conf gives " +
          (lib.value ? "'" + *lib.value + "'" : "none") + ", the text shows " +
          (a.kind == tolvane_apparent::shows::value
               ? "'" + std::string(a.value) + "'"
           : a.kind == tolvane_apparent::shows::no_entry ? "no entry"
                                                         : "nothing plain") +
          " in '" + fixed + "'\n";
    }
  }
  return wrong;
}

// Holds every claim of every warning of `text` to read_conf, the library's
// message included, and follows every advice that changes the text;
// every warning claims something. Returns what went wrong, or "".
std::string check_claims(const temp_dir &dir, const std::string &text) {
  // The same bytes are used twice: as a file for the library's lookups and in memory for the
  // checker's reading. `text` must therefore be passed whole, with its NUL bytes, or the two sides
  // would read different input.
  const std::string path = dir.write("claims.conf", text);
  std::string wrong;
  tolvane_check::reading read(tolvane_check::from_bytes(text));
  tolvane_check::warnings(read, [&](const tolvane_check::warning &w) {
    const std::string at = std::to_string(w.at.line) + ":" +
                           std::to_string(w.at.column) + " " + w.name;
    // A warning without claims would pass the loop below without being tested at all, so it is
    // itself reported.
    if (w.claims.empty()) {
      wrong += at + " claims nothing\n";
    }
    if (w.fix) {
      wrong += check_advice(dir, text, w);
    }
    for (const tolvane_check::claim &c : w.claims) {
      const auto lib = tolvane_test::lookup(path, c.module, c.key);
      // A claim holds the library's message without its line feed, while the lookup returns it
      // with one. An empty message stays empty, which demands that the library wrote nothing.
      const std::string err = c.message.empty() ? "" : c.message + "\n";
      // The claim itself decides whether it fits the value, where a plain comparison would not do:
      // a claim keeps no more than a part of a long value.
      if (!c.says(lib.value) || lib.err != err) {
        wrong += at + ": module '" + c.module + "' key '" + c.key +
                 "': claimed " + (c.value ? "'" + *c.value + "'" : "none") +
                 " " + err + ", read_conf gives " +
                 (lib.value ? "'" + *lib.value + "'" : "none") + " " + lib.err +
                 "\n";
      }
    }
  });
  return wrong;
}

TEST(CheckAgreesWithLibrary, GeneratedFiles) {
  const temp_dir dir;
  // The files and the lookups draw from this one generator with a fixed seed. One more draw
  // anywhere in the loop changes the files that come after it, so the file number in a failure
  // message holds for the present order of draws only.
  tolvane_test::generator g(20240601);
  for (int file = 0; file < 300; ++file) {
    const tolvane_test::generated made = tolvane_test::config_file(g);
    dir.write("generated.conf", made.text);
    // The names that the file was made from are joined with the common pool. The pool also brings
    // in names that this file may not have, which check_list needs for its search for entries that
    // the listing leaves out.
    std::vector<std::string> names = made.names;
    names.insert(names.end(), tolvane_test::names.begin(),
                 tolvane_test::names.end());
    std::vector<std::string> keys = made.keys;
    keys.insert(keys.end(), tolvane_test::keys.begin(),
                tolvane_test::keys.end());
    const std::string listed = check_list(dir, "generated.conf", names, keys);
    ASSERT_EQ(listed, "") << "file " << file << ": '" << made.text << "'";
    ASSERT_EQ(check_claims(dir, made.text), "")
        << "file " << file << ": '" << made.text << "'";
    // Two lookups for each file, since check_explain starts a process every time. Names and keys
    // get random letter case, because --explain has to find them as the library does, whatever
    // their spelling.
    for (int lookup = 0; lookup < 2; ++lookup) {
      const std::string module = tolvane_test::random_case(g, g.pick(names));
      const std::string key = tolvane_test::random_case(g, g.pick(keys));
      const std::string explained =
          check_explain(dir, "generated.conf", module, key);
      ASSERT_EQ(explained, "") << "file " << file << ": '" << made.text << "'";
    }
  }
}

// Modules nested in one body whose values all run on to its end, each value
// longer than a claim keeps: every claim still holds, and a message gives
// each value's length whole.
TEST(CheckAgreesWithLibrary, ValuesThatRunOnTogether) {
  const temp_dir dir;
  // Four ways for a value to run on: a missing semicolon, a quote that is not closed, escapes in
  // the value, and line ends with a carriage return. Each is used for a whole file, with modules
  // n0, n1 and so on nested in 'o'.
  for (const char *entry :
       {"  k = v\n", "  k = \"v\n", "  k = v\\tw\\0x\n", "  k = v\r\n"}) {
    std::string text = "o {\n";
    // The text's size ends the loop, not a count, so files with longer entries hold fewer modules.
    for (int i = 0; text.size() < 12000; ++i) {
      text += " n" + std::to_string(i) + " {\n" + entry;
    }
    // The 3000 bytes stand behind the last entry and in front of the only '}', so a value that
    // runs to the body's end has them in it, also in the innermost module.
    text += std::string(3000, 'x') + "\n}\n";
    SCOPED_TRACE(entry);
    EXPECT_EQ(check_claims(dir, text), "");
    const std::string path = dir.write("claims.conf", text);
    const auto lib = tolvane_test::lookup(path, "n5", "k");
    ASSERT_TRUE(lib.value);
    const process_result got = run_check({"claims.conf"}, dir.path());
    // The entry with \0 gives a short value, because that escape ends it as in the nul_escape
    // case, and there is no length to look for. For long values the output has to name the
    // library's full length, although it does not print the whole value.
    if (lib.value->size() > 60) {
      EXPECT_NE(
          got.out.find("(" + std::to_string(lib.value->size()) + " bytes)"),
          std::string::npos);
    }
  }
}

// Entries whose key or whose blanks in front of the value are too long for
// the distances that a kept walk holds: the claims of the lookups that
// read them hold, and name those entries' values.
TEST(CheckAgreesWithLibrary, EntriesOfLongKeysAndFarValues) {
  const temp_dir dir;
  const std::string key(70000, 'K');
  const std::string text = "m {\n " + key + " = first;\n " + key +
                           " = second;\n gap =" + std::string(300, ' ') +
                           "spaced; other = 2;\n short = 1; gap = x;\n}\n";
  EXPECT_EQ(check_claims(dir, text), "");
  // Gathers "KEY=VALUE" with the key cut to three bytes, so the 70000-byte key can be named as
  // "KKK". The key 'gap' is just as long as the cut and stays whole.
  std::set<std::string> claimed;
  tolvane_check::reading read(tolvane_check::from_bytes(text));
  tolvane_check::warnings(read, [&](const tolvane_check::warning &w) {
    for (const tolvane_check::claim &c : w.claims) {
      if (c.value) {
        claimed.insert(c.key.substr(0, 3) + "=" + *c.value);
      }
    }
  });
  // check_claims shows that the claims hold, but not that there are claims about these entries.
  // These two lines do: the first of the two long entries is the one a lookup gives, and the value
  // behind 300 blanks is named without them.
  EXPECT_EQ(claimed.count("KKK=first"), 1U);
  EXPECT_EQ(claimed.count("gap=spaced"), 1U);
}

// Modules nested in one another, each with a key, none closed: a warning
// about a module keeps the first claims_kept keys of its body, the rest
// being no claim of the apparent reading too, and its JSON says so. What
// it keeps still holds.
TEST(CheckAgreesWithLibrary, BodiesNeverClosed) {
  const temp_dir dir;
  // Twenty more than a warning keeps, so that the first warnings have to leave claims out and the
  // later ones do not. Both sides of the limit are then met in one file.
  const size_t modules = tolvane_check::claims_kept + 20;
  std::string text;
  for (size_t i = 0; i < modules; ++i) {
    text += "m" + std::to_string(i) + " {\n k" + std::to_string(i) + " = v;\n";
  }
  EXPECT_EQ(check_claims(dir, text), "");
  std::vector<tolvane_check::warning> all;
  tolvane_check::reading read(tolvane_check::from_bytes(text));
  tolvane_check::warnings(
      read, [&](const tolvane_check::warning &w) { all.push_back(w); });
  // Stops the test on a wrong number, because the loop below indexes `all` up to `modules`.
  ASSERT_EQ(all.size(), modules);
  for (size_t i = 0; i < modules; ++i) {
    // No module is closed, so the body of module i also holds the keys of the modules behind it.
    // With 84 modules and 64 claims kept, module 0 has 84 keys and leaves some out, module 20 has
    // exactly 64 and leaves none out, and module 83 has one.
    const size_t keys = modules - i; // its own and those of the modules in it
    const tolvane_check::warning &w = all[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(w.claims.size(), std::min(keys, tolvane_check::claims_kept));
    EXPECT_EQ(w.more_claims, keys > tolvane_check::claims_kept);
    // Keys are kept in the order of the file, from the module's own key on. For module 0 the last
    // one is k63, for module 20 it is k83, the last key in the file.
    EXPECT_EQ(w.claims.back().key,
              "k" + std::to_string(i + w.claims.size() - 1));
  }
  dir.write("open.conf", text);
  const process_result json =
      run_check({"--format=json", "open.conf"}, dir.path());
  EXPECT_EQ(json.status, 1);
  // The output begins with "[" and a line feed, so position 2 is where the first object starts,
  // and the next line feed ends it. Each warning stands on one line.
  const std::string first = json.out.substr(0, json.out.find('\n', 2));
  // The numbers 63 and 64 are written out and fit a claims_kept of 64. Whoever changes that
  // constant has to change them here as well.
  EXPECT_NE(first.find("{\"module\": \"m0\", \"key\": \"k63\""),
            std::string::npos);
  EXPECT_EQ(first.find("\"k64\""), std::string::npos);
  EXPECT_NE(first.find("], \"more_claims\": true}"), std::string::npos);
  // The last object belongs to the innermost module with its single key. The member "more_claims"
  // is left out there, not written as false.
  const std::string last = json.out.substr(json.out.rfind("\n{"));
  EXPECT_EQ(last.find("more_claims"), std::string::npos);
}

// Second headers of one module, none closed: each one's warning counts
// every key of its body and keeps the first claims_kept.
TEST(CheckAgreesWithLibrary, SecondHeadersNeverClosed) {
  const temp_dir dir;
  const size_t headers = tolvane_check::claims_kept + 20;
  std::string text;
  for (size_t i = 0; i < headers; ++i) {
    text += "m {\n k" + std::to_string(i) + " = v;\n";
  }
  EXPECT_EQ(check_claims(dir, text), "");
  size_t second = 0;
  tolvane_check::reading read(tolvane_check::from_bytes(text));
  tolvane_check::warnings(read, [&](const tolvane_check::warning &w) {
    // The unclosed bodies may bring warnings of other kinds, which do not count here.
    if (w.name != "duplicate-module") {
      return;
    }
    ++second;
    // The first header gets no duplicate-module warning, so the first warning belongs to header 1
    // and `second` is already 1 at this point. Of 84 headers it has the keys k1 to k83, which is
    // 84 - 1; the last warning has one key.
    const size_t keys = headers - second; // its own and those behind
    SCOPED_TRACE(w.message);
    EXPECT_EQ(w.claims.size(), std::min(keys, tolvane_check::claims_kept));
    EXPECT_EQ(w.more_claims, keys > tolvane_check::claims_kept);
    // The message names one key and counts the others, hence keys - 1. Both sides of the
    // comparison are truth values: the phrase must be there for three keys or more and must be
    // missing for one or two.
    EXPECT_EQ(w.message.find(" (and " + std::to_string(keys - 1) +
                             " more keys of this body)") == std::string::npos,
              keys <= 2);
  });
  EXPECT_EQ(second, headers - 1);
}

// Modules nested in one body, each warned about with the keys behind its
// '{': where every lookup of the module is no claim of the apparent reading
// or of a module it does not show, a warning keeps the first claims_kept,
// and its message still counts them all; the claims it keeps hold. Second
// headers of many modules over one body that agrees with their first
// bodies claim its first key alone.
TEST(CheckAgreesWithLibrary, NestedBodiesKeepTheFirstClaims) {
  const size_t n = tolvane_check::claims_kept + 20;
  // Writes n lines between `head` and `tail`. snprintf is given the number twice, so each format
  // needs exactly two %zu. A line longer than 63 bytes would be cut without notice, so longer
  // formats need a larger buffer.
  const auto numbered = [n](const char *format, const char *head,
                            const char *tail) {
    std::string text = head;
    for (size_t i = 0; i < n; ++i) {
      char line[64];
      std::snprintf(line, sizeof line, format, i, i);
      text += line;
    }
    return text + tail;
  };
  // Opens n modules inside one another, puts n entries into the innermost and closes with a single
  // '}', which ends all the bodies at once.
  std::string agree;
  for (size_t i = 0; i < n; ++i) {
    agree += "a" + std::to_string(i) + " {\n";
  }
  agree += numbered(" k%zu = v%zu;\n", "", "}\n");
  // Doubles the text, so that each module gets a second header over a body that has the same
  // entries as its first.
  agree += agree;
  const struct {
    const char *shape;
    std::string text;
    const char *name;     // of the warnings counted
    size_t keys_of_first; // the keys the first of them speaks of, each
                          // next one fewer; 0: one claim each
    size_t warned;        // their number
  } cases[] = {
      {"labelled headers never closed",
       numbered("b \"a%zu\" {\n k%zu = v;\n", "", ""), "no-closing-brace", n,
       n},
      {"second headers over an empty first body",
       numbered("m {\n k%zu = v%zu;\n", "m {\n}\n", "}\n"), "duplicate-module",
       n, n},
      // The innermost module's entries stand, to a person too, in both.
      {"second headers of many modules over one body", agree,
       "duplicate-module", 0, n - 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.shape);
    // Each shape gets its own directory, which goes away at the end of the round, so no file of
    // one shape is there for the next.
    const temp_dir dir;
    EXPECT_EQ(check_claims(dir, c.text), "");
    tolvane_check::reading read(tolvane_check::from_bytes(c.text));
    size_t seen = 0;
    tolvane_check::warnings(read, [&](const tolvane_check::warning &w) {
      if (w.name != c.name) {
        return;
      }
      SCOPED_TRACE(w.message);
      // `seen` is read before it is raised: the first counted warning has all n keys, the second n
      // - 1, down to one key for the last. For the shape marked 0 every warning has a single
      // claim.
      const size_t keys = c.keys_of_first == 0 ? 1 : c.keys_of_first - seen;
      ++seen;
      EXPECT_EQ(w.claims.size(), std::min(keys, tolvane_check::claims_kept));
      EXPECT_EQ(w.more_claims, keys > tolvane_check::claims_kept);
      if (w.name == std::string("duplicate-module")) {
        EXPECT_EQ(w.message.find(" (and " + std::to_string(keys - 1) +
                                 " more keys of this body)") ==
                      std::string::npos,
                  keys <= 2);
      }
    });
    // The checks within the callback run only for warnings that come, so this count is what fails
    // if there are none or too few.
    EXPECT_EQ(seen, c.warned);
  }
}

// Where the values of modules nested in one body together come to more
// than --list prints for the file's size, it prints none and says why.
TEST(CheckList, RefusesValuesThatGrowWithTheSquareOfTheFile) {
  const temp_dir dir;
  // Each value runs on to the one '}' at the end, so the first covers nearly the whole file and
  // the last very little. Some thousands of modules with values of half the file on average come
  // to many megabytes, while 16 times a file of 64 KiB is about 1 MiB.
  std::string text = "o {\n";
  for (int i = 0; text.size() < 65536; ++i) {
    text += " n" + std::to_string(i) + " {\n  k = v\n";
  }
  dir.write("nested.conf", text + "}\n");
  const process_result got = run_check({"--list", "nested.conf"}, dir.path());
  // Refusing is trouble, status 2, and standard output stays empty: a script must not take a part
  // of the list for all of it.
  EXPECT_EQ(got.status, 2);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err.rfind("tolvane-check: nested.conf: --list would print ", 0),
            0U)
      << got.err;
  EXPECT_NE(got.err.find(" bytes of values, more than 16 times the file"),
            std::string::npos)
      << got.err;
  // With a ';' behind each value, each module lists its own.
  std::string ended = "o {\n";
  // The same nesting and size with values of one byte each. The listing is then allowed, which
  // shows that the limit is about the values' total and not about the depth or the number of
  // modules.
  for (int i = 0; ended.size() < 65536; ++i) {
    ended += " n" + std::to_string(i) + " {\n  k = v;\n";
  }
  dir.write("ended.conf", ended + "}\n");
  const process_result listed = run_check({"--list", "ended.conf"}, dir.path());
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("n5\tk\tv\n"), std::string::npos);
}

// The names and keys that stand in a file: the text that begins each line
// up to its first '{' and up to its first '=', without surrounding blanks.
void names_and_keys(const std::string &text, std::vector<std::string> &names,
                    std::vector<std::string> &keys) {
  for (const std::string &line : lines_of(text)) {
    // Lines of blanks alone, an empty one included, give neither a name nor a key.
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
      continue;
    }
    // One loop does both searches, with the mark and the list it feeds as a pair. A line may give
    // both: "k = v {x" adds "k = v" to the names and "k" to the keys. Such odd names are wanted,
    // since the listing has to be right about them too.
    for (const auto &[mark, into] :
         {std::pair<char, std::vector<std::string> *>{'{', &names},
          {'=', &keys}}) {
      const size_t at = line.find(mark, first);
      if (at != std::string::npos) {
        const std::string part = line.substr(first, at - first);
        // If the line begins with the mark, `part` is empty, find_last_not_of returns npos, and
        // npos + 1 is 0, so an empty name is added and no special case is needed. For "net {" the
        // part "net " loses its blank.
        into->push_back(part.substr(0, part.find_last_not_of(" \t\r") + 1));
      }
    }
  }
}

TEST(CheckAgreesWithLibrary, FuzzCorpus) {
  const temp_dir dir;
  const auto inputs = tolvane_test::corpus_inputs(TOLVANE_FUZZ_CORPUS);
  for (const tolvane_test::corpus_input &input : inputs) {
    dir.write("corpus.conf", input.text);
    // The input's own module and key come first, and the empty string is added to both lists so
    // that lookups of an empty name or key are tried for every input.
    std::vector<std::string> names{input.module, ""};
    std::vector<std::string> keys{input.key, ""};
    // c_str() makes a new string that ends at the first NUL, so names are gathered only from the
    // text in front of it. What is behind the first NUL is not read by lookups.
    names_and_keys(input.text.c_str(), names, keys);
    // A name or key stands on many lines of some inputs: each pair once.
    for (std::vector<std::string> *v : {&names, &keys}) {
      // unique drops equal neighbours only, so the list has to be sorted first. Without this the
      // loops below would repeat the same pairs for inputs with many like lines.
      std::sort(v->begin(), v->end());
      v->erase(std::unique(v->begin(), v->end()), v->end());
    }
    EXPECT_EQ(check_list(dir, "corpus.conf", names, keys), "") << input.path;
    EXPECT_EQ(check_claims(dir, input.text), "") << input.path;
    tolvane_check::loaded file;
    std::string message;
    // Reads the file by the checker's own loading, once for all the pairs below. The test stops
    // here on failure, since there would be no text to explain.
    ASSERT_TRUE(tolvane_check::load((dir.path() + "/corpus.conf").c_str(), file,
                                    message))
        << message;
    // The loaded file is moved into the reading, so `file` is not used again. The same `text` then
    // serves every explain_here call of this input.
    tolvane_check::reading text(std::move(file));
    for (const std::string &m : names) {
      for (const std::string &k : keys) {
        EXPECT_EQ(explain_here(dir, "corpus.conf", text, m, k), "")
            << input.path;
      }
    }
  }
  // A wrong or empty corpus directory would leave the loop without work and the test green, so a
  // least number of inputs is demanded.
  EXPECT_GT(inputs.size(), 10U);
}

TEST(CheckAgreesWithLibrary, RealisticCorpus) {
  const temp_dir dir;
  size_t files = 0;
  for (const auto &e :
       std::filesystem::directory_iterator(TOLVANE_REALISTIC_CORPUS)) {
    if (e.path().extension() == ".conf") {
      ++files;
      EXPECT_EQ(check_claims(dir, tolvane_test::read_file(e.path().string())),
                "")
          << e.path();
    }
  }
  // Guards against passing without any file, for instance when the directory is wrong or the files
  // have another extension.
  EXPECT_GT(files, 20U);
}

// --- The names that the completion offers -----------------------------------

// What the completion needs of --names on the file `path`: each module name
// and each (name, key) once, letter case aside; no empty name or key, and no
// name that nobody looks up (a comment's or a value's text, a byte-order
// mark in front); every key under a name that a line of its own gives.
// Returns what went wrong, or "".
std::string check_names(const temp_dir &dir, const std::string &path) {
  const process_result got = run_check({"--names", path}, dir.path());
  if (got.status != 0 || !got.err.empty()) {
    return "--names exited " + std::to_string(got.status) + ": " + got.err;
  }
  std::set<std::string> modules;
  std::set<std::string> keys;
  for (const std::string &line : lines_of(got.out)) {
    const size_t tab = line.find('\t');
    // A line without a tab is a module name alone; substr with npos then takes the whole line.
    // With a tab, the text in front of it is the module and the rest is the key.
    const std::string module = tolvane_show::unescape(line.substr(0, tab));
    // The last condition finds a line that ends with its tab, which would offer an empty key.
    if (module.empty() || tolvane_apparent::phantom(module) ||
        (tab != std::string::npos && tab + 1 == line.size())) {
      return "a name that nobody sees: '" + line + "'";
    }
    // Module lines and key lines go into separate sets, both in lower case. insert reports whether
    // the line was new, so "Net" after "net" is found as given twice.
    if (!(tab == std::string::npos ? modules : keys)
             .insert(lower(line))
             .second) {
      return "given twice: '" + line + "'";
    }
  }
  // Done after all lines are read, so the order of the output does not matter. The module part is
  // compared in lower case, so the key line "DEPLOY", tab, "ok" is covered by the module line
  // "deploy".
  for (const std::string &key : keys) {
    if (modules.count(key.substr(0, key.find('\t'))) == 0) {
      return "the key '" + key + "' of no module line";
    }
  }
  return "";
}

TEST(CheckNames, FitForTheCompletionOnEveryCorpus) {
  const temp_dir dir;
  // The fuzz inputs, the realistic files and 100 generated ones are first gathered as texts, so
  // one loop can judge them alike and print the text that fails.
  std::vector<std::string> texts;
  for (const tolvane_test::corpus_input &input :
       tolvane_test::corpus_inputs(TOLVANE_FUZZ_CORPUS)) {
    texts.push_back(input.text);
  }
  for (const auto &e :
       std::filesystem::directory_iterator(TOLVANE_REALISTIC_CORPUS)) {
    if (e.path().extension() == ".conf") {
      texts.push_back(tolvane_test::read_file(e.path().string()));
    }
  }
  tolvane_test::generator g(20270102);
  for (int file = 0; file < 100; ++file) {
    texts.push_back(tolvane_test::config_file(g).text);
  }
  for (const std::string &text : texts) {
    dir.write("names.conf", text);
    ASSERT_EQ(check_names(dir, "names.conf"), "") << "'" << text << "'";
  }
}

// --- One fixture per warning ---------------------------------------------

struct warning_case {
  const char *name; // the warning
  std::string file;
  // Compared as a whole and in order, so an extra warning, a missing one or another order fails
  // the case.
  std::vector<std::string> warnings; // "LINE:COLUMN name", in order
  // The lookup that shows the effect the message claims.
  std::string module;
  std::string key;
  // nullopt means that read_conf gives no value, and `err` then tells a module that was not found,
  // with its message, from a key that is missing, with none.
  std::optional<std::string> value;
  std::string err;
  // Left empty in most rows. Searching for an empty string succeeds at position 0, so those rows
  // need no test of their own.
  std::string says = ""; // a part of the output: the advice, what it becomes
};

// GoogleTest calls this to show a parameter in its messages. The case's name says more than the
// raw bytes of the struct, which it would print otherwise.
void PrintTo(const warning_case &c, std::ostream *os) { *os << c.name; }

class CheckWarns : public ::testing::TestWithParam<warning_case> {};

// The "LINE:COLUMN name" of each warning in `out`, for a file "case.conf".
std::vector<std::string> warnings_in(const std::string &out) {
  std::vector<std::string> found;
  for (const std::string &line : lines_of(out)) {
    // Notes have no ": warning: " and are passed over, so only the warnings themselves are
    // returned.
    const size_t mark = line.find(": warning: ");
    if (mark == std::string::npos) {
      continue;
    }
    // "case.conf:" is 10 bytes, so the result holds for that file name only. From "case.conf:2:9:
    // warning: ... [after-terminator]" the place is "2:9", and the name is the text between the
    // last '[' and the final ']', which is why 2 is taken off the length.
    const std::string place = line.substr(10, mark - 10); // behind "case.conf:"
    found.push_back(
        place + " " +
        line.substr(line.rfind('[') + 1, line.size() - line.rfind('[') - 2));
  }
  return found;
}

TEST_P(CheckWarns, AtItsPlaceWithItsEffect) {
  const warning_case &c = GetParam();
  const temp_dir dir;
  const std::string path = dir.write("case.conf", c.file);
  const process_result got = run_check({"case.conf"}, dir.path());
  EXPECT_EQ(warnings_in(got.out), c.warnings) << got.out;
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.status, 1);
  // Each line of output must begin with the file's name and be a warning or a note, so that
  // editors and scripts can read every line by the same pattern.
  for (const std::string &line : lines_of(got.out)) {
    EXPECT_EQ(line.rfind("case.conf:", 0), 0U) << line;
    EXPECT_TRUE(line.find(": warning: ") != std::string::npos ||
                line.find(": note: ") != std::string::npos)
        << line;
  }
  // The expected value is written in the row and not taken from the checker's claims, so a mistake
  // shared by the warning and its claims would still show.
  const auto lib = tolvane_test::lookup(path, c.module, c.key);
  EXPECT_EQ(lib.value, c.value);
  EXPECT_EQ(lib.err, c.err);
  EXPECT_NE(got.out.find(c.says), std::string::npos) << got.out;
  EXPECT_EQ(check_claims(dir, c.file), "");
}

// Each row's lookup shows what goes wrong in its file. In brace_in_value the body ends at the
// first '}', the one inside the quotes, so 'greeting' is cut to "hello {name" and 'port' on the
// next line stands outside the module: two warnings. Rows with a NUL byte need the `s` suffix on
// the literal, because a std::string made from a plain literal ends at the first NUL. Long
// literals are split behind a hex escape only where the next character is no hex digit.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, CheckWarns,
    ::testing::ValuesIn(std::vector<warning_case>{
        {"brace_in_value",
         "web {\n    greeting = \"hello {name}\";\n    port = 8080;\n}\n",
         {"2:28 brace-in-value", "3:5 outside-module"},
         "web",
         "greeting",
         "hello {name",
         ""},
        {"outside_module",
         "port = 80;\nhttp {\n    host = a;\n}\n",
         {"1:1 outside-module"},
         "http",
         "port",
         std::nullopt,
         ""},
        {"hidden_header",
         "http\nhttp {\n    port = 80;\n}\n",
         {"1:1 hidden-header"},
         "http",
         "port",
         std::nullopt,
         "read module error: Success\n"},
        {"duplicate_module",
         "net {\n port = 80;\n}\nNET {\n host = x;\n}\n",
         {"4:1 duplicate-module"},
         "net",
         "host",
         std::nullopt,
         ""},
        {"duplicate_key",
         "net {\n port = 80;\n PORT = 8080;\n}\n",
         {"3:2 duplicate-key"},
         "net",
         "PORT",
         "80",
         ""},
        // The first warning's claim makes the claims keep the walk of the
        // long body, which then tells the checker where 'port' was first.
        {"duplicate_key_in_a_walk_kept_for_claims",
         "net {\n port = 80; b = 2;\n" +
             [] {
               std::string filler;
               for (int i = 0; i < 30; ++i) {
                 filler += " k" + std::to_string(i) + " = " +
                           std::to_string(i) + ";\n";
               }
               return filler;
             }() +
             " PORT = 8080;\n}\n",
         {"2:13 after-terminator", "33:2 duplicate-key"},
         "net",
         "PORT",
         "80",
         "",
         "on line 2"},
        {"after_terminator",
         "m {\n a = 1; b = 2;\n}\n",
         {"2:9 after-terminator"},
         "m",
         "b",
         std::nullopt,
         ""},
        {"semicolon_on_later_line",
         "m {\n list = a,\n        b;\n port = 80;\n}\n",
         {"2:2 semicolon-on-later-line"},
         "m",
         "list",
         std::nullopt,
         ""},
        {"unclosed_quote_skipped",
         "m {\n k = \"abc\n z = 1;\n}\n",
         {"2:6 unclosed-quote"},
         "m",
         "k",
         std::nullopt,
         ""},
        {"unclosed_quote_ends_at_semicolon",
         "m {\n k = \"abc\" ;\n}\n",
         {"2:6 unclosed-quote"},
         "m",
         "k",
         "abc\" ",
         ""},
        {"unclosed_quote_to_body_end",
         "m {\n a = 1;\n k = \"abc\n}\n",
         {"3:6 unclosed-quote"},
         "m",
         "k",
         "abc",
         ""},
        {"quote_runs_on",
         "m {\n a = \"x\" ;\n b = \"y\";\n}\n",
         {"2:8 quote-runs-on"},
         "m",
         "a",
         "x\" ;b = \"y",
         ""},
        {"no_terminator",
         "m {\n a = 1\n b = 2\n}\n",
         {"2:2 no-terminator"},
         "m",
         "a",
         "1b = 2",
         ""},
        {"no_closing_brace",
         "m {\n a = 1;\n",
         {"1:1 no-closing-brace"},
         "m",
         "a",
         std::nullopt,
         "read module error: Success\n"},
        {"nul_byte",
         "m {\n a = 1;\n}\n\0n {\n b = 2;\n}\n"s,
         {"4:1 nul-byte"},
         "n",
         "b",
         std::nullopt,
         "read module error: Success\n"},
        {"nul_escape",
         "m {\n cut = visible\\0hidden;\n}\n",
         {"2:15 nul-escape"},
         "m",
         "cut",
         "visible",
         ""},
        {"header_in_body",
         "outer {\n inner {\n  x = 1;\n }\n y = 2;\n}\n",
         {"2:2 header-in-body", "5:2 outside-module"},
         "outer",
         "y",
         std::nullopt,
         ""},
        // The inner module's walk and the outer one's value cover the same
        // lines: their warnings come in the order of their places.
        {"header_in_body_inside_a_value",
         "a {\n v = \"one\n b {\n k = 1; z = 2;\n two\";\n}\n",
         {"3:2 glued-words", "4:9 after-terminator"},
         "b",
         "z",
         std::nullopt,
         ""},
        {"semicolon_forgotten_before_an_entry",
         "m {\n port = 80\n host = x;\n}\n",
         {"2:2 semicolon-on-later-line"},
         "m",
         "port",
         std::nullopt,
         "",
         "add ';' at the end of line 2"},
        {"cut_value_says_what_it_is",
         "db {\n conn = Server=db01;Database=x;\n}\n",
         {"2:21 after-terminator"},
         "db",
         "conn",
         "Server=db01",
         "",
         "the value of 'conn' is 'Server=db01'"},
        {"byte_order_mark",
         "\xEF\xBB\xBFglobal {\n a = 1;\n}\n",
         {"1:1 byte-order-mark"},
         "global",
         "a",
         std::nullopt,
         "read module error: Success\n"},
        {"utf_16",
         "\xFF\xFEg\0l\0o\0b\0a\0l\0 \0{\0\n\0"s,
         {"1:1 utf-16"},
         "global",
         "a",
         std::nullopt,
         "read module error: Success\n"},
        {"brace_behind_a_comment_line",
         "queue\n# jobs\n{\n workers = 4;\n}\n",
         {"3:1 brace-opens-nothing"},
         "queue",
         "workers",
         std::nullopt,
         "read module error: Success\n"},
        {"brace_behind_a_comment_on_the_name_line",
         "queue # jobs\n{\n workers = 4;\n}\n",
         {"2:1 brace-opens-nothing"},
         "queue",
         "workers",
         std::nullopt,
         "read module error: Success\n"},
        {"brace_behind_other_text",
         "web {\n a = 1;\n} backend {\n b = 2;\n}\n",
         {"3:11 brace-opens-nothing"},
         "backend",
         "b",
         std::nullopt,
         "read module error: Success\n"},
        {"name_without_brace",
         "api {\n auth\n token = x;\n}\n",
         {"2:2 name-without-brace"},
         "auth",
         "token",
         std::nullopt,
         "read module error: Success\n"},
        {"quote_runs_on_behind_text",
         "app {\n exec = \"/opt/app\" --config app.conf;\n name = \"x\";\n}\n",
         {"2:18 quote-runs-on"},
         "app",
         "exec",
         "/opt/app\" --config app.conf;name = \"x",
         ""},
        {"semicolon_in_value",
         "web {\n csp = default-src 'self'; img-src *;\n}\n",
         {"2:26 semicolon-in-value"},
         "web",
         "csp",
         "default-src 'self'",
         "",
         "quote the value"},
        {"escape_in_a_path",
         "m {\n path = D:\\data\\new;\n}\n",
         {"2:16 escape-sequence"},
         "m",
         "path",
         "D:\\data\new",
         "",
         "write it with '/', which Windows reads as '\\': 'path = "
         "D:/data/new;'"},
        {"escape_formed_by_joining",
         "m {\n cmd = \"run \\\n   table\";\n}\n",
         {"2:13 escape-sequence"},
         "m",
         "cmd",
         "run \table",
         ""},
        {"escape_to_a_control_byte",
         "m {\n x = a\\bc;\n}\n",
         {"2:7 escape-sequence"},
         "m",
         "x",
         "a\bc",
         ""},
        {"carriage_return_in_quoted_lines",
         "m {\r\n b = \"x\r\n   y\";\r\n}\r\n",
         {"2:8 carriage-return"},
         "m",
         "b",
         "x\ry",
         ""},
        {"carriage_return_without_terminator",
         "m {\r\n a = 1;\r\n b = 2\r\n}\r\n",
         {"3:7 carriage-return"},
         "m",
         "b",
         "2\r",
         ""},
        {"trailing_blanks",
         "m {\n port = 8080 ;\n}\n",
         {"2:13 trailing-blanks"},
         "m",
         "port",
         "8080 ",
         ""},
        {"glued_words",
         "db {\n q = \"SELECT a\n   FROM t\";\n}\n",
         {"3:4 glued-words"},
         "db",
         "q",
         "SELECT aFROM t",
         ""},
        {"no_equals",
         "m {\n port: 8080;\n host = x;\n}\n",
         {"2:2 no-equals"},
         "m",
         "port",
         std::nullopt,
         ""},
        {"module_ended_in_a_comment_line",
         "app {\n a = 1;\n # }\n b = 2;\n}\n",
         {"4:2 outside-module"},
         "app",
         "b",
         std::nullopt,
         "",
         "3:4: note: the module 'app' ends at this '}', which stands in a line "
         "that reads like a comment: the format has no comments"},
        // A cause that no detector names: looks-otherwise, with a note at
        // the cause.
        {"looks_otherwise_comment_behind_a_value",
         "player {\n volume = 70 # mute at night\n}\n",
         {"2:2 looks-otherwise"},
         "player",
         "volume",
         "70 # mute at night",
         "",
         "where the text shows '70'"},
        {"single_quotes",
         "ssh {\n user = 'deploy';\n}\n",
         {"2:9 single-quotes"},
         "ssh",
         "user",
         "'deploy'",
         "",
         "write it as 'user = deploy;'"},
        {"looks_otherwise_comment_line_before_the_end",
         "a {\n x = 1\n # note\n}\n",
         {"2:2 looks-otherwise"},
         "a",
         "x",
         "1# note",
         ""},
        {"assigned_header",
         "deploy = {\n user = deploy;\n}\n",
         {"1:1 assigned-header"},
         "deploy",
         "user",
         std::nullopt,
         "read module error: Success\n",
         "write 'deploy {'"},
        {"labelled_header",
         "service \"web\" {\n port = 80;\n}\n",
         {"1:1 labelled-header"},
         "web",
         "port",
         std::nullopt,
         "read module error: Success\n"},
        {"backslash_pairs",
         "share {\n path = \\\\\\\\fs\\\\share;\n}\n",
         {"2:9 backslash-pairs"},
         "share",
         "path",
         "\\\\\\fs\\\\share",
         "",
         "before 'f' as one backslash, and the pair before 's' as two"},
        {"inner_quotes",
         "svc {\n env = \"A=1\" \"B=2\";\n}\n",
         {"2:8 inner-quotes"},
         "svc",
         "env",
         "A=1\" \"B=2",
         ""},
        {"typographic_quotes",
         "m {\n text = \xE2\x80\x9EHallo\xE2\x80\x9C;\n}\n",
         {"2:9 typographic-quotes"},
         "m",
         "text",
         "\xE2\x80\x9EHallo\xE2\x80\x9C",
         ""},
        {"brace_opens_nothing_behind_a_brace_of_its_own",
         "arm\n{\n speed = 3;\n}\ngripper // arm\n{\n force = 2;\n}\n",
         {"6:1 brace-opens-nothing"},
         "gripper",
         "force",
         std::nullopt,
         "read module error: Success\n"},
        {"shell_continuation_advice",
         "m {\n cmd = run \\\n   --fast\n x = 1;\n}\n",
         {"2:2 semicolon-on-later-line"},
         "m",
         "cmd",
         std::nullopt,
         "",
         "write it as 'cmd = run --fast;'"},
        {"glued_words_offers_a_line_feed",
         "tls {\n cert = \"-----BEGIN CERTIFICATE-----\n  MIIB\n  abcd\";\n}\n",
         {"4:3 glued-words"},
         "tls",
         "cert",
         "-----BEGIN CERTIFICATE-----MIIBabcd",
         "",
         "with '\\n'"},
        {"utf8_shown_as_text",
         "m {\n greeting = \"h\xC3\xA9llo {x}\";\n}\n",
         {"2:23 brace-in-value"},
         "m",
         "greeting",
         "h\xC3\xA9llo {x",
         "",
         "'h\xC3\xA9llo {x'"}}),
    [](const ::testing::TestParamInfo<warning_case> &info) {
      // The row's name becomes part of the test's name, so names have to be unique in the table
      // and consist of letters, digits and underscores.
      return std::string(info.param.name);
    });

TEST(CheckWarns, NotesPointAtTheFirst) {
  const temp_dir dir;
  dir.write("case.conf", "net {\n port = 80;\n PORT = 8080;\n}\n");
  const process_result got = run_check({"case.conf"}, dir.path());
  EXPECT_NE(got.out.find("case.conf:2:2: note: the first entry with this key"),
            std::string::npos)
      << got.out;
}

// --- Clean files -------------------------------------------------------------

struct clean_case {
  const char *name;
  std::string file;
};

void PrintTo(const clean_case &c, std::ostream *os) { *os << c.name; }

class CheckClean : public ::testing::TestWithParam<clean_case> {};

// Asks for no output on either stream as well as status 0, so a note without a warning would fail
// too.
TEST_P(CheckClean, NoWarning) {
  const temp_dir dir;
  dir.write("case.conf", GetParam().file);
  const process_result got = run_check({"case.conf"}, dir.path());
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.status, 0);
}

// Many rows stand close to a row that warns. In last_entry_without_semicolon the value ends with
// the body and is just what it looks like, and in nested_block_last the inner '}' also ends the
// outer body, but no entry follows that could be lost. A byte-order mark in front of a comment
// line hides no header, while in front of 'global {' it does. A new detector that is too eager is
// meant to fail here.
INSTANTIATE_TEST_SUITE_P(
    Files, CheckClean,
    ::testing::ValuesIn(std::vector<clean_case>{
        {"sample", tolvane_test::read_file(TOLVANE_SAMPLE_CONF)},
        {"quoted_over_lines",
         "hosts {\n    list = \"alpha,\n            beta,\n\n"
         "            gamma\";\n    port = 80;\n}\n"},
        {"escapes",
         "esc {\n    columns = name\\tvalue;\n    literal = C:\\\\temp;\n"
         "    motd = \"a\\nb\";\n}\n"},
        {"crlf", "global {\r\n a = 1;\r\n b = \"x y\";\r\n}\r\n"
                 "http {\r\n port = 80;\r\n}\r\n"},
        {"comment_lines",
         "this file configures the server\n\nserver {\n"
         "    the port below is for testing only\n    port = 8080;\n"
         "    see the manual for the others;\n}\n"
         "end of file\n"},
        {"text_behind_terminator", "m {\n a = 1; the first\n b = 2;\n}\n"},
        {"brace_on_next_line", "global\n{\n a = 1;\n}\nhttp\n{\n b = 2;\n}\n"},
        {"inner_quotes", "ui {\n    quote = \"she said \"hi\" twice\";\n}\n"},
        {"last_entry_without_semicolon", "m {\n a = 1;\n b = 2\n}\n"},
        {"comment_behind_a_value", "web {\n port = 80; // default = 8080\n}\n"},
        {"comment_between_modules",
         "a {\n x = 1;\n}\n# was: port = 8080;\nb {\n y = 2;\n}\n"},
        {"comment_lines_with_equals",
         "app {\n # ===== limits =====\n max = 10;\n"
         " # set debug = true to enable\n debug = false;\n}\n"},
        {"comment_with_a_quote",
         "app {\n # name = \"legacy\"\n name = modern;\n}\n"},
        {"escapes_meant", "m {\n motd = \"line\\none\";\n tab = a\\tb;\n}\n"},
        {"utf8_values", "m {\n name = J\xC3\xBCrgen;\n}\n"},
        {"commented_out_entries",
         "m {\n /* port = 80; */\n host = example.org;\n # retries = 3;\n}\n"},
        {"escape_at_a_line_end",
         "rules {\n text = \"1. Be kind.\\n\n  2. No spam\";\n}\n"},
        {"nested_block_last",
         "agent {\n name = a1;\n tools {\n  jdk = /opt/jdk;\n }\n}\n"},
        {"escapes_alone", "m {\n page_end = \\f;\n line_end = \\r\\n;\n}\n"},
        {"mark_before_a_comment",
         "\xEF\xBB\xBF# settings\nm {\n a = 1;\n}\n"}}),
    [](const ::testing::TestParamInfo<clean_case> &info) {
      return std::string(info.param.name);
    });

// --- Modes, usage and files that cannot be read ------------------------------

struct run_case {
  const char *name;
  // nullopt means that no file is written. The rows about a missing file use this and still name
  // case.conf.
  std::optional<std::string> file; // written as case.conf
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

void PrintTo(const run_case &c, std::ostream *os) { *os << c.name; }

// One suite for two tables: Modes for runs that do their work, Faults for usage and files that
// fail. GoogleTest tells them apart by the prefix given to each instantiation.
class CheckRuns : public ::testing::TestWithParam<run_case> {};

// Both streams are compared in full, not searched for a part. A change of one word in a message
// has to be made here too.
TEST_P(CheckRuns, OutputAndExitStatus) {
  const run_case &c = GetParam();
  const temp_dir dir;
  if (c.file) {
    dir.write("case.conf", *c.file);
  }
  const process_result got = run_check(c.args, dir.path());
  EXPECT_EQ(got.out, c.out);
  EXPECT_EQ(got.err, c.err);
  EXPECT_EQ(got.status, c.status);
}

// Two entries and no warning, so it serves wherever the file's content is not the point. The file
// holds a backslash and a 't' in 'motd', the value holds a real tab, and --list and --explain
// print it as \t again.
const std::string conf = "global {\n a = 1;\n motd = \"x\\ty\";\n}\n";

INSTANTIATE_TEST_SUITE_P(
    Modes, CheckRuns,
    ::testing::ValuesIn(std::vector<run_case>{
        {"list_escapes_fields",
         conf,
         {"--list", "case.conf"},
         "global\ta\t1\nglobal\tmotd\tx\\ty\n",
         "",
         0},
        {"list_with_warnings_is_no_failure",
         "m {\n a = 1; b = 2;\n}\n",
         {"--list", "case.conf"},
         "m\ta\t1\n",
         "",
         0},
        {"explain_value",
         conf,
         {"--explain", "GLOBAL", "motd", "case.conf"},
         "case.conf:1:1: the header of module 'GLOBAL' is accepted; its body "
         "begins behind the '{' at 1:8\n"
         "case.conf:4:1: the body ends at the first '}' behind the '{'\n"
         "case.conf:2:2: the entry 'a' is passed\n"
         "case.conf:3:2: the entry 'motd' matches; its value is quoted and "
         "ends at the '\";' at 3:14\n"
         "value: x\\ty\n",
         "",
         0},
        {"explain_hidden_header",
         "http\nhttp {\n port = 80;\n}\n",
         {"--explain", "http", "port", "case.conf"},
         "case.conf:1:1: the line holds 'http' alone and the next line, 2, "
         "does not begin with '{': the search passes both lines\n"
         "case.conf:2:1: this line is passed over unread, after line 1\n"
         "no value: no header of module 'http' is accepted (read_conf writes "
         "\"read module error: Success\")\n",
         "",
         1},
        {"explain_byte_order_mark",
         "\xEF\xBB\xBF# settings\nm {\n a = 1;\n}\n",
         {"--explain", "m", "a", "case.conf"},
         "case.conf:1:1: the file begins with a byte-order mark (EF BB BF), "
         "which a lookup reads as text in front of the first line\n"
         "case.conf:2:1: the header of module 'm' is accepted; its body "
         "begins behind the '{' at 2:3\n"
         "case.conf:4:1: the body ends at the first '}' behind the '{'\n"
         "case.conf:3:2: the entry 'a' matches; its value ends at the ';' at "
         "3:7\n"
         "value: 1\n",
         "",
         0},
        {"explain_options_may_begin_with_dash",
         "-m {\n -k = v;\n}\n",
         {"--explain", "-m", "-k", "case.conf"},
         "case.conf:1:1: the header of module '-m' is accepted; its body "
         "begins behind the '{' at 1:4\n"
         "case.conf:3:1: the body ends at the first '}' behind the '{'\n"
         "case.conf:2:2: the entry '-k' matches; its value ends at the ';' "
         "at 2:8\n"
         "value: v\n",
         "",
         0},
        {"several_files_worst_status",
         conf,
         {"case.conf", "absent.conf"},
         "",
         "tolvane-check: absent.conf: cannot open config file.: No such file "
         "or directory\n",
         2},
        {"dev_null_is_an_empty_text", std::nullopt, {"/dev/null"}, "", "", 0},
        {"json_of_a_clean_file",
         conf,
         {"--format=json", "case.conf"},
         "[]\n",
         "",
         0},
        {"json_with_claims",
         "m {\n a = 1; b = 2;\n}\n",
         {"--format=json", "case.conf"},
         "[\n{\"file\": \"case.conf\", \"line\": 2, \"column\": 9, "
         "\"end\": {\"line\": 2, \"column\": 14}, \"name\": "
         "\"after-terminator\", \"message\": \"the value of 'a' is '1'; the "
         "text behind it on this line, 'b = 2;', is not read by this entry, "
         "and a lookup of 'b' in 'm' gives no value: put it on a line of its "
         "own\", \"notes\": [{\"line\": 2, \"column\": 7, \"message\": "
         "\"the value ends here\"}], \"claims\": [{\"module\": \"m\", "
         "\"key\": \"a\", \"value\": \"1\"}, {\"module\": \"m\", "
         "\"key\": \"b\", \"value\": null}], \"fix\": [{\"start\": 11, "
         "\"end\": 12, \"line\": 2, \"column\": 8, \"end_line\": 2, "
         "\"end_column\": 9, \"text\": \"\\n \"}]}\n]\n",
         "",
         1},
        {"json_bytes_that_are_not_utf8",
         "m {\n k\xff = 1;\n k\xff = 2;\n}\n",
         {"--format=json", "case.conf"},
         "[\n{\"file\": \"case.conf\", \"line\": 3, \"column\": 2, "
         "\"end\": {\"line\": 3, \"column\": 3}, \"name\": "
         "\"duplicate-key\", \"message\": \"the key 'k<0xff>' is already "
         "in module 'm' on line 2: a lookup of 'k<0xff>' in 'm' gives '1' "
         "from that first entry, not from this one\", \"notes\": "
         "[{\"line\": 2, \"column\": 2, \"message\": \"the first entry "
         "with this key\"}], \"claims\": [{\"module\": \"m\", "
         "\"key_base64\": \"a/8=\", \"value\": \"1\"}]}\n]\n",
         "",
         1},
        {"json_of_a_missing_module",
         "http\nhttp {\n port = 80;\n}\n",
         {"--format=json", "case.conf"},
         "[\n{\"file\": \"case.conf\", \"line\": 1, \"column\": 1, "
         "\"end\": {\"line\": 1, \"column\": 1}, \"name\": "
         "\"hidden-header\", \"message\": \"this line holds only the name "
         "'http', and the next line does not begin with '{': a lookup passes "
         "over the header on line 2, so a lookup of 'port' in 'http' gives "
         "\\\"read module error\\\"; put the '{' on the name's line\", "
         "\"notes\": [{\"line\": 2, \"column\": 1, \"message\": \"the "
         "header that is passed over\"}], \"claims\": [{\"module\": "
         "\"http\", \"key\": \"port\", \"value\": null, \"message\": "
         "\"read module error: Success\"}]}\n]\n",
         "",
         1},
        {"double_dash_ends_options", conf, {"--", "case.conf"}, "", "", 0},
        // What a person sees: no BOM, comment or '=' in a name, the module
        // without entries, the key behind a value's comment; each name and
        // key once, letter case aside.
        {"names_that_a_person_sees",
         "\xEF\xBB\xBFgripper // arm\n{\n speed = 2;\n # force = 3;\n}\n"
         "deploy = {\n Region = eu;\n}\nempty {\n}\n"
         "DEPLOY {\n region = us;\n tab\\there = 1 # a note\n ok = 2;\n}\n",
         {"--names", "case.conf"},
         "deploy\nempty\ngripper\nDEPLOY\tok\nDEPLOY\tRegion\n"
         "DEPLOY\ttab\\\\there\ngripper\tspeed\n",
         "",
         0},
        // Where a person cannot tell (a '}' that closes nothing), the
        // lookups' names, less a comment's and the empty one.
        {"names_of_the_lookups_where_a_person_cannot_tell",
         "a {\n k = 1;\n # x = 2;\n}\n}\nb\n{\n y = 1;\n}\n",
         {"--names", "case.conf"},
         "a\nb\na\tk\nb\ty\n",
         "",
         0},
        // There, names that differ by the byte-order marks in front are one
        // name, each key once, letter case aside, whichever module it is in.
        {"names_of_the_lookups_behind_marks",
         "\xEF\xBB\xBFm {\n k = 1;\n \xEF\xBB\xBFk = 2;\n j = 3;\n}\n"
         "\xEF\xBB\xBF\xEF\xBB\xBFM {\n J = 1;\n x = 2;\n}\n}\n",
         {"--names", "case.conf"},
         "m\nm\tk\nm\t\\xef\\xbb\\xbfk\nm\tj\nM\tx\n",
         "",
         0}}),
    [](const ::testing::TestParamInfo<run_case> &info) {
      return std::string(info.param.name);
    });

// Every row ends with status 2 and empty standard output. Wrong usage is followed by the usage
// text, a file that cannot be opened is not. The words behind the last colon of such a message are
// the system's own for the error, so these strings depend on the C library.
INSTANTIATE_TEST_SUITE_P(
    Faults, CheckRuns,
    ::testing::ValuesIn(std::vector<run_case>{
        {"missing_file",
         std::nullopt,
         {"case.conf"},
         "",
         "tolvane-check: case.conf: cannot open config file.: No such file or "
         "directory\n",
         2},
        {"missing_file_list",
         std::nullopt,
         {"--list", "case.conf"},
         "",
         "tolvane-check: case.conf: cannot open config file.: No such file or "
         "directory\n",
         2},
        {"missing_file_explain",
         std::nullopt,
         {"--explain", "m", "k", "case.conf"},
         "",
         "tolvane-check: case.conf: cannot open config file.: No such file or "
         "directory\n",
         2},
        {"directory",
         std::nullopt,
         {"."},
         "",
         "tolvane-check: .: cannot open config file.: Is a directory\n",
         2},
        {"no_arguments",
         conf,
         {},
         "",
         "tolvane-check: missing operand\n" + usage,
         2},
        {"list_without_file",
         conf,
         {"--list"},
         "",
         "tolvane-check: missing operand\n" + usage,
         2},
        {"list_two_files",
         conf,
         {"--list", "case.conf", "case.conf"},
         "",
         "tolvane-check: extra operand 'case.conf'\n" + usage,
         2},
        {"explain_without_key",
         conf,
         {"--explain", "global"},
         "",
         "tolvane-check: --explain needs MODULE and KEY\n" + usage,
         2},
        {"explain_without_file",
         conf,
         {"--explain", "global", "a"},
         "",
         "tolvane-check: missing operand\n" + usage,
         2},
        {"list_and_explain",
         conf,
         {"--list", "--explain", "global", "a", "case.conf"},
         "",
         "tolvane-check: --list, --explain and --fix exclude each other\n" +
             usage,
         2},
        {"unknown_option",
         conf,
         {"-x", "case.conf"},
         "",
         "tolvane-check: unknown option '-x'\n" + usage,
         2},
        {"list_twice",
         conf,
         {"--list", "--list", "case.conf"},
         "",
         "tolvane-check: option '--list' given twice\n" + usage,
         2},
        {"names_excludes_the_other_modes",
         conf,
         {"--names", "--fix", "case.conf"},
         "",
         "tolvane-check: --names excludes --list, --explain and --fix\n" +
             usage,
         2},
        {"unknown_format",
         conf,
         {"--format=xml", "case.conf"},
         "",
         "tolvane-check: unknown format 'xml'\n" + usage,
         2},
        {"format_with_list",
         conf,
         {"--format=json", "--list", "case.conf"},
         "",
         "tolvane-check: --format applies to the warnings only\n" + usage,
         2},
        {"explain_twice",
         conf,
         {"--explain", "m", "k", "--explain", "m", "k", "case.conf"},
         "",
         "tolvane-check: option '--explain' given twice\n" + usage,
         2}}),
    [](const ::testing::TestParamInfo<run_case> &info) {
      return std::string(info.param.name);
    });

TEST(CheckInfo, HelpAndVersion) {
  const temp_dir dir;
  const process_result help = run_check({"--help"}, dir.path());
  // The help has to begin with the same text that follows a usage error, so the two cannot drift
  // apart.
  EXPECT_EQ(help.out.substr(0, usage.size()), usage);
  EXPECT_NE(help.out.find("--explain MODULE KEY"), std::string::npos);
  EXPECT_EQ(help.status, 0);
  const process_result h = run_check({"-h"}, dir.path());
  EXPECT_EQ(h.out, help.out);
  EXPECT_EQ(h.status, 0);
  const process_result version = run_check({"--version"}, dir.path());
  // The macro is joined to the neighbouring literals by the compiler, so it has to be defined as a
  // quoted string.
  EXPECT_EQ(version.out, "tolvane-check " TOLVANE_VERSION "\n");
  EXPECT_EQ(version.status, 0);
}

// The warnings' table is what --help, the page and the guide name: each
// warning in each, and no other in brackets in the guide.
TEST(CheckInfo, EveryWarningIsDocumented) {
  const temp_dir dir;
  const std::string help = run_check({"--help"}, dir.path()).out;
  std::string flat_help; // its white space runs as single blanks
  for (const char c : help) {
    const bool white = c == ' ' || c == '\n';
    // Turns each run of blanks and line feeds into one blank and drops those at the start: "a\n
    // b" becomes "a b". The help breaks long descriptions over indented lines, and without this
    // they could not be found as the table spells them.
    if (!white || (!flat_help.empty() && flat_help.back() != ' ')) {
      flat_help += white ? ' ' : c;
    }
  }
  const std::string page = tolvane_test::read_file(TOLVANE_CHECK_PAGE);
  const std::string guide =
      tolvane_test::read_file(TOLVANE_SOURCE_DIR "/docs/format.md");
  std::set<std::string> names;
  for (const tolvane_check::warning_kind &w : tolvane_check::warning_kinds()) {
    const std::string name = w.name;
    names.insert(name);
    // Searched in the help as printed, at the start of a line behind two blanks. The blank behind
    // the name keeps a name from being found as the beginning of a longer one.
    EXPECT_NE(help.find("\n  " + name + " "), std::string::npos) << name;
    EXPECT_NE(flat_help.find(w.description), std::string::npos) << name;
    std::string troff; // as the page writes it: "\-" for '-'
    for (const char c : name) {
      // The page is compared in its source form, where 'no-equals' is written as no\-equals; the
      // plain name would not be found there.
      troff += c == '-' ? std::string("\\-") : std::string(1, c);
    }
    EXPECT_NE(page.find("\n.TP\n.B " + troff + "\n"), std::string::npos)
        << name;
    EXPECT_NE(guide.find("`" + name + "`"), std::string::npos) << name;
  }
  // Looks for names in brackets at the end of a line, as the checker's output shows them. Only
  // text with a hyphen and without a blank is taken for a warning's name, which leaves out other
  // uses of brackets in the guide.
  for (size_t at = guide.find(" ["); at != std::string::npos;
       at = guide.find(" [", at + 1)) {
    const size_t end = guide.find("]\n", at);
    // If no closing bracket follows, `end` is npos and substr takes the rest of the guide; the
    // test below looks at `end` before the name is used.
    const std::string name = guide.substr(at + 2, end - at - 2);
    if (end != std::string::npos && name.find(' ') == std::string::npos &&
        !name.empty() && name.find('-') != std::string::npos) {
      EXPECT_EQ(names.count(name), 1U) << "the guide names [" << name << "]";
    }
  }
}

// "-" is standard input in every mode.
TEST(CheckInfo, DashIsStandardInput) {
  const temp_dir dir;
  dir.write("case.conf", "m {\n a = 1; b = 2;\n}\n");
  // The single quotes keep the shell from splitting the program's path at a blank.
  const std::string check = "'" TOLVANE_CHECK "' ";
  // Each row gives the arguments, a part of the output and the status. A part is enough, since the
  // full output of each mode is compared elsewhere; in the first row it shows that the file is
  // named "-" in front of the place.
  for (const auto &[args, out, status] :
       std::vector<std::tuple<std::string, std::string, int>>{
           {"-", "-:2:9: warning: ", 1},
           {"--list -", "m\ta\t1\n", 0},
           {"--explain m a -", "value: 1\n", 0}}) {
    const process_result got = run_process(
        {"/bin/sh", "-c", check + args + " < case.conf"}, dir.path());
    EXPECT_NE(got.out.find(out), std::string::npos) << args << ": " << got.out;
    EXPECT_EQ(got.err, "") << args;
    EXPECT_EQ(got.status, status) << args;
  }
  // "<&-" starts the checker with standard input closed, so reading it fails with a bad
  // descriptor. It has to be reported as a file that cannot be opened, not taken for an empty and
  // therefore clean text.
  const process_result closed =
      run_process({"/bin/sh", "-c", check + "- <&-"}, dir.path());
  EXPECT_EQ(closed.err, "tolvane-check: -: cannot open config file.: Bad file "
                        "descriptor\n");
  EXPECT_EQ(closed.status, 2);
}

// Diagnostics that never reach standard output are trouble, not "clean".
TEST(CheckInfo, WriteFailureIsTrouble) {
  const temp_dir dir;
  dir.write("case.conf", "m {\n a = 1; b = 2;\n}\n");
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"case.conf"},
        std::vector<std::string>{"--list", "case.conf"},
        std::vector<std::string>{"--explain", "m", "a", "case.conf"}}) {
    // Every write to /dev/full fails for want of space. Each mode is tried, also --list and
    // --explain, which would otherwise end with 0 here.
    const process_result got = run_check(args, dir.path(), "/dev/full");
    EXPECT_EQ(got.err,
              "tolvane-check: cannot write standard output: No space left on "
              "device\n");
    EXPECT_EQ(got.status, 2);
  }
}

// A FIFO is read to its end, beyond the first read's worth.
TEST(CheckInfo, FifoReadToItsEnd) {
  const temp_dir dir;
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string text;
  // 200 KiB is more than a pipe holds by default on Linux, 64 KiB, so the checker cannot get the
  // text in one read and the writer has to wait for it in between.
  while (text.size() < 200 * 1024) {
    text += "filler line without a module\n";
  }
  text += "m {\n a = 1; b = 2;\n}\n";
  // The writer needs its own thread: opening a FIFO for writing waits until someone opens it for
  // reading, and writes wait while it is full. On the main thread the checker would not even be
  // started.
  std::thread writer([&] {
    const int fd = open(fifo.c_str(), O_WRONLY);
    size_t done = 0;
    while (done < text.size()) {
      // write may take fewer bytes than it is given, so the loop goes on from `done` until the
      // whole text is through or an error ends it.
      const ssize_t n = write(fd, text.data() + done, text.size() - done);
      if (n <= 0) {
        break;
      }
      done += size_t(n);
    }
    // Closing the only writing end is what gives the reader its end of file; without it the
    // checker would go on waiting.
    close(fd);
  });
  const process_result got = run_check({"--list", "fifo"}, dir.path());
  writer.join();
  // The one module stands at the very end of the text, so it is listed only if everything in front
  // of it was read too.
  EXPECT_EQ(got.out, "m\ta\t1\n");
  EXPECT_EQ(got.status, 0);
}

// Nothing that a lookup wants stands behind the first NUL: no warning.
TEST(CheckInfo, DevZeroEndsAtItsFirstByte) {
  const temp_dir dir;
  // /dev/zero has no end, so the test finishes only because reading stops at a NUL byte. A checker
  // that read up to the end of the file would not return.
  const process_result got = run_check({"/dev/zero"}, dir.path());
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.status, 0);
}

} // namespace
