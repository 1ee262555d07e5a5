// tolvane-check --names, for the shell completion.

#include "names.h"

#include "apparent.h"

#include <set>
#include <string>
#include <string_view>

namespace tolvane_check {

namespace {

using tolvane_apparent::doubt;

// The names and keys of the apparent reading; false where it makes no
// claim on the text.
bool apparent_names(reading &file, const sink &out) {
  const tolvane_apparent::apparent_reading &seen = file.shown();
  if (seen.why != doubt::none) {
    return false;
  }
  // Its index holds each name and each (name, key) once, letter case aside.
  for (const auto &n : seen.names) {
    const std::string &name = seen.modules[n.module].name;
    if (!name.empty()) {
      out(escape(name) + "\n");
    }
  }
  for (const auto &g : seen.groups) {
    // A key of an inner block only: the module's name shows no such entry.
    if (g.why == doubt::in_inner_block) {
      continue;
    }
    const std::string &name = seen.modules[g.module].name;
    const std::string &key = seen.entries[g.first].key;
    if (!name.empty() && !key.empty()) {
      out(escape(name) + "\t" + escape(key) + "\n");
    }
  }
  return true;
}

std::string folded(std::string s) {
  for (char &c : s) {
    if (c >= 'A' && c <= 'Z') {
      c = char(c - 'A' + 'a');
    }
  }
  return s;
}

// A lookup's name as a person sees it: without byte-order marks in front;
// empty where nobody looks it up.
std::string_view visible(std::string_view name) {
  while (name.substr(0, 3) == "\xEF\xBB\xBF") {
    name.remove_prefix(3);
  }
  return tolvane_apparent::phantom(name) ? std::string_view() : name;
}

// The names of every header and the keys of every lookup that gives a
// value (from --list), as visible() shows them. --list gives each module's
// keys together, once each, so the keys are kept only for the module being
// listed, and for good only where another header's name shows the same.
void lookup_names(reading &file, const sink &out) {
  const std::string_view t = file.text();
  std::set<std::string> modules; // folded
  std::set<std::string> shared;  // of them, those that several names show
  const tolvane_rules::module_index &index = file.index();
  for (size_t i = 0; i < index.size(); ++i) {
    const auto m = index.at(i);
    const std::string_view name =
        visible(t.substr(m.name_begin, m.name_end - m.name_begin));
    if (name.empty()) {
      continue;
    }
    std::string f = folded(std::string(name));
    if (modules.insert(f).second) {
      out(escape(name) + "\n");
    } else {
      shared.insert(std::move(f));
    }
  }
  std::set<std::string> keys; // folded, escaped: module, tab, key
  std::set<std::string> shared_keys;
  std::string listed; // the module field of the lines that `keys` holds
  std::string line;
  const auto take = [&]() {
    // Escaped fields: the tabs are the separators.
    const size_t tab = line.find('\t');
    const size_t value = line.find('\t', tab + 1);
    if (line.compare(0, tab, listed) != 0) {
      listed = line.substr(0, tab);
      keys.clear();
    }
    const std::string module = tolvane_show::unescape(line.substr(0, tab));
    const std::string key =
        tolvane_show::unescape(line.substr(tab + 1, value - tab - 1));
    const std::string_view name = visible(module);
    if (name.empty() || visible(key).empty()) {
      return;
    }
    const std::string shown = escape(name) + "\t" + escape(key);
    std::set<std::string> &seen =
        shared.count(folded(std::string(name))) != 0 ? shared_keys : keys;
    if (seen.insert(folded(shown)).second) {
      out(shown + "\n");
    }
  };
  list(
      file,
      [&](std::string_view piece) {
        for (size_t lf; (lf = piece.find('\n')) != std::string_view::npos;) {
          line.append(piece.substr(0, lf));
          take();
          line.clear();
          piece.remove_prefix(lf + 1);
        }
        line.append(piece);
      },
      false);
}

} // namespace

void names(reading &file, const sink &out) {
  if (!apparent_names(file, out)) {
    lookup_names(file, out);
  }
}

} // namespace tolvane_check
