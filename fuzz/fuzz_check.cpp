// Fuzz target for tolvane-check's rules engine: the input is split into a
// module name, a key and a file's bytes, as for the differential target;
// every mode runs over the bytes (diagnostics, --list, --explain), and what
// --explain and --list say of a lookup is held against the plain model.
// Any difference aborts; so does any crash, hang or sanitizer report.

#include "check_core.h"
#include "differential.h"
#include "model.h"
#include "rules.h"
#include "tolvane/format.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void report(const tolvane_fuzz::lookup_input &in,
                         const std::string &problem) {
  std::fprintf(stderr,
               "tolvane-check: module '%s'\n  key '%s'\n  file '%s'\n  %s\n",
               tolvane_fuzz::escaped(in.module).c_str(),
               tolvane_fuzz::escaped(in.key).c_str(),
               tolvane_fuzz::escaped(in.file).c_str(), problem.c_str());
  std::abort();
}

// The last line of `text`, without its line feed.
std::string last_line(const std::string &text) {
  if (text.empty()) {
    return "";
  }
  const size_t end = text.size() - 1;
  const size_t lf = end == 0 ? std::string::npos : text.rfind('\n', end - 1);
  const size_t begin = lf == std::string::npos ? 0 : lf + 1;
  return text.substr(begin, end - begin);
}

// The message that a "no value" line of --explain says read_conf writes,
// with its line feed; "" when it says none.
std::string library_message(const std::string &result) {
  const std::string mark = "(read_conf writes \"";
  const size_t at = result.rfind(mark);
  if (at == std::string::npos || result.size() < 2 ||
      result.compare(result.size() - 2, 2, "\")") != 0) {
    return "";
  }
  const size_t from = at + mark.size();
  return result.substr(from, result.size() - 2 - from) + "\n";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const tolvane_fuzz::lookup_input in = tolvane_fuzz::split(data, size);
  tolvane_check::reading file(tolvane_check::from_bytes(in.file));

  // Every claim of every warning is what the model gives.
  std::string shown;
  const size_t warnings =
      tolvane_check::warnings(file, [&](const tolvane_check::warning &w) {
        shown += tolvane_check::text_of("fuzz.conf", w);
        if (w.claims.empty()) {
          report(in, "a warning claims nothing: " + shown);
        }
        for (const tolvane_check::claim &c : w.claims) {
          const tolvane_model::outcome got =
              tolvane_model::lookup(in.file, c.module, c.key);
          const std::string message = c.message.empty() ? "" : c.message + "\n";
          if (!c.says(got.value) || got.message != message) {
            report(in, "a claim of module '" + tolvane_fuzz::escaped(c.module) +
                           "' key '" + tolvane_fuzz::escaped(c.key) +
                           "' differs from the model: " + shown);
          }
        }
      });
  if ((warnings == 0) != shown.empty()) {
    report(in, "warnings counted " + std::to_string(warnings) +
                   " but the output is '" + shown + "'");
  }

  std::string steps;
  const bool found = tolvane_check::explain(
      "fuzz.conf", file, in.module, in.key,
      [&](std::string_view text) { steps.append(text); });
  const tolvane_model::outcome want =
      tolvane_model::lookup(in.file, in.module, in.key);
  const std::string result = last_line(steps);
  if (want.value) {
    if (!found || result != "value: " + tolvane_check::display(*want.value)) {
      report(in, "--explain ends '" + result + "', the model gives a value");
    }
  } else if (found || result.rfind("no value", 0) != 0 ||
             library_message(result) != want.message) {
    report(in, "--explain ends '" + result + "', the model gives none (" +
                   want.message + ")");
  }

  // The whole text as one value: every conversion the pretreatment places
  // stands at a backslash and its letter, and the value agrees with the
  // untraced one.
  const std::string_view text = file.text();
  const tolvane_rules::pretreated traced =
      tolvane_rules::pretreat_traced(text, 0, text.size());
  if (traced.value != tolvane_rules::pretreat(text, 0, text.size())) {
    report(in, "the traced pretreatment gives another value");
  }
  for (int r = 0; r < tolvane_format::escape_rows; ++r) {
    for (const auto &c : {traced.first[r], traced.first_joined[r]}) {
      if (c.backslash != tolvane_rules::none &&
          (c.letter <= c.backslash || c.letter >= text.size() ||
           text[c.backslash] != '\\' ||
           text[c.letter] != tolvane_format::escape_table[r].letter)) {
        report(in, "a conversion of row " + std::to_string(r) +
                       " is placed at " + std::to_string(c.backslash));
      }
    }
  }

  // The first few lines of --list, each a lookup of the model.
  std::string listed;
  tolvane_check::list(file,
                      [&](std::string_view text) { listed.append(text); });
  size_t from = 0;
  for (int line = 0; line < 8 && from < listed.size(); ++line) {
    const size_t end = listed.find('\n', from);
    const std::string text = listed.substr(from, end - from);
    from = end + 1;
    const size_t tab1 = text.find('\t');
    const size_t tab2 = text.find('\t', tab1 + 1);
    if (tab2 == std::string::npos) {
      report(in, "malformed --list line '" + text + "'");
    }
    const tolvane_model::outcome listed_want = tolvane_model::lookup(
        in.file, tolvane_show::unescape(text.substr(0, tab1)),
        tolvane_show::unescape(text.substr(tab1 + 1, tab2 - tab1 - 1)));
    if (!listed_want.value ||
        tolvane_show::unescape(text.substr(tab2 + 1)) != *listed_want.value) {
      report(in, "--list line '" + text + "' differs from the model");
    }
  }
  return 0;
}
