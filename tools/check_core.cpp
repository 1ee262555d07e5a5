// tolvane-check's diagnostics. Every warning is one detector
// (detectors.cpp), registered in a table with its name and description.
// Detectors run at one of five places: once over the file, over the headers
// of the file, at each step of a lookup's walk through a module body, at
// each line outside every body, or at each entry that the text shows a
// person. The diagnostics go through the file in order (the text outside
// the bodies and the headers: check_sweeps.*; each body along the walk of
// its outermost module, taken from the reading: check_regions.*) and print
// each finding as soon as nothing can come before it (check_print.*), where
// the two readings of the file differ (here).

#include "check_core.h"

#include "check_print.h"
#include "check_regions.h"
#include "check_scope.h"
#include "check_sweeps.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tolvane_check {

using namespace detail;

const std::vector<warning_kind> &warning_kinds() {
  static const std::vector<warning_kind> kinds = [] {
    std::vector<warning_kind> out;
    for (const detector &d : detectors()) {
      out.push_back(d.kind);
    }
    return out;
  }();
  return kinds;
}

namespace {

// What the text shows a person, for comparing warnings with it.
struct text_shows {
  std::string_view t;
  const tolvane_apparent::apparent_reading &reading;

  text_shows(std::string_view text, const tolvane_apparent::apparent_reading &r)
      : t(text), reading(r) {}

  // True when the text shows what the lookup of `c` gives, `a` being what
  // it shows for it: its value, or no entry of the key in a module that it
  // shows, and none outside.
  bool agrees(const claim &c, const tolvane_apparent::answer &a) const {
    switch (a.kind) {
    case tolvane_apparent::shows::value:
      return gives_value(t, c, a.value);
    case tolvane_apparent::shows::no_entry:
      return !c.value && reading.shows_module(c.module) &&
             !reading.shows_key_outside(c.key);
    default:
      return false;
    }
  }
};

// Hands on, as they come in the order of their places, the warnings that
// speak of a lookup where the two readings differ, or of text the apparent
// reading does not account for; a looks-otherwise warning only where no
// other names its lookup. Another warning that names it stands before it
// or within the lines of its entry, so a looks-otherwise warning waits
// until the warnings of those lines have come, and those behind it with it.
class difference_filter {
public:
  difference_filter(std::string_view t,
                    const tolvane_apparent::apparent_reading &shown,
                    const warning_fn &out)
      : text_(t, shown), out_(out), named_(shown.entries.size()) {}

  void take(const warning &w) {
    if (!waiting_.empty() && w.at.line > wait_until_) {
      flush();
    }
    if (w.name == general) {
      wait_until_ =
          waiting_.empty() ? w.end.line : std::max(wait_until_, w.end.line);
      waiting_.push_back(w);
      return;
    }
    // Only a lookup whose value the text shows otherwise can be
    // looks-otherwise's.
    bool all_agree = true;
    std::vector<size_t> differ;
    for (const claim &c : w.claims) {
      const tolvane_apparent::answer a = text_.reading.look(c.module, c.key);
      if (!text_.agrees(c, a)) {
        all_agree = false;
        if (a.kind == tolvane_apparent::shows::value) {
          differ.push_back(a.at.index());
        }
      }
    }
    if (all_agree && !w.unseen) {
      return; // the readings agree: nothing to say
    }
    for (const size_t e : differ) {
      named_[e] = true;
    }
    if (waiting_.empty()) {
      give(w);
    } else {
      waiting_.push_back(w);
    }
  }

  // Hands on what waits; the number of warnings handed on.
  size_t finish() {
    flush();
    return given_;
  }

private:
  void flush() {
    for (const warning &w : waiting_) {
      if (w.name != general || !named(w.claims[0])) {
        give(w);
      }
    }
    waiting_.clear();
  }

  void give(const warning &w) {
    out_(w);
    ++given_;
  }

  const std::string general = "looks-otherwise";
  const text_shows text_;
  const warning_fn &out_;
  // Whether a warning named the lookup of `c`, whose value the text shows.
  bool named(const claim &c) const {
    const tolvane_apparent::answer a = text_.reading.look(c.module, c.key);
    return a.kind == tolvane_apparent::shows::value && named_[a.at.index()];
  }

  // Lookups that the text shows a value for, named by warnings: by the
  // entry that shows it, which stands for its (module, key).
  std::vector<bool> named_;
  std::vector<warning> waiting_;
  size_t wait_until_ = 0; // the last line whose warnings they wait for
  size_t given_ = 0;
};

} // namespace

size_t warnings(reading &text, const warning_fn &out) {
  const loaded &file = text.file();
  const std::string_view t = file.text();
  const line_index lines(t);
  const tolvane_rules::module_index &index = text.index();
  resolver &claims = text.lookups();
  // A person sees the bytes behind a NUL too.
  const tolvane_apparent::apparent_reading &shown = text.shown();
  difference_filter filter(t, shown, out);
  value_searches searches(t);
  file_scope f{t,     file,     index,        lines, claims,
               shown, searches, t.rfind('}'), {}};

  const warning_fn keep = [&](const warning &w) { filter.take(w); };
  printer print(lines, keep);
  const std::vector<detector> &table = detectors();
  for (size_t k = 0; k < table.size(); ++k) {
    if (table[k].on_file != nullptr) {
      table[k].on_file(f, [&](finding x) {
        x.kind = k;
        print.add_first(std::move(x));
      });
    }
  }
  header_sweep headers(f, print);
  shown_sweep shown_entries(f, print);
  print.set_ahead([&](size_t pos) {
    headers.advance(pos);
    shown_entries.advance(pos);
  });
  gap_sweep gap(f, print, headers);
  size_t done = 0; // the text before it is gone through
  each_region(t, index, [&](const std::vector<uint32_t> &names, size_t close) {
    gap.lines(done, tolvane_rules::header_at(t, names.front()).second + 1);
    walk_region(f, names, 0, names.size(), close, print);
    done = close;
    const size_t lf = close == 0 ? none : t.rfind('\n', close - 1);
    f.previous = {close, accepted_module(t, names.front(), close),
                  std::min(t.find('{', close), t.size()),
                  comment_like(t, lf == none ? 0 : lf + 1, close)};
  });
  gap.lines(done, t.size());
  print.release_all();
  return filter.finish();
}

std::string text_of(const std::string &file_name, const warning &w) {
  const auto where = [&](const place &p) {
    return file_name + ":" + std::to_string(p.line) + ":" +
           std::to_string(p.column) + ": ";
  };
  std::string text =
      where(w.at) + "warning: " + w.message + " [" + w.name + "]\n";
  for (const warning::note &n : w.notes) {
    text += where(n.at) + "note: " + n.message + "\n";
  }
  return text;
}

size_t diagnostics(const std::string &file_name, reading &file,
                   const sink &out) {
  return warnings(file, [&](const warning &w) { out(text_of(file_name, w)); });
}

} // namespace tolvane_check
