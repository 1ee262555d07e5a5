// The lookup's rules, one table per rule, each row run through read_conf on a
// real file: {name, file bytes, module, key, value or none, standard error}.

#include "support.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

using namespace std::string_literals;
using tolvane_test::lookup;
using tolvane_test::temp_dir;

namespace {

// A row is filled by position, so the order of the fields is the order in which the tables write
// them. LOOKUP_TABLE gathers the rows in a vector, googletest makes one test of each, and that
// test writes the row's bytes to a file, looks the key up once for each window size and compares
// both the value and the error text.
struct lookup_case {
  // Becomes the last part of the test's name, so it may hold only letters, digits and underscores
  // and must be unique within its table. Two tables may share one, as Modules and Crlf do with
  // sample_a, because the group's name stands in front.
  const char *name;
  // A std::string, so that a file may hold NUL bytes. A row that has them needs the s suffix on
  // its literal, since a plain literal would be converted as a C string and cut at the first NUL.
  std::string file;
  std::string module;
  std::string key;
  // No value and an empty value are different answers: "k = ;" expects "", while a key that the
  // module lacks expects none.
  std::optional<std::string> value;
  // Compared in full, line feed included. Rows whose module is found expect it to be empty even
  // when the key is absent; a message is expected only where no module is found.
  std::string err;
};

// Googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// lookup_case. Without it a failing row would be printed as a dump of the struct's raw bytes.
void PrintTo(const lookup_case &c, std::ostream *os) { *os << c.name; }

constexpr auto none = std::nullopt;
// "Success" is how glibc words errno 0, so the rows that use this text depend on that wording.
const std::string no_module = "read module error: Success\n";

// A file holding one module "m" whose body is `body` ('{' and '}' on lines of
// their own, so the body starts with a line feed).
std::string in_m(const std::string &body) { return "m {\n" + body + "}\n"; }

// Repeats a text of several characters, which the std::string constructor can do only for a single
// one. repeat("\\t", 20) gives 40 bytes, a backslash and a t twenty times over, which a lookup
// turns into 20 tabs. A count of zero or less gives an empty string.
std::string repeat(const std::string &text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) {
    all += text;
  }
  return all;
}

// Holds no state of its own: a row reaches the test through GetParam alone, so rows do not depend
// on each other or on their order.
class Lookup : public ::testing::TestWithParam<lookup_case> {};

// At every window size, so that each rule also holds where the file's bytes
// arrive one, two, three or seven at a time.
TEST_P(Lookup, GivesValueAndMessage) {
  const lookup_case &c = GetParam();
  const temp_dir dir;
  // Written once, ahead of the loop, so that each window size reads the very same file and a
  // differing answer can only come from the window.
  const std::string file = dir.write("case.conf", c.file);
  for (const size_t window : tolvane_test::window_sizes()) {
    // Adds the window size to the message of a failure below. The checks are EXPECT and not
    // ASSERT, so a row that fails at one size is still tried at the others, and a wrong value does
    // not hide a wrong message.
    SCOPED_TRACE("window " + std::to_string(window));
    const auto got = lookup(file, c.module, c.key, window);
    EXPECT_EQ(got.value, c.value);
    EXPECT_EQ(got.err, c.err);
  }
}

// Names the tests by row instead of by index, so that one row can be picked with a filter, as in
// Modules/Lookup.GivesValueAndMessage/sample_a.
std::string case_name(const ::testing::TestParamInfo<lookup_case> &info) {
  return info.param.name;
}

// Variadic because braces do not shield commas from the preprocessor: each row arrives split into
// many arguments, and __VA_ARGS__ puts them back together with their commas. The group must be a
// name not yet used for Lookup in this file.
#define LOOKUP_TABLE(group, ...)                                               \
  INSTANTIATE_TEST_SUITE_P(                                                    \
      group, Lookup,                                                           \
      ::testing::ValuesIn(std::vector<lookup_case>{__VA_ARGS__}), case_name)

const std::string sample = "global {\n"
                           " IP_SEGMENT = 10.0.0.0/8;\n"
                           " a = 1;\n"
                           "}\n"
                           "http {\n"
                           " port = 80;\n"
                           "}\n";

