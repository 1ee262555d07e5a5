// The apparent reading: a table of snippets of each habit with what a person
// sees for one lookup, harmless files on which it agrees with the rules of a
// lookup, and the spans that warnings and the editor point at.

#include "apparent.h"
#include "rules.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

using namespace std::string_literals;
using tolvane_apparent::doubt;
using tolvane_apparent::habit;
using tolvane_apparent::read_apparent;
using tolvane_apparent::shows;

namespace {

// One row of the tables below: text is read, key is looked up in module, and the answer must be of
// the given kind. The text is a std::string rather than a C string because a row may hold NUL
// bytes, as utf16_no_claim does through its s suffix. The expected value is compared for
// shows::value alone, so rows of the other kinds leave it "".
struct seen {
  const char *name;
  std::string text;
  const char *module;
  const char *key;
  shows kind;
  std::string value; // for shows::value
  // GoogleTest prints a parameter through this operator when a row fails. Without it the struct
  // would come out as a dump of its raw bytes.
  friend std::ostream &operator<<(std::ostream &os, const seen &s) {
    return os << s.name;
  }
};

// Short forms that keep a table row on one line. The rows are written at namespace scope, so value
// there is this constant and not the member of the same name in seen or lookup_row.
const auto value = shows::value;
const auto no_entry = shows::no_entry;
const auto no_claim = shows::no_claim;

class apparent_sees : public testing::TestWithParam<seen> {};

// Reads the text afresh for each row, so no row depends on another. The reason for a doubt goes
// into the failure message as a number, which has to be looked up in the doubt enumeration.
TEST_P(apparent_sees, what_a_person_sees) {
  const seen &s = GetParam();
  const auto r = read_apparent(s.text);
  const auto a = r.look(s.module, s.key);
  EXPECT_EQ(a.kind, s.kind) << "why " << static_cast<int>(a.why);
  // Both kinds have to be shows::value before the texts are compared. A row with the wrong kind
  // has failed above already, and a second failure about its value would add nothing.
  if (s.kind == shows::value && a.kind == shows::value) {
    EXPECT_EQ(std::string(a.value), s.value);
  }
}

// GoogleTest appends this to the test's name, so within one suite the names must differ, and they
// may hold only letters, digits and underscores. A duplicate or a blank in a name stops the test
// program before any row runs.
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
  seen{"ini_semicolon_comment", "[player]\nvolume = 70 ; evenings\n", "player", "volume", value, "70"},
  seen{"semicolon_comment_in_one_line_block", "m { a = 1 ; note }\nn {\n  b = 2;\n}\n", "n", "b", value, "2"},
  seen{"entry_behind_blank_semicolon", "m {\n  a = 1 ; b = 2;\n}\n", "m", "b", value, "2"},
  seen{"trailing_after_semicolon", "p {\n  volume = 70; // loud\n}\n", "p", "volume", value, "70"},
  seen{"hash_without_blank_is_value", "ui {\n  color = #ff0000;\n  url = http://x/#top;\n}\n", "ui", "url", value, "http://x/#top"},
  seen{"value_beginning_with_hash", "ui {\n  color = #ff0000;\n}\n", "ui", "color", value, "#ff0000"},
  seen{"slashes_in_url", "u {\n  url = https://example.org/a;\n}\n", "u", "url", value, "https://example.org/a"},
  seen{"comment_then_brace_ends_value", "a {\n  v = 1\n  # note\n}\n", "a", "v", value, "1"},
  seen{"unclosed_block_comment", "a {\n  /* v = 1;\n}\n", "a", "v", no_claim, ""}
), row_name);

