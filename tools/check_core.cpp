// tolvane-check's reports. Every warning is one detector (detectors.cpp),
// registered in a table with its name and description. Detectors run at
// one of five places: once over the file, over the headers of the file, at
// each step of a lookup's walk through a module body, at each line outside
// every body, or at each entry that the text shows a person. The
// diagnostics go through the file in order (the text outside the bodies,
// each body along the walk of its outermost module) and print each finding
// as soon as nothing can come before it, where the two readings of the file
// differ.

#include "check_core.h"

#include "check_scope.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <queue>
#include <unordered_set>
#include <utility>

namespace tolvane_check {
namespace {

using namespace detail;

// Prints findings in the order of their places: a finding waits until
// `release(pos)` says that nothing before `pos` can come any more. Before
// it prints, it has `ahead` (when set) hand it the findings of the file's
// detectors up to `pos`.
class printer {
public:
  printer(const line_index &lines, const warning_fn &out)
      : lines_(lines), out_(out) {}

  // A finding of a walk or a line. Among equal places, findings come by
  // `rank`, then in the order they were added.
  void add(finding f, size_t rank = 0) {
    const size_t order = sequence_++;
    waiting_.push({std::move(f), true, rank, order});
  }

  // A finding of a detector over the file's headers or the whole file,
  // whose row is set: among equal places, these come first, by their row.
  void add_first(finding f) {
    const size_t order = f.kind;
    waiting_.push({std::move(f), false, 0, order});
  }

  void set_ahead(std::function<void(size_t)> ahead) {
    ahead_ = std::move(ahead);
  }

  // Prints every finding before `pos`.
  void release(size_t pos) {
    if (ahead_) {
      ahead_(pos);
    }
    while (!waiting_.empty() && waiting_.top().f.pos < pos) {
      print(waiting_.top().f);
      waiting_.pop();
    }
  }

  void release_all() { release(none); }

  size_t printed() const { return printed_; }

private:
  struct entry_t {
    finding f;
    bool later_class; // added by a walk or a line: behind the file's own
    size_t rank;
    size_t order;
  };
  struct later {
    bool operator()(const entry_t &a, const entry_t &b) const {
      if (a.f.pos != b.f.pos) {
        return a.f.pos > b.f.pos;
      }
      if (a.later_class != b.later_class) {
        return a.later_class;
      }
      if (a.rank != b.rank) {
        return a.rank > b.rank;
      }
      return a.order > b.order;
    }
  };

  void print(const finding &f);