// After a matching name, white space and line feeds are passed in search of '{'. In
// "global\nglobal {" that search meets the second name, whose line is then no longer tried as a
// header; with a line "x" between them it is. A body ends at the first '}', even inside a value:
// "b = x}y;" gives x, and d behind it is unseen. An empty name matches the first line that begins
// with '{'. Folding leaves bytes beyond ASCII alone, though the two spellings in
// name_folds_ascii_only differ by just the bit that separates ASCII cases.
LOOKUP_TABLE(
    Modules,
    {"sample_ip_segment", sample, "global", "IP_SEGMENT", "10.0.0.0/8", ""},
    {"sample_a", sample, "global", "a", "1", ""},
    {"sample_port", sample, "http", "port", "80", ""},
    {"modules_in_any_order", "http {\n port = 80;\n}\nglobal {\n a = 1;\n}\n",
     "global", "a", "1", ""},
    {"name_case_folded", "GLOBAL {\n a = 1;\n}\n", "global", "a", "1", ""},
    {"name_case_folded_both_ways", "GLOBAL {\n a = 1;\n}\n", "Global", "a", "1",
     ""},
    {"name_folds_ascii_only", "\xC3\x89T\xC3\x89 {\n a = 1;\n}\n",
     "\xC3\xA9t\xC3\xA9", "a", none, no_module},
    {"brace_on_later_line", "global\n\n  {\n a = 1;\n}\n", "global", "a", "1",
     ""},
    {"header_and_entries_on_one_line", "global { a = 1; }\n", "global", "a",
     "1", ""},
    {"longer_name_is_other_module", "globalx {\n a = 1;\n}\n", "global", "a",
     none, no_module},
    {"shorter_name_not_found", "global {\n a = 1;\n}\n", "glob", "a", none,
     no_module},
    {"name_not_first_on_line", "x global {\n a = 1;\n}\n", "global", "a", none,
     no_module},
    {"second_header_on_a_line_is_no_header",
     "global { a = 1; } http { b = 2; }\n", "http", "b", none, no_module},
    {"header_inside_other_body_counts", "http {\nglobal {\n a = 1;\n}\n",
     "global", "a", "1", ""},
    {"name_only_line_hides_next_header", "global\nglobal {\n a = 1;\n}\n",
     "global", "a", none, no_module},
    {"name_only_line_hides_header_past_blank_lines",
     "global\n\n\nglobal {\n a = 1;\n}\n", "global", "a", none, no_module},
    {"name_only_line_then_other_line", "global\nx\nglobal {\n a = 1;\n}\n",
     "global", "a", "1", ""},
    {"name_as_key_is_no_header", "global = 1;\nglobal {\n a = 1;\n}\n",
     "global", "a", "1", ""},
    {"wanted_name_leading_blank_never_found", "global {\n a = 1;\n}\n",
     " global", "a", none, no_module},
    {"wanted_name_trailing_blank_needs_white", "global {\n a = 1;\n}\n",
     "global ", "a", "1", ""},
    {"wanted_name_trailing_blank_misses_brace", "global{\n a = 1;\n}\n",
     "global ", "a", none, no_module},
    {"first_close_brace_ends_body",
     "global {\n a = 1;\n b = x}y;\n d = 2;\n}\n", "global", "a", "1", ""},
    {"entry_behind_close_brace_unseen",
     "global {\n a = 1;\n b = x}y;\n d = 2;\n}\n", "global", "d", none, ""},
    {"value_cut_by_close_brace", "global {\n a = 1;\n b = x}y;\n d = 2;\n}\n",
     "global", "b", "x", ""},
    {"no_nesting_inner", "outer {\n inner {\n x = 1;\n}\n", "inner", "x", "1",
     ""},
    {"no_nesting_outer", "outer {\n inner {\n x = 1;\n}\n", "outer", "x", "1",
     ""},
    {"first_of_two_modules_wins",
     "global {\n a = 1;\n}\nglobal {\n a = 2;\n b = 3;\n}\n", "global", "a",
     "1", ""},
    {"second_module_of_same_name_never_read",
     "global {\n a = 1;\n}\nglobal {\n a = 2;\n b = 3;\n}\n", "global", "b",
     none, ""},
    {"empty_name_opens_first_brace_line",
     "global {\n a = 1;\n}\n{\n a = 2;\n}\n", "", "a", "2", ""},
    {"empty_body", "global {}\n", "global", "a", none, ""},
    {"header_without_close_brace", "global {\n a = 1;\n", "global", "a", none,
     no_module},
    {"empty_file", "", "global", "a", none, no_module},
    {"file_without_module", "http {\n a = 1;\n}\n", "global", "a", none,
     no_module});

