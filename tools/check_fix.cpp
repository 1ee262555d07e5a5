// tolvane-check --fix: each file's fixes proved by both readings and by
// read_conf on the new text, the file replaced as tolvane-set replaces it,
// and a report of the warnings fixed and left.

#include "check_fix.h"

#include "check_core.h"
#include "edit.h"
#include "replace.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

#include <unistd.h>

namespace tolvane_check {
namespace {

std::string folded_pair(std::string_view module, std::string_view key) {
  std::string s = std::string(module) + '\0' + std::string(key);
  for (char &c : s) {
    if (c >= 'A' && c <= 'Z') {
      c = char(c - 'A' + 'a');
    }
  }
  return s;
}

// The fixes of each lookup, by folded_pair: their numbers in a list.
using fixes_by_lookup = std::map<std::string, std::vector<size_t>>;

fixes_by_lookup index_of(const std::vector<tolvane_fix::fix> &fixes) {
  fixes_by_lookup by;
  for (size_t i = 0; i < fixes.size(); ++i) {
    for (const tolvane_fix::lookup &l : fixes[i].fixes) {
      by[folded_pair(l.module, l.key)].push_back(i);
    }
  }
  return by;
}

// The numbers of the fixes that one of the claims of `w` is a lookup of,
// in order, each once.
std::vector<size_t> fixes_of(const fixes_by_lookup &by, const warning &w) {
  std::vector<size_t> numbers;
  for (const claim &c : w.claims) {
    const auto at = by.find(folded_pair(c.module, c.key));
    if (at != by.end()) {
      numbers.insert(numbers.end(), at->second.begin(), at->second.end());
    }
  }
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

// The warnings of a text's reading, kept.
std::vector<warning> warnings_of(reading &text) {
  std::vector<warning> all;
  warnings(text, [&](const warning &w) { all.push_back(w); });
  return all;
}

// Adds the edit of the advice of `w`, where it has one, to `advice`, as a
// further option of --fix.
void add_advice(const warning &w, std::vector<tolvane_fix::fix> &advice) {
  if (!w.fix) {
    return;
  }
  tolvane_fix::fix f{
      tolvane_fix::kind::advice, {{w.fix->begin, w.fix->end, w.fix->text}}, {}};
  for (const claim &c : w.claims) {
    f.fixes.push_back({c.module, c.key, std::nullopt});
  }
  advice.push_back(std::move(f));
}

// The edits of the advice of `warnings`, as further options of --fix.
std::vector<tolvane_fix::fix> advice_of(const std::vector<warning> &warnings) {
  std::vector<tolvane_fix::fix> advice;
  for (const warning &w : warnings) {
    add_advice(w, advice);
  }
  return advice;
}

// The same for the warnings of a text's reading, which are not kept.
std::vector<tolvane_fix::fix> advice_of(reading &text) {
  std::vector<tolvane_fix::fix> advice;
  warnings(text, [&](const warning &w) { add_advice(w, advice); });
  return advice;
}

// A warning as one string of its name and its lookups, to find it again
// in the fixed text (where its place may differ).
std::string identity(const warning &w) {
  std::string s = w.name;
  for (const claim &c : w.claims) {
    s += '\n' + folded_pair(c.module, c.key);
  }
  return s;
}

// The names of the kinds of the fixes in `made` that speak of `w`.
std::string kinds_for(const std::vector<tolvane_fix::fix> &made,
                      const fixes_by_lookup &by, const warning &w) {
  std::string names;
  for (const size_t i : fixes_of(by, w)) {
    const std::string name = tolvane_fix::name_of(made[i].what);
    if (names.find(name) == std::string::npos) {
      names += (names.empty() ? "" : ", ") + name;
    }
  }
  return names.empty() ? "with another fix" : names;
}

// The report: a line for each warning of the old text that the new one no
// longer has, then each warning left (`left`), as the diagnostics print it.
// Returns the number left.
size_t report(const std::string &name, const std::vector<warning> &old_ones,
              const std::vector<warning> &left,
              const std::vector<tolvane_fix::fix> &made, std::FILE *out) {
  std::map<std::string, size_t> still;
  for (const warning &w : left) {
    ++still[identity(w)];
  }
  const fixes_by_lookup by = index_of(made);
  size_t fixed = 0;
  for (const warning &w : old_ones) {
    size_t &n = still[identity(w)];
    if (n > 0) {
      --n;
      continue;
    }
    ++fixed;
    std::fprintf(out, "%s:%zu:%zu: fixed (%s): %s [%s]\n", name.c_str(),
                 w.at.line, w.at.column, kinds_for(made, by, w).c_str(),
                 w.message.c_str(), w.name.c_str());
  }
  for (const warning &w : left) {
    std::fputs(text_of(name, w).c_str(), out);
  }
  std::fprintf(out, "%s: %zu fixed, %zu left\n", name.c_str(), fixed,
               left.size());
  return left.size();
}

// Writes `bytes` to a new temporary file under $TMPDIR (or /tmp), calls
// `check` with its path and removes it; the result of `check`, or what
// failed (then `refused` is false).
std::string
check_in_temporary(const std::string &bytes,
                   const std::function<std::string(const char *)> &check,
                   bool &refused) {
  refused = false;
  const char *dir = std::getenv("TMPDIR");
  std::string path =
      std::string(dir != nullptr && dir[0] != '\0' ? dir : "/tmp") +
      "/tolvane-check-XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) {
    return "cannot create a temporary file " + path + ": " +
           std::strerror(errno);
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      const std::string why = std::strerror(errno);
      close(fd);
      unlink(path.c_str());
      std::string failed = "cannot write " + path;
      failed += ": ";
      failed += why;
      return failed;
    }
    done += size_t(n);
  }
  close(fd);
  std::string said = check(path.c_str());
  unlink(path.c_str());
  refused = !said.empty();
  return said;
}

// The warnings of the last new text that the fixes asked advice of, kept
// for the report, which is likely to ask for that text's warnings again.
struct latest_warnings {
  std::string text;
  std::vector<warning> warnings;
};

// Fixes one file; the exit status for it.
int fix_one(const char *path, bool diff_only) {
  std::FILE *out = diff_only ? stderr : stdout;
  std::string error;
  tolvane_replace::locked_file file;
  loaded l;
  if (diff_only) {
    if (!load(path, l, error)) {
      std::fprintf(stderr, "tolvane-check: %s: %s\n", path, error.c_str());
      return 2;
    }
  } else {
    if (!file.open(path, error)) {
      std::fprintf(stderr, "tolvane-check: %s: %s\n", path, error.c_str());
      return 2;
    }
    l = from_bytes(file.bytes());
  }
  if (!tolvane_rules::module_index::fits(l.bytes)) {
    std::fprintf(stderr,
                 "tolvane-check: %s: the text is 4 GiB or more, more than "
                 "--fix takes\n",
                 path);
    return 2;
  }
  reading text(std::move(l));
  const std::string &bytes = text.file().bytes;
  const std::vector<warning> old_ones = warnings_of(text);
  latest_warnings latest;
  const tolvane_fix::outcome o =
      tolvane_fix::fix_text(text, [&](reading &step) {
        if (&step == &text) {
          text.forget_lookups(); // its warnings are known
          return advice_of(old_ones);
        }
        latest.text = step.file().bytes;
        latest.warnings = warnings_of(step);
        step.forget_lookups(); // the proofs of the step do without them
        return advice_of(latest.warnings);
      });
  if (o.tangled) {
    std::fprintf(out,
                 "%s: note: its modules share their bodies so much that a "
                 "proof would read them many times over; no fix is tried\n",
                 path);
  }
  if (o.out_of_budget) {
    std::fprintf(out,
                 "%s: note: the proofs stopped after %zu readings of the "
                 "text; run --fix again to go on\n",
                 path, o.readings);
  }
  if (o.bytes != bytes) {
    const auto by_library = [&](const char *temporary) {
      return tolvane_fix::library_disagrees(temporary, o.changed,
                                            o.bytes.size());
    };
    bool refused = false;
    const std::string failed =
        diff_only ? check_in_temporary(o.bytes, by_library, refused)
                  : file.replace(o.bytes, by_library, refused);
    if (!failed.empty()) {
      std::fprintf(stderr, "tolvane-check: %s: %s%s; nothing is changed\n",
                   path, refused ? "read_conf disagrees with the fix: " : "",
                   failed.c_str());
      return 2;
    }
  }
  if (diff_only) {
    const std::string diff = tolvane_edit::unified_diff(path, bytes, o.bytes);
    std::fwrite(diff.data(), 1, diff.size(), stdout);
  }
  // The made fixes as the report names them: the first step's and, for
  // the later ones, by their lookups.
  std::vector<tolvane_fix::fix> made = o.first;
  made.insert(made.end(), o.later.begin(), o.later.end());
  if (o.bytes == bytes) {
    return report(path, old_ones, old_ones, made, out) > 0 ? 1 : 0;
  }
  if (o.bytes != latest.text) {
    reading fixed(from_bytes(o.bytes));
    latest.warnings = warnings_of(fixed);
  }
  return report(path, old_ones, latest.warnings, made, out) > 0 ? 1 : 0;
}

} // namespace