  const line_index &lines_;
  const warning_fn &out_;
  std::priority_queue<entry_t, std::vector<entry_t>, later> waiting_;
  std::function<void(size_t)> ahead_;
  size_t sequence_ = 0;
  size_t printed_ = 0;
  // The rows printed at `last_pos_`: a place inside two modules' bodies is
  // met by both walks, and each thing is said once.
  size_t last_pos_ = none;
  std::vector<size_t> kinds_at_last_;
};

void printer::print(const finding &f) {
  if (f.pos == last_pos_ &&
      std::find(kinds_at_last_.begin(), kinds_at_last_.end(), f.kind) !=
          kinds_at_last_.end()) {
    return;
  }
  if (f.pos != last_pos_) {
    last_pos_ = f.pos;
    kinds_at_last_.clear();
  }
  kinds_at_last_.push_back(f.kind);
  warning w;
  w.at = lines_.at(f.pos);
  w.end = f.end == none || f.end < f.pos ? w.at : lines_.at(f.end);
  w.name = detectors()[f.kind].kind.name;
  w.message = f.message;
  for (const note &n : f.notes) {
    w.notes.push_back({lines_.at(n.pos), n.text});
  }
  w.claims = f.claims;
  w.fix = f.fix;
  w.unseen = f.unseen;
  w.more_claims = f.more_claims;
  out_(w);
  ++printed_;
}

// --- Going through the file
// ------------------------------------------------------

// Runs every step detector over the walk of `m`; stops, without running
// them, at a step whose place `stop` holds, and marks in `mark` every step
// it runs them on; both hold a place p at p - `base`. `before` (when set)
// is told the place of each step before its detectors run.
void walk_detecting(const file_scope &f, const module &m,
                    const std::vector<bool> *stop, std::vector<bool> *mark,
                    size_t base, const std::function<void(size_t)> &before,
                    const emit_fn &emit,
                    tolvane_rules::walk_searches *searches = nullptr) {
  body_scope body{f, m, quoted(m.name), key_set(f.t), false};
  const std::vector<detector> &table = detectors();
  f.claims.each_step(
      m.brace, m.body_end(), f.lines.line(m.body_begin()),
      [&](const walk_step &st) {
        const size_t at = st.e.begin - base;
        if (stop != nullptr && (*stop)[at]) {
          return true;
        }
        if (mark != nullptr) {
          (*mark)[at] = true;
        }
        if (before) {
          before(st.e.begin);
        }
        step_scope s{
            body, st, comment_like(f.t, st.e.begin, st.e.line_end), {}};
        if (st.kind == walk_step::read) {
          // The resolver's walk of the body, where it keeps one, knows
          // where each key is first read, and the set need not.
          const std::optional<size_t> first = f.claims.first_read(
              m.brace, f.t.substr(st.e.begin, st.e.key_end - st.e.begin));
          if (!first) {
            s.first_at = body.first_key.add(st.e.begin, st.e.key_end);
          } else if (*first != none && *first < st.e.begin) {
            s.first_at = *first;
          }
          // Only a backslash makes a conversion to place; a long value is
          // summarized with its conversions whatever it holds.
          const std::string_view raw =
              f.t.substr(st.e.value_begin, st.e.value_end - st.e.value_begin);
          const bool traced =
              raw.size() > tolvane_rules::long_values::long_text ||
              raw.find('\\') != std::string_view::npos;
          s.value =
              f.claims.values().value(st.e.value_begin, st.e.value_end, traced);
        }
        for (size_t k = 0; k < table.size(); ++k) {
          if (table[k].on_step != nullptr) {
            table[k].on_step(s, [&](finding x) {
              x.kind = k;
              emit(std::move(x));
            });
          }
          if (table[k].on_line != nullptr && st.kind == walk_step::no_equals) {
            table[k].on_line(f, st.e.begin, st.e.line_end, [&](finding x) {
              x.kind = k;
              emit(std::move(x));
            });
          }
        }
        return false;
      },
      searches);
}

// Goes through the headers of the file in order, ahead of the printer: runs
// the header detectors, and keeps the spans where the line detectors stay
// quiet because other warnings speak for the text there (the bodies behind
// hidden and second headers, everything behind a '{' never closed). Keeps
// nothing per header.
class header_sweep {
public:
  header_sweep(const file_scope &f, printer &print)
      : f_(f), print_(print), headers_(f.t, f.index), closes_(f.t) {}

  // Goes through every header in front of `pos`, and through the first
  // behind it, whose name alone may stand in front.
  void advance(size_t pos) {
    while (!done_ && (last_ == none || last_ < pos)) {
      tolvane_rules::header_met h;
      if (!headers_.next(h)) {
        done_ = true;
        break;
      }
      take(h);
      last_ = h.name_begin;
    }
    fold(pos);
  }