// The ';' decides what an entry is. In "a = 1\nb = 2;" it stands on a later line, so a is skipped
// and b is read from its own line. With no ';' up to the body's end, a takes everything: "a = 1\nb
// = 2\n" gives "1b = 2", and b has no value. Behind a ';' the rest of the line is unread. "k ="
// followed by a line feed gives an empty value, but followed directly by '}', or by blanks and
// '}', it gives none.
LOOKUP_TABLE(
    Entries, {"second_key", in_m(" a = 1;\n b = 2;\n"), "m", "b", "2", ""},
    {"key_case_folded", in_m(" a = 1;\n b = 2;\n"), "m", "B", "2", ""},
    {"first_key", in_m(" a = 1;\n b = 2;\n"), "m", "a", "1", ""},
    {"first_match_wins", in_m("a = 1;\nA = 2;\n"), "m", "A", "1", ""},
    {"keys_compare_whole", in_m("key2 = v;\nkey = w;\n"), "m", "key", "w", ""},
    {"key_prefix_no_match", in_m("key = w;\n"), "m", "ke", none, ""},
    {"behind_terminator_unread", in_m("a = 1; b = 2;\n"), "m", "b", none, ""},
    {"behind_terminator_unread_walk_goes_on",
     in_m("k = v; junk = 2;\nz = 1;\n"), "m", "z", "1", ""},
    {"behind_terminator_no_key", in_m("k = v; junk = 2;\nz = 1;\n"), "m",
     "junk", none, ""},
    {"trailing_blanks_stay", in_m("key = value  ;\n"), "m", "key", "value  ",
     ""},
    {"tab_before_equals", in_m("key\t= v;\n"), "m", "key", "v", ""},
    {"blanks_inside_key", in_m("my key = v;\n"), "m", "MY KEY", "v", ""},
    {"value_holds_equals", in_m("k = a=b;\n"), "m", "k", "a=b", ""},
    {"line_without_equals_skipped", in_m("junk\nk = v;\n"), "m", "k", "v", ""},
    {"semicolon_line_without_equals_skipped", in_m("remark;\nk = v;\n"), "m",
     "k", "v", ""},
    {"empty_key", in_m("= x;\nk = v;\n"), "m", "", "x", ""},
    {"empty_key_then_other", in_m("= x;\nk = v;\n"), "m", "k", "v", ""},
    {"empty_key_indented", in_m("  = x;\n"), "m", "", "x", ""},
    {"semicolon_on_next_line_skips_entry", in_m("a = 1\nb = 2;\n"), "m", "a",
     none, ""},
    {"semicolon_on_next_line_next_line_scanned", in_m("a = 1\nb = 2;\n"), "m",
     "b", "2", ""},
    {"semicolon_on_later_line", in_m("x = 1\n\n  k = v;\n"), "m", "k", "v", ""},
    // Lines that cannot begin the key are passed in bulk; these are the
    // lines that must still be read one by one.
    {"quoted_value_over_lines_hides_key",
     in_m("a = \"x\nb = 1;\n\";\nb = 2;\n"), "m", "b", "2", ""},
    {"quote_in_key_then_value_over_lines",
     in_m("k\" = \";x\nb = 1;\n\";\nb = 2;\n"), "m", "b", "2", ""},
    {"only_semicolon_on_key_line", in_m("a = 1\nx\n\n  b = 2;\n"), "m", "b",
     "2", ""},
    {"key_behind_crlf_and_blank_lines", in_m("a = 1;\r\n \t\r\n\tB = 2;\r\n"),
     "m", "b", "2", ""},
    {"key_letter_inside_lines_only", in_m("a = xb;\nab = 1;\nb = 2;\n"), "m",
     "b", "2", ""},
    {"key_beginning_with_blank", in_m("a = 1;\n b = 2;\n"), "m", " b", none,
     ""},
    {"no_semicolon_runs_to_body_end", in_m("a = 1\nb = 2\n"), "m", "a",
     "1b = 2", ""},
    {"no_semicolon_swallows_later_entries", in_m("a = 1\nb = 2\n"), "m", "b",
     none, ""},
    {"last_entry_without_semicolon", in_m("a = 1;\nb = 2\n"), "m", "b", "2",
     ""},
    {"empty_value", in_m("k = ;\n"), "m", "k", "", ""},
    {"equals_last_on_last_line", in_m("k =\n"), "m", "k", "", ""},
    {"equals_then_body_end", "m {k =}", "m", "k", none, ""},
    {"equals_blanks_then_body_end", "m {k = \t}", "m", "k", none, ""},
    {"equals_at_body_end_ends_walk", "m {a = 1;\nk =}", "m", "k", none, ""},
    {"no_line_feed_behind_terminator", "m {a = 1;}", "m", "a", "1", ""},
    {"no_line_feed_behind_terminator_other_key", "m {a = 1;}", "m", "b", none,
     ""},
    {"white_space_body", "m { \n\t\r\n }", "m", "a", none, ""},
    {"key_not_in_module", in_m("a = 1;\n"), "m", "zz", none, ""});