// How blocks are found and combined. Names match without regard to case, so SERVER finds server.
// Blocks of one name are merged and the later one wins: tray is 2, then 1, and 1 is shown. Within
// a single block, though, port = 80 beside PORT = 8080 gives no claim, while two equal entries
// still show 80. An entry of an inner block belongs to that block: listen shows 80 for server and
// makes no claim for http. One brace too many or too few puts the whole answer in doubt.
INSTANTIATE_TEST_SUITE_P(modules, apparent_sees, testing::Values(
  seen{"brace_same_line", "server {\n  port = 80;\n}\n", "SERVER", "Port", value, "80"},
  seen{"brace_next_line", "server\n{\n  port = 80;\n}\n", "server", "port", value, "80"},
  seen{"brace_behind_comment_lines", "gripper // arm\n# the left one\n\n{\n  force = 3;\n}\n", "gripper", "force", value, "3"},
  seen{"hcl_labelled_block", "service \"web\" {\n  port = 8080;\n}\n", "web", "port", value, "8080"},
  seen{"override_block", "printer {\n  tray = 2;\n}\nprinter {\n  tray = 1;\n}\n", "printer", "tray", value, "1"},
  seen{"hcl_assign", "deploy = {\n  region = \"eu\"\n}\n", "deploy", "region", value, "eu"},
  seen{"nested_own_module", "http {\n  server {\n    listen = 80;\n  }\n  gzip = on;\n}\n", "server", "listen", value, "80"},
  seen{"nested_not_claimed_for_parent", "http {\n  server {\n    listen = 80;\n  }\n}\n", "http", "listen", no_claim, ""},
  seen{"other_block_no_entry", "http {\n  listen = 80;\n}\nmail {\n  from = a;\n}\n", "mail", "listen", no_entry, ""},
  seen{"phantom_module", "env {\n  home = ${HOME}/apps;\n}\n", "home = $", "HOME", no_claim, ""},
  seen{"phantom_key", "cam {\n  #record = always;\n}\n", "cam", "#record", no_claim, ""},
  seen{"commented_block_is_no_entry", "/*\nold {\n  a = 1;\n}\n*/\n", "old", "a", no_entry, ""},
  seen{"parent_after_child", "http {\n  server {\n    listen = 80;\n  }\n  gzip = on;\n}\n", "http", "gzip", value, "on"},
  seen{"one_line_modules", "global { a = 1; } http { b = 2; }\n", "http", "b", value, "2"},
  seen{"close_after_last_value", "m { a = 1; b = 2 }\n", "m", "b", value, "2"},
  seen{"ini_section", "[server]\nport = 80\n[db]\nuser = x\n", "server", "port", value, "80"},
  seen{"ini_section_ends", "[server]\nport = 80\n[db]\nuser = x\n", "server", "user", no_entry, ""},
  seen{"absent_module", "a {\n  x = 1;\n}\n", "b", "x", no_entry, ""},
  seen{"empty_name", "a\n{\n  x = 1;\n}\n", "", "x", no_claim, ""},
  seen{"merged_duplicates", "net {\n  port = 80;\n}\nnet {\n  host = h;\n}\n", "net", "host", value, "h"},
  seen{"duplicate_differs", "net {\n  port = 80;\n  PORT = 8080;\n}\n", "net", "port", no_claim, ""},
  seen{"duplicate_same", "net {\n  port = 80;\n  port = 80;\n}\n", "net", "port", value, "80"},
  seen{"unclosed_block", "a {\n  x = 1;\n", "a", "x", no_claim, ""},
  seen{"stray_close", "a {\n  x = 1;\n}\n}\n", "a", "x", no_claim, ""},
  seen{"bom_invisible", "\xEF\xBB\xBFglobal {\n  a = 1;\n}\n", "global", "a", value, "1"},
  seen{"bom_inside_invisible", "a {\n}\n\xEF\xBB\xBFglobal {\n  a = 1;\n}\n", "global", "a", value, "1"},
  seen{"utf16_no_claim", "\xFF\xFEg\0{\0"s, "g", "a", no_claim, ""},
  seen{"brace_in_value_balanced", "env {\n  home = ${HOME}/apps;\n}\n", "env", "home", value, "${HOME}/apps"},
  seen{"json_value", "j {\n  doc = {\"a\": 1};\n}\n", "j", "doc", value, "{\"a\": 1}"}
), row_name);