  // True when the line at `x` lies in a quiet span; `x` only grows.
  bool hushed(size_t x) {
    fold(x);
    return x < quiet_until_;
  }

private:
  void take(const tolvane_rules::header_met &h) {
    using tolvane_rules::header_met;
    module m = module_at(f_, f_.index.at(h.module));
    const size_t close = closes_.at(h.brace + 1);
    const bool body = h.status == header_met::accepted && close != none;
    const bool inside = body && outer_.found && h.brace > outer_.brace &&
                        h.brace < outer_.close;
    if (h.status == header_met::accepted) {
      m.close = close;
    }
    const header_scope scope{h, m, close, inside ? &outer_ : nullptr};
    const std::vector<detector> &table = detectors();
    for (size_t k = 0; k < table.size(); ++k) {
      if (table[k].on_header != nullptr) {
        table[k].on_header(f_, scope, [&](finding x) {
          x.kind = k;
          print_.add_first(std::move(x));
        });
      }
    }
    if (body && !inside) {
      outer_ = std::move(m);
    }
    // A '{' alone below a line is that line's header, and no second header
    // of the empty name: the line detectors judge it.
    const bool below_a_name =
        h.name_begin == h.brace && completes_name_above(f_.t, h.brace);
    if (!body && !below_a_name) {
      pending_.emplace_back(h.name_begin, close == none ? f_.t.size() : close);
    }
  }

  // Takes the spans that begin at or before `x` into the quiet end.
  void fold(size_t x) {
    while (!pending_.empty() && pending_.front().first <= x) {
      quiet_until_ = std::max(quiet_until_, pending_.front().second);
      pending_.pop_front();
    }
  }

  const file_scope &f_;
  printer &print_;
  tolvane_rules::header_cursor headers_;
  tolvane_rules::next_close closes_;
  bool done_ = false;
  size_t last_ = none; // the name of the last header gone through
  module outer_;       // the last accepted header outside other bodies
  // Quiet spans of the headers gone through that a line may yet meet.
  std::deque<std::pair<size_t, size_t>> pending_;
  size_t quiet_until_ = 0;
};

// Runs the detectors of the entries that the text shows over them, in the
// order of their places, ahead of the printer.
class shown_sweep {
public:
  shown_sweep(const file_scope &f, printer &print) : f_(f), print_(print) {
    if (f.shown.why != tolvane_apparent::doubt::none) {
      return; // the text shows nothing plainly
    }
    for (const auto &g : f.shown.groups) {
      if (g.kind == tolvane_apparent::shows::value && g.shown != none) {
        order_.push_back(uint32_t(g.shown));
      }
    }
    // The entries' numbers follow the text.
    std::sort(order_.begin(), order_.end());
  }

  // Runs them over the entries in front of `pos`.
  void advance(size_t pos) {
    const std::vector<detector> &table = detectors();
    for (; next_ < order_.size() &&
           f_.shown.key_span_of(order_[next_]).begin < pos;
         ++next_) {
      const tolvane_apparent::entry e = f_.shown.entries[order_[next_]];
      for (size_t k = 0; k < table.size(); ++k) {
        if (table[k].on_shown != nullptr) {
          table[k].on_shown(f_, e, [&](finding x) {
            x.kind = k;
            print_.add_first(std::move(x));
          });
        }
      }
    }
  }

private:
  const file_scope &f_;
  printer &print_;
  std::vector<uint32_t> order_; // entries whose value the text shows
  size_t next_ = 0;
};

// Runs the line detectors over the lines of the text outside every body,
// in order, except where the sweep of the headers says that other warnings
// speak for the text.
class gap_sweep {
public:
  gap_sweep(const file_scope &f, printer &print, header_sweep &headers)
      : f_(f), print_(print), headers_(headers) {}

