// tolvane-set's editor, then the tool run as a process. Every change that
// the editor makes is held to the promise with read_conf itself: the value
// asked for reads back, every other module and key gives what it gave
// before, message included. Then placement fixtures, every byte through a
// round trip, the generated files, the fuzz corpus and random bytes; then
// the tool's exit statuses, its care for the file (time stamp, mode, link,
// lock) and several runs at once.

#include "edit.h"
#include "generated.h"
#include "rules.h"
#include "support.h"
#include "tolvane/tolvane.h"
#include "value_digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::string_literals;
using tolvane_edit::outcome;
using tolvane_edit::request;
using tolvane_test::process_result;
using tolvane_test::run_process;
using tolvane_test::temp_dir;

namespace {

// Builds a request that carries a value. `unset` keeps its default here, and promise_by_library
// goes by that flag, not by the value, to decide whether a lookup must give something afterwards.
request set(const std::string &module, const std::string &key,
            const std::string &value) {
  request r;
  r.module = module;
  r.key = key;
  r.value = value;
  return r;
}

// Builds a request to remove a key. `value` is left alone: once the flag is set,
// promise_by_library wants no value at all, whatever the field holds.
request unset(const std::string &module, const std::string &key) {
  request r;
  r.module = module;
  r.key = key;
  r.unset = true;
  return r;
}

// Folds A to Z and leaves the other bytes as they are, bytes from 0x80 up included, so the result
// does not hang on the locale. The sets of names and keys below go through it, so 'Port' and
// 'port' make one entry and are looked up once.
std::string lower(std::string s) {
  for (char &c : s) {
    c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  }
  return s;
}

// Shows the value in quotes and the message in brackets, so that an empty value ('' []) can be
// told from a missing one (no value []) in a failure's text.
std::string describe(const tolvane_test::lookup_result &r) {
  return (r.value ? "'" + *r.value + "'" : "no value"s) + " [" + r.err + "]";
}

// Where the key of the entry that a lookup of `key` in `module` reads in
// `bytes` begins, by the rules' steps; npos when it reads none.
size_t entry_read(const std::string &bytes, const std::string &module,
                  const std::string &key) {
  // Held in a variable because `text` is a view and the walk at the end still reads through it.
  const auto loaded = tolvane_rules::from_bytes(bytes);
  const std::string_view text = loaded.text();
  // No header gives npos. That case has to be kept from close_of, because npos + 1 wraps round to
  // 0 and the search for the '}' would start at the beginning of the text as if a header stood
  // there.
  const size_t brace = tolvane_rules::search(text, module, {});
  const size_t close = brace == std::string::npos
                           ? std::string::npos
                           : tolvane_rules::close_of(text, brace + 1);
  size_t found = std::string::npos;
  // Covers both ways to read nothing: no header of that name, and a header with no '}' behind it.
  if (close == std::string::npos) {
    return found;
  }
  // The callback returns true at the first entry whose key matches, which ends the walk, so of two
  // duplicates the earlier one counts. In "g {\n  a = 1;\n  A = 2;\n}\n" a lookup of 'a' or 'A'
  // gives 6, the offset of the small 'a'.
  tolvane_rules::walk(
      text, brace + 1, close, 1, [&](const tolvane_rules::walk_step &step) {
        const auto &e = step.e;
        // Steps of another kind are passed over, since their text is not an entry that a lookup
        // reads. Keys are compared without regard to letter case, as the lookup does.
        if (step.kind == tolvane_rules::walk_step::read &&
            tolvane_rules::same_folded(
                text.substr(e.begin, e.key_end - e.begin), key)) {
          found = e.begin;
          return true;
        }
        return false;
      });
  return found;
}

// Holds the change from `before` to `after` to the promise with read_conf:
// "" when it keeps it, else what breaks. Every module name and key that the
// rules see in either text is looked up in both: a lookup that reads the
// changed entry (or gave no value and reads the new one) gives the value
// asked for, every other gives what it gave before, unless `listed` names
// it with what it gives before and after.
std::string promise_by_library(
    const temp_dir &dir, const std::string &before, const std::string &after,
    const request &r,
    const std::vector<tolvane_edit::lookup_change> &listed = {}) {
  // Each call writes the same two names again, so one temp_dir serves a whole test. The paths must
  // not be kept past the next call.
  const std::string old_path = dir.write("before.conf", before);
  const std::string new_path = dir.write("after.conf", after);
  // An empty optional stands for "the lookup must give no value", which differs from a value that
  // is the empty string.
  const auto wanted = r.unset ? std::optional<std::string>() : r.value;
  const auto got = tolvane_test::lookup(new_path, r.module, r.key);
  // A module stays found; one that is not (unset of nothing) stays so.
  if (got.value != wanted || (!got.err.empty() && before != after)) {
    // A message beside the right outcome is let through just where nothing was changed. Unsetting
    // a key in module 'h' of "g {\n}\n" is such a case: the lookup may complain that there is no
    // 'h', and the text stays as it was.
    return "asked lookup gives " + describe(got);
  }
  // Offsets of the asked entry in each text. Comparing offsets is how the loop below tells that
  // another module's lookup lands on the very same entry, and not on one that merely has the same
  // key.
  const size_t old_target = entry_read(before, r.module, r.key);
  const size_t new_target = entry_read(after, r.module, r.key);
  // Seeded with the asked module, so that it is looked up even where neither text has a header for
  // it.
  std::set<std::string> names{lower(r.module)};
  // A key that no entry holds shows a module that is found, or not.
  std::set<std::string> keys{lower(r.key), std::string("\x01") + "absent"};
  // Names are gathered from both texts: one that stands only in the old text may have been lost,
  // one only in the new text may have come to light, and either is a change to report.
  for (const std::string *text : {&before, &after}) {
    const auto loaded = tolvane_rules::from_bytes(*text);
    for (const auto &m : tolvane_rules::read_text(loaded.text()).modules) {
      names.insert(lower(m.name));
      for (const auto &e : m.entries) {
        keys.insert(lower(e.key));
      }
    }
  }
  // Each name is tried with each key, not just with the keys of its own body. Nested headers share
  // one '}', so a change in one module can give an outer one a key that it did not have.
  for (const std::string &name : names) {
    for (const std::string &key : keys) {
      const bool asked = name == lower(r.module);
      // The asked pair is the one lookup that is meant to change, and it was checked at the top.
      if (asked && key == lower(r.key)) {
        continue;
      }
      const auto was = tolvane_test::lookup(old_path, name, key);
      const auto is = tolvane_test::lookup(new_path, name, key);
      // Another module may read the changed entry itself. In "outer {\n p = 1;\ninner {\n q =
      // 1;\n}\n" the lookups of 'q' in 'inner' and in 'outer' both end at offset 25, so setting
      // inner's 'q' to 2 rightly gives 2 for outer as well.
      if (key == lower(r.key)) {
        // The test for npos comes first, since two lookups that find nothing would otherwise count
        // as reading the same entry.
        const bool reads_old = old_target != std::string::npos &&
                               entry_read(before, name, key) == old_target;
        // Reading the new entry is excused only for a lookup that had no value before. One that
        // had a value of its own must keep it, even if the new entry now stands ahead of the old.
        const bool reads_new = new_target != std::string::npos && !was.value &&
                               entry_read(after, name, key) == new_target;
        if (reads_old || reads_new) {
          // A lookup that shares the entry has to give exactly what the asked one gives, which is
          // no value after an unset.
          if (is.value != wanted) {
            return "module '" + name + "' reads the changed entry and gives " +
                   describe(is);
          }
          continue;
        }
      }
      // Where the module is new, its other keys give no value, silently.
      const bool fine =
          is.value == was.value &&
          (is.err == was.err || (asked && !is.value && is.err.empty()));
      // Value and message must both be as before. The single exception is the asked module when it
      // gives no value and no message: a module that has just been created ends the old complaint
      // about a missing module.
      if (fine) {
        continue;
      }
      // The last way out is the caller's list. An entry with an empty key speaks for the whole
      // module, whatever the values; one with a key must also agree with the values that the
      // library gave before and after, so a listed change with wrong values is still reported.
      const auto said =
          std::find_if(listed.begin(), listed.end(),
                       [&](const tolvane_edit::lookup_change &c) {
                         return lower(c.module) == name &&
                                (c.key.empty() ||
                                 (lower(c.key) == key &&
                                  tolvane_edit::lists(c.before, was.value) &&
                                  tolvane_edit::lists(c.after, is.value)));
                       });
      // Returns at the first lookup that breaks the promise. The sets are ordered, so the same
      // pair of texts names the same lookup each time.
      if (said == listed.end()) {
        return "module '" + name + "' key '" + key + "': " + describe(was) +
               " before, " + describe(is) + " after";
      }
    }
  }
  return "";
}

// The editor's change, held to the promise by the library: every lookup
// that changes besides the target is one that the edit lists.
tolvane_edit::edit checked(const temp_dir &dir, const std::string &text,
                           const request &r) {
  // Planned with the default arguments, so `bytes` holds the whole new text and can be compared
  // with what new_bytes makes of the other plan.
  tolvane_edit::edit e = tolvane_edit::plan(text, r);
  // The plan that may give a replacement instead of the whole file (as
  // tolvane-set asks for it) says the same and makes the same file.
  const tolvane_edit::edit in_place = tolvane_edit::plan(text, r, false);
  EXPECT_EQ(in_place.result, e.result);
  EXPECT_EQ(in_place.reason, e.reason);
  EXPECT_EQ(in_place.notes, e.notes);
  // Only the number of listed changes is compared between the two plans; their contents are held
  // to the library further down, for the first plan.
  EXPECT_EQ(in_place.changes.size(), e.changes.size());
  // new_bytes brings the plan that may hold just a replacement back to a whole text, so both forms
  // are compared byte for byte.
  EXPECT_EQ(tolvane_edit::new_bytes(text, in_place), e.bytes);
  if (e.result == outcome::changed) {
    // A plan that claims a change and gives the same bytes would make the tool rewrite a file for
    // nothing.
    EXPECT_NE(e.bytes, text);
    // With `more` set the list of changes is not complete. The library would then find a changed
    // lookup that is not listed and call it a breach, so the comparison is left out.
    if (!e.more) {
      EXPECT_EQ(promise_by_library(dir, text, e.bytes, r, e.changes), "");
    }
    // Without `force` in the request, a plan that goes through may list only lookups marked as
    // unprotected. One that touches another kind has to come back as refused.
    for (const tolvane_edit::lookup_change &c : e.changes) {
      EXPECT_TRUE(c.unprotected || r.force) << c.said;
    }
  } else if (e.result == outcome::refused) {
    // A refusal has to say why, since the reason is what the user of the tool gets to read.
    EXPECT_NE(e.reason, "");
  } else {
    // With the same text on both sides this comes down to one question: does the file already read
    // as asked? It catches an editor that answers "unchanged" when the value is in fact different.
    EXPECT_EQ(promise_by_library(dir, text, text, r), "");
  }
  return e;
}

// --- Placement ---------------------------------------------------------------

struct placement {
  // Goes to SCOPED_TRACE, so a failure tells which row of the table it belongs to.
  const char *name;
  // The whole text of the file that the request is planned against.
  std::string before;
  request asked;
  std::string after; // the new text; "" when unchanged
};

// Each row is planned by itself, so their order is free. Rows with a NUL byte need the s suffix:
// without it the string would be built from a C string and end at the first "\0", and the row
// would test something shorter. The expected text is exact, blanks included. In the row "new entry
// indented as most entries" two entries begin with two tabs and one with a single blank, so the
// new entry gets two tabs.
const placement placements[] = {
    {"unquoted value replaced in place", "g {\n  a = 1;  # one\n}\n",
     set("g", "a", "22"), "g {\n  a = 22;  # one\n}\n"},
    {"unquoted value that needs quotes", "g {\n\ta = 1;\n}\n",
     set("g", "A", "x;y"), "g {\n\ta = \"x;y\";\n}\n"},
    {"quoted value stays quoted", "g {\n  a = \"1\";\n}\n", set("g", "a", "2"),
     "g {\n  a = \"2\";\n}\n"},
    {"quoted value over lines", "g {\n  a = \"x\n    y\";\n  b = 2;\n}\n",
     set("g", "a", "z"), "g {\n  a = \"z\";\n  b = 2;\n}\n"},
    {"quoted value without a closing pair", "g {\n  a = \"x\" ;\n}\n",
     set("g", "a", "y"), "g {\n  a = \"y\";\n}\n"},
    {"line feed and tab written as sequences", "g {\n  a = 1;\n}\n",
     set("g", "a", "x\ny\tz"), "g {\n  a = \"x\\ny\\tz\";\n}\n"},
    {"backslash before a table letter doubled", "g {\n  a = 1;\n}\n",
     set("g", "a", "C:\\temp\\x"), "g {\n  a = C:\\\\temp\\x;\n}\n"},
    {"blanks at the ends quoted", "g {\n  a = 1;\n}\n", set("g", "a", " x "),
     "g {\n  a = \" x \";\n}\n"},
    {"empty value", "g {\n  a = 1;\n}\n", set("g", "a", ""),
     "g {\n  a = ;\n}\n"},
    {"CRLF kept, new entry ends with CRLF", "g {\r\n  a = 1;\r\n}\r\n",
     set("g", "b", "2"), "g {\r\n  a = 1;\r\n  b = 2;\r\n}\r\n"},
    {"CRLF value replaced", "g {\r\n  a = 1;\r\n}\r\n", set("g", "a", "2"),
     "g {\r\n  a = 2;\r\n}\r\n"},
    {"new entry indented as most entries",
     "g {\n\t\ta = 1;\n b = 2;\n\t\tc = 3;\n}\n", set("g", "d", "4"),
     "g {\n\t\ta = 1;\n b = 2;\n\t\tc = 3;\n\t\td = 4;\n}\n"},
    {"an empty module's entry indented as most of the file's",
     "a {\n  x = 1;\n  y = 2;\n}\nb {\n}\n", set("b", "k", "v"),
     "a {\n  x = 1;\n  y = 2;\n}\nb {\n  k = v;\n}\n"},
    {"empty module on one line", "g {}\n", set("g", "a", "1"),
     "g {\n    a = 1;\n}\n"},
    {"empty module over lines", "g {\n}\n", set("g", "a", "1"),
     "g {\n    a = 1;\n}\n"},
    {"module on one line", "g { a = 1; }\n", set("g", "b", "2"),
     "g { a = 1;\n    b = 2;\n}\n"},
    {"no line feed behind the last terminator", "g {\n  a = 1;}",
     set("g", "b", "2"), "g {\n  a = 1;\n  b = 2;\n}"},
    {"no such module: a blank line before the new one", "g {\n  a = 1;\n}\n",
     set("h", "k", "v"), "g {\n  a = 1;\n}\n\nh {\n  k = v;\n}\n"},
    {"new module behind as many blank lines as the file puts",
     "a {\n}\n\n\nb {\n}\n\n\nc {\n}\n", set("h", "k", "v"),
     "a {\n}\n\n\nb {\n}\n\n\nc {\n}\n\n\nh {\n    k = v;\n}\n"},
    {"new module behind no blank line where the file puts none",
     "a {\n}\nb {\n}\n", set("h", "k", "v"),
     "a {\n}\nb {\n}\nh {\n    k = v;\n}\n"},
    {"blank lines that end the file count", "a {\n}\n\nb {\n}\n\n",
     set("h", "k", "v"), "a {\n}\n\nb {\n}\n\nh {\n    k = v;\n}\n"},
    {"no final line feed", "g {\n  a = 1;\n}", set("h", "k", "v"),
     "g {\n  a = 1;\n}\n\nh {\n  k = v;\n}\n"},
    {"empty file", "", set("h", "k", "v"), "h {\n    k = v;\n}\n"},
    {"CRLF file gets a CRLF module", "g {\r\n}", set("h", "k", "v"),
     "g {\r\n}\r\n\r\nh {\r\n    k = v;\r\n}\r\n"},
    {"a BOM stays", "\xEF\xBB\xBF\nhttp {\n  port = 80;\n}\n",
     set("http", "port", "81"), "\xEF\xBB\xBF\nhttp {\n  port = 81;\n}\n"},
    {"module name in the file's case", "HTTP {\n  Port = 80;\n}\n",
     set("http", "PORT", "81"), "HTTP {\n  Port = 81;\n}\n"},
    {"last entry runs on: set it", "g {\n  a = 1;\n  b = 2\n}\n",
     set("g", "b", "3"), "g {\n  a = 1;\n  b = 3;\n}\n"},
    {"last entry runs on: new entry goes first", "g {\n  a = 1;\n  b = 2\n}\n",
     set("g", "c", "3"), "g {\n  c = 3;\n  a = 1;\n  b = 2\n}\n"},
    {"open quote would take the new entry", "g {\n  a = \"x\n}\n",
     set("g", "c", "3"), "g {\n  c = 3;\n  a = \"x\n}\n"},
    {"text behind the '{' and a run-on value", "g { a = 1\n}\n",
     set("g", "c", "3"), "g {\n    c = 3;\n a = 1\n}\n"},
    {"duplicate key: the first is changed", "g {\n  a = 1;\n  A = 2;\n}\n",
     set("g", "a", "3"), "g {\n  a = 3;\n  A = 2;\n}\n"},
    {"only the first module of a name", "g {\n}\ng {\n  a = 1;\n}\n",
     set("g", "a", "2"), "g {\n  a = 2;\n}\ng {\n  a = 1;\n}\n"},
    {"key set to what it already reads", "g {\n  a = \"1\"  ;\n}\n",
     set("g", "a", "1\"  "), ""},
    {"escaped value already as asked", "g {\n  a = x\\ty;\n}\n",
     set("g", "a", "x\ty"), ""},
    {"the empty key", "g {\n}\n", set("g", "", "v"), "g {\n    = v;\n}\n"},
    {"the empty module name", "", set("", "k", "v"), "{\n    k = v;\n}\n"},
    {"text behind a NUL stays behind it", "g {\n}\n\0h {\n k = 1;\n}\n"s,
     set("h", "k", "2"), "g {\n}\n\nh {\n    k = 2;\n}\n\0h {\n k = 1;\n}\n"s},
    {"unset removes the line", "g {\n  a = 1;\n  b = 2;\n}\n", unset("g", "a"),
     "g {\n  b = 2;\n}\n"},
    {"unset removes every duplicate", "g {\n  a = 1;\n  x = 0;\n  A = 2;\n}\n",
     unset("g", "a"), "g {\n  x = 0;\n}\n"},
    {"unset keeps the module", "g {\r\n  a = 1;\r\n}\r\n", unset("g", "a"),
     "g {\r\n}\r\n"},
    {"unset on the header's line removes the entry's text", "g { a = 1; }\n",
     unset("g", "a"), "g {  }\n"},
    {"unset leaves text behind the entry", "g {\n  a = \"1\"; # x\n}\n",
     unset("g", "a"), "g {\n   # x\n}\n"},
    {"unset of a run-on value", "g {\n  b = 1;\n  a = 2\n}\n", unset("g", "a"),
     "g {\n  b = 1;\n}\n"},
    {"unset of what is not there", "g {\n  a = 1;\n}\n", unset("g", "b"), ""},
    {"unset in no module", "g {\n}\n", unset("h", "b"), ""},
    {"unset of the whole line where the entry's text alone would not do",
     "g {\n  a = 1; b = 2;\n  c = 3;\n}\n", unset("g", "a"),
     "g {\n  c = 3;\n}\n"},
    {"a '{' on its own line: the first module is changed",
     "server\n{\n  port = 80;\n}\n", set("server", "port", "9090"),
     "server\n{\n  port = 9090;\n}\n"},
    {"a '{' on its own line: a key is added", "server\n{\n  port = 80;\n}\n",
     set("server", "host", "h"), "server\n{\n  port = 80;\n  host = h;\n}\n"},
    {"a '{' on its own line: a key is unset",
     "server\n{\n  port = 80;\n  host = h;\n}\n", unset("server", "port"),
     "server\n{\n  host = h;\n}\n"},
    {"JSON-like value with a '{'", "m {\n  a = 1;\n}\n",
     set("m", "doc", "{\"a\": 1"), "m {\n  a = 1;\n  doc = {\"a\": 1;\n}\n"},
    {"'\";' in VALUE through a line break", "g {\n  a = 1;\n}\n",
     set("g", "a", "x\";y"), "g {\n  a = \"x\"\n;y\";\n}\n"},
    {"'\";' already as asked", "g {\n  a = \"x\"\n;y\";\n}\n",
     set("g", "a", "x\";y"), ""},
    {"a run-on value ends where a person sees it end",
     "g {\n  port = 80\n  # the admin port\n}\n", set("g", "port", "81"),
     "g {\n  port = 81;\n  # the admin port\n}\n"},
    {"a run-on value keeps the lines it takes in", "g {\n  a = 1\n  b = 2\n}\n",
     set("g", "a", "3"), "g {\n  a = 3;\n  a = 1\n  b = 2\n}\n"},
    {"a value of ${...} is replaced as a person sees it",
     "app {\n  home = ${HOME}/apps;\n}\n", set("app", "home", "/opt/apps"),
     "app {\n  home = /opt/apps;\n}\n"},
    {"a value of ${...} repaired would bring an entry to light",
     "app {\n  home = ${HOME}/apps;\n  x = 1;\n}\n",
     set("app", "home", "/opt/apps"),
     "app {\n  home = /opt/apps;\n  home = ${HOME}/apps;\n  x = 1;\n}\n"},
    {"a regular expression's {3}", "m {\n  re = ^a{3}$;\n}\n",
     set("m", "re", "^b+$"), "m {\n  re = ^b+$;\n}\n"},
    {"an open quote keeps the lines it takes in",
     "g {\n  name = \"x\n  # who\n}\n", set("g", "name", "y"),
     "g {\n  name = y;\n  name = \"x\n  # who\n}\n"},
    {"a hidden header: a new module where a lookup finds it",
     "g\ng {\n  a = 1;\n}\n", set("g", "a", "2"),
     "g\ng {\n  a = 1;\n}\n\ng {\n  a = 2;\n}\n"},
    {"a module name with a blank behind it is the module without it",
     "m {\n  a = 1;\n}\n", unset("m ", "a"), "m {\n}\n"},
    {"nested headers: the outer module reads the changed entry too",
     "outer {\n p = 1;\ninner {\n q = 1;\n}\n", set("inner", "q", "2"),
     "outer {\n p = 1;\ninner {\n q = 2;\n}\n"},
};

// Runs each row through checked(), so besides the exact bytes it is also shown that no unlisted
// lookup changes.
TEST(SetPlacement, Fixtures) {
  const temp_dir dir;
  for (const placement &p : placements) {
    SCOPED_TRACE(p.name);
    const tolvane_edit::edit e = checked(dir, p.before, p.asked);
    // An empty `after` means "unchanged", so the table has no way to expect a change that leaves
    // an empty file.
    if (p.after.empty()) {
      EXPECT_EQ(e.result, outcome::unchanged) << e.reason;
    } else {
      // An ASSERT leaves the whole test function, so the rows behind a plan with the wrong outcome
      // do not run. Without it the next line would compare the bytes of a plan that made no
      // change.
      ASSERT_EQ(e.result, outcome::changed) << e.reason;
      EXPECT_EQ(e.bytes, p.after);
    }
  }
}

struct refusal {
  const char *name;
  std::string before;
  request asked;
  // Matched as a substring, which lets a row name the byte or the rule at fault without fixing the
  // full wording.
  std::string reason; // a part of the reason given
};

// Requests that have no right answer: bytes that the format cannot hold in a value, a key or a
// module name, files whose structure leaves no place for the entry, and UTF-16 text. Rows with NUL
// bytes carry the s suffix, so that the text does not end at the first of them.
const refusal refusals[] = {
    {"a '}' in VALUE", "g {\n}\n", set("g", "a", "x}"), "'}'"},
    {"a backslash before a line feed", "g {\n}\n", set("g", "a", "x\\\ny"),
     "backslash directly before a line feed"},
    {"a NUL in VALUE", "g {\n}\n", set("g", "a", "x\0y"s), "NUL"},
    {"'=' in KEY", "g {\n}\n", set("g", "a=b", "1"), "'='"},
    {"line feed in KEY", "g {\n}\n", set("g", "a\nb", "1"), "line feed"},
    {"'}' in KEY", "g {\n}\n", set("g", "a}", "1"), "'}'"},
    {"KEY begins with white space", "g {\n}\n", set("g", " a", "1"),
     "begins with white space"},
    {"KEY ends in a blank", "g {\n}\n", set("g", "a\t", "1"),
     "ends in a blank"},
    {"MODULE begins with white space", "", set(" g", "a", "1"),
     "begins with white space"},
    {"a header without '}'", "g {\n  a = 1;\n", set("g", "a", "2"),
     "no '}' behind it"},
    {"a line of the name alone hides the new header", "x {\n}\ng\n",
     set("g", "a", "1"), "would not find module 'g'"},
    {"the empty module behind a line of '}' alone: '}' would open it",
     "a {\n}\n", set("", "k", "v"), "module '}'"},
    {"UTF-16 with a byte-order mark", "\xFF\xFEg\0 \0{\0}\0"s,
     set("g", "a", "1"), "UTF-16"},
    {"UTF-16 without one", "g\0 \0{\0}\0"s, set("g", "a", "1"), "UTF-16"},
};

// Calls plan() directly and not checked(), as a refused plan has no new text to hold against the
// library.
TEST(SetPlacement, Refusals) {
  const temp_dir dir;
  for (const refusal &r : refusals) {
    SCOPED_TRACE(r.name);
    const tolvane_edit::edit e = tolvane_edit::plan(r.before, r.asked);
    ASSERT_EQ(e.result, outcome::refused);
    // The words looked for may stand in the reason or in one of the lookups that the change would
    // have harmed, so both are joined and searched together.
    std::string said = e.reason;
    for (const auto &c : e.changes) {
      said += "\n" + c.said;
    }
    EXPECT_NE(said.find(r.reason), std::string::npos) << said;
  }
}

// What a person should know of a change, said in a note (or in the list of
// the lookups it changes where only a value or a comment holds the name).
struct noted {
  const char *name;
  std::string before;
  request asked;
  // Searched for in the notes and in the listed changes joined, so a row passes wherever the plan
  // says it.
  std::string note; // a part of one note
};

// These requests all go through, but each meets a file that reads differently from how it looks.
// In "g { a = 1; b = 2; }\n" a person sees b as 2, yet the lookup passes over it because it stands
// behind the end of another entry on the line; the set still works, and the note tells why the old
// text was not what counted.
const noted notes[] = {
    {"a line of the name alone hides the header", "g\ng {\n  a = 1;\n}\n",
     set("g", "a", "2"),
     "line 3 shows key 'a' of module 'g' as '1', but a lookup does not read "
     "that entry: a lookup finds no header of module 'g'"},
    {"a byte-order mark in front of the header",
     "\xEF\xBB\xBFhttp {\n  port = 80;\n}\n", set("http", "port", "81"),
     "a byte-order mark stands in front of its module's header"},
    {"an entry behind another on a line of a one-line module",
     "g { a = 1; b = 2; }\n", set("g", "b", "3"),
     "line 1 shows key 'b' of module 'g' as '2', but a lookup does not read "
     "that entry: it stands behind the end of the entry on line 1"},
    {"an entry inside the value of one that runs on",
     "g {\n  a = \"x\n  b = 2;\n  c = \";\n}\n", set("g", "b", "3"),
     "it stands inside the value of the entry on line 2"},
    {"a value that runs on, set before it", "g {\n  a = 1\n  b = 2\n}\n",
     set("g", "a", "3"), "the old one still reads so"},
    {"a value that runs on, ended", "g {\n  a = 1\n  # one\n}\n",
     set("g", "a", "3"), "it now ends where it seems to"},
    {"the whole line removed", "g {\n  a = 1; b = 2;\n}\n", unset("g", "a"),
     "the whole line of the entry is removed"},
    {"a header that only a value holds vanishes",
     "app {\n  home = $(HOME);\n  t = ${HOME;\n}\n", set("app", "t", "/tmp"),
     "module 't = $' would no longer be found"},
};

// The change itself is held to the promise by checked(); what is added here is that the plan
// speaks up about it.
TEST(SetPlacement, Notes) {
  const temp_dir dir;
  for (const noted &n : notes) {
    SCOPED_TRACE(n.name);
    const tolvane_edit::edit e = checked(dir, n.before, n.asked);
    ASSERT_EQ(e.result, outcome::changed) << e.reason;
    // Each note and each listed change gets a line of its own, so that a match cannot be put
    // together from the end of one and the beginning of the next.
    std::string said;
    for (const std::string &note : e.notes) {
      said += note + "\n";
    }
    for (const auto &c : e.changes) {
      said += c.said + "\n";
    }
    EXPECT_NE(said.find(n.note), std::string::npos) << said;
  }
}

// --- Every byte through a round trip ----------------------------------------

TEST(SetValues, EveryByteReadsBack) {
  const temp_dir dir;
  // One text for each way that the editor can place a value, since what has to be quoted or
  // escaped may hang on what stands around it.
  const std::string files[] = {
      "g {\n  a = old;\n}\n",     // an unquoted value
      "g {\n  a = \"old\";\n}\n", // a quoted one
      "g {\n  b = 1;\n}\n",       // a new entry
      "h {\r\n  b = 1;\r\n}\r\n", // a new module, CRLF
  };
  // Counts the values that were written and read back, for the check at the end.
  size_t written = 0;
  // Begins at 1 because a NUL in a value is refused, which the table of refusals covers.
  for (int byte = 1; byte <= 0xFF; ++byte) {
    const std::string b(1, char(byte));
    // Three of the same byte in a row, for rules that look at a byte and its neighbour, as with
    // doubled backslashes or several line feeds.
    const std::string run(3, char(byte));
    // The byte stands alone, at the beginning, in the middle and at the end, single and tripled,
    // then behind a backslash and before the two characters \\t. The last two catch an escape that
    // comes about only through the neighbour.
    for (const std::string &value :
         {b, b + "xy", "x" + b + "y", "xy" + b, run + "xy", "x" + run + "y",
          "xy" + run, "x\\" + b + "y", b + "\\t"}) {
      // Two things cannot be written: a '}' and a backslash directly before a line feed. All nine
      // values hold the byte, so '}' rules out all of its nine; for the line feed just "x\\" + b +
      // "y" makes the forbidden pair, and its other eight must work.
      const bool writable =
          byte != '}' && value.find("\\\n") == std::string::npos;
      for (const std::string &file : files) {
        const tolvane_edit::edit e =
            tolvane_edit::plan(file, set("g", "a", value));
        // Being refused is a result to check here too. An editor that wrote such a value would
        // make a file that reads back as something else.
        if (!writable) {
          ASSERT_EQ(e.result, outcome::refused) << byte;
          continue;
        }
        // The value is never "old", so "unchanged" would be wrong as well. The byte is streamed as
        // an int and shows as a number even where it cannot be printed.
        ASSERT_EQ(e.result, outcome::changed) << byte << ": " << e.reason;
        const std::string path = dir.write("v.conf", e.bytes);
        const auto got = tolvane_test::lookup(path, "g", "a");
        ASSERT_EQ(got.value, value) << "byte " << byte << " in " << e.bytes;
        ++written;
      }
    }
  }
  // 254 bytes with 9 values in 4 files make 9144, less the 4 refused for the line feed, so 9140
  // are written. The lower bound makes the test fail if the loops ever skip most of their work.
  EXPECT_GT(written, 8000U);
}

// --- Any file ----------------------------------------------------------------

// Values that can and cannot be written.
const std::vector<std::string> values = {
    "",      "1",    "two words", " padded ", "a;b",  "\"q",   "x\"",
    "\\t",   "\t\n", "a\\\\n",    "\\",       "\r\n", "}",     "a\";",
    "\\\nx", "=",    "{",         "\x80\xff", "\\0",  "x\\\\", "\"",
};

// Holds every outcome of the editor on `text` to the promise.
void every_request(const temp_dir &dir, const std::string &text,
                   const std::vector<std::string> &names,
                   const std::vector<std::string> &keys,
                   tolvane_test::generator &g, int requests) {
  // Each round draws a request of its own and plans it against the same text. Nothing is carried
  // from one round to the next.
  for (int i = 0; i < requests; ++i) {
    const std::string module = g.pick(names);
    const std::string key = g.pick(keys);
    const request r =
        g.chance(20) ? unset(module, key) : set(module, key, g.pick(values));
    // The texts are random, so the request has to stand in the failure's output for the case to be
    // repeated by hand.
    SCOPED_TRACE("module '" + module + "' key '" + key + "' value '" + r.value +
                 (r.unset ? "' (unset)" : "'"));
    // A refusal is an accepted outcome here: many of the values cannot be written, and checked()
    // then asks just for a reason.
    const tolvane_edit::edit e = checked(dir, text, r);
    if (e.result == outcome::changed) {
      // The bytes outside the module's body (or around the end of the text,
      // for a new module) stay.
      const auto loaded = tolvane_rules::from_bytes(text);
      const auto reading = tolvane_rules::read_text(loaded.text());
      // A null result, or a module without a body, means that the change had to add a new module.
      const auto *m = reading.find(module);
      const bool found = m != nullptr && m->has_body();
      // Up to `head` and from `tail` on, the bytes must be the old ones. For a new module both are
      // text_length, the point where it is put in. With the placement row "text behind a NUL stays
      // behind it" that is offset 6: the first 6 bytes stay in front of the new module, and the
      // NUL with what follows it stays behind.
      const size_t head = found ? m->body_begin() : loaded.text_length;
      const size_t tail = found ? m->body_end() : loaded.text_length;
      EXPECT_EQ(e.bytes.compare(0, head, text, 0, head), 0) << e.bytes;
      // Has to come before the next check. Were the new text shorter than the old tail, the
      // subtraction of unsigned sizes would wrap round and substr would throw instead of giving a
      // readable failure.
      ASSERT_GE(e.bytes.size(), text.size() - tail);
      EXPECT_EQ(e.bytes.substr(e.bytes.size() - (text.size() - tail)),
                text.substr(tail))
          << e.bytes;
    }
  }
}

// Random but well-formed files, 150 of them with 4 requests each. The generator begins from a
// fixed number, so a failing round comes again on the next run.
TEST(SetAnyFile, GeneratedFiles) {
  const temp_dir dir;
  tolvane_test::generator g(16);
  for (int i = 0; i < 150; ++i) {
    const tolvane_test::generated file = tolvane_test::config_file(g);
    std::vector<std::string> names = file.names;
    // A name and a key that are added to those of the file, so that some requests have to make a
    // new module or a new entry. They also keep the lists from being empty when the generated file
    // has none.
    names.push_back("fresh");
    std::vector<std::string> keys = file.keys;
    keys.push_back("new_key");
    every_request(dir, file.text, names, keys, g, 4);
  }
}

// Files that the fuzzer's corpus holds, each with the module and key stored beside it, so that
// requests go to the places that made the input interesting.
TEST(SetAnyFile, FuzzCorpus) {
  const temp_dir dir;
  tolvane_test::generator g(17);
  const auto inputs = tolvane_test::corpus_inputs(TOLVANE_FUZZ_CORPUS);
  for (const tolvane_test::corpus_input &input : inputs) {
    SCOPED_TRACE(input.path);
    // The stored module and key are mixed with other names, among them the empty module name, and
    // drawn 12 times for each input.
    every_request(dir, input.text, {input.module, "global", "new", ""},
                  {input.key, "a", "k", "fresh"}, g, 12);
  }
  // An empty or misplaced corpus directory would give no inputs, and the loop above would then
  // pass without having tested anything.
  EXPECT_GT(inputs.size(), 10U);
}

// Short texts of the bytes that the format turns on. Most of them are broken files, and the editor
// must either keep the promise on them or refuse.
TEST(SetAnyFile, RandomBytes) {
  const temp_dir dir;
  tolvane_test::generator g(18);
  // The line feed stands three times so that it is drawn more often: headers and entries hang on
  // line beginnings, and a text with few lines would seldom have any.
  const char alphabet[] = "ab={};\"\\ \t\r\n\n\nnt0";
  for (int i = 0; i < 300; ++i) {
    std::string text;
    const size_t length = g.below(60);
    for (size_t j = 0; j < length; ++j) {
      // `sizeof alphabet - 1` leaves out the NUL that ends the literal. A NUL can still come in
      // through the other branch, which draws from all 256 values.
      text += g.chance(3) ? char(g.below(256))
                          : alphabet[g.below(sizeof alphabet - 1)];
    }
    // Module names and keys are made of letters that the alphabet holds, and the same list serves
    // for both, so that requests often meet something in the text. The empty name is among them.
    every_request(dir, text, {"a", "b", "", "ab"}, {"a", "b", "", "ab"}, g, 3);
  }
}

// --- The check
// -----------------------------------------------------------------

// Changes that the editor would not make, held by the check and by the
// library alike: the check must refuse exactly those that break the promise.
struct change {
  const char *name;
  std::string before;
  std::string after;
  request asked;
  // Whether the pair of texts keeps the promise. Library and check are each compared with it.
  bool keeps;
};

// Entries of a body longer than a few pages.
std::string long_body() {
  // Adds entries until 6000 bytes are reached. The first is " f0 = x;\n" with 9 bytes, and the
  // last is f555, at a size of 6006. The keys differ from one another, so within one call no entry
  // hides another. The rows that put two such texts into one body do get duplicates.
  std::string body;
  for (int k = 0; body.size() < 6000; ++k) {
    body += " f" + std::to_string(k) + " = x;\n";
  }
  return body;
}

// Made by hand, so that they can break the promise in ways the editor's own plans do not. In "a
// key only in the common end, now earlier" the last line "c = 3" is the same in both texts, but a
// "c = 4" now stands ahead of it: the lookup of c goes from 3 to 4, and the row expects a breach.
// The next row puts "c = 3" there instead, and no lookup can tell the difference.
const change changes[] = {
    {"another module's value", "g {\n a = 1;\n}\nh {\n b = 1;\n}\n",
     "g {\n a = 2;\n}\nh {\n b = 2;\n}\n", set("g", "a", "2"), false},
    {"another module moved, its body alike",
     "h {\n b = 1;\n}\ng {\n a = 1;\n}\n",
     "h {\n b = 1;\n}\ng {\n a = 22;\n}\n", set("g", "a", "22"), true},
    {"another key of the module", "g {\n a = 1;\n b = 1;\n}\n",
     "g {\n a = 2;\n b = 2;\n}\n", set("g", "a", "2"), false},
    {"a later duplicate changes nothing",
     "g {\n x = 0;\n a = 1;\n b = 1;\n A = 5;\n B = 5;\n y = 0;\n}\n",
     "g {\n x = 0;\n a = 2;\n b = 1;\n A = 6;\n B = 6;\n y = 0;\n}\n",
     set("g", "a", "2"), true},
    {"a key of the common beginning met again in the middle",
     "g {\n b = 1;\n a = 1;\n b = 7;\n z = 0;\n}\n",
     "g {\n b = 1;\n a = 2;\n b = 8;\n z = 0;\n}\n", set("g", "a", "2"), true},
    {"a key only in the common end, now earlier",
     "g {\n a = 1;\n z = 0;\n c = 3;\n}\n",
     "g {\n a = 2;\n c = 4;\n z = 0;\n c = 3;\n}\n", set("g", "a", "2"), false},
    {"a key only in the common end, earlier with its value",
     "g {\n a = 1;\n z = 0;\n c = 3;\n}\n",
     "g {\n a = 2;\n c = 3;\n z = 0;\n c = 3;\n}\n", set("g", "a", "2"), true},
    {"a key gone", "g {\n a = 1;\n b = 1;\n}\n", "g {\n a = 2;\n}\n",
     set("g", "a", "2"), false},
    {"a key in another letter case", "g {\n a = 1;\n Bb = 1;\n}\n",
     "g {\n a = 2;\n bB = 1;\n}\n", set("g", "a", "2"), true},
    {"a pretreated value read alike", "g {\n a = 1;\n b = x\\ty;\n}\n",
     "g {\n a = 2;\n b = \"x\ty\";\n}\n", set("g", "a", "2"), true},
    {"a value joined otherwise", "g {\n a = 1;\n b = \"x\n  y\";\n}\n",
     "g {\n a = 2;\n b = \"x\n  \\y\";\n}\n", set("g", "a", "2"), false},
    {"nested headers share the '}'", "outer {\n p = 1;\ninner {\n q = 1;\n}\n",
     "outer {\n p = 1;\ninner {\n q = 2;\n}\n", set("inner", "q", "2"), true},
    {"nested headers, the outer one's first entry kept",
     "outer {\n q = 1;\ninner {\n q = 1;\n}\n",
     "outer {\n q = 1;\ninner {\n q = 2;\n}\n", set("inner", "q", "2"), true},
    {"three nested headers, each shadowing the key",
     "a {\n z = 0;\n x = 1;\nb {\n z = 0;\n y = 1;\nc {\n z = 1;\n}\n",
     "a {\n z = 0;\n x = 1;\nb {\n z = 0;\n y = 1;\nc {\n z = 2;\n}\n",
     set("c", "z", "2"), true},
    {"three nested headers, the middle one not shadowing it",
     "a {\n z = 0;\n x = 1;\nb {\n y = 1;\nc {\n z = 1;\n y = 5;\n}\n",
     "a {\n z = 0;\n x = 1;\nb {\n y = 1;\nc {\n z = 2;\n y = 5;\n}\n",
     set("c", "z", "2"), true},
    {"nested headers, the outer one's own entry changed too",
     "a {\n z = 0;\n x = 1;\nb {\n z = 1;\n}\n",
     "a {\n z = 0;\n x = 2;\nb {\n z = 2;\n}\n", set("b", "z", "2"), false},
    {"a walk that meets a nested one past its first entries",
     "outer {\n q = \"a\ninner {\n k = 1;\n w = 2\";\n m = 3;\n w = 5;\n}\n"
     "g {\n a = 1;\n}\n",
     "outer {\n q = \"a\ninner {\n k = 1;\n w = 2\";\n m = 3;\n w = 6;\n}\n"
     "g {\n a = 2;\n}\n",
     set("g", "a", "2"), false},
    {"a long body changed at its beginning only",
     "g {\n a = 1;\n}\nh {\n b = 1;\n" + long_body() + "}\n",
     "g {\n a = 2;\n}\nh {\n b = 2;\n" + long_body() + "}\n",
     set("g", "a", "2"), false},
    {"a long body changed in its first bytes",
     "g {\n a = 1;\n}\nh {a=1;\n" + long_body() + "}\n",
     "g {\n a = 2;\n}\nh {a=2;\n" + long_body() + "}\n", set("g", "a", "2"),
     false},
    {"a long body changed at its end only",
     "g {\n a = 1;\n}\nh {\n" + long_body() + " b = 1;\n}\n",
     "g {\n a = 2;\n}\nh {\n" + long_body() + " b = 2;\n}\n",
     set("g", "a", "2"), false},
    {"a long body changed in its middle only",
     "g {\n a = 1;\n}\nh {\n" + long_body() + " b = 1;\n" + long_body() + "}\n",
     "g {\n a = 2;\n}\nh {\n" + long_body() + " b = 2;\n" + long_body() + "}\n",
     set("g", "a", "2"), false},
    {"a long body moved, its bytes alike",
     "g {\n a = 1;\n}\nh {\n" + long_body() + "}\n",
     "g {\n a = 22;\n}\nh {\n" + long_body() + "}\n", set("g", "a", "22"),
     true},
    {"long nested bodies, the outer one shadowing the key",
     "a {\n z = 0;\n" + long_body() + "b {\n z = 1;\n" + long_body() + "}\n",
     "a {\n z = 0;\n" + long_body() + "b {\n z = 2;\n" + long_body() + "}\n",
     set("b", "z", "2"), true},
    {"long nested bodies, the outer one not shadowing it",
     "a {\n" + long_body() + "b {\n z = 1;\n" + long_body() + "}\n",
     "a {\n" + long_body() + "b {\n z = 2;\n" + long_body() + "}\n",
     set("b", "z", "2"), true},
    {"a module hidden by a line of its name",
     "g {\n a = 1;\n}\nh {\n b = 1;\n}\n",
     "g {\n a = 2;\n}\nh\nh {\n b = 1;\n}\n", set("g", "a", "2"), false},
    {"a module that loses its '}'", "g {\n a = 1;\n}\nh {\n b = 1;\n}",
     "g {\n a = 2;\n}\nh {\n b = 1;\n", set("g", "a", "2"), false},
    {"a new module of another name", "g {\n a = 1;\n}\n",
     "g {\n a = 2;\n}\nh {\n}\n", set("g", "a", "2"), false},
    {"a line of a header's name alone brings it to light",
     "o {\n a = 1;\nh\nh {\n b = 1;\n}\n", "o {\nh\nh\nh {\n b = 1;\n}\n",
     unset("o", "a"), false},
    {"a line of a header's name alone hides it",
     "o {\n a = 1;\nh {\n b = 1;\n}\n", "o {\nh\nh {\n b = 1;\n}\n",
     unset("o", "a"), false},
    {"a line that a name alone passes over changes",
     "o {\nh\n a = 1;\n b = 2;\nh {\n c = 1;\n}\n",
     "o {\nh\n a = 3;\n b = 2;\nh {\n c = 1;\n}\n", set("o", "a", "3"), true},
    {"unset takes a later duplicate to the lookup",
     "g {\n a = 1;\n A = 2;\n}\n", "g {\n A = 2;\n}\n", unset("g", "a"), false},
    {"a run-on value ended where it seems to, behind a carriage return that "
     "begins the header's line",
     "\rm {\na = 1\nb = 2\n}\n", "\rm {\na = a\\\\tb;\nb = 2\n}\n",
     set("m", "a", "a\\tb"), false},
};

// Three opinions on each row have to meet: the table's, the library's and the check's. Comparing
// the library with the table first shows a row whose expectation is itself mistaken.
TEST(SetCheck, RefusesWhatBreaksThePromise) {
  const temp_dir dir;
  for (const change &c : changes) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(promise_by_library(dir, c.before, c.after, c.asked).empty(),
              c.keeps);
    // EXPECT and not ASSERT, so both comparisons and the remaining rows are still reported after a
    // failure.
    EXPECT_EQ(tolvane_edit::promise_broken(c.before, c.after, c.asked).empty(),
              c.keeps)
        << tolvane_edit::promise_broken(c.before, c.after, c.asked);
  }
}