// A quoted value closes at a quote directly followed by ';', so in "x" ; the blank keeps it open,
// and it runs on to the next such pair, over any entries between. Where no pair follows, a ';' on
// a later line makes the entry be skipped, and with no ';' at all the value runs to the body's
// end. A single quote before ';' gives an empty value, but only if no later pair closes it: see
// quote_in_key_then_value_over_lines in Entries.
LOOKUP_TABLE(
    Quoting,
    {"semicolon_inside_quotes", in_m("k = \"a;b\";\n"), "m", "k", "a;b", ""},
    {"empty_quoted", in_m("k = \"\";\n"), "m", "k", "", ""},
    {"quoted_over_lines", in_m("k = \"x\n     y\";\n"), "m", "k", "xy", ""},
    {"quoted_over_blank_line", in_m("k = \"x\n\n   y\";\n"), "m", "k", "xy",
     ""},
    {"quoted_keeps_carriage_return", in_m("k = \"x\r\n  y\";\n"), "m", "k",
     "x\ry", ""},
    {"quote_not_before_semicolon_stays", in_m("k = \"abc\" ;\n"), "m", "k",
     "abc\" ", ""},
    {"quoted_runs_to_next_pair", in_m("a = \"x\" ;\nb = \"y\";\n"), "m", "a",
     "x\" ;b = \"y", ""},
    {"entry_inside_quoted_unseen", in_m("a = \"x\" ;\nb = \"y\";\n"), "m", "b",
     none, ""},
    {"unclosed_quote_with_later_semicolon_skipped", in_m("k = \"abc\nz = 1;\n"),
     "m", "k", none, ""},
    {"unclosed_quote_walk_goes_on", in_m("k = \"abc\nz = 1;\n"), "m", "z", "1",
     ""},
    {"unclosed_quote_runs_to_body_end", "m {k = \"abc}", "m", "k", "abc", ""},
    {"lone_quote_then_semicolon", in_m("k = \";\n"), "m", "k", "", ""},
    {"quoted_swallows_entries", in_m("a = \"x\nb = 2;\nc = 3\";\nd = 4;\n"),
     "m", "a", "xb = 2;c = 3", ""},
    {"walk_resumes_behind_quoted", in_m("a = \"x\nb = 2;\nc = 3\";\nd = 4;\n"),
     "m", "d", "4", ""},
    {"swallowed_entry_unseen", in_m("a = \"x\nb = 2;\nc = 3\";\nd = 4;\n"), "m",
     "b", none, ""},
    {"behind_closing_pair_unread", in_m("a = \"x\"; b = 2;\nc = 3;\n"), "m",
     "b", none, ""},
    {"quoted_value_after_blanks", in_m("k =\t \"v\";\n"), "m", "k", "v", ""});