  // The lines of [from, to), which lies outside every body.
  void lines(size_t from, size_t to) {
    const std::vector<detector> &table = detectors();
    for (size_t x = from; x < to;) {
      const size_t y = line_end_of(f_.t, x, to);
      print_.release(x);
      if (!headers_.hushed(x)) {
        for (size_t k = 0; k < table.size(); ++k) {
          if (table[k].on_line != nullptr) {
            table[k].on_line(f_, x, y, [&](finding v) {
              v.kind = k;
              print_.add(std::move(v));
            });
          }
        }
      }
      x = y + 1;
    }
  }

private:
  const file_scope &f_;
  printer &print_;
  header_sweep &headers_;
};

// The module whose accepted header's name begins at `name_begin`, with the
// '}' `close` that ends its body.
module accepted_module(std::string_view t, size_t name_begin, size_t close) {
  const auto [name_end, brace] = tolvane_rules::header_at(t, name_begin);
  module m;
  m.name = std::string(t.substr(name_begin, name_end - name_begin));
  m.name_begin = name_begin;
  m.found = true;
  m.brace = brace;
  m.closed = close != none;
  m.close = close;
  return m;
}

// Walks the modules of one region, the accepted headers [first, last) of
// `names`, whose bodies end at `close`. A module inside the outer one is
// walked up to where it meets the outer walk or an inner walk before it,
// from then on the same, so that each place is walked once or twice. The
// outer walk prints as it goes; an inner walk runs when the outer one
// reaches its body, and prints as far as nothing else can come before. Among
// findings at one place, the innermost module's come first.
void walk_region(const file_scope &f, const std::vector<uint32_t> &names,
                 size_t first, size_t last, size_t close, printer &print) {
  const module outer = accepted_module(f.t, names[first], close);
  const size_t outer_rank = last - first - 1;
  std::vector<bool> steps;
  if (last - first > 1) {
    steps.resize(outer.body_end() - outer.body_begin() + 1);
    f.claims.each_step(outer.brace, close, 1, [&](const walk_step &st) {
      steps[st.e.begin - outer.body_begin()] = true;
      return false;
    });
  }
  // Where the body of the module numbered `i` begins.
  const auto body_of = [&](size_t i) {
    return i < last ? tolvane_rules::header_at(f.t, names[i]).second + 1 : none;
  };
  // Which inner walks step where no walk before them did: the others say
  // nothing, and what the walk before them found need not wait for them.
  std::vector<bool> steps_alone(last - first);
  if (last - first > 1) {
    std::vector<bool> marks = steps;
    tolvane_rules::walk_searches searches(f.t, close);
    for (size_t i = first + 1; i < last; ++i) {
      f.claims.each_step(
          body_of(i) - 1, close, 1,
          [&](const walk_step &st) {
            const size_t at = st.e.begin - outer.body_begin();
            if (marks[at]) {
              return true;
            }
            marks[at] = true;
            steps_alone[i - first] = true;
            return false;
          },
          &searches);
    }
  }
  const auto next_alone = [&](size_t i) {
    while (i < last && !steps_alone[i - first]) {
      ++i;
    }
    return i;
  };
  size_t next_inner = next_alone(first + 1);
  size_t next_body = body_of(next_inner);
  tolvane_rules::walk_searches inner_searches(f.t, close);
  // Runs the inner walks whose bodies begin before `pos`, the outer walk's
  // next step (none: behind its end).
  const auto inner_walks_before = [&](size_t pos) {
    while (next_inner < last && next_body < pos) {
      const module inner = accepted_module(f.t, names[next_inner], close);
      const size_t rank = last - 1 - next_inner;
      next_inner = next_alone(next_inner + 1);
      next_body = body_of(next_inner);
      const size_t bound = std::min(pos, next_body);
      walk_detecting(
          f, inner, &steps, &steps, outer.body_begin(),
          [&](size_t at) { print.release(std::min(at, bound)); },
          [&](finding x) { print.add(std::move(x), rank); }, &inner_searches);
      // The walks still to come, and the text behind the region, begin
      // behind it.
      print.release(std::min(bound, close));
    }
  };
  walk_detecting(
      f, outer, nullptr, nullptr, outer.body_begin(),
      [&](size_t at) {
        inner_walks_before(at);
        print.release(at);
      },
      [&](finding x) { print.add(std::move(x), outer_rank); });
  inner_walks_before(none);
}

// Calls `region(names, close)` for each run of the accepted headers whose
// bodies end at the same '}', in order, with where their names begin; keeps
// the names of one run only.
template <typename Region>
void each_region(std::string_view t, const tolvane_rules::module_index &index,
                 Region region) {
  tolvane_rules::header_cursor headers(t, index);
  tolvane_rules::next_close closes(t);
  std::vector<uint32_t> names;
  size_t names_close = none;
  tolvane_rules::header_met h;
  while (headers.next(h)) {
    if (h.status != tolvane_rules::header_met::accepted) {
      continue;
    }
    const size_t close = closes.at(h.brace + 1);
    if (close == none) {
      break; // and so for every header behind it
    }
    if (close != names_close && !names.empty()) {
      region(names, names_close);
      names.clear();
    }
    names_close = close;
    names.push_back(uint32_t(h.name_begin));
  }
  if (!names.empty()) {
    region(names, names_close);
  }
}

} // namespace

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

namespace {

// The walks of one region's modules, each up to where it meets a walk
// before it: the entries each reads itself, one run after another in
// `reads`, with the end of each entry's value and the entry before it of
// the same key in the same run; and which inner walk took each step.
struct region_walks {
  static constexpr uint32_t no_place = UINT32_MAX;
  struct walk_run {
    uint32_t first = 0;      // its entries: reads[first, next run's first)
    uint32_t met = no_place; // the place of another walk where it ended
  };
  static constexpr size_t block = 8; // entries under a leaf of `least`
  size_t base = 0;                   // a place p is held at p - base
  std::vector<bool> steps;           // the places that some walk stepped on
  std::vector<walk_run> runs;
  std::vector<uint32_t> reads;
  std::vector<uint32_t> ends;
  std::vector<uint32_t> before; // that entry's index plus 1; 0: none
  std::vector<uint32_t> least;  // a tree of the least `before` of each block
  // (place, walk) of the inner walks' steps, sorted; a place not among
  // them is the outer walk's.
  std::vector<std::pair<uint32_t, uint32_t>> owners;