// The editor's change to generated files, or the file itself, with small
// changes anywhere besides, most of which break the promise somewhere: the
// check agrees with the library on each.
TEST(SetCheck, AgreesWithTheLibraryOnAnyChange) {
  // The library's answer is found by looking up each name with each key and is slow but plain; the
  // check works from the two texts. Random changes are used to find places where the two part.
  const temp_dir dir;
  tolvane_test::generator g(19);
  // Pieces that change the structure of a text wherever they land: brackets, quotes and
  // terminators alone, whole entries, a name on a line of its own and a value with an open quote.
  const std::vector<std::string> pieces = {
      "{",   "}",        ";",   "\"",  "\n", "=",         " ",        "\\",
      "\\t", "a = 9;\n", "b\n", "\";", "x",  "k = \"v\n", "A = 1;\n",
  };
  int kept = 0;
  int broken = 0;
  for (int i = 0; i < 300; ++i) {
    const tolvane_test::generated file = tolvane_test::config_file(g);
    // Nothing could be picked from an empty list. Such files are left out, which the counts at the
    // end allow for.
    if (file.names.empty() || file.keys.empty()) {
      continue;
    }
    const request r = g.chance(20)
                          ? unset(g.pick(file.names), g.pick(file.keys))
                          : set(g.pick(file.names), g.pick(file.keys), "9");
    const tolvane_edit::edit e = tolvane_edit::plan(file.text, r);
    // Where the plan makes no change, the random edits start from the old text. With no edit
    // either, the pair is dropped below.
    std::string after = e.result == outcome::changed ? e.bytes : file.text;
    // None, one or two edits. The rounds with none keep the editor's own change as it is, which
    // gives cases that should pass beside the many that should not.
    for (size_t edits = g.chance(40) ? 0 : 1 + g.below(2); edits > 0; --edits) {
      // The + 1 lets an edit land behind the last byte too. There `gone` may reach past the end,
      // which std::string::replace cuts down to what is there.
      const size_t at = g.below(after.size() + 1);
      const size_t gone = g.chance(40) ? g.below(4) : 0;
      after.replace(at, gone, g.chance(80) ? g.pick(pieces) : "");
    }
    // Two equal texts would not tell anything about a change.
    if (after == file.text) {
      continue;
    }
    const tolvane_edit::promise_check check =
        tolvane_edit::check_promise(file.text, after, r);
    // promise_broken lets unprotected changes pass, so the library's side is told of just these.
    // Handing it all the listed changes here would make it accept what the check rightly rejects.
    std::vector<tolvane_edit::lookup_change> unprotected;
    for (const auto &c : check.changes) {
      if (c.unprotected) {
        unprotected.push_back(c);
      }
    }
    const std::string by_library =
        promise_by_library(dir, file.text, after, r, unprotected);
    const std::string by_check =
        tolvane_edit::promise_broken(file.text, after, r);
    // Only whether each side finds a breach is compared. Which lookup is named first may differ,
    // so both answers are put into the message along with the two texts.
    ASSERT_EQ(by_check.empty(), by_library.empty())
        << "library: " << by_library << "\ncheck: " << by_check << "\nmodule '"
        << r.module << "' key '" << r.key << "'\nbefore:\n"
        << file.text << "\nafter:\n"
        << after;
    // Every lookup that changes is listed.
    if (check.target.empty() && !check.more) {
      // The second use of the list: with all changes handed over, nothing may be left for the
      // library to find. That makes sense only when the asked lookup itself is right and the list
      // is complete, hence the condition.
      EXPECT_EQ(promise_by_library(dir, file.text, after, r, check.changes), "")
          << after;
    }
    // The conditional gives the variable itself and not a copy, so this counts into `kept` or
    // `broken`.
    ++(by_check.empty() ? kept : broken);
  }
  // Guards the mix. If nearly all the rounds fell on one side, a check that gives the same answer
  // to everything could pass.
  EXPECT_GT(kept, 50);
  EXPECT_GT(broken, 50);
}