// Where an entry ends. A ';' followed by another entry ends the value, so in a=1;b=2 the key b
// shows 2, but in dmarc = v=DMARC1; p=quarantine; the pairs stay one value and p is no entry. A
// line indented deeper than its entry continues it with one blank: [80, and 443] show as [80,
// 443], while at the entry's own depth the same list gives no claim. Where the joined lines could
// be separate commands, as G28 and G90, the key makes no claim and the deeper line is still no
// entry.
INSTANTIATE_TEST_SUITE_P(entries, apparent_sees, testing::Values(
  seen{"line_end_ends_value", "m {\n  a = 1\n  b = 2\n}\n", "m", "b", value, "2"},
  seen{"trailing_blanks_unseen", "m {\n  padded = left  right  ;\n}\n", "m", "padded", value, "left  right"},
  seen{"crlf_unseen", "m {\r\n  a = 1\r\n}\r\n", "m", "a", value, "1"},
  seen{"empty_value", "m {\n  e = ;\n}\n", "m", "e", value, ""},
  seen{"two_on_a_line", "m {\n  a = 1; b = 2;\n}\n", "m", "b", value, "2"},
  seen{"key_with_blanks", "m {\n  listen address = 0.0.0.0;\n}\n", "m", "listen address", value, "0.0.0.0"},
  seen{"colon_with_semicolon", "web {\n  port: 8080;\n}\n", "web", "port", value, "8080"},
  seen{"colon_yaml", "input {\n  multiline: true\n}\n", "input", "multiline", value, "true"},
  seen{"colon_prose_no_claim", "web {\n  Note: read this first\n}\n", "web", "note", no_claim, ""},
  seen{"colon_quoted", "svc {\n  name: \"web\"\n}\n", "svc", "name", value, "web"},
  seen{"utf16_without_nul", "\xFE\xFF", "g", "a", no_claim, ""},
  seen{"directive", "server {\n  listen 80;\n}\n", "server", "listen", value, "80"},
  seen{"prose_with_semicolon", "m {\n  see the manual; it explains\n}\n", "m", "see", no_entry, ""},
  seen{"directive_then_comment", "server {\n  listen 80; # web\n}\n", "server", "listen", value, "80"},
  seen{"prose_is_no_entry", "m {\n  the port below is for testing only\n  port = 1;\n}\n", "m", "the", no_entry, ""},
  seen{"glued_brace_no_claim", "m {\n  a = x}\n", "m", "a", no_claim, ""},
  seen{"open_list_no_claim", "m {\n  ports = [80,\n  443]\n}\n", "m", "ports", no_claim, ""},
  seen{"folded_list", "m {\n  ports = [80,\n    443]\n}\n", "m", "ports", value, "[80, 443]"},
  seen{"folded_restrictions", "smtpd {\n  restrictions = permit_mynetworks,\n      reject_unauth_destination\n  banner = hi;\n}\n", "smtpd", "restrictions", value, "permit_mynetworks, reject_unauth_destination"},
  seen{"folded_sentence", "p {\n  changelog = Fixed the import\n      and a crash;\n}\n", "p", "changelog", value, "Fixed the import and a crash"},
  seen{"folded_commands_unclear", "p {\n  gcode = G28\n      G90;\n}\n", "p", "gcode", no_claim, ""},
  seen{"folded_lines_not_entries", "p {\n  gcode = G28\n      G90;\n}\n", "p", "G90", no_entry, ""},
  // A '{' glued to text and closed on its line is a placeholder of the
  // value, no header; a header's brace stays one, glued or not.
  seen{"folded_placeholder_unclear", "p {\n  gcode = G28\n      M109 S{params.T};\n  note = x;\n}\n", "p", "gcode", no_claim, ""},
  seen{"folded_placeholder_in_value", "p {\n  gcode = G28\n      M109 S{params.T};\n  note = x;\n}\n", "p", "note", value, "x"},
  seen{"placeholder_line_a_directive", "p {\n  gcode = M104 S200\n  M109 S{temp};\n}\n", "p", "M109", value, "S{temp}"},
  seen{"glued_header_one_line", "m{ a = 1; }\n", "m", "a", value, "1"},
  seen{"glued_header_empty", "m{}\nn { b = 2; }\n", "m", "b", no_entry, ""},
  seen{"semicolon_glued_in_value", "rcon {\n  password = Cr33per;Boom\n}\n", "rcon", "password", value, "Cr33per;Boom"},
  seen{"semicolon_list_of_pairs", "dns {\n  dmarc = v=DMARC1; p=quarantine; rua=mailto:d@x.org;\n}\n", "dns", "dmarc", value, "v=DMARC1; p=quarantine; rua=mailto:d@x.org"},
  seen{"semicolon_pairs_no_entry", "dns {\n  dmarc = v=DMARC1; p=quarantine;\n}\n", "dns", "p", no_entry, ""},
  seen{"semicolon_commands", "job {\n  command = cd /srv/app; ./bin/dump --gzip;\n}\n", "job", "command", value, "cd /srv/app; ./bin/dump --gzip"},
  seen{"semicolon_then_note", "web {\n  port = 80;  the default\n}\n", "web", "port", value, "80"},
  seen{"semicolon_then_words_and_semicolon", "web {\n  csp = default-src 'self'; img-src *;\n}\n", "web", "csp", value, "default-src 'self'; img-src *"},
  seen{"semicolon_shell_assignments", "env {\n  a=1;b=2\n}\n", "env", "b", value, "2"},
  seen{"quoted_key_no_claim", "m {\n  \"a b\" = 1\n}\n", "m", "\"a b\"", no_claim, ""},
  seen{"outside_every_module", "a = 1;\nm {\n}\n", "m", "a", no_entry, ""}
), row_name);

// What quotes do to a value. In ordinary quotes a line break vanishes with the white space behind
// it, so alpha, beta, and gamma on their own lines show as alpha,beta,gamma; a sentence gets a
// blank instead, and words that would be glued, as in SELECT a and FROM t, give no claim. Triple
// quotes keep line breaks but drop one that directly follows the opening quotes. Single quotes
// leave backslashes as they stand. A quote that does not close spoils its own entry and leaves the
// next one readable.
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
  seen{"lines_glued_unclear", "db {\n  query = \"SELECT a\n    FROM t\";\n}\n", "db", "query", no_claim, ""},
  seen{"lines_sentence", "p {\n  about = \"Reads the date of\n    each photo.\";\n}\n", "p", "about", value, "Reads the date of each photo."},
  seen{"lines_deeper_entry_shapes", "r {\n  query = \"SELECT a\n      FROM t\n     WHERE s = 'paid' \";\n  file = x;\n}\n", "r", "file", value, "x"},
  seen{"lines_pem", "ca {\n  cert = \"-----BEGIN CERTIFICATE-----\nMIIB\nAAAA\n-----END CERTIFICATE-----\";\n}\n", "ca", "cert", value, "-----BEGIN CERTIFICATE-----\nMIIB\nAAAA\n-----END CERTIFICATE-----"},
  seen{"lines_japanese", "ja {\n  t = \"カートに\n    入れる\";\n}\n", "ja", "t", value, "カートに入れる"},
  seen{"lines_after_comma", "h {\n  list = \"alpha,\n    beta,\n\n    gamma\";\n}\n", "h", "list", value, "alpha,beta,gamma"},
  seen{"lines_after_escape", "r {\n  rules = \"1. Be kind.\\n\n    2. No spam\";\n}\n", "r", "rules", value, "1. Be kind.\n2. No spam"},
  seen{"lines_crlf", "m {\r\n  text = \"one two\r\n    three\";\r\n}\r\n", "m", "text", value, "one two three"},
  seen{"unclosed_before_entry", "m {\n  a = \"x\n  b = 2;\n}\n", "m", "a", no_claim, ""},
  seen{"unclosed_leaves_next", "m {\n  a = \"x\n  b = 2;\n}\n", "m", "b", value, "2"},
  seen{"single_keeps_backslashes", "m {\n  p = 'a\\nb';\n}\n", "m", "p", value, "a\\nb"},
  seen{"toml_triple", "site {\n  about = \"\"\"Woodworking and\n  failed experiments.\"\"\"\n}\n", "site", "about", value, "Woodworking and\nfailed experiments."},
  seen{"toml_triple_first_line_feed", "s {\n  t = \"\"\"\nline one\nline two\"\"\";\n}\n", "s", "t", value, "line one\nline two"},
  seen{"toml_triple_literal", "s {\n  re = '''C:\\x\\n'''\n}\n", "s", "re", value, "C:\\x\\n"},
  seen{"toml_triple_unclosed", "s {\n  t = \"\"\"open\n  u = 1;\n}\n", "s", "u", value, "1"},
  seen{"full_width_semicolon", "ja {\n  back = \"戻る\"；\n}\n", "ja", "back", value, "戻る"},
  seen{"quoted_words", "svc {\n  Environment=\"A=1\" \"B=x;y\";\n}\n", "svc", "Environment", value, "\"A=1\" \"B=x;y\""},
  seen{"quoted_then_word_no_claim", "svc {\n  Environment=\"A=1\" \"B=2\" c;\n}\n", "svc", "Environment", no_claim, ""},
  seen{"apostrophe_in_double", "m {\n  msg = \"it's here\";\n}\n", "m", "msg", value, "it's here"}
), row_name);