  size_t run_end(size_t w) const {
    return w + 1 < runs.size() ? runs[w + 1].first : reads.size();
  }

  // Builds `least` and sorts `owners` once every walk is done.
  void index() {
    size_t n = 1;
    while (n * block < reads.size()) {
      n *= 2;
    }
    least.assign(2 * n, UINT32_MAX);
    for (size_t i = 0; i < before.size(); ++i) {
      uint32_t &leaf = least[n + i / block];
      leaf = std::min(leaf, before[i]);
    }
    for (size_t i = n - 1; i > 0; --i) {
      least[i] = std::min(least[2 * i], least[2 * i + 1]);
    }
    std::sort(owners.begin(), owners.end());
  }

  // The walk that stepped on `place`.
  size_t owner(size_t place) const {
    const auto at = std::lower_bound(owners.begin(), owners.end(),
                                     std::make_pair(uint32_t(place), 0U));
    return at != owners.end() && at->first == place ? at->second : 0;
  }

  // The first entry in [from, end) whose key its run does not read in
  // [at, it), or none.
  size_t next_first(size_t from, size_t end, size_t at) const {
    const size_t n = least.size() / 2;
    for (; from < end && from % block != 0; ++from) {
      if (before[from] <= at) {
        return from;
      }
    }
    if (from >= end) {
      return none;
    }
    size_t i = from / block + n;
    if (least[i] > at) {
      for (;;) { // up to the next span that holds one, then down into it
        while (i % 2 == 1) {
          i /= 2;
          if (i <= 1) {
            return none;
          }
        }
        ++i;
        if (least[i] <= at) {
          break;
        }
      }
      while (i < n) {
        i = least[2 * i] <= at ? 2 * i : 2 * i + 1;
      }
    }
    for (from = std::max(from, (i - n) * block); from < end; ++from) {
      if (before[from] <= at) {
        return from;
      }
    }
    return none;
  }
};

// The entry whose key begins at `begin` and whose value ends at `value_end`,
// as a walk reads it: its key and its value's span.
entry entry_at(std::string_view t, size_t begin, size_t value_end) {
  entry e;
  e.begin = begin;
  e.equals = t.find('=', begin);
  e.key_end = e.equals;
  while (e.key_end > begin && is_blank(t[e.key_end - 1])) {
    --e.key_end;
  }
  const size_t v = skip_blanks(t, e.equals + 1, value_end);
  e.value_begin = v < value_end && t[v] == '"' ? v + 1 : v;
  e.value_end = value_end;
  return e;
}

// The last entry of each key in a run of `reads`, kept as its index: 4
// bytes a slot, the keys compared in the text.
class last_of_key {
public:
  last_of_key(std::string_view t, const region_walks &w) : t_(t), w_(w) {}

