// The apparent reading: a table of snippets of each habit with what a person
// sees for one lookup, harmless files on which it agrees with the rules of a
// lookup, and the spans that warnings and the editor point at.

#include "apparent.h"
#include "rules.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using namespace std::string_literals;
using tolvane_apparent::doubt;
using tolvane_apparent::habit;
using tolvane_apparent::read_apparent;
using tolvane_apparent::shows;

namespace {

struct seen {
  const char *name;
  std::string text;
  const char *module;
  const char *key;
  shows kind;
  std::string value; // for shows::value
  friend std::ostream &operator<<(std::ostream &os, const seen &s) {
    return os << s.name;
  }
};

const auto value = shows::value;
const auto no_entry = shows::no_entry;
const auto no_claim = shows::no_claim;

class apparent_sees : public testing::TestWithParam<seen> {};

TEST_P(apparent_sees, what_a_person_sees) {
  const seen &s = GetParam();
  const auto r = read_apparent(s.text);
  const auto a = r.look(s.module, s.key);
  EXPECT_EQ(a.kind, s.kind) << "why " << static_cast<int>(a.why);
  if (s.kind == shows::value && a.kind == shows::value) {
    EXPECT_EQ(std::string(a.value), s.value);
  }
}

std::string row_name(const testing::TestParamInfo<seen> &info) {
  return info.param.name;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(comments, apparent_sees, testing::Values(
  seen{"hash_line", "a {\n  # port = 80;\n}\n", "a", "port", no_entry, ""},
  seen{"slashes_line", "a {\n  // port = 80;\n}\n", "a", "port", no_entry, ""},
  seen{"semicolon_line", "a {\n  ; port = 80\n}\n", "a", "port", no_entry, ""},
  seen{"block_over_lines", "a {\n  /* port = 80;\n  host = x; */\n  user = u;\n}\n", "a", "host", no_entry, ""},
  seen{"entry_behind_block", "a {\n  /* old */ user = u;\n}\n", "a", "user", value, "u"},
  seen{"trailing_hash", "player {\n  volume = 70 # mute at night\n}\n", "player", "volume", value, "70"},
  seen{"trailing_after_semicolon", "p {\n  volume = 70; // loud\n}\n", "p", "volume", value, "70"},
  seen{"hash_without_blank_is_value", "ui {\n  color = #ff0000;\n  url = http://x/#top;\n}\n", "ui", "url", value, "http://x/#top"},
  seen{"value_beginning_with_hash", "ui {\n  color = #ff0000;\n}\n", "ui", "color", value, "#ff0000"},
  seen{"slashes_in_url", "u {\n  url = https://example.org/a;\n}\n", "u", "url", value, "https://example.org/a"},
  seen{"comment_then_brace_ends_value", "a {\n  v = 1\n  # note\n}\n", "a", "v", value, "1"},
  seen{"unclosed_block_comment", "a {\n  /* v = 1;\n}\n", "a", "v", no_claim, ""}
), row_name);

INSTANTIATE_TEST_SUITE_P(modules, apparent_sees, testing::Values(
  seen{"brace_same_line", "server {\n  port = 80;\n}\n", "SERVER", "Port", value, "80"},
  seen{"brace_next_line", "server\n{\n  port = 80;\n}\n", "server", "port", value, "80"},
  seen{"brace_behind_comment_lines", "gripper // arm\n# the left one\n\n{\n  force = 3;\n}\n", "gripper", "force", value, "3"},
  seen{"hcl_assign", "deploy = {\n  region = \"eu\"\n}\n", "deploy", "region", value, "eu"},
  seen{"nested_own_module", "http {\n  server {\n    listen = 80;\n  }\n  gzip = on;\n}\n", "server", "listen", value, "80"},
  seen{"nested_not_in_parent", "http {\n  server {\n    listen = 80;\n  }\n}\n", "http", "listen", no_entry, ""},
  seen{"parent_after_child", "http {\n  server {\n    listen = 80;\n  }\n  gzip = on;\n}\n", "http", "gzip", value, "on"},
  seen{"one_line_modules", "global { a = 1; } http { b = 2; }\n", "http", "b", value, "2"},
  seen{"close_after_last_value", "m { a = 1; b = 2 }\n", "m", "b", value, "2"},
  seen{"ini_section", "[server]\nport = 80\n[db]\nuser = x\n", "server", "port", value, "80"},
  seen{"ini_section_ends", "[server]\nport = 80\n[db]\nuser = x\n", "server", "user", no_entry, ""},
  seen{"absent_module", "a {\n  x = 1;\n}\n", "b", "x", no_entry, ""},
  seen{"empty_name", "a\n{\n  x = 1;\n}\n", "", "x", no_claim, ""},
  seen{"merged_duplicates", "net {\n  port = 80;\n}\nnet {\n  host = h;\n}\n", "net", "host", value, "h"},
  seen{"duplicate_differs", "net {\n  port = 80;\n  PORT = 8080;\n}\n", "net", "port", no_claim, ""},
  seen{"duplicate_same", "net {\n  port = 80;\n}\nnet {\n  port = 80;\n}\n", "net", "port", value, "80"},
  seen{"unclosed_block", "a {\n  x = 1;\n", "a", "x", no_claim, ""},
  seen{"stray_close", "a {\n  x = 1;\n}\n}\n", "a", "x", no_claim, ""},
  seen{"bom_invisible", "\xEF\xBB\xBFglobal {\n  a = 1;\n}\n", "global", "a", value, "1"},
  seen{"utf16_no_claim", "\xFF\xFEg\0{\0"s, "g", "a", no_claim, ""},
  seen{"brace_in_value_balanced", "env {\n  home = ${HOME}/apps;\n}\n", "env", "home", value, "${HOME}/apps"},
  seen{"json_value", "j {\n  doc = {\"a\": 1};\n}\n", "j", "doc", value, "{\"a\": 1}"}
), row_name);

INSTANTIATE_TEST_SUITE_P(entries, apparent_sees, testing::Values(
  seen{"line_end_ends_value", "m {\n  a = 1\n  b = 2\n}\n", "m", "b", value, "2"},
  seen{"trailing_blanks_unseen", "m {\n  padded = left  right  ;\n}\n", "m", "padded", value, "left  right"},
  seen{"crlf_unseen", "m {\r\n  a = 1\r\n}\r\n", "m", "a", value, "1"},
  seen{"empty_value", "m {\n  e = ;\n}\n", "m", "e", value, ""},
  seen{"two_on_a_line", "m {\n  a = 1; b = 2;\n}\n", "m", "b", value, "2"},
  seen{"key_with_blanks", "m {\n  listen address = 0.0.0.0;\n}\n", "m", "listen address", value, "0.0.0.0"},
  seen{"colon_with_semicolon", "web {\n  port: 8080;\n}\n", "web", "port", value, "8080"},
  seen{"colon_prose_no_claim", "web {\n  Note: read this first\n}\n", "web", "note", no_claim, ""},
  seen{"directive", "server {\n  listen 80;\n}\n", "server", "listen", value, "80"},
  seen{"prose_is_no_entry", "m {\n  the port below is for testing only\n  port = 1;\n}\n", "m", "the", no_entry, ""},
  seen{"glued_brace_no_claim", "m {\n  a = x}\n", "m", "a", no_claim, ""},
  seen{"open_list_no_claim", "m {\n  ports = [80,\n    443]\n}\n", "m", "ports", no_claim, ""},
  seen{"quoted_key_no_claim", "m {\n  \"a b\" = 1\n}\n", "m", "\"a b\"", no_claim, ""},
  seen{"outside_every_module", "a = 1;\nm {\n}\n", "m", "a", no_entry, ""}
), row_name);

INSTANTIATE_TEST_SUITE_P(quotes, apparent_sees, testing::Values(
  seen{"double", "ui {\n  title = \"Sales; 2024\";\n}\n", "ui", "title", value, "Sales; 2024"},
  seen{"single", "u {\n  user = 'deploy';\n}\n", "u", "user", value, "deploy"},
  seen{"blank_before_semicolon", "m {\n  a = \"x\" ;\n  b = \"y\";\n}\n", "m", "a", value, "x"},
  seen{"after_blank_quote", "m {\n  a = \"x\" ;\n  b = \"y\";\n}\n", "m", "b", value, "y"},
  seen{"no_semicolon", "m {\n  a = \"x\"\n}\n", "m", "a", value, "x"},
  seen{"inner_quotes_no_claim", "ui {\n  q = \"she said \"hi\" twice\";\n}\n", "ui", "q", no_claim, ""},
  seen{"text_behind_no_claim", "x {\n  exec = \"/opt/app\" --config a;\n}\n", "x", "exec", no_claim, ""},
  seen{"escaped_quote", "m {\n  q = \"a \\\"b\\\" c\";\n}\n", "m", "q", value, "a \"b\" c"},
  seen{"lines_with_blank", "motd {\n  text = \"Welcome to \n    the server\";\n}\n", "motd", "text", value, "Welcome to the server"},
  seen{"lines_glued_get_blank", "db {\n  query = \"SELECT a\n    FROM t\";\n}\n", "db", "query", value, "SELECT a FROM t"},
  seen{"lines_after_comma", "h {\n  list = \"alpha,\n    beta,\n\n    gamma\";\n}\n", "h", "list", value, "alpha,beta,gamma"},
  seen{"lines_after_escape", "r {\n  rules = \"1. Be kind.\\n\n    2. No spam\";\n}\n", "r", "rules", value, "1. Be kind.\n2. No spam"},
  seen{"lines_crlf", "m {\r\n  text = \"a\r\n    b\";\r\n}\r\n", "m", "text", value, "a b"},
  seen{"unclosed_before_entry", "m {\n  a = \"x\n  b = 2;\n}\n", "m", "a", no_claim, ""},
  seen{"unclosed_leaves_next", "m {\n  a = \"x\n  b = 2;\n}\n", "m", "b", value, "2"},
  seen{"single_keeps_backslashes", "m {\n  p = 'a\\nb';\n}\n", "m", "p", value, "a\\nb"},
  seen{"apostrophe_in_double", "m {\n  msg = \"it's here\";\n}\n", "m", "msg", value, "it's here"}
), row_name);

INSTANTIATE_TEST_SUITE_P(backslashes, apparent_sees, testing::Values(
  seen{"windows_path", "a {\n  bin = C:\\tools\\bin;\n}\n", "a", "bin", value, "C:\\tools\\bin"},
  seen{"windows_path_escape_letters", "a {\n  path = C:\\temp\\new;\n}\n", "a", "path", value, "C:\\temp\\new"},
  seen{"unc_path", "a {\n  share = \\\\fileserver\\share;\n}\n", "a", "share", value, "\\\\fileserver\\share"},
  seen{"pairs", "a {\n  bin = C:\\\\tools\\\\bin;\n}\n", "a", "bin", value, "C:\\tools\\bin"},
  seen{"pairs_unc", "a {\n  s = \"\\\\\\\\srv\\\\share\";\n}\n", "a", "s", value, "\\\\srv\\share"},
  seen{"text_escapes", "m {\n  columns = name\\tvalue;\n}\n", "m", "columns", value, "name\tvalue"},
  seen{"text_escapes_quoted", "m {\n  msg = \"Hello\\nWorld\";\n}\n", "m", "msg", value, "Hello\nWorld"},
  seen{"escapes_only_form_feed", "p {\n  page_end = \\f;\n}\n", "p", "page_end", value, "\f"},
  seen{"escapes_only_crlf", "p {\n  line_end = \\r\\n;\n}\n", "p", "line_end", value, "\r\n"},
  seen{"regex_literal", "v {\n  re = ^\\d{3}\\.\\w+$;\n}\n", "v", "re", value, "^\\d{3}\\.\\w+$"},
  seen{"regex_word_boundary", "v {\n  re = \\bword\\b;\n}\n", "v", "re", value, "\\bword\\b"},
  seen{"mixed_no_claim", "v {\n  s = line\\n\\d;\n}\n", "v", "s", no_claim, ""},
  seen{"continuation", "svc {\n  exec = /bin/app \\\n    --verbose;\n}\n", "svc", "exec", value, "/bin/app --verbose"},
  seen{"continuation_glued", "svc {\n  exec = abc\\\ndef\n}\n", "svc", "exec", value, "abcdef"},
  seen{"continuation_in_quotes", "svc {\n  exec = \"abc \\\n    def\";\n}\n", "svc", "exec", value, "abc def"},
  seen{"continuation_onto_entry", "svc {\n  exec = app \\\n  user = u;\n}\n", "svc", "exec", no_claim, ""},
  seen{"path_ends_in_backslash", "w {\n  dir = C:\\temp\\\n  user = u;\n}\n", "w", "dir", value, "C:\\temp\\"}
), row_name);
// clang-format on

// Harmless files, written as the format wants: what a person sees is what a
// lookup reads, for every module and key that either reading holds.
const char *const harmless[] = {
    "global {\n    IP_SEGMENT = 10.0.0.0/8;\n    a = 1;\n}\n\nhttp {\n"
    "    port = 80;\n}\n",
    "server {\n    listen address = 0.0.0.0;\n    port = 8080;\n}\n",
    "db {\n    url = postgres://db?sslmode=require;\n    empty = ;\n}\n",
    "ui {\n    title = \"Sales; 2024\";\n    empty = \"\";\n}\n",
    "hosts {\n    list = \"alpha,\n            beta,\n\n            "
    "gamma\";\n}\n",
    "motd {\n    text = \"Welcome to \n            the server\";\n}\n",
    "esc {\n    columns = name\\tvalue;\n    literal = C:\\\\temp\\\\new;\n}\n",
    "Global {\n    Ip_Segment = 10.0.0.0/8;\n    Mode = Strict;\n}\n",
    "printer {\n    # the queue's name\n    queue = office;\n    dpi = "
    "600;\n}\n",
    "a {\n    x = 1;\n}\nb {\n    y = \"two words\";\n}\n",
    "cam {\r\n    fps = 30;\r\n    mode = auto;\r\n}\r\n",
    "i18n {\n    greeting = \"Grüß Gott\";\n    ja = \"こんにちは\";\n}\n",
    "p {\n    page_end = \\f;\n    line_end = \\r\\n;\n}\n",
};

TEST(apparent, agrees_with_the_lookup_on_harmless_files) {
  for (const char *text : harmless) {
    SCOPED_TRACE(text);
    const auto exact = tolvane_rules::read_text(text);
    const auto seen = read_apparent(text);
    ASSERT_EQ(seen.why, doubt::none);
    for (const auto &m : exact.modules) {
      for (const auto &e : m.entries) {
        if (!e.first_of_key) {
          continue;
        }
        const auto a = seen.look(m.name, e.key);
        ASSERT_EQ(a.kind, shows::value) << m.name << " " << e.key;
        EXPECT_EQ(std::string(a.value), e.value) << m.name << " " << e.key;
      }
    }
    for (const auto &e : seen.entries) {
      const std::string &module = seen.modules.at(e.module).name;
      const auto *m = exact.find(module);
      ASSERT_NE(m, nullptr) << module;
      const auto *x = m->lookup(e.key);
      ASSERT_NE(x, nullptr) << module << " " << e.key;
      EXPECT_EQ(x->value, e.value);
    }
  }
}

TEST(apparent, spans_of_modules_entries_and_comments) {
  const std::string text = "http {\n"                 // 1
                           "  # the front\n"          // 2
                           "  server {\n"             // 3
                           "    listen = 80; # web\n" // 4
                           "  }\n"                    // 5
                           "  motd = \"a\n"           // 6
                           "    b\";\n"               // 7
                           "}\n";                     // 8
  const auto r = read_apparent(text);
  ASSERT_EQ(r.why, doubt::none);
  ASSERT_EQ(r.modules.size(), 2u);
  const auto &http = r.modules[0];
  const auto &server = r.modules[1];
  EXPECT_EQ(http.name, "http");
  EXPECT_EQ(http.parent, tolvane_apparent::none);
  EXPECT_EQ(server.parent, 0u);
  EXPECT_EQ(server.line, 3u);
  EXPECT_EQ(server.close_line, 5u);
  EXPECT_EQ(http.close_line, 8u);
  EXPECT_EQ(text.substr(server.name_span.begin, server.name_span.size()),
            "server");
  EXPECT_EQ(http.whole.end, text.size() - 1);

  ASSERT_EQ(r.entries.size(), 2u);
  const auto &listen = r.entries[0];
  EXPECT_EQ(listen.module, 1u);
  EXPECT_EQ(text.substr(listen.key_span.begin, listen.key_span.size()),
            "listen");
  EXPECT_EQ(text.substr(listen.value_span.begin, listen.value_span.size()),
            "80");
  EXPECT_EQ(text.substr(listen.whole.begin, listen.whole.size()),
            "listen = 80;");
  EXPECT_EQ(text.substr(listen.lines.begin, listen.lines.size()),
            "    listen = 80; # web\n");
  const auto &motd = r.entries[1];
  EXPECT_EQ(motd.module, 0u);
  EXPECT_EQ(motd.line, 6u);
  EXPECT_EQ(motd.last_line, 7u);
  EXPECT_EQ(motd.quote, '"');
  EXPECT_EQ(motd.value, "a b");
  EXPECT_EQ(text.substr(motd.lines.begin, motd.lines.size()),
            "  motd = \"a\n    b\";\n");

  ASSERT_EQ(r.comments.size(), 2u);
  EXPECT_EQ(r.comments[0].line, 2u);
  EXPECT_FALSE(r.comments[0].trailing);
  EXPECT_EQ(text.substr(r.comments[1].text.begin, r.comments[1].text.size()),
            "# web");
  EXPECT_TRUE(r.comments[1].trailing);
}

TEST(apparent, habits_recorded) {
  const auto r = read_apparent("deploy = {\n  share = \\\\srv\\s\n}\n"
                               "[ini]\nx: 1;\n");
  ASSERT_EQ(r.modules.size(), 2u);
  EXPECT_EQ(r.modules[0].form, habit::header_assign);
  EXPECT_EQ(r.modules[0].name, "deploy");
  EXPECT_EQ(r.modules[1].form, habit::section);
  ASSERT_EQ(r.entries.size(), 2u);
  EXPECT_EQ(r.entries[0].backslashes, habit::backslash_path);
  EXPECT_EQ(r.entries[1].form, habit::entry_colon);
  EXPECT_EQ(r.entries[1].module, 1u);
  const auto a = r.look("deploy", "share");
  ASSERT_EQ(a.kind, shows::value);
  EXPECT_EQ(a.at, &r.entries[0]);
}

TEST(apparent, habit_table_in_order_of_its_rows) {
  const auto &table = tolvane_apparent::habit_table();
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(static_cast<size_t>(table[i].id), i) << table[i].name;
  }
  EXPECT_EQ(table.back().id, habit::byte_order_mark);
}

TEST(apparent, no_claim_says_why) {
  EXPECT_EQ(read_apparent("a {\n  /* x\n").why, doubt::unclosed_comment);
  EXPECT_EQ(read_apparent("a {\n}\n}\n").why, doubt::stray_close);
  EXPECT_EQ(read_apparent("a\0b"s).why, doubt::not_text);
  const auto r = read_apparent("m {\n  a = \"x\n  b = 1;\n}\n");
  EXPECT_EQ(r.look("m", "a").why, doubt::unclosed_quote);
  EXPECT_EQ(r.look("m", "a").at, &r.entries[0]);
}

} // namespace