// A value's backslashes are judged together, not one by one. C:\temp\new is a path, so its \t and
// \n stay letters, while name\tvalue gets a tab and doubled backslashes shrink to single ones.
// When the signs conflict, as in line\n\d, there is no claim. A backslash at a line's end joins
// the next line, yet behind C:\temp it is the end of the path, and behind other text it gives no
// claim if the next line is an entry. The source doubles each backslash once more for C++.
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
  seen{"quoted_path_ends_in_backslash", "w {\n  dir = \"C:\\temp\\\";\n  user = u;\n}\n", "w", "dir", value, "C:\\temp\\"},
  seen{"quoted_escaped_quote_not_path", "w {\n  q = \"say \\\";\n  user = u;\n}\n", "w", "q", no_claim, ""},
  seen{"path_ends_in_backslash", "w {\n  dir = C:\\temp\\\n  user = u;\n}\n", "w", "dir", value, "C:\\temp\\"}
), row_name);
// clang-format on

// Whole files written with one habit each, and what a person sees in every
// entry of them.
struct lookup_row {
  const char *module;
  const char *key;
  shows kind;
  std::string value;
};
// A whole file with many lookups into it. It is read once and all its rows are asked of that one
// reading, so entries that disturb each other across blocks show up here and not in the one-lookup
// tables.
struct realistic {
  const char *name;
  std::string text;
  std::vector<lookup_row> rows;
  // The comments expected in the whole file, those behind an entry included and a block comment
  // counted as one. In ini_audio_player these are the first line and "; evenings", hence 2.
  size_t comments;
};

// The rows also pin what must not be shown: start is no entry of player because the [schedule]
// line ends that section, and root makes no claim for http because it stands in the inner server
// block. An entry with a colon splits at the first one, so stop: 18:00; shows 18:00. The three
// lines of ExecStart join with single blanks, whatever their indentation.
const realistic files[] = {
    {"ini_audio_player",
     "# Audio player for the shop floor\n"
     "[player]\n"
     "volume = 70 ; evenings\n"
     "device = hw:0,0\n"
     "playlist = \"C:\\Music\\Shop Floor\\list.m3u\"\n"
     "\n"
     "[schedule]\n"
     "start = 08:00\n"
     "stop: 18:00;\n",
     {{"player", "volume", value, "70"},
      {"player", "device", value, "hw:0,0"},
      {"player", "playlist", value, "C:\\Music\\Shop Floor\\list.m3u"},
      {"player", "start", no_entry, ""},
      {"schedule", "start", value, "08:00"},
      {"schedule", "stop", value, "18:00"}},
     2},
    {"nginx_web_front",
     "// web front\n"
     "http {\n"
     "    gzip on;\n"
     "    server\n"
     "    {\n"
     "        listen 80;\n"
     "        root = /srv/www;   # static files\n"
     "    }\n"
     "    access_log /var/log/http.log;\n"
     "}\n",
     {{"http", "gzip", value, "on"},
      {"http", "root", no_claim, ""},
      {"server", "listen", value, "80"},
      {"server", "root", value, "/srv/www"},
      {"http", "access_log", value, "/var/log/http.log"}},
     2},
    {"systemd_and_hcl",
     "service {\n"
     "    Description = \"Label printer \\\n"
     "spooler\";\n"
     "    ExecStart = /usr/bin/spool \\\n"
     "        --queue labels \\\n"
     "        --dpi 300\n"
     "    Environment = LANG=C.UTF-8\n"
     "    /* Restart = always; */\n"
     "    Restart = on-failure\n"
     "}\n"
     "deploy = {\n"
     "  region = \"eu-west-1\"\n"
     "  script = '/opt/run.sh --all'\n"
     "}\n",
     {{"service", "Description", value, "Label printer spooler"},
      {"service", "ExecStart", value,
       "/usr/bin/spool --queue labels --dpi 300"},
      {"service", "Environment", value, "LANG=C.UTF-8"},
      {"service", "Restart", value, "on-failure"},
      {"deploy", "region", value, "eu-west-1"},
      {"deploy", "script", value, "/opt/run.sh --all"}},
     1},
};