  // Makes entry `r`, whose key is `key`, the last of its key; returns the
  // one before it plus 1, or 0.
  uint32_t add(std::string_view key, uint32_t r) {
    if ((count_ + 1) * 10 > slots_.size() * 7) {
      grow();
    }
    const size_t mask = slots_.size() - 1;
    for (size_t i = tolvane_rules::fold_hash{}(key)&mask;; i = (i + 1) & mask) {
      if (slots_[i] == 0) {
        slots_[i] = r + 1;
        ++count_;
        return 0;
      }
      if (same_folded(key_of(slots_[i] - 1), key)) {
        return std::exchange(slots_[i], r + 1);
      }
    }
  }

private:
  std::string_view key_of(size_t r) const {
    const entry e = entry_at(t_, w_.reads[r], w_.ends[r]);
    return t_.substr(e.begin, e.key_end - e.begin);
  }

  void grow() {
    std::vector<uint32_t> old(std::max<size_t>(16, slots_.size() * 2));
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (const uint32_t r : old) {
      if (r == 0) {
        continue;
      }
      size_t i = tolvane_rules::fold_hash{}(key_of(r - 1)) & mask;
      while (slots_[i] != 0) {
        i = (i + 1) & mask;
      }
      slots_[i] = r;
    }
  }

  std::string_view t_;
  const region_walks &w_;
  std::vector<uint32_t> slots_;
  size_t count_ = 0;
};

// Walks the module whose accepted header's name begins at `name_begin` up
// to a place that a walk before it stepped on, keeping what it reads.
void walk_run(std::string_view t, size_t name_begin, size_t close,
              tolvane_rules::walk_searches &searches, region_walks &w) {
  const size_t brace = tolvane_rules::header_at(t, name_begin).second;
  const size_t walk_number = w.runs.size();
  w.runs.push_back({uint32_t(w.reads.size()), region_walks::no_place});
  last_of_key last(t, w);
  // The outer walk searches on its own; the inner ones, in order, share.
  tolvane_rules::walk_searches *shared = walk_number == 0 ? nullptr : &searches;
  tolvane_rules::walk(
      t, brace + 1, close, 1,
      [&](const walk_step &st) {
        if (w.steps[st.e.begin - w.base]) {
          w.runs.back().met = uint32_t(st.e.begin);
          return true;
        }
        w.steps[st.e.begin - w.base] = true;
        if (walk_number > 0) {
          w.owners.emplace_back(uint32_t(st.e.begin), uint32_t(walk_number));
        }
        if (st.kind == walk_step::read) {
          const uint32_t r = uint32_t(w.reads.size());
          w.reads.push_back(uint32_t(st.e.begin));
          w.ends.push_back(uint32_t(st.e.value_end));
          w.before.push_back(
              last.add(t.substr(st.e.begin, st.e.key_end - st.e.begin), r));
        }
        return false;
      },
      shared);
}

// A line of --list: the module's name, escaped, the key, and the bytes
// [begin, end) of the text whose value it shows.
using list_line = std::function<void(
    const std::string &name, std::string_view key, size_t begin, size_t end)>;

// Hands on the lines of --list for the module whose accepted header's name
// begins at `name_begin`, its body ending at `close`, read alone.
void list_module(std::string_view t, size_t name_begin, size_t close,
                 const list_line &out) {
  const auto [name_end, brace] = tolvane_rules::header_at(t, name_begin);
  const std::string name = escape(t.substr(name_begin, name_end - name_begin));
  key_set seen(t);
  tolvane_rules::walk(t, brace + 1, close, 1, [&](const walk_step &st) {
    if (st.kind == walk_step::read &&
        seen.add(st.e.begin, st.e.key_end) == none) {
      out(name, t.substr(st.e.begin, st.e.key_end - st.e.begin),
          st.e.value_begin, st.e.value_end);
    }
    return false;
  });
}

// Hands on the lines of --list for walk `i` of a region: the entries it
// read itself, then, from where it met another walk, that one's, and so on;
// of another's only each key's first entry from there on can give a line.
void list_run(std::string_view t, size_t name_begin, const region_walks &w,
              size_t i, const list_line &out) {
  const auto [name_end, brace] = tolvane_rules::header_at(t, name_begin);
  const std::string name = escape(t.substr(name_begin, name_end - name_begin));
  key_set seen(t);
  const auto take = [&](size_t r) {
    const entry e = entry_at(t, w.reads[r], w.ends[r]);
    if (seen.add(e.begin, e.key_end) == none) {
      out(name, t.substr(e.begin, e.key_end - e.begin), e.value_begin,
          e.value_end);
    }
  };
  for (size_t r = w.runs[i].first; r < w.run_end(i); ++r) {
    take(r);
  }
  for (size_t met = w.runs[i].met; met != region_walks::no_place;) {
    const size_t o = w.owner(met);
    const size_t end = w.run_end(o);
    const size_t at =
        size_t(std::lower_bound(w.reads.begin() + w.runs[o].first,
                                w.reads.begin() + std::ptrdiff_t(end), met) -
               w.reads.begin());
    for (size_t r = w.next_first(at, end, at); r != none;
         r = w.next_first(r + 1, end, at)) {
      take(r);
    }
    met = w.runs[o].met;
  }
}

// Hands on every line of --list; with `shared_only`, only those of modules
// whose bodies end at the same '}' as another's.
void each_listed(std::string_view t, const tolvane_rules::module_index &index,
                 bool shared_only, const list_line &out) {
  // Modules whose bodies end at the same '}' walk on as a walk before them
  // does once they meet it.
  each_region(t, index, [&](const std::vector<uint32_t> &names, size_t close) {
    if (names.size() == 1) {
      if (!shared_only) {
        list_module(t, names.front(), close, out);
      }
      return;
    }
    region_walks w;
    w.base = tolvane_rules::header_at(t, names.front()).second + 1;
    w.steps.resize(close - w.base + 1);
    tolvane_rules::walk_searches searches(t, close);
    for (const uint32_t name : names) {
      walk_run(t, name, close, searches, w);
    }
    w.index();
    for (size_t i = 0; i < names.size(); ++i) {
      list_run(t, names[i], w, i, out);
    }
  });
}

} // namespace

size_t list(reading &file, const sink &out, bool values) {
  const std::string_view t = file.text();
  const tolvane_rules::module_index &index = file.index();
  if (values) {
    // The values of a module alone are spans of the text, apart; those of
    // modules that share a body can each run on to its end.
    tolvane_rules::long_values long_ones(t);
    size_t total = 0;
    each_listed(
        t, index, true,
        [&](const std::string &, std::string_view, size_t begin, size_t end) {
          const tolvane_rules::pretreated v =
              long_ones.value(begin, end, false);
          total += v.value.size() + v.more;
        });
    if (total > listed_values_limit(t.size())) {
      return total;
    }
  }
  each_listed(t, index, false,
              [&](const std::string &name, std::string_view key, size_t begin,
                  size_t end) {
                // A value may be most of the file: its line is made
                // once, at its size, beside no more than the escaped value.
                const std::string shown =
                    values ? escape(tolvane_rules::pretreat(t, begin, end))
                           : std::string();
                const std::string head = name + "\t" + escape(key) + "\t";
                std::string line;
                line.reserve(head.size() + shown.size() + 1);
                line.append(head).append(shown).push_back('\n');
                out(line);
              });
  return 0;
}

} // namespace tolvane_check
