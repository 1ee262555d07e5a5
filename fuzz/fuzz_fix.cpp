// Fuzz target of tolvane-check --fix: for any file, the fixes leave it as
// it was, or give a text that shows a person what the old one showed, on
// which every lookup that changed gives what the text shows for it (or
// belongs to a module that the text shows nobody) and every other lookup
// gives what it gave, as the model of the library reads both; a second
// fixing changes nothing. Any difference aborts.

#include "apparent.h"
#include "check_fix.h"
#include "differential.h"
#include "fix.h"
#include "model.h"
#include "rules.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

namespace {

namespace ap = tolvane_apparent;

[[noreturn]] void report(const std::string &file, const std::string &fixed,
                         const std::string &problem) {
  std::fprintf(stderr,
               "tolvane-check --fix:\n  file '%s'\n  fixed '%s'\n  %s\n",
               tolvane_fuzz::escaped(file).c_str(),
               tolvane_fuzz::escaped(fixed).c_str(), problem.c_str());
  std::abort();
}

std::string fold(std::string s) {
  for (char &c : s) {
    c = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
  }
  return s;
}

// What a person sees in `text`, as one string: each module's name, parent
// and doubt, each entry's key, value, doubt and module, each comment.
std::string seen(const std::string &text) {
  const ap::apparent_reading r = ap::read_apparent(text);
  std::string s = std::to_string(int(r.why)) + "\n";
  for (const ap::module &m : r.modules) {
    s += "m " + m.name + '\0' + std::to_string(m.parent) + " " +
         std::to_string(int(m.why)) + "\n";
  }
  for (const ap::entry &e : r.entries) {
    s += "e " + e.key + '\0' + e.value + '\0' + std::to_string(int(e.why)) +
         " " + std::to_string(e.module) + "\n";
  }
  for (const ap::comment &c : r.comments) {
    s += "c " + text.substr(c.text.begin, c.text.size()) + "\n";
  }
  return s;
}

// Every (module, key) that either text holds, as a lookup or as a person
// reads it.
std::set<std::pair<std::string, std::string>> lookups(const std::string &a,
                                                      const std::string &b) {
  std::set<std::pair<std::string, std::string>> all;
  for (const std::string *t : {&a, &b}) {
    const tolvane_rules::loaded l = tolvane_rules::from_bytes(*t);
    for (const tolvane_rules::module &m :
         tolvane_rules::read_text(l.text()).modules) {
      for (const tolvane_rules::entry &e : m.entries) {
        all.insert({m.name, e.key});
      }
    }
    const ap::apparent_reading r = ap::read_apparent(*t);
    for (const ap::entry &e : r.entries) {
      if (e.module != ap::none) {
        all.insert({r.modules[e.module].name, e.key});
      }
    }
  }
  return all;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The inputs of the shared corpus: module NUL key NUL file; the file is
  // what is fixed.
  const std::string file = tolvane_fuzz::split(data, size).file;
  const tolvane_fix::outcome o = tolvane_check::fix_with_advice(file);
  if (o.bytes == file) {
    if (!o.changed.empty()) {
      report(file, o.bytes, "no change, yet changed lookups");
    }
    return 0;
  }
  if (seen(o.bytes) != seen(file)) {
    report(file, o.bytes, "the apparent reading differs");
  }
  const ap::apparent_reading shown = ap::read_apparent(file);
  std::set<std::string> shown_names;
  for (const ap::module &m : shown.modules) {
    shown_names.insert(fold(m.name));
  }
  for (const auto &[module, key] : lookups(file, o.bytes)) {
    const tolvane_model::outcome was = tolvane_model::lookup(file, module, key);
    const tolvane_model::outcome now =
        tolvane_model::lookup(o.bytes, module, key);
    if (was.value == now.value ||
        (!module.empty() && shown_names.count(fold(module)) == 0)) {
      continue;
    }
    const ap::answer a = shown.look(module, key);
    const bool claimed =
        (a.kind == ap::shows::value && now.value == std::string(a.value)) ||
        (a.kind == ap::shows::no_entry && !now.value);
    if (!claimed) {
      report(file, o.bytes,
             "the lookup of module '" + tolvane_fuzz::escaped(module) +
                 "' key '" + tolvane_fuzz::escaped(key) +
                 "' changed to what the text does not show");
    }
  }
  for (const tolvane_fix::lookup &l : o.changed) {
    if (tolvane_model::lookup(o.bytes, l.module, l.key).value != l.value) {
      report(file, o.bytes,
             "the model disagrees with the fix on module '" +
                 tolvane_fuzz::escaped(l.module) + "' key '" +
                 tolvane_fuzz::escaped(l.key) + "'");
    }
  }
  if (!o.out_of_budget &&
      tolvane_check::fix_with_advice(o.bytes).bytes != o.bytes) {
    report(file, o.bytes, "a second fixing changes the text");
  }
  return 0;
}