// The digests of long values, from tables of their tails, hold to the whole
// values: on random texts of the bytes that line joining, the escapes and
// the cuts turn on, a value's digest is that of its bytes, and the values
// of a text and of the text changed in one place have the same digest
// exactly where they are the same (many are, behind the change or cut
// short by a "\0" before it).
TEST(SetCheck, DigestsOfLongValuesHoldToTheWholeValues) {
  // Rich in backslashes, line feeds, blanks and the letters n, t and 0, so that escapes and joined
  // lines come up often and across the point of the change.
  const std::string alphabet = "=\\\n\n \tnt0a;\"b";
  tolvane_test::xorshift next;
  for (int round = 0; round < 30; ++round) {
    // Between 5000 and 24999 bytes, so that values run long.
    const size_t size = 5000 + next() % 20000;
    const std::string before =
        tolvane_test::random_runs(next, alphabet, size, 300);
    std::string after = before;
    // Keeps the change at least 200 bytes away from the end. At most 19 bytes are taken out there,
    // and the value's end below lies at most 49 bytes before the text's end, so both ends stay
    // behind the change.
    const size_t at = next() % (before.size() - 200);
    const size_t gone = next() % 20;
    after.replace(at, gone, alphabet.substr(next() % 10, next() % 6));
    // One object for each text, asked many times over, so that answers given from tables already
    // built are tested as well as the first.
    tolvane_edit::value_digests old_digests(before);
    tolvane_edit::value_digests new_digests(after);
    const size_t old_end = before.size() - next() % 50;
    // The same distance from the end as in the old text. Behind the change the two texts then hold
    // the same bytes up to the same end, which is what makes many values equal. For a text 3 bytes
    // longer, new_end is old_end + 3.
    const size_t new_end = old_end + after.size() - before.size();
    for (int ask = 0; ask < 60; ++ask) {
      // Starts reach up to 99 bytes past the place of the change, so that some values hold it and
      // others begin behind it.
      const size_t a = next() % (at + 100);
      // Often the same place in both, before the change or behind it.
      const size_t b = next() % 2 == 0
                           ? (a < at ? a : a + after.size() - before.size())
                           : next() % (at + 100);
      if (b >= new_end) {
        continue;
      }
      SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(a) +
                   " and " + std::to_string(b));
      // The plain way to get the value, in full, serves as the measure for the digests.
      const std::string old_value = tolvane_rules::pretreat(before, a, old_end);
      const std::string new_value = tolvane_rules::pretreat(after, b, new_end);
      const tolvane_edit::value_digest old_digest = old_digests.of(a, old_end);
      // First the digest from the tables against that of the whole value, then its length, then
      // the comparison that matters to the check: equal digests exactly where the values are
      // equal. An error in either direction shows, be it a change missed or one that is not there.
      ASSERT_EQ(old_digest, tolvane_edit::digest_of(old_value));
      ASSERT_EQ(old_digest.length, old_value.size());
      ASSERT_EQ(old_digest == new_digests.of(b, new_end),
                old_value == new_value);
    }
  }
}