TEST(apparent, realistic_files) {
  for (const realistic &f : files) {
    // Adds the file's name to each failure in this round of the loop; the messages below name only
    // module and key.
    SCOPED_TRACE(f.name);
    const auto r = read_apparent(f.text);
    // A doubt about the whole text would make the rows below fail one after another for the same
    // reason. The assertion leaves the test function, so the files after this one are not read
    // either.
    ASSERT_EQ(r.why, doubt::none);
    EXPECT_EQ(r.comments.size(), f.comments);
    for (const lookup_row &row : f.rows) {
      const auto a = r.look(row.module, row.key);
      EXPECT_EQ(a.kind, row.kind) << row.module << " " << row.key;
      // Here the expected kind alone decides, unlike in the table test, so an entry that is
      // wrongly in doubt reports its text as well as its kind.
      if (row.kind == shows::value) {
        EXPECT_EQ(std::string(a.value), row.value)
            << row.module << " " << row.key;
      }
    }
  }
}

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

// What differs between the two readings of `text`, for every (module, key)
// that either holds and on which the apparent reading makes a claim; "" when
// nothing does.
std::string differences(const std::string &text) {
  // The comparison runs in both directions. The first loop takes each entry the exact rules hold
  // and asks the apparent reading for it; the second takes each value the apparent reading shows
  // and asks the exact rules. Either loop alone would miss entries that only the other reading
  // has.
  const auto exact =
      tolvane_rules::read_text(tolvane_rules::from_bytes(text).text());
  const auto seen = read_apparent(text);
  // The loops below pass over whatever is not claimed, so a text in doubt as a whole could look
  // like full agreement. Returning a line instead makes the callers' comparison with "" fail.
  if (seen.why != doubt::none) {
    return "the apparent reading claims nothing\n";
  }
  std::string out;
  for (const auto &m : exact.modules) {
    for (const auto &e : m.entries) {
      const auto a = seen.look(m.name, e.key);
      // A lookup stops at the first entry whose key matches, so a later entry with the same key
      // can never be its answer and is left out. Making no claim counts as agreement, but no_entry
      // is a difference, since the exact rules do hold an entry here.
      if (e.first_of_key && a.kind != shows::no_claim &&
          (a.kind != shows::value || a.value != e.value)) {
        out += m.name + " " + e.key + ": a lookup gives '" + e.value + "'\n";
      }
    }
  }
  for (const auto &g : seen.groups) {
    // A group refers to its entry and its module by index into seen.entries and seen.modules, so
    // these must come from the same reading as the group.
    const auto &e = seen.entries[g.shown];
    const std::string &module = seen.modules[g.module].name;
    const auto *m = exact.find(module);
    // The order of the tests matters: the module may be absent from the exact reading, or be there
    // without a body, and in both cases x becomes null. The condition below treats a null x as a
    // difference and tests for it before it reads x->value.
    const auto *x = m != nullptr && m->has_body() ? m->lookup(e.key) : nullptr;
    if (g.kind == shows::value && (x == nullptr || x->value != e.value)) {
      out += module + " " + e.key + ": the text shows '" + e.value + "'\n";
    }
  }
  return out;
}

// differences() accepts an apparent reading that makes no claim, so on its own it would pass a
// reading that doubts everything. The inner loops therefore also demand a shown value for each
// entry of these texts. They do not filter by first_of_key, so a harmless text must not repeat a
// key within a module.
TEST(apparent, agrees_with_the_lookup_on_harmless_files) {
  for (const char *text : harmless) {
    EXPECT_EQ(differences(text), "") << text;
    // Written with care, every entry is plain to a person too.
    const auto seen = read_apparent(text);
    // The loop runs over a member of a temporary. Binding the range to that member keeps the whole
    // temporary alive until the loop ends; going through a function that returns a reference would
    // not do so before C++23.
    for (const auto &m : tolvane_rules::read_text(text).modules) {
      for (const auto &e : m.entries) {
        EXPECT_EQ(seen.look(m.name, e.key).kind, shows::value)
            << text << m.name << " " << e.key;
      }
    }
  }
}