LOOKUP_TABLE(Joining,
             {"unquoted_value_joined", in_m("a = 1\n   2\n"), "m", "a", "12",
              ""},
             {"blanks_before_line_feed_stay", in_m("k = \"x  \n  y\";\n"), "m",
              "k", "x  y", ""},
             {"escaped_line_feed_survives", in_m("k = \"x\\ny\";\n"), "m", "k",
              "x\ny", ""},
             {"backslash_joins_with_next_line", in_m("k = \"a\\\n   tb\";\n"),
              "m", "k", "a\tb", ""},
             {"escaped_backslash_joins_with_letter",
              in_m("k = \"\\\\\n  t\";\n"), "m", "k", "\\t", ""},
             {"runs_of_line_feeds_and_white_go",
              in_m("k = \"a\n\r\n\t \n b\";\n"), "m", "k", "ab", ""});

LOOKUP_TABLE(
    Escapes, {"tab", in_m("k = a\\tb;\n"), "m", "k", "a\tb", ""},
    {"all_seven_letters", in_m("k = \\r\\n\\b\\v\\f\\t\\a;\n"), "m", "k",
     "\r\n\b\v\f\t\a", ""},
    {"sequence_first", in_m("k = \\tx;\n"), "m", "k", "\tx", ""},
    {"two_sequences", in_m("k = \\t\\t;\n"), "m", "k", "\t\t", ""},
    {"unknown_letter_and_backslash_pair_stay", in_m("k = \\q\\\\;\n"), "m", "k",
     "\\q\\\\", ""},
    {"escaped_sequence", in_m("k = a\\\\tb;\n"), "m", "k", "a\\tb", ""},
    {"three_backslashes", in_m("k = \\\\\\t;\n"), "m", "k", "\\\\t", ""},
    {"escaped_then_converted", in_m("k = \\\\t\\t;\n"), "m", "k", "\\t\t", ""},
    {"escaped_nul", in_m("k = a\\\\0b;\n"), "m", "k", "a\\0b", ""},
    {"nul_ends_value", in_m("k = ab\\0cd;\n"), "m", "k", "ab", ""},
    {"nul_ends_value_before_tab", in_m("k = a\\0b\\tc;\n"), "m", "k", "a", ""},
    {"only_first_nul_counts", in_m("k = a\\0b\\0c;\n"), "m", "k", "a", ""},
    {"escaped_nul_before_converted", in_m("k = a\\\\0b\\0c;\n"), "m", "k",
     "a\\0b", ""},
    {"trailing_backslash_stays", in_m("k = a\\;\n"), "m", "k", "a\\", ""},
    {"backslash_quote_is_text", in_m("k = \"a\\\"b\";\n"), "m", "k", "a\\\"b",
     ""},
    {"escapes_in_quoted", in_m("k = \"a\\tb;c\";\n"), "m", "k", "a\tb;c", ""},
    {"rows_keep_their_letters", in_m("k = \\\\r\\n;\n"), "m", "k", "\\r\n", ""},
    // Enough conversions ahead that the text moves by whole blocks.
    {"escaped_sequence_after_many_conversions",
     in_m("k = " + repeat("\\t", 20) + "x\\\\ty\\\\\\\\t;\n"), "m", "k",
     std::string(20, '\t') + "x\\ty\\\\\\t", ""},
    {"escapes_behind_long_joined_lines",
     in_m("k = \"a\n" + std::string(40, ' ') + "b\\\\tc\n" +
          std::string(40, ' ') + "\\td\";\n"),
     "m", "k", "ab\\tc\td", ""});

// The pretreatment works on blocks of 64 bytes from the value's first line
// feed or backslash: runs and sequences that cross a block's edge, and a
// value whose last block reaches over the entry behind it, which must stay.
const std::string x60 = std::string(60, 'x');