// Modules nested in one body whose values run on to its end, longer than
// the digests' short text: the check of a change to them agrees with the
// library and lists every lookup that changes, with the values as the
// library gives them.
TEST(SetCheck, NestedValuesThatRunOnAgreeWithTheLibrary) {
  const temp_dir dir;
  const struct {
    const char *entry; // each nested module's
    const char *last;  // the last module's entry, and what ends the body
  } shapes[] = {
      {"  k = v\n", "  wanted = v\n}\n"},
      {"  k = v\\0\n", "  wanted = v\n}\n"},
      {"  k = \"v\\0\n", "  wanted = \"v\n\";\n}\n"},
      {"  k = \"v\n", "  wanted = \"v\n\";\n}\n"},
      {"  k = a\\tb\\\n   c\n", "  wanted = v\n}\n"},
  };
  for (const auto &shape : shapes) {
    // How many of the nested modules come behind 'last'. With 0 it follows n399 at the very end;
    // with 200 it follows n199, so that n200 to n399 are still to come and their headers lie
    // inside the body that 'last' reads.
    for (const size_t middle : {size_t(0), size_t(200)}) {
      std::string text = "o {\n";
      // None of these modules has a '}' of its own, so the one added at the end closes them all,
      // and each outer module's body takes in those that follow.
      for (int n = 0; n < 400; ++n) {
        text += " n" + std::to_string(n) + " {\n" + shape.entry;
        if (n == 399 - int(middle)) {
          text += " last {\n" + std::string(shape.last);
          // Takes off the "}\n" that each `last` ends with. Were it left, it would close the
          // nested bodies here, and not at the end of the text.
          text.resize(text.size() - 2); // its body goes on
        }
      }
      text += "}\n";
      SCOPED_TRACE(std::string(shape.entry) + ", " + std::to_string(middle));
      for (const request &r :
           {set("last", "wanted", "w"), unset("last", "wanted")}) {
        // The returned plan is not needed; the expectations inside checked() are the test.
        checked(dir, text, r);
        // "wanted = " has 9 bytes, so `at` is the first byte of the value: the v, or the quote in
        // the shapes that open one.
        const size_t at = text.find("wanted = ") + 9;
        // Four changes in place of that one byte: a value that ends, one that still runs on, a
        // quoted one and none. Where the byte was a quote, the rest of the old value is read quite
        // differently afterwards.
        for (const char *put : {"w;", "w", "\"w\";", ""}) {
          std::string after = text;
          after.replace(at, 1, put);
          const tolvane_edit::promise_check check =
              tolvane_edit::check_promise(text, after, r);
          const std::string by_check =
              tolvane_edit::promise_broken(text, after, r);
          // No list is handed to the library here, so each changed lookup counts as a breach and
          // the check has to find one in the same cases.
          ASSERT_EQ(by_check.empty(),
                    promise_by_library(dir, text, after, r).empty())
              << by_check;
          if (check.target.empty() && !check.more) {
            EXPECT_EQ(promise_by_library(dir, text, after, r, check.changes),
                      "");
          }
        }
      }
    }
  }
}