tolvane_fix::outcome fix_with_advice(reading &text,
                                     tolvane_fix::steps how_far) {
  return tolvane_fix::fix_text(
      text,
      [&](reading &step) {
        std::vector<tolvane_fix::fix> given = advice_of(step);
        // The proofs do without them; warnings after the fixes make them
        // again.
        step.forget_lookups();
        return given;
      },
      how_far);
}

tolvane_fix::outcome fix_with_advice(const std::string &bytes) {
  reading text(from_bytes(bytes));
  return fix_with_advice(text);
}

sure_fixes::sure_fixes(reading &text)
    : fixes_(fix_with_advice(text, tolvane_fix::steps::first).first),
      by_lookup_(index_of(fixes_)) {
  const std::string &bytes = text.file().bytes;
  for (size_t p = bytes.find('\n'); p != std::string::npos;
       p = bytes.find('\n', p + 1)) {
    line_feeds_.push_back(p);
  }
}

place sure_fixes::place_of(size_t offset) const {
  const auto after =
      std::lower_bound(line_feeds_.begin(), line_feeds_.end(), offset);
  const size_t line = size_t(after - line_feeds_.begin());
  const size_t begin = line == 0 ? 0 : line_feeds_[line - 1] + 1;
  return {line + 1, offset - begin + 1};
}

void sure_fixes::attach(warning &w) const {
  std::vector<warning::fix_edit> edits;
  for (const size_t i : fixes_of(by_lookup_, w)) {
    for (const tolvane_fix::edit &e : fixes_[i].edits) {
      edits.push_back(
          {e.start, e.end, place_of(e.start), place_of(e.end), e.text});
    }
  }
  std::sort(edits.begin(), edits.end(), [](const auto &a, const auto &b) {
    return a.start < b.start || (a.start == b.start && a.end < b.end);
  });
  w.sure_fix = std::move(edits);
}

int fix_files(char **files, int count, bool diff_only) {
  if (!diff_only) {
    tolvane_replace::remove_temporary_on_signals();
  }
  int status = 0;
  for (int i = 0; i < count; ++i) {
    status = std::max(status, fix_one(files[i], diff_only));
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "tolvane-check: cannot write standard output\n");
    return 2;
  }
  return status;
}

} // namespace tolvane_check
