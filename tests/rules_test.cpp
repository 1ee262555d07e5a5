// The rules with positions held to read_conf: over the generated files and
// the fuzz corpus, every module that read_text lists is found or not as
// read_conf finds it, every key of an entry gives the value read_text says,
// and every other name and key gives no value. Then the spans and the ends
// of walks that the tools point at, on small files.

#include "long_values.h"
#include "rules.h"
#include "tolvane/format.h"

#include "generated.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>

using namespace std::string_literals;
using tolvane_rules::none;

namespace {

// Holds read_text of `bytes` to read_conf; `names` and `keys` are tried
// besides the modules and keys that read_text gives. Returns what differs,
// or "".
std::string agrees(const tolvane_test::temp_dir &dir, const std::string &bytes,
                   std::vector<std::string> names,
                   std::vector<std::string> keys) {
  const std::string path = dir.write("rules.conf", bytes);
  const tolvane_rules::loaded file = tolvane_rules::from_bytes(bytes);
  const tolvane_rules::reading r = tolvane_rules::read_text(file.text());
  const std::string module_error = "read module error: Success\n";
  for (const tolvane_rules::module &m : r.modules) {
    names.push_back(m.name);
    for (const tolvane_rules::entry &e : m.entries) {
      keys.push_back(e.key);
    }
  }
  // A key stands in many entries of some texts: each pair once.
  for (std::vector<std::string> *v : {&names, &keys}) {
    std::sort(v->begin(), v->end());
    v->erase(std::unique(v->begin(), v->end()), v->end());
  }
  for (const std::string &name : names) {
    const tolvane_rules::module *m = r.find(name);
    // The search of one name, which --explain follows, agrees.
    if (m != nullptr &&
        tolvane_rules::search(file.text(), name, nullptr) != m->brace) {
      return "module '" + name + "': search and read_text differ";
    }
    for (const std::string &key : keys) {
      const auto lib = tolvane_test::lookup(path, name, key);
      const std::string what = "module '" + name + "' key '" + key + "': ";
      const bool body = m != nullptr && m->has_body();
      if (lib.err != (body ? "" : module_error)) {
        return what + "read_conf writes '" + lib.err + "', read_text says " +
               (body ? "it has a body" : "it has none");
      }
      const tolvane_rules::entry *e = body ? m->lookup(key) : nullptr;
      const std::optional<std::string> want =
          e != nullptr ? std::optional<std::string>(e->value) : std::nullopt;
      if (lib.value != want) {
        return what + "read_conf gives " +
               (lib.value ? "'" + *lib.value + "'" : "no value") +
               ", read_text " + (want ? "'" + *want + "'" : "no value");
      }
    }
  }
  return "";
}

TEST(RulesAgreeWithLibrary, GeneratedFiles) {
  const tolvane_test::temp_dir dir;
  tolvane_test::generator g(20240601);
  for (int file = 0; file < 400; ++file) {
    const tolvane_test::generated made = tolvane_test::config_file(g);
    std::vector<std::string> names = tolvane_test::names;
    names.insert(names.end(), made.names.begin(), made.names.end());
    std::vector<std::string> keys = tolvane_test::keys;
    keys.insert(keys.end(), made.keys.begin(), made.keys.end());
    ASSERT_EQ(agrees(dir, made.text, names, keys), "")
        << "file " << file << ": '" << made.text << "'";
  }
}

TEST(RulesAgreeWithLibrary, FuzzCorpus) {
  const tolvane_test::temp_dir dir;
  const auto inputs = tolvane_test::corpus_inputs(TOLVANE_FUZZ_CORPUS);
  for (const tolvane_test::corpus_input &input : inputs) {
    EXPECT_EQ(agrees(dir, input.text, {input.module, ""}, {input.key, ""}), "")
        << input.path;
  }
  EXPECT_GT(inputs.size(), 10U);
}

// Modules whose bodies end at the same '}' share their walk where it meets;
// each still lists everything its own lookups read.
TEST(RulesRead, NestedHeadersShareTheirClose) {
  const std::string text = "outer {\n a = 1;\n inner {\n b = 2;\n x = 3; "
                           "deep { c = 4;\n d = 5;\n}\n";
  const tolvane_rules::reading r = tolvane_rules::read_text(text);
  const auto keys_of = [&](const char *name) {
    std::string keys;
    for (const tolvane_rules::entry &e : r.find(name)->entries) {
      keys += e.key + "=" + e.value + " ";
    }
    return keys;
  };
  EXPECT_EQ(keys_of("outer"), "a=1 b=2 x=3 d=5 ");
  EXPECT_EQ(keys_of("inner"), "b=2 x=3 d=5 ");
  ASSERT_EQ(r.find("deep"), nullptr); // not at a header candidate
  EXPECT_EQ(r.find("INNER")->close, text.rfind('}'));
}

// Every module with a body and its entries, in a lookup's order, as one
// string per module: from read_text, or as each_entry hands them on.
std::map<std::string, std::string> walked(const tolvane_rules::reading &r) {
  std::map<std::string, std::string> out;
  for (const tolvane_rules::module &m : r.modules) {
    if (m.has_body()) {
      std::string &entries = out[m.name];
      for (const tolvane_rules::entry &e : m.entries) {
        entries += e.key + "=" + e.value + "@" + std::to_string(e.value_begin) +
                   "-" + std::to_string(e.value_end) + " ";
      }
    }
  }
  return out;
}

std::map<std::string, std::string> handed_on(const std::string &text) {
  std::map<std::string, std::string> out;
  tolvane_rules::each_entry(
      text, tolvane_rules::module_index(text),
      {[&](const tolvane_rules::module &m) { out[m.name]; },
       [&](const tolvane_rules::module &m, tolvane_rules::entry &e) {
         out[m.name] += e.key + "=" + e.value + "@" +
                        std::to_string(e.value_begin) + "-" +
                        std::to_string(e.value_end) + " ";
       }});
  return out;
}

// each_entry, which keeps only the entries of bodies that share their '}',
// hands on what read_text keeps: the same modules, entries and order.
TEST(RulesRead, EachEntryIsReadText) {
  std::vector<std::string> texts = {
      "outer {\n a = 1;\n inner {\n b = 2;\n x = 3; deep { c = 4;\n d = "
      "5;\n}\n",
      "a { x = 1; }\nb {\n y = 2;\n c { z = 3;\n}\nd { w\n}\n", "",
      "{ k = 1; }\n"};
  tolvane_test::generator g(20270102);
  for (int file = 0; file < 300; ++file) {
    texts.push_back(tolvane_test::config_file(g).text);
  }
  for (const auto &input : tolvane_test::corpus_inputs(TOLVANE_FUZZ_CORPUS)) {
    if (input.text.find('\0') == std::string::npos) {
      texts.push_back(input.text);
    }
  }
  for (const std::string &text : texts) {
    EXPECT_EQ(handed_on(text), walked(tolvane_rules::read_text(text)))
        << "'" << text << "'";
  }
}

// The spans of one entry of each kind of value, and how each walk ends.
TEST(RulesRead, SpansAndEnds) {
  struct row {
    const char *name;
    std::string text;
    // Of the module's last entry: key, value spans as text, terminator.
    std::string key;
    std::string raw_value; // the text [value_begin, value_end)
    bool quoted, closed, terminated;
    size_t line;
    tolvane_rules::walk_end end;
  };
  const std::vector<row> rows = {
      {"unquoted", "m {\n k = v w ;\n}", "k", "v w ", false, false, true, 2,
       tolvane_rules::walk_end::no_entry_left},
      {"quoted_over_lines", "m {\n\n k = \"a\n b\";\n}", "k", "a\n b", true,
       true, true, 3, tolvane_rules::walk_end::no_entry_left},
      {"quote_without_pair", "m {\n k = \"a\" ;\n}", "k", "a\" ", true, false,
       true, 2, tolvane_rules::walk_end::no_entry_left},
      {"runs_to_end", "m {\n a = 1;\n k = 2\n z = 3\n}", "k", "2\n z = 3\n",
       false, false, false, 3, tolvane_rules::walk_end::ran_to_end},
      {"no_line_feed_behind", "m { k = 1; }", "k", "1", false, false, true, 1,
       tolvane_rules::walk_end::no_line_feed},
      {"blanks_to_end", "m {\n k = 1;\n z = \t}", "k", "1", false, false, true,
       2, tolvane_rules::walk_end::blank_to_end},
  };
  for (const row &c : rows) {
    const tolvane_rules::reading r = tolvane_rules::read_text(c.text);
    ASSERT_EQ(r.modules.size(), 1U) << c.name;
    const tolvane_rules::module &m = r.modules[0];
    ASSERT_TRUE(m.has_body()) << c.name;
    ASSERT_FALSE(m.entries.empty()) << c.name;
    const tolvane_rules::entry &e = m.entries.back();
    EXPECT_EQ(e.key, c.key) << c.name;
    EXPECT_EQ(c.text.substr(e.begin, e.key_end - e.begin), c.key) << c.name;
    EXPECT_EQ(c.text[e.equals], '=') << c.name;
    EXPECT_EQ(c.text.substr(e.value_begin, e.value_end - e.value_begin),
              c.raw_value)
        << c.name;
    EXPECT_EQ(e.quoted, c.quoted) << c.name;
    EXPECT_EQ(e.closed, c.closed) << c.name;
    EXPECT_EQ(e.terminator != none, c.terminated) << c.name;
    if (e.terminator != none) {
      EXPECT_EQ(e.terminator, e.value_end) << c.name;
      EXPECT_EQ(c.text[e.terminator], c.closed ? '"' : ';') << c.name;
    }
    EXPECT_EQ(e.line, c.line) << c.name;
    EXPECT_EQ(m.end, c.end) << c.name;
  }
}

// What the search makes of the names that stand at candidates.
TEST(RulesRead, ModulesFoundOrNot) {
  const std::string text = "http\nhttp {\n a = 1;\n}\n" // hidden
                           "Web\n\n {\n b = 2;\n}\n"    // brace below
                           "web {\n c = 3;\n}\n"        // a second header
                           "open {\n d = 4;\n";         // never closed
  const tolvane_rules::reading r = tolvane_rules::read_text(text);
  ASSERT_EQ(r.modules.size(), 4U);
  EXPECT_EQ(r.modules[0].name, "http");
  EXPECT_FALSE(r.modules[0].found);
  EXPECT_EQ(r.modules[0].brace, none);
  ASSERT_EQ(r.modules[0].headers.size(), 1U);
  EXPECT_EQ(r.modules[0].headers[0].hidden_by, 0U); // by the line "http"
  EXPECT_EQ(r.modules[1].name, "Web");
  ASSERT_EQ(r.modules[1].headers.size(), 2U); // "Web" and "web"
  EXPECT_EQ(r.modules[1].headers[1].name_begin, text.find("web {"));
  EXPECT_EQ(r.modules[1].headers[1].hidden_by, none);
  EXPECT_EQ(r.modules[1].brace, text.find(" {\n b") + 1);
  EXPECT_EQ(r.modules[1].entries.size(), 1U);
  EXPECT_EQ(r.modules[1].entries[0].line, 8U);
  EXPECT_EQ(r.modules[2].name, ""); // the line that begins with '{'
  EXPECT_EQ(r.modules[2].brace, r.modules[1].brace);
  EXPECT_EQ(r.modules[3].name, "open");
  EXPECT_TRUE(r.modules[3].found);
  EXPECT_FALSE(r.modules[3].has_body());
  EXPECT_TRUE(r.modules[3].entries.empty());
}

} // namespace