// The corpus's harmless files, named so in its README's table.
TEST(apparent, agrees_with_the_lookup_on_the_corpus_harmless_files) {
  // The corpus is found beside this source file, by the path the compiler was given. If that path
  // is relative, the test must run from the directory in which it was compiled.
  const auto dir = std::filesystem::path(__FILE__).parent_path() / "realistic";
  std::ifstream readme(dir / "README.md");
  ASSERT_TRUE(readme) << dir;
  size_t files = 0;
  for (std::string line; std::getline(readme, line);) {
    const size_t end = line.find(".conf` |");
    // A row counts when it begins with "| `", names a .conf file in backquotes and has a cell
    // holding exactly yes. The table's layout is thus part of the test: different spacing in a
    // cell drops the row without a message.
    if (line.rfind("| `", 0) != 0 || end == std::string::npos ||
        line.find("| yes |") == std::string::npos) {
      continue;
    }
    // The name starts at offset 3, behind "| `", and end is the offset of its ".conf". For "|
    // `cam.conf` |" end is 6, and 6 + 5 - 3 gives 8, the length of cam.conf.
    const std::string name = line.substr(3, end + 5 - 3);
    // Binary mode keeps carriage returns as they are in the file; text mode would drop them on
    // Windows and change what is being compared.
    std::ifstream in(dir / name, std::ios::binary);
    ASSERT_TRUE(in) << name;
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(differences(text), "") << name;
    ++files;
  }
  // If no row of the table matched, nothing would have been compared and the test would pass
  // empty.
  EXPECT_GT(files, 0u);
}

// A value of a .meant file: \\, \t, \n, \r and \xHH stand for bytes.
std::string meant_value(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A backslash that is the last byte has nothing to escape and stands for itself. This test
    // also keeps the read of s[++i] below within the value.
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    if (c == 'x' && i + 2 <= s.size()) {
      out += static_cast<char>(
          std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      // Here i stands on the x. In \x41 two more steps put it on the 1, and the loop's own
      // increment then moves past the escape.
      i += 2;
    } else {
      // Any letter without a meaning of its own stands for itself, which is also how a doubled
      // backslash becomes a single one.
      out += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    }
  }
  return out;
}