// --- The diff ----------------------------------------------------------------

TEST(SetDiff, PatchAppliesIt) {
  // The diffs are judged by the patch program: what it makes of the old text has to be the new
  // text, byte for byte. sh and patch must therefore be on the machine that runs the test.
  const temp_dir dir;
  // Has no final line feed, so that the diff must mark the last line as such and patch must leave
  // it that way.
  const std::string before = "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl";
  std::string many_before;
  std::string many_after;
  // Each second line differs, 500 of 1000, so the two texts share no two neighbouring lines.
  for (int i = 0; i < 1000; ++i) {
    many_before += "line " + std::to_string(i) + "\n";
    many_after += (i % 2 == 0 ? "line " : "LINE ") + std::to_string(i) + "\n";
  }
  const std::vector<std::pair<std::string, std::string>> changes = {
      {before, "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nL"},    // the last line, no LF
      {before, "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\n"},  // a final LF added
      {before, "A\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl"},    // the first line
      {before, "a\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl"},       // a line removed
      {before, "b\nc\nd\ne\nf\ng\nh\ni\nj\nl"},          // two hunks
      {before, "a\nb\nc\nd\nx\ne\nf\ng\nh\ni\nj\nk\nl"}, // a line added
      {before, ""},                                      // everything removed
      {many_before, many_after}, // past the search's limit: one hunk
      // One line in the middle of many, and two far apart.
      {many_before, std::string(many_before).replace(4000, 1, "X")},
      {many_before,
       std::string(many_before).replace(100, 1, "X").replace(7000, 1, "Y")},
  };
  for (const auto &[from, after] : changes) {
    SCOPED_TRACE(after.substr(0, 40));
    const std::string diff = tolvane_edit::unified_diff("f.conf", from, after);
    dir.write("f.conf", from);
    dir.write("f.diff", diff);
    // Because of the && a failed patch gives a status other than 0, and cat fails too if the file
    // is gone. With -p0 the name in the header is used as it stands, relative to the directory
    // that the shell runs in.
    const process_result patched = run_process(
        {"/bin/sh", "-c", "patch -s -p0 < f.diff && cat f.conf"}, dir.path());
    EXPECT_EQ(patched.status, 0) << patched.err << diff;
    EXPECT_EQ(patched.out, after) << diff;
  }
  // No difference gives no text at all, not even the two header lines.
  EXPECT_EQ(tolvane_edit::unified_diff("f", before, before), "");
  EXPECT_EQ(tolvane_edit::unified_diff("f", "a\nb\n", "a\nc\n"),
            "--- f\n+++ f\n@@ -1,2 +1,2 @@\n a\n-b\n+c\n");
  EXPECT_EQ(tolvane_edit::unified_diff("f", "1\n2\n3\n4\n5\n6\n7\n8\n9\n",
                                       "1\n2\n3\n4\nV\n6\n7\n8\n9\n"),
            "--- f\n+++ f\n@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+V\n 6\n 7\n 8\n");
}