// A long value's summary is what pretreating it whole gives, with its
// first bytes kept: on texts of the bytes that the cuts and the rows turn
// on, for values that end together, asked for in any order (the first of
// each end read from the front, a value asked again as it was).
TEST(LongValues, SummaryIsTheWholePretreatment) {
  const std::string alphabet = "ab=\\\\\\nrt0 \t\n\n;{}\"";
  tolvane_test::xorshift next;
  for (int round = 0; round < 40; ++round) {
    const size_t size = 6000 + next() % 20000;
    const std::string text =
        tolvane_test::random_runs(next, alphabet, size, 700);
    const std::string_view t = text;
    tolvane_rules::long_values longs(t);
    const size_t ends[3] = {text.size() - next() % 100,
                            text.size() - 100 - next() % 100,
                            text.size() - 200 - next() % 100};
    size_t begin = 0;
    size_t end = 0;
    for (int ask = 0; ask < 100; ++ask) {
      if (ask == 0 || next() % 4 != 0) {
        end = ends[next() % 3];
        begin = next() % (end - 100);
      }
      const tolvane_rules::pretreated got = longs.value(begin, end);
      const tolvane_rules::pretreated want =
          tolvane_rules::pretreat_traced(t, begin, end);
      SCOPED_TRACE("round " + std::to_string(round) + ", [" +
                   std::to_string(begin) + ", " + std::to_string(end) + ")");
      ASSERT_EQ(got.value + std::string(got.more, '?'),
                want.value.substr(0, got.value.size()) +
                    std::string(want.value.size() - got.value.size(), '?'));
      ASSERT_LE(got.value.size(), tolvane_rules::long_values::kept);
      if (got.more > 0) {
        ASSERT_EQ(got.value.size(), tolvane_rules::long_values::kept);
        ASSERT_EQ(got.more_backslash,
                  want.value.find('\\') != std::string::npos);
      }
      ASSERT_EQ(got.nul_at, want.nul_at);
      for (int r = 0; r < tolvane_format::escape_rows; ++r) {
        ASSERT_EQ(got.count[r], want.count[r]) << "row " << r;
        ASSERT_EQ(got.joined[r], want.joined[r]) << "row " << r;
        ASSERT_EQ(got.first[r].backslash, want.first[r].backslash);
        ASSERT_EQ(got.first[r].letter, want.first[r].letter);
        ASSERT_EQ(got.first_joined[r].backslash,
                  want.first_joined[r].backslash);
        ASSERT_EQ(got.first_joined[r].letter, want.first_joined[r].letter);
      }
    }
  }
}