// The lengths are counted to hit an edge, so changing x60 or the bytes before it makes a row test
// something else. In sequence_across_block_edge, \t takes 2 bytes, x one and x60 sixty, which puts
// the next backslash at offset 63, last in its block, and its t first in the following one. In
// white_run_ends_at_block_edge, the line feed and 63 blanks fill exactly one block, and b opens
// the next.
LOOKUP_TABLE(
    BlockEdges,
    {"white_run_across_block_edge",
     in_m("k = \"a\n" + std::string(100, ' ') + "b\";\n"), "m", "k", "ab", ""},
    {"white_run_ends_at_block_edge",
     in_m("k = \"a\n" + std::string(63, ' ') + "b\";\n"), "m", "k", "ab", ""},
    {"blanks_end_block_before_line_feed",
     in_m("k = \"a\nb" + x60 + "  \n \t c\";\n"), "m", "k", "ab" + x60 + "  c",
     ""},
    {"line_feed_last_in_block", in_m("k = \"a\nb" + x60 + "x\n \r\n c\";\n"),
     "m", "k", "ab" + x60 + "xc", ""},
    {"sequence_across_block_edge", in_m("k = \\tx" + x60 + "\\ty;\n"), "m", "k",
     "\tx" + x60 + "\ty", ""},
    {"escaped_sequence_across_block_edge", in_m("k = \\tx" + x60 + "\\\\ty;\n"),
     "m", "k", "\tx" + x60 + "\\ty", ""},
    {"escaped_sequence_at_block_end", in_m("k = \\t" + x60 + "\\\\ty;\n"), "m",
     "k", "\t" + x60 + "\\ty", ""},
    {"nul_across_block_edge_then_nul_and_tab",
     in_m("k = \\t" + x60 + "a\\0b\\0c\\td;\n"), "m", "k", "\t" + x60 + "a",
     ""},
    {"entry_behind_joined_value_intact",
     in_m("k = \"a\n " + x60 + x60 + "\";\nb = 2;\n"), "m", "b", "2", ""},
    {"entry_behind_converted_value_intact",
     in_m("k = \"\\t" + x60 + x60 + "\\t\";\nb = 2;\n"), "m", "b", "2", ""},
    // Text passed over whole blocks, then moved with the next removal.
    {"sequence_after_blocks_without_one",
     in_m("k = \\t" + x60 + x60 + "\\tb\\\\t;\n"), "m", "k",
     "\t" + x60 + x60 + "\tb\\t", ""},
    {"line_feed_after_blocks_without_one",
     in_m("k = \"a\n b" + x60 + x60 + "\n  c\";\n"), "m", "k",
     "ab" + x60 + x60 + "c", ""});

// The same text as sample with each line ending in CR LF; the three sample rows expect the same
// answers from both.
const std::string sample_crlf = "global {\r\n"
                                " IP_SEGMENT = 10.0.0.0/8;\r\n"
                                " a = 1;\r\n"
                                "}\r\n"
                                "http {\r\n"
                                " port = 80;\r\n"
                                "}\r\n";

// A carriage return counts as white space around headers and entries but is kept inside a value.
// In "b = 2;\r\n" it stands behind the ';' and is not read. In "b = 2\r\n}" the value runs to the
// body's end and loses only its line feed, which leaves "2\r".
LOOKUP_TABLE(Crlf,
             {"sample_ip_segment", sample_crlf, "global", "IP_SEGMENT",
              "10.0.0.0/8", ""},
             {"sample_a", sample_crlf, "global", "a", "1", ""},
             {"sample_port", sample_crlf, "http", "port", "80", ""},
             {"last_entry_without_semicolon_keeps_cr",
              "m {\r\na = 1;\r\nb = 2\r\n}\r\n", "m", "b", "2\r", ""},
             {"terminated_entry_drops_cr", "m {\r\na = 1;\r\nb = 2;\r\n}\r\n",
              "m", "b", "2", ""},
             {"brace_on_later_line", "m\r\n\r\n{\r\na = 1;\r\n}\r\n", "m", "a",
              "1", ""});

// The text ends at the first NUL. A module whose '}' lies behind it counts as not found, so even
// an entry complete before the NUL gives the error message and no value; a module closed before it
// is read as usual. When adding rows, keep digits from 0 to 7 from following \0 in a literal, as
// they would be taken into the same octal escape.
LOOKUP_TABLE(NulBytes,
             {"nul_first_hides_everything", "\0global {\n a = 1;\n}\n"s,
              "global", "a", none, no_module},
             {"nul_before_close_brace", "global {\n a = 1;\n\0}\n"s, "global",
              "a", none, no_module},
             {"nul_inside_value", "global {\n a = x\0y;\n}\n"s, "global", "a",
              none, no_module},
             {"nul_behind_module",
              "global {\n a = 1;\n}\n\0http {\n b = 2;\n}\n"s, "global", "a",
              "1", ""},
             {"module_behind_nul_unseen",
              "global {\n a = 1;\n}\n\0http {\n b = 2;\n}\n"s, "http", "b",
              none, no_module});

} // namespace