// --- The tool ----------------------------------------------------------------

process_result run_set(const std::vector<std::string> &args,
                       const std::string &dir) {
  // Runs the built program with `dir` as its working directory. Tests can so give plain file
  // names, and messages and diffs show these names instead of a path that differs from run to run.
  std::vector<std::string> argv{TOLVANE_SET};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, dir);
}

// Two modules with a blank line between them. Several tests compare against these exact bytes and
// line numbers, the diff's hunk header among them, so a change here has to be carried through to
// them.
const std::string sample =
    "global {\n    a = 1;\n}\n\nhttp {\n    port = 80;\n}\n";

// The names in `dir` other than `keep`: temporary files left behind.
std::vector<std::string> others_in(const std::string &dir,
                                   const std::set<std::string> &keep) {
  // Reports names that are there and should not be. A name in `keep` that is missing is not
  // reported, so a test that needs a file to be there has to check that itself.
  std::vector<std::string> out;
  for (const auto &e : std::filesystem::directory_iterator(dir)) {
    if (keep.count(e.path().filename().string()) == 0) {
      out.push_back(e.path().filename().string());
    }
  }
  return out;
}

// Wrong command lines: exit status 2, the reason first, then the usage on a line of its own, and
// nothing on standard output.
TEST(SetTool, Usage) {
  const temp_dir dir;
  dir.write("f.conf", sample);
  // Options count only ahead of the operands. That is why "--value-file" behind four operands is
  // reported as an extra operand and not as an option without its file.
  const struct {
    std::vector<std::string> args;
    const char *reason;
  } wrong[] = {
      {{}, "missing operand"},
      {{"f.conf", "global", "a"}, "missing operand"},
      {{"f.conf", "global", "a", "1", "2"}, "extra operand '2'"},
      {{"--unset", "f.conf", "global", "a", "1"}, "extra operand '1'"},
      {{"-x", "f.conf", "global", "a", "1"}, "unknown option '-x'"},
      {{"--diff", "--dry-run", "f.conf", "global", "a", "1"},
       "--diff and --dry-run exclude each other"},
      {{"f.conf", "", "a", "1"}, "MODULE is empty"},
      {{"f.conf", "global", "", "1"}, "KEY is empty"},
      {{"-", "global", "a", "1"}, "FILE '-' would be standard input"},
      {{"f.conf", "global", "a", "1", "--value-file"}, "extra operand"},
      {{"--value-file"}, "--value-file needs a file"},
      {{"--unset", "--value-file", "v", "f.conf", "global", "a"},
       "--unset takes no value"},
      {{"--value-file", "v", "f.conf", "global", "a", "1"}, "extra operand"},
  };
  for (const auto &w : wrong) {
    const process_result r = run_set(w.args, dir.path());
    EXPECT_EQ(r.status, 2) << w.reason;
    // Comparing the position with 0 requires the message to begin the output, not just to occur in
    // it.
    EXPECT_EQ(r.err.find("tolvane-set: "s + w.reason), 0U) << r.err;
    EXPECT_NE(r.err.find("\nusage: "), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // Once after the loop is enough: had one of the runs written to the file, it would still show
  // here.
  EXPECT_EQ(tolvane_test::read_file(dir.path() + "/f.conf"), sample);

  const process_result help = run_set({"--help"}, dir.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.find("usage: tolvane-set [OPTION...] [--] FILE MODULE KEY "
                          "VALUE\n"),
            0U);
  const process_result version = run_set({"--version"}, dir.path());
  EXPECT_EQ(version.out, "tolvane-set " TOLVANE_VERSION "\n");
}

TEST(SetTool, FilesThatCannotBeChanged) {
  const temp_dir dir;
  // Opening a FIFO to read waits until someone opens it to write, and here nobody does. That the
  // run comes back at all shows that the tool does not get stuck on it.
  ASSERT_EQ(mkfifo((dir.path() + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir.path() + "/d").c_str(), 0700), 0);
  const struct {
    const char *file;
    const char *err;
  } cases[] = {
      {"missing.conf",
       "tolvane-set: missing.conf: No such file or directory\n"},
      {"fifo", "tolvane-set: fifo: not a regular file\n"},
      {"d", "tolvane-set: d: not a regular file\n"},
  };
  for (const auto &c : cases) {
    const process_result r = run_set({c.file, "g", "a", "1"}, dir.path());
    EXPECT_EQ(r.status, 2) << c.file;
    EXPECT_EQ(r.err, c.err);
  }
  // A mistyped file name must not leave a new file behind.
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/missing.conf"));
}

// Uses lstat, so for a symbolic link it describes the link and not its target. `struct` is needed
// because a function of the same name hides the type. An ASSERT is not possible in a function that
// returns a value, so a failure gives zeros.
struct stat stat_of(const std::string &path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Sets the file's times an hour back, so that a rewrite would show.
void age(const std::string &path) {
  const timespec times[2] = {{time(nullptr) - 3600, 0},
                             {time(nullptr) - 3600, 0}};
  // Sets access and modification time. The ASSERT leaves just this helper, and the test that
  // called it goes on.
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(SetTool, UnchangedAndRefusedLeaveTheFileUntouched) {
  const temp_dir dir;
  const std::string path = dir.write("f.conf", sample);
  // Must come before the state is recorded. A rewrite within the same second as the file's
  // creation would otherwise have the same time stamp in seconds.
  age(path);
  const struct stat was = stat_of(path);
  const struct {
    std::vector<std::string> args;
    int status;
    // Null where any message will do; otherwise the whole of standard error, with "" for silence.
    const char *err;
  } cases[] = {
      {{"f.conf", "global", "a", "1"}, 0, ""},
      {{"--unset", "f.conf", "global", "zz"}, 0, ""},
      {{"f.conf", "global", "a", "}"},
       1,
       "tolvane-set: f.conf: VALUE holds a '}', which ends the module's body "
       "wherever it stands\n"},
      {{"--dry-run", "f.conf", "global", "a", "2"}, 0, ""},
      {{"--", "f.conf", "global", "a=", "2"}, 1, nullptr},
  };
  for (const auto &c : cases) {
    const process_result r = run_set(c.args, dir.path());
    // args[1] is there in each row and serves to tell the rows apart in a failure.
    EXPECT_EQ(r.status, c.status) << c.args[1] << r.err;
    if (c.err != nullptr) {
      EXPECT_EQ(r.err, c.err);
    } else {
      EXPECT_NE(r.err, "");
    }
    EXPECT_EQ(r.out, "");
    const struct stat is = stat_of(path);
    // Three traces that a write could leave: a new inode if the file was replaced, a new time if
    // it was written over, and other contents. The first two also catch a write of the same bytes.
    EXPECT_EQ(is.st_ino, was.st_ino);
    EXPECT_EQ(is.st_mtim.tv_sec, was.st_mtim.tv_sec);
    EXPECT_EQ(tolvane_test::read_file(path), sample);
  }
  EXPECT_EQ(others_in(dir.path(), {"f.conf"}), std::vector<std::string>());
}

// Values too long for a command line come from a file or from standard input. Both have to read
// back whole, final line feed included.
TEST(SetTool, ValueFromAFile) {
  const temp_dir dir;
  const std::string path = dir.write("f.conf", sample);
  std::string big;
  // A little more than 1 MiB. Each line holds a tab, quotes, the pair '\";' and a line feed, so
  // that both the escapes and the line break inside a quoted value are needed throughout.
  while (big.size() < (1U << 20) + 100) {
    big += "line " + std::to_string(big.size()) + "\t\"quoted\";\n";
  }
  dir.write("value", big);
  process_result r =
      run_set({"--value-file", "value", "f.conf", "global", "a"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tolvane_test::lookup(path, "global", "a").value, big);
  // Goes through a shell for the redirection: '-' as the value's file means standard input. The
  // second key then holds the same large value beside the first.
  r = run_process(
      {"/bin/sh", "-c",
       std::string(TOLVANE_SET) + " --value-file - f.conf http port < value"},
      dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tolvane_test::lookup(path, "http", "port").value, big);
  // The message names the value's file, not the configuration, so that the user knows which of the
  // two is missing.
  r = run_set({"--value-file", "missing", "f.conf", "global", "a"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "tolvane-set: missing: No such file or directory\n");
}

// Begins with a set that works, to show that a value running on to the '}' is no reason to refuse.
// The file is then replaced by one that is.
TEST(SetTool, RefusalNamesThePlaceAndTheNextStep) {
  const temp_dir dir;
  const std::string path =
      dir.write("f.conf", "g {\n  a = 1;\n  b = 2\n}\nh {\n  k = v;\n}\n");
  // A value that runs on to the '}': set where it stands.
  process_result r = run_set({"f.conf", "g", "b", "3"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tolvane_test::read_file(path),
            "g {\n  a = 1;\n  b = 3;\n}\nh {\n  k = v;\n}\n");
  // The '}' of a header with none behind it.
  dir.write("f.conf", "x {\n}\ng {\n  a = 1;\n");
  r = run_set({"f.conf", "g", "a", "2"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("tolvane-set: f.conf:3:3: the header of module 'g' "
                       "has no '}' behind it"),
            0U)
      << r.err;
  // The hint has to be a command that can be pasted as it is, with the module, the key and the
  // file in place.
  EXPECT_NE(r.err.find("\ntolvane-set: to see each step of the lookup: "
                       "tolvane-check --explain g a f.conf\n"),
            std::string::npos)
      << r.err;
  // That wording must not turn up when the header itself is the reason.
  EXPECT_EQ(r.err.find("would not do"), std::string::npos);
}

TEST(SetTool, ForceWritesWhatChangesOtherLookups) {
  const temp_dir dir;
  // Removing o's 'a' brings n's to o's lookup, and that one is n's own.
  const std::string text = "o {\n  a = 1;\n n {\n  a = 2;\n}\n";
  const std::string path = dir.write("f.conf", text);
  process_result r = run_set({"--unset", "f.conf", "o", "a"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("tolvane-set: f.conf:4:3: the lookup of module 'n' "
                       "key 'a' would give no value afterwards, where it "
                       "gives '2' now\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
  // Refused means that the file is still as it was, byte for byte.
  EXPECT_EQ(tolvane_test::read_file(path), text);
  // With --force the run takes out n's entry as well, since o's lookup would otherwise go on to
  // find it and give 2. What was the reason for refusing is now printed as a note.
  r = run_set({"--force", "--unset", "f.conf", "o", "a"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("note: the lookup of module 'n' key 'a'"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(tolvane_test::lookup(path, "o", "a").value, std::nullopt);
}

TEST(SetTool, LeftoverTemporaryFilesGo) {
  const temp_dir dir;
  const std::string path = dir.write("f.conf", sample);
  // One name that a run's temporary file could have, and two that differ from it: one has a
  // four-letter ending in place of six characters, the other belongs to another configuration
  // file. Just the first may be cleared away.
  dir.write(".f.conf.tolvane-set-Ab3dE9", "half a file");
  dir.write(".f.conf.tolvane-set-keep", "not one of its names");
  dir.write(".other.conf.tolvane-set-Ab3dE9", "another file's");
  // A dry run leaves the directory alone, leftovers included.
  process_result r =
      run_set({"--dry-run", "f.conf", "global", "a", "2"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(
      std::filesystem::exists(dir.path() + "/.f.conf.tolvane-set-Ab3dE9"));
  r = run_set({"f.conf", "global", "a", "2"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(others_in(dir.path(), {"f.conf", ".f.conf.tolvane-set-keep",
                                   ".other.conf.tolvane-set-Ab3dE9"}),
            std::vector<std::string>());
}

TEST(SetTool, DiffPrintsWhatPatchApplies) {
  const temp_dir dir;
  const std::string path = dir.write("f.conf", sample);
  const process_result r =
      run_set({"--diff", "f.conf", "http", "timeout", "30"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "--- f.conf\n+++ f.conf\n@@ -4,4 +4,5 @@\n \n http {\n"
                   "     port = 80;\n+    timeout = 30;\n }\n");
  // --diff prints and does not write. The patch below therefore still meets the text that the diff
  // was made from.
  EXPECT_EQ(tolvane_test::read_file(path), sample);
  dir.write("f.diff", r.out);
  const process_result patched =
      run_process({"/bin/sh", "-c", "patch -s -p0 < f.diff"}, dir.path());
  EXPECT_EQ(patched.status, 0) << patched.err;
  EXPECT_EQ(tolvane_test::read_file(path),
            "global {\n    a = 1;\n}\n\nhttp {\n    port = 80;\n"
            "    timeout = 30;\n}\n");
}

TEST(SetTool, ReplacesTheFileKeepingModeAndLink) {
  const temp_dir dir;
  ASSERT_EQ(mkdir((dir.path() + "/etc").c_str(), 0755), 0);
  const std::string target = dir.write("etc/app.conf", sample);
  // 0640 is not what a new file commonly gets, so a replacement made with default permissions
  // would show.
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  // The link's target is given relative to the link. The tool has to follow it from there and put
  // its new file in etc, not in place of the link.
  ASSERT_EQ(symlink("etc/app.conf", (dir.path() + "/link.conf").c_str()), 0);
  const struct stat was = stat_of(target);

  const process_result r =
      run_set({"link.conf", "global", "a", "two words"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const struct stat link = stat_of(dir.path() + "/link.conf");
  // A rename onto the link's own name would have turned it into a plain file and left app.conf
  // with the old contents.
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  const struct stat is = stat_of(target);
  EXPECT_NE(is.st_ino, was.st_ino); // replaced, not written over
  // The new inode has to take over mode, owner and group. Otherwise a service that reads the file
  // through its group might lose access after an edit.
  EXPECT_EQ(is.st_mode & 07777, 0640U);
  EXPECT_EQ(is.st_uid, was.st_uid);
  EXPECT_EQ(is.st_gid, was.st_gid);
  EXPECT_EQ(tolvane_test::lookup(target, "global", "a").value, "two words");
  // Looks in etc, beside the target.
  EXPECT_EQ(others_in(dir.path() + "/etc", {"app.conf"}),
            std::vector<std::string>());
}

// Runs `program` (a tolvane-set) with `args` in a child, as nobody when run
// by root (who may write anywhere); its exit status, or -1 when it cannot
// become nobody.
int status_as_nobody(const std::string &program,
                     const std::vector<std::string> &args) {
  // Empties the buffers before the fork, so that the child holds no copy of pending output.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    // -2 stands for a failure to start or to end in the normal way, a signal included. It equals
    // no exit status and differs from the -1 that makes the caller skip.
    return -2;
  }
  if (pid == 0) {
    // The group goes first: once the user id is given up, the process may no longer change its
    // group. Run by another user than root, the child just keeps that user.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
      // _exit and not exit, here and below: the child must not run the exit handlers and buffers
      // that it copied from the test program.
      _exit(99);
    }
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    // execv wants pointers to non-const characters. They point into `program` and `args`, which
    // stay in place until the exec.
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const std::string &arg : args) {
      argv.push_back(const_cast<char *>(arg.c_str()));
    }
    // The null pointer marks the end of the list for execv.
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv failed. 98 is handed back as a plain status and so differs from what
    // the callers expect.
    _exit(98);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
    return -2;
  }
  // 99 is the child's own sign that it could not change its user, and is turned into -1.
  return WEXITSTATUS(status) == 99 ? -1 : WEXITSTATUS(status);
}

TEST(SetTool, ReadOnlyDirectoryOrFile) {
  const temp_dir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0); // for nobody
  // A copy of the tool that nobody can reach: the build tree may stand in a
  // directory that only its owner may enter.
  const std::string tool =
      dir.write("tolvane-set", tolvane_test::read_file(TOLVANE_SET));
  ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
  // A cross build's tool is a script that starts the build tree's program
  // under its emulator, which nobody may not be able to reach.
  const int runs = status_as_nobody(tool, {"--version"});
  if (runs == -1) {
    GTEST_SKIP() << "cannot become nobody";
  }
  if (runs != 0) {
    GTEST_SKIP() << "nobody cannot run tolvane-set from this build tree";
  }
  // Two different permissions. In the first case the file may be written but no new file can be
  // put beside it. In the second the directory would allow a rename over the file, although its
  // own mode forbids writing; the tool has to respect that mode by itself.
  const struct {
    const char *name;
    mode_t directory_mode;
    mode_t file_mode;
  } cases[] = {
      {"a read-only directory", 0555, 0666},
      {"a read-only file in a writable directory", 0777, 0444},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The number is written in decimal: 0666 gives d438 and 0444 gives d292. It merely keeps the
    // two directories apart, and the write below has to build the same name.
    const std::string sub = dir.path() + "/d" + std::to_string(c.file_mode);
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    const std::string path = sub + "/f.conf";
    dir.write("d" + std::to_string(c.file_mode) + "/f.conf", sample);
    // The modes are set after the file has been written, the directory's last, since an owner
    // without write permission there could no longer create the file.
    ASSERT_EQ(chmod(path.c_str(), c.file_mode), 0);
    ASSERT_EQ(chmod(sub.c_str(), c.directory_mode), 0);
    const int status = status_as_nobody(tool, {path, "global", "a", "2"});
    chmod(sub.c_str(), 0755);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(tolvane_test::read_file(path), sample);
    EXPECT_EQ(others_in(sub, {"f.conf"}), std::vector<std::string>());
    // A dry run checks what the run checks, the permission included.
    EXPECT_EQ(status_as_nobody(tool, {"--dry-run", path, "global", "a", "2"}),
              2);
    EXPECT_EQ(others_in(sub, {"f.conf"}), std::vector<std::string>());
  }
}

TEST(SetTool, FullFileSystem) {
  const temp_dir dir;
  // A file larger than the limit: its copy cannot be written whole.
  std::string big = "global {\n";
  // Beyond 64 KiB, four times the limit set in the child, so writing the copy has to fail part of
  // the way through.
  while (big.size() < 64 * 1024) {
    big += "    k" + std::to_string(big.size()) + " = some value;\n";
  }
  big += "}\n";
  const std::string path = dir.write("f.conf", big);
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const rlimit limit{16 * 1024, 16 * 1024};
    // Without this, crossing the limit would kill the process with a signal. An ignored signal
    // stays ignored across exec, so the tool gets an error from its write instead, much as on a
    // full disk.
    signal(SIGXFSZ, SIG_IGN);
    // Set in the child after the fork, so that the test program itself keeps writing without a
    // limit.
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
      _exit(99);
    }
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    // The cast matters: execl takes a variable number of arguments, and the end of the list has to
    // be passed as a pointer to char.
    execl(TOLVANE_SET, TOLVANE_SET, path.c_str(), "global", "a", "2",
          static_cast<char *>(nullptr));
    _exit(98);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  // The old file must be whole and the partial copy gone, which holds only if the original is not
  // touched before the copy is complete.
  EXPECT_EQ(tolvane_test::read_file(path), big);
  EXPECT_EQ(others_in(dir.path(), {"f.conf"}), std::vector<std::string>());
}

TEST(SetTool, SignalLeavesNothingBehind) {
  const temp_dir dir;
  std::string big = "global {\n";
  // 8 MiB, to stretch the time that the tool spends reading and writing, so that some of the
  // delays hit it at work.
  while (big.size() < 8 * 1024 * 1024) {
    big += "    k" + std::to_string(big.size()) + " = some value;\n";
  }
  big += "}\n";
  const std::string path = dir.write("f.conf", big);
  // Interrupted at different moments: before, while or after it writes.
  for (const int delay_ms : {1, 5, 20, 60, 150}) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      // The delay doubles as the value, so each round asks for another one and its change can be
      // told from those of earlier rounds.
      execl(TOLVANE_SET, TOLVANE_SET, path.c_str(), "global", "a",
            std::to_string(delay_ms).c_str(), static_cast<char *>(nullptr));
      _exit(98);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    // Works even if the tool has already ended: until waitpid collects it, its process id is not
    // given to another process.
    kill(pid, SIGTERM);
    int status = 0;
    // How it ended is not checked, since being killed and finishing in time are both in order.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::string now = tolvane_test::read_file(path);
    const auto value = tolvane_test::lookup(path, "global", "a").value;
    // Either it ended before the rename, or the change is whole.
    EXPECT_TRUE(now == big || value == std::to_string(delay_ms))
        << delay_ms << " ms";
    // The next round starts from what is there now, whether or not this one's change landed.
    big = now;
    // Checked in each round, so that a file left by one signal is not put down to, or cleared away
    // by, a later run.
    EXPECT_EQ(others_in(dir.path(), {"f.conf"}), std::vector<std::string>());
  }
}

// 8 processes with 6 runs each, 48 in all, on one file. A run that read the file before another's
// rename and wrote after it would drop the other's key, so a missing key shows that the runs are
// not kept apart.
TEST(SetTool, WritersAtOnceAllLand) {
  const temp_dir dir;
  const std::string path = dir.write("f.conf", sample);
  const int writers = 8;
  const int keys_each = 6;
  std::vector<pid_t> pids;
  std::fflush(nullptr);
  for (int w = 0; w < writers; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each writer's own runs follow one another; the overlap is between the writers.
      for (int k = 0; k < keys_each; ++k) {
        const std::string key =
            "w" + std::to_string(w) + "k" + std::to_string(k);
        const pid_t child = fork();
        if (child == 0) {
          // Even writers add to a module that the sample has, odd ones to 'new', which it lacks.
          // Four writers thus compete to create it, and it must not end up twice with keys that a
          // lookup cannot reach. The key serves as its own value.
          execl(TOLVANE_SET, TOLVANE_SET, path.c_str(),
                w % 2 == 0 ? "global" : "new", key.c_str(), key.c_str(),
                static_cast<char *>(nullptr));
          _exit(98);
        }
        int status = 0;
        // Any run that fails, ends by a signal or cannot be started makes its writer report 1,
        // which the parent sees below.
        if (child < 0 || waitpid(child, &status, 0) != child ||
            !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
          _exit(1);
        }
      }
      _exit(0);
    }
    pids.push_back(pid);
  }
  // All writers must have ended before the keys are looked up, or a key still to come would count
  // as lost.
  for (const pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int w = 0; w < writers; ++w) {
    for (int k = 0; k < keys_each; ++k) {
      const std::string key = "w" + std::to_string(w) + "k" + std::to_string(k);
      EXPECT_EQ(
          tolvane_test::lookup(path, w % 2 == 0 ? "global" : "new", key).value,
          key);
    }
  }
  // A module that no writer touched has to come through the 48 rewrites as it was.
  EXPECT_EQ(tolvane_test::lookup(path, "http", "port").value, "80");
  EXPECT_EQ(others_in(dir.path(), {"f.conf"}), std::vector<std::string>());
}

TEST(SetTool, ReadersSeeTheOldFileOrTheNew) {
  const temp_dir dir;
  std::string text = "global {\n";
  // Some 110 KB of other entries ahead of 'a'. As the key stands last, a reader that met a file
  // written only in part would most likely not find it.
  for (int i = 0; i < 2000; ++i) {
    text +=
        "    pad" + std::to_string(i) + " = " + std::string(40, 'x') + ";\n";
  }
  text += "    a = v0;\n}\n";
  const std::string path = dir.write("f.conf", text);
  // Shared between the test and the reader threads, hence atomic.
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        // The readers call the library from three threads at once, each using its result before
        // its own next call.
        const char *v = read_conf(path.c_str(), "global", "a");
        // Any value that begins with v will do, since a reader may rightly see the version before
        // or after a replacement. No value at all means that the file was missing or incomplete at
        // that moment.
        if (v == nullptr || v[0] != 'v') {
          ++bad;
        }
        ++reads;
      }
    });
  }
  for (int i = 1; i <= 30; ++i) {
    const process_result r =
        run_set({path, "global", "a", "v" + std::to_string(i)}, dir.path());
    // Must stay an EXPECT: an ASSERT would leave the function while the threads still run, and
    // destroying a std::thread that was not joined ends the whole program.
    EXPECT_EQ(r.status, 0) << r.err;
  }
  // Comes before the joins, which would otherwise wait for loops that do not end.
  stop = true;
  for (std::thread &t : readers) {
    t.join();
  }
  EXPECT_EQ(bad, 0);
  // Without a single read, `bad` would be 0 and prove nothing.
  EXPECT_GT(reads, 0);
  EXPECT_EQ(tolvane_test::lookup(path, "global", "a").value, "v30");
}

} // namespace