// Changes a copy, and only the letters A to Z. Bytes of UTF-8 text pass through untouched, which
// std::tolower would not promise: it depends on the locale and is undefined for a negative char.
std::string folded(std::string s) {
  for (char &c : s) {
    c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return s;
}

// What the corpus's writers meant each entry to read as, against what the
// apparent reading shows: it may make no claim, but where it claims a value
// that is the one meant, and every entry it shows is one that was meant.
// Typographic quotes around a value („...“) are a habit it does not read.
TEST(apparent, shows_what_the_corpus_writers_meant) {
  const auto dir = std::filesystem::path(__FILE__).parent_path() / "realistic";
  // Each item must be spelled exactly as row is built below: the file's stem, the module and the
  // key, with single blanks between and in the case the .meant file uses. An item lifts the check
  // of the value only; its pair still counts as meant in the second half of the test.
  const std::vector<std::string> not_read = {"messages-de datenschutz text"};
  size_t files = 0;
  for (const auto &item : std::filesystem::directory_iterator(dir)) {
    if (item.path().extension() != ".meant") {
      continue;
    }
    ++files;
    // x.meant describes x.conf in the same directory. The iterator visits files in no fixed order,
    // so the stem also goes into the messages to tell the files apart.
    const std::string file = item.path().stem().string();
    std::ifstream in(dir / (file + ".conf"), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto seen = read_apparent(text);
    std::vector<std::pair<std::string, std::string>> meant;
    std::ifstream rows(item.path());
    for (std::string line; std::getline(rows, line);) {
      const size_t tab = line.find('\t');
      // On a line without a tab, tab is npos and tab + 1 wraps round to 0, so this search fails as
      // well. The one test of tab2 therefore skips lines with no tab and lines with a single tab.
      const size_t tab2 = line.find('\t', tab + 1);
      if (line.empty() || line[0] == '#' || tab2 == std::string::npos) {
        continue;
      }
      const std::string module = line.substr(0, tab);
      const std::string key = line.substr(tab + 1, tab2 - tab - 1);
      // Recorded before the lookup is judged, so that an entry without a claim, or one listed in
      // not_read, is still known as meant when the groups are checked.
      meant.emplace_back(folded(module), folded(key));
      const auto a = seen.look(module, key);
      const std::string row = file + " " + module + " " + key;
      if (a.kind != shows::no_claim &&
          std::find(not_read.begin(), not_read.end(), row) == not_read.end()) {
        // For an entry that was meant, no_entry is a failure: the reading may doubt the entry but
        // must not deny it.
        EXPECT_EQ(a.kind, shows::value) << row;
        // Everything behind the second tab is the value, further tabs included, and its escapes
        // are resolved before the comparison.
        EXPECT_EQ(std::string(a.value), meant_value(line.substr(tab2 + 1)))
            << row;
      }
    }
    // The other direction: each module and key the reading groups must be among the pairs
    // collected above. Values need no second look, since the rows have compared them.
    for (const auto &g : seen.groups) {
      if (g.why == doubt::in_inner_block) {
        continue; // an outer block's, which nobody looks up
      }
      // Both sides are folded because entries of one group may spell the key in different cases,
      // and the first one's spelling need not be that of the .meant file.
      const auto pair = std::make_pair(folded(seen.modules[g.module].name),
                                       folded(seen.entries[g.first].key));
      EXPECT_NE(std::find(meant.begin(), meant.end(), pair), meant.end())
          << file << ": the apparent reading shows '" << pair.first << "' '"
          << pair.second << "', which nobody meant";
    }
  }
  EXPECT_GT(files, 0u);
}

// The numbers behind the pieces of text are the line numbers the checks use, counted from 1. Spans
// are byte offsets into the text with an end that is one past the last byte, so each check can cut
// its piece out with substr.
TEST(apparent, spans_of_modules_entries_and_comments) {
  const std::string text = "http {\n"                 // 1
                           "  # the front\n"          // 2
                           "  server {\n"             // 3
                           "    listen = 80; # web\n" // 4
                           "  }\n"                    // 5
                           "  motd = \"a,\n"          // 6
                           "    b\";\n"               // 7
                           "}\n";                     // 8
  const auto r = read_apparent(text);
  ASSERT_EQ(r.why, doubt::none);
  // The sizes are asserted rather than expected because the lines below index into the vectors.
  // Modules come in the order of their headers, so the outer http is 0 and the inner server is 1,
  // though server closes first.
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
  // The module ends just behind its closing brace. The text has one more byte, the last line feed,
  // hence size() - 1.
  EXPECT_EQ(http.whole.end, text.size() - 1);

  ASSERT_EQ(r.entries.size(), 2u);
  const auto &listen = r.entries[0];
  EXPECT_EQ(listen.module, 1u);
  EXPECT_EQ(text.substr(listen.key_span.begin, listen.key_span.size()),
            "listen");
  EXPECT_EQ(text.substr(listen.value_span.begin, listen.value_span.size()),
            "80");
  // whole runs from the key through the semicolon. lines, checked next, covers the full lines
  // instead, with the indentation, the trailing comment and the line feed, so that cutting it out
  // leaves no remains.
  EXPECT_EQ(text.substr(listen.whole.begin, listen.whole.size()),
            "listen = 80;");
  EXPECT_EQ(text.substr(listen.lines.begin, listen.lines.size()),
            "    listen = 80; # web\n");
  const auto &motd = r.entries[1];
  EXPECT_EQ(motd.module, 0u);
  EXPECT_EQ(motd.line, 6u);
  EXPECT_EQ(motd.last_line, 7u);
  EXPECT_EQ(motd.quote, '"');
  // The line break and the four blanks behind it are gone from the value but still in the text, so
  // value cannot be recovered by cutting the entry's span out of the text.
  EXPECT_EQ(motd.value, "a,b");
  EXPECT_EQ(text.substr(motd.lines.begin, motd.lines.size()),
            "  motd = \"a,\n    b\";\n");

  ASSERT_EQ(r.comments.size(), 2u);
  EXPECT_EQ(r.comments[0].line, 2u);
  // A comment alone on its line is not trailing; one that follows an entry, as "# web" does, is.
  EXPECT_FALSE(r.comments[0].trailing);
  EXPECT_EQ(text.substr(r.comments[1].text.begin, r.comments[1].text.size()),
            "# web");
  EXPECT_TRUE(r.comments[1].trailing);
}

// Without a semicolon the closing quote ends the entry, so the blanks and the comment behind it
// stay outside whole, and value_span leaves out the quotes themselves. When words follow the
// quote, as in b, the entry is kept with its doubt and whole reaches to the end of those words.
TEST(apparent, whole_entry_behind_its_quote) {
  const std::string text = "m {\n  a = \"x y\"   # c\n  b = 'z' w\n}\n";
  const auto r = read_apparent(text);
  ASSERT_EQ(r.entries.size(), 2u);
  const auto &a = r.entries[0];
  EXPECT_EQ(text.substr(a.whole.begin, a.whole.size()), "a = \"x y\"");
  EXPECT_EQ(text.substr(a.value_span.begin, a.value_span.size()), "x y");
  const auto &b = r.entries[1];
  EXPECT_EQ(b.why, doubt::text_behind_quote);
  EXPECT_EQ(text.substr(b.whole.begin, b.whole.size()), "b = 'z' w");
}

TEST(apparent, what_stands_at_an_offset) {
  const std::string text = "env {\n  home = ${HOME}/apps; # mine\n\n"
                           "  /* old {\n  */\n  a = 1; b = 2;\n}\n";
  const auto r = read_apparent(text);
  ASSERT_EQ(r.why, doubt::none);
  // One past the '$', so this is the offset of the brace inside the value. It must lead to the
  // entry home and not to a comment or a block.
  const size_t brace = text.find("${") + 1;
  ASSERT_NE(r.entry_at(brace), nullptr);
  EXPECT_EQ(r.entry_at(brace)->key, "home");
  // An offset in a trailing comment still leads to the entry on that line.
  EXPECT_EQ(r.entry_at(text.find("# mine"))->key, "home");
  EXPECT_EQ(r.comment_at(brace), nullptr);
  // The second of the two line feeds is the empty line between home and the comment, which belongs
  // to no entry.
  EXPECT_EQ(r.entry_at(text.find("\n\n") + 1), nullptr);
  // The offset of the brace inside the block comment. It opens nothing, so the comment is found
  // there and no entry.
  const size_t old = text.find("old {") + 4;
  EXPECT_EQ(r.entry_at(old), nullptr);
  ASSERT_NE(r.comment_at(old), nullptr);
  EXPECT_EQ(r.comment_at(old)->kind, habit::comment_block);
  // Offsets are resolved by line here: b = 2 shares its line with a = 1, and the answer is the
  // first entry of the line.
  EXPECT_EQ(r.entry_at(text.find("b = 2"))->key, "a");
  EXPECT_EQ(r.entry_at(0), nullptr);
  // The offset one past the last byte is a valid question and gives null, as the header line does
  // at offset 0.
  EXPECT_EQ(r.entry_at(text.size()), nullptr);
}

TEST(apparent, habits_recorded) {
  const auto r = read_apparent("deploy = {\n  share = \\\\srv\\s\n}\n"
                               "[ini]\nx: 1;\n");
  ASSERT_EQ(r.modules.size(), 2u);
  EXPECT_EQ(r.modules[0].form, habit::header_assign);
  EXPECT_EQ(r.modules[0].name, "deploy");
  EXPECT_EQ(r.modules[1].form, habit::section);
  ASSERT_EQ(r.entries.size(), 2u);
  // After C++ escaping the text holds \\srv\s, which is recorded as a path, so its backslashes are
  // kept rather than paired off.
  EXPECT_EQ(r.entries[0].backslashes, habit::backslash_path);
  EXPECT_EQ(r.entries[1].form, habit::entry_colon);
  EXPECT_EQ(r.entries[1].module, 1u);
  const auto a = r.look("deploy", "share");
  ASSERT_EQ(a.kind, shows::value);
  // The answer names the entry it came from, and its index is the position in r.entries.
  EXPECT_EQ(a.at.index(), 0u);
}

// The id of each row must equal its position, so that a habit can serve as an index into the
// table; a row put in the wrong place fails with its name. A table cut short at its end would
// still pass the loop, which is why the last row is checked by id.
TEST(apparent, habit_table_in_order_of_its_rows) {
  const auto &table = tolvane_apparent::habit_table();
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(static_cast<size_t>(table[i].id), i) << table[i].name;
  }
  EXPECT_EQ(table.back().id, habit::byte_order_mark);
  EXPECT_EQ(read_apparent("service \"web\" {\n}\n").modules.at(0).form,
            habit::header_labels);
}

// Names, keys and gaps longer than the packed rows hold in 16 bits read as
// short ones do.
TEST(apparent, long_names_keys_and_gaps_read_whole) {
  // 70000 is above 65535, the largest number 16 bits hold; cut down to 16 bits it would read as
  // 4464. The name, the key and both gaps each pass that limit on their own, so a length shortened
  // anywhere gives a wrong string or offset below.
  const std::string name(70000, 'n');
  const std::string key(70000, 'k');
  const std::string gap(70000, ' ');
  const std::string text =
      name + " {\n  " + key + gap + "= v" + gap + ";\n  b = \"x\\ty\";\n}\n";
  const auto r = read_apparent(text);
  ASSERT_EQ(r.why, doubt::none);
  ASSERT_EQ(r.modules.size(), 1u);
  EXPECT_EQ(r.modules[0].name, name);
  EXPECT_EQ(r.modules[0].name_span.end, name.size());
  ASSERT_EQ(r.entries.size(), 2u);
  const tolvane_apparent::entry e = r.entries[0];
  // The name holds nothing but n, so the first k is the start of the key, at 70000 + 5 = 70005
  // behind the blank, brace, line feed and two blanks. The first v and the first semicolon are the
  // right ones for the same reason.
  const size_t key_at = text.find('k');
  const size_t semicolon = text.find(';');
  EXPECT_EQ(e.key, key);
  EXPECT_EQ(e.key_span.begin, key_at);
  EXPECT_EQ(e.key_span.end, key_at + key.size());
  EXPECT_EQ(e.value, "v");
  EXPECT_EQ(e.value_span.begin, text.find("v"));
  EXPECT_EQ(e.terminator, semicolon);
  EXPECT_EQ(e.whole.end, semicolon + 1);
  EXPECT_EQ(e.line, 2u);
  // The text holds a backslash and a t here, so this value differs from its source bytes. It
  // checks that a resolved escape is still found behind an entry with very long parts.
  EXPECT_EQ(r.entries[1].value, "x\ty");
  EXPECT_EQ(r.entries[1].line, 3u);
  EXPECT_EQ(r.look(name, key).value, "v");
  EXPECT_EQ(r.look(name, "b").value, "x\ty");
}

// The first three doubts concern the text as a whole and stand in the reading's own why. An
// unclosed quote concerns one entry, so it comes with the answer to a lookup, together with the
// entry it is about.
TEST(apparent, no_claim_says_why) {
  EXPECT_EQ(read_apparent("a {\n  /* x\n").why, doubt::unclosed_comment);
  EXPECT_EQ(read_apparent("a {\n}\n}\n").why, doubt::stray_close);
  // The s suffix keeps all three bytes; as a plain literal the text would end at the NUL and read
  // as "a".
  EXPECT_EQ(read_apparent("a\0b"s).why, doubt::not_text);
  const auto r = read_apparent("m {\n  a = \"x\n  b = 1;\n}\n");
  EXPECT_EQ(r.look("m", "a").why, doubt::unclosed_quote);
  EXPECT_EQ(r.look("m", "a").at.index(), 0u);
}

} // namespace
