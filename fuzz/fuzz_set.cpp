// Fuzz target for tolvane-set's editor: the input is split into a module
// name, a key and a file's bytes, as for the differential target; a key
// field "KEY\x1fVALUE" sets KEY to VALUE, "\x1eKEY" removes it, and a plain
// KEY is set to one of a few values that can and cannot be written; every
// third input asks with --force. Either the editor refuses with a reason,
// or says the file is already as asked (and the model agrees), or its new
// text keeps the promise: read_conf gives the value (or none), every lookup
// that reads the changed entry gives it too, and the model gives, for
// every other module and key that the positional rules see in either
// text, what it gave before, unless the edit lists that lookup among those
// it changes (a name that only a value or a comment holds, or any with
// --force). Any difference aborts; so does any crash, hang or sanitizer
// report.

#include "differential.h"
#include "edit.h"
#include "model.h"
#include "rules.h"
#include "tolvane/tolvane.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>

#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define TOLVANE_SET_FUZZ_LSAN 1
#endif
#endif

namespace {

[[noreturn]] void report(const tolvane_fuzz::lookup_input &in,
                         const tolvane_edit::request &asked,
                         const std::string &after, const std::string &problem) {
  std::fprintf(stderr,
               "tolvane-set: module '%s'\n  key '%s'\n  value '%s'%s\n"
               "  file '%s'\n  after '%s'\n  %s\n",
               tolvane_fuzz::escaped(asked.module).c_str(),
               tolvane_fuzz::escaped(asked.key).c_str(),
               tolvane_fuzz::escaped(asked.value).c_str(),
               asked.unset ? " (unset)" : "",
               tolvane_fuzz::escaped(in.file).c_str(),
               tolvane_fuzz::escaped(after).c_str(), problem.c_str());
  std::abort();
}

const char *const values[] = {"1",  "",    " a b ", "x;y",  "\"q",  "a\\tb",
                              "\n", "\\",  "}",     "a\";", "\\\n", "{",
                              "\t", "\\0", "\x80",  "=",    "\r\n", "\\\\n"};

// Where the key of the entry that a lookup of `key` in `module` reads
// begins, by the rules' steps; npos when it reads none.
size_t entry_read(const std::string &bytes, const std::string &module,
                  const std::string &key) {
  const tolvane_rules::loaded file = tolvane_rules::from_bytes(bytes);
  const std::string_view text = file.text();
  const size_t brace = tolvane_rules::search(text, module, {});
  const size_t close = brace == std::string::npos
                           ? std::string::npos
                           : tolvane_rules::close_of(text, brace + 1);
  size_t found = std::string::npos;
  if (close != std::string::npos) {
    tolvane_rules::walk(
        text, brace + 1, close, 1, [&](const tolvane_rules::walk_step &step) {
          const auto &e = step.e;
          found = step.kind == tolvane_rules::walk_step::read &&
                          tolvane_rules::same_folded(
                              text.substr(e.begin, e.key_end - e.begin), key)
                      ? e.begin
                      : found;
          return found != std::string::npos;
        });
  }
  return found;
}

std::string lower(std::string s) {
  for (char &c : s) {
    c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  }
  return s;
}

// A file that read_conf reads the new text from, one per process, removed
// at exit. A plain array, so that it outlives every destructor.
char scratch[4096];

const char *scratch_path() {
  if (scratch[0] == '\0') {
    const char *dir = std::getenv("TMPDIR");
    std::snprintf(scratch, sizeof scratch, "%s/tolvane-set-fuzz-%ld.conf",
                  dir != nullptr && dir[0] != '\0' ? dir : "/tmp",
                  long(getpid()));
    std::atexit([] { unlink(scratch); });
  }
  return scratch;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const tolvane_fuzz::lookup_input in = tolvane_fuzz::split(data, size);
  tolvane_edit::request asked;
  asked.module = in.module;
  asked.key = in.key;
  const size_t mark = in.key.find('\x1f');
  if (!in.key.empty() && in.key[0] == '\x1e') {
    asked.key = in.key.substr(1);
    asked.unset = true;
  } else if (mark != std::string::npos) {
    asked.key = in.key.substr(0, mark);
    asked.value = in.key.substr(mark + 1);
  } else {
    asked.value = values[size % (sizeof values / sizeof values[0])];
  }
  asked.force = size % 3 == 0;

  const tolvane_edit::edit e = tolvane_edit::plan(in.file, asked);
  const tolvane_model::outcome now =
      tolvane_model::lookup(in.file, asked.module, asked.key);
  switch (e.result) {
  case tolvane_edit::outcome::refused:
    if (e.reason.empty()) {
      report(in, asked, "", "refused without a reason");
    }
    return 0;
  case tolvane_edit::outcome::unchanged:
    if (asked.unset ? now.value.has_value() : now.value != asked.value) {
      report(in, asked, "", "unchanged, but the lookup gives otherwise");
    }
    return 0;
  case tolvane_edit::outcome::changed:
    break;
  }
  for (const tolvane_edit::lookup_change &c : e.changes) {
    if (!c.unprotected && !asked.force) {
      report(in, asked, e.bytes, "changed without --force: " + c.said);
    }
  }

  // read_conf itself on the new text.
  FILE *out = std::fopen(scratch_path(), "wb");
  if (out == nullptr ||
      std::fwrite(e.bytes.data(), 1, e.bytes.size(), out) != e.bytes.size() ||
      std::fclose(out) != 0) {
    std::perror("tolvane_set_fuzz: cannot write its scratch file");
    std::abort();
  }
  // The value read_conf returns is kept until the process ends, by design.
#ifdef TOLVANE_SET_FUZZ_LSAN
  __lsan_disable();
#endif
  const std::string disagrees =
      tolvane_edit::library_disagrees(scratch_path(), asked);
#ifdef TOLVANE_SET_FUZZ_LSAN
  __lsan_enable();
#endif
  if (!disagrees.empty()) {
    report(in, asked, e.bytes, disagrees);
  }
  const tolvane_model::outcome asked_after =
      tolvane_model::lookup(e.bytes, asked.module, asked.key);
  if (!asked_after.message.empty()) {
    report(in, asked, e.bytes, "the asked lookup says " + asked_after.message);
  }

  // Every other module and key of both texts, with the model; a bounded
  // number of them, so that a large input stays fast.
  std::set<std::string> names{lower(asked.module)};
  // A key that no entry holds shows a module that is found, or not.
  std::set<std::string> keys{lower(asked.key), std::string("\x01") + "absent"};
  for (const std::string *text : {&in.file, &e.bytes}) {
    const tolvane_rules::loaded file = tolvane_rules::from_bytes(*text);
    for (const auto &m : tolvane_rules::read_text(file.text()).modules) {
      names.insert(lower(m.name));
      for (const auto &entry : m.entries) {
        keys.insert(lower(entry.key));
      }
    }
  }
  const size_t old_target = entry_read(in.file, asked.module, asked.key);
  const size_t new_target = entry_read(e.bytes, asked.module, asked.key);
  const std::optional<std::string> wanted =
      asked.unset ? std::nullopt : std::optional<std::string>(asked.value);
  int lookups = 0;
  for (const std::string &name : names) {
    for (const std::string &key : keys) {
      const bool is_asked_module = name == lower(asked.module);
      if ((is_asked_module && key == lower(asked.key)) || ++lookups > 400) {
        continue;
      }
      const tolvane_model::outcome was =
          tolvane_model::lookup(in.file, name, key);
      const tolvane_model::outcome is =
          tolvane_model::lookup(e.bytes, name, key);
      if (key == lower(asked.key) &&
          ((old_target != std::string::npos &&
            entry_read(in.file, name, key) == old_target) ||
           (new_target != std::string::npos && !was.value &&
            entry_read(e.bytes, name, key) == new_target))) {
        if (is.value != wanted) {
          report(in, asked, e.bytes,
                 "module '" + tolvane_fuzz::escaped(name) +
                     "' reads the changed entry: " +
                     tolvane_fuzz::difference(is, was));
        }
        continue;
      }
      const bool new_module_quiet =
          is_asked_module && !is.value && is.message.empty() && !was.value;
      bool listed = false;
      for (const tolvane_edit::lookup_change &c : e.changes) {
        listed = listed ||
                 (lower(c.module) == name &&
                  (c.key.empty() || (lower(c.key) == key &&
                                     tolvane_edit::lists(c.before, was.value) &&
                                     tolvane_edit::lists(c.after, is.value))));
      }
      listed = listed || e.more; // the list stops short
      if (!listed && (is.value != was.value ||
                      (is.message != was.message && !new_module_quiet))) {
        report(in, asked, e.bytes,
               "module '" + tolvane_fuzz::escaped(name) + "' key '" +
                   tolvane_fuzz::escaped(key) +
                   "': " + tolvane_fuzz::difference(is, was));
      }
    }
  }
  return 0;
}
