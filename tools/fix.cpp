// The fixes of tolvane-check --fix: the candidates for each entry that a
// lookup reads otherwise than the text shows, their proof by both readings,
// and the steps that make them.

#include "fix.h"

#include "apparent.h"
#include "edit.h"
#include "rules.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <set>

namespace tolvane_fix {
namespace {

namespace ap = tolvane_apparent;
namespace ru = tolvane_rules;
constexpr size_t none = ru::none;
const char byte_order_mark_bytes[] = "\xEF\xBB\xBF";

std::string fold(std::string_view s) {
  std::string out(s);
  for (char &c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = char(c - 'A' + 'a');
    }
  }
  return out;
}

// A lookup as one string: its module and key folded, a NUL between (no
// name of a text without NUL holds one).
std::string pair_of(std::string_view module, std::string_view key) {
  return fold(module) + '\0' + fold(key);
}

// What a lookup gives, and the bytes of the text its value is made of.
struct value_read {
  std::string value;
  size_t begin = 0;
  size_t end = 0;
};

// Both readings of one text, from its reading (reading.h), and what every
// lookup of it gives; of the rules' entries only the one that each lookup
// returns is kept. Sorted maps, so that no input can choose their worst
// case.
struct readings {
  std::unique_ptr<text_reading> own; // the reading of a new text
  text_reading *of = nullptr;        // own's, or the caller's
  std::string_view text;
  ap::apparent_reading shown;
  std::map<std::string, value_read> values; // by pair_of: what a lookup gives
  std::set<std::string> shown_names;        // folded: modules a person sees
  std::set<std::string> with_body; // folded: modules whose body a lookup reads

  bool has_body(std::string_view name) const {
    return with_body.count(fold(name)) != 0;
  }
  // What a lookup of `key` in `module` reads, or null for no value.
  const value_read *read_of(std::string_view module,
                            std::string_view key) const {
    const auto at = values.find(pair_of(module, key));
    return at == values.end() ? nullptr : &at->second;
  }
};

readings read(text_reading &of) {
  readings r;
  r.of = &of;
  r.text = of.text();
  r.shown = of.shown();
  // The first entry of a key (letter case aside) is what a lookup returns.
  of.each_entry({[&](const ru::module &m) { r.with_body.insert(fold(m.name)); },
                 [&](const ru::module &m, ru::entry &e) {
                   r.values.emplace(pair_of(m.name, e.key),
                                    value_read{std::move(e.value),
                                               e.value_begin, e.value_end});
                 }});
  for (const ap::module &m : r.shown.modules) {
    r.shown_names.insert(fold(m.name));
  }
  return r;
}

// The readings of a new text (which holds no NUL: the whole of it is read).
readings read(std::string text) {
  ru::loaded file;
  file.text_length = text.size();
  file.bytes = std::move(text);
  auto own = std::make_unique<text_reading>(std::move(file));
  readings r = read(*own);
  r.own = std::move(own);
  return r;
}

std::optional<std::string> gives(const readings &r, const std::string &pair) {
  const auto at = r.values.find(pair);
  return at == r.values.end() ? std::nullopt : std::optional(at->second.value);
}

// What a person sees is the same in both: every module, entry and comment
// with what it means (its place and its habit may differ).
bool same_shown(const readings &a, const readings &b) {
  const ap::apparent_reading &x = a.shown;
  const ap::apparent_reading &y = b.shown;
  if (x.why != y.why || x.modules.size() != y.modules.size() ||
      x.entries.size() != y.entries.size() ||
      x.comments.size() != y.comments.size()) {
    return false;
  }
  for (size_t i = 0; i < x.modules.size(); ++i) {
    const ap::module &m = x.modules[i];
    const ap::module &n = y.modules[i];
    if (m.name != n.name || m.parent != n.parent || m.why != n.why) {
      return false;
    }
  }
  for (size_t i = 0; i < x.entries.size(); ++i) {
    const ap::entry &e = x.entries[i];
    const ap::entry &f = y.entries[i];
    if (e.key != f.key || e.value != f.value || e.why != f.why ||
        e.module != f.module) {
      return false;
    }
  }
  const auto text_of = [](const readings &r, const ap::comment &c) {
    return r.text.substr(c.text.begin, c.text.size());
  };
  for (size_t i = 0; i < x.comments.size(); ++i) {
    if (text_of(a, x.comments[i]) != text_of(b, y.comments[i])) {
      return false;
    }
  }
  return true;
}

// What the text shows for the lookup `pair`, if it shows anything: a value,
// or no value. The module '' is always without a claim.
std::optional<lookup> claim_of(const readings &r, const std::string &pair) {
  const size_t nul = pair.find('\0');
  const ap::answer a =
      r.shown.look(std::string_view(pair).substr(0, nul), pair.substr(nul + 1));
  if (a.kind == ap::shows::no_claim) {
    return std::nullopt;
  }
  lookup l{pair.substr(0, nul), pair.substr(nul + 1), std::nullopt};
  if (a.at != nullptr && a.at->module != none) {
    l.module = r.shown.modules[a.at->module].name;
    l.key = a.at->key;
  }
  if (a.kind == ap::shows::value) {
    l.value = std::string(a.value);
  }
  return l;
}

// A lookup of a module that nobody sees (a comment or the '=' of `name = {`
// taken into a name) is no lookup that a person makes: a fix may change it.
bool protected_module(const readings &r, const std::string &pair) {
  const std::string module = pair.substr(0, pair.find('\0'));
  return module.empty() || r.shown_names.count(module) != 0;
}

// The readings of `text` when they prove a change from `cur`: the same
// apparent reading, and every lookup that changes gives what the text shows
// for it, or belongs to a module nobody sees. `changed` gets the lookups
// that change so.
std::optional<readings> prove(const readings &cur, std::string text,
                              std::vector<lookup> &changed) {
  readings next = read(std::move(text));
  if (!same_shown(cur, next)) {
    return std::nullopt;
  }
  std::vector<lookup> now;
  auto a = cur.values.begin();
  auto b = next.values.begin();
  while (a != cur.values.end() || b != next.values.end()) {
    std::string pair;
    if (b == next.values.end() ||
        (a != cur.values.end() && a->first < b->first)) {
      pair = (a++)->first;
    } else if (a == cur.values.end() || b->first < a->first) {
      pair = (b++)->first;
    } else {
      const bool same = a->second.value == b->second.value;
      pair = a->first;
      ++a;
      ++b;
      if (same) {
        continue;
      }
    }
    if (!protected_module(cur, pair)) {
      continue;
    }
    std::optional<lookup> shown = claim_of(cur, pair);
    if (!shown || shown->value != gives(next, pair)) {
      return std::nullopt;
    }
    now.push_back(std::move(*shown));
  }
  changed.insert(changed.end(), std::make_move_iterator(now.begin()),
                 std::make_move_iterator(now.end()));
  return next;
}

// --- The candidates --------------------------------------------------------

size_t line_start(std::string_view t, size_t pos) {
  const size_t lf = pos == 0 ? none : t.rfind('\n', pos - 1);
  return lf == none ? 0 : lf + 1;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

bool all_blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), blank);
}

// The line end the file uses on the line at `pos`: "\r\n" or "\n".
std::string line_end_at(std::string_view t, size_t pos) {
  const size_t lf = t.find('\n', pos);
  return lf != none && lf > 0 && t[lf - 1] == '\r' ? "\r\n" : "\n";
}

// The comments between a module's name and its '{', moved above the name.
std::optional<fix> comment_above(const readings &r, const ap::module &m) {
  const std::string_view t = r.text;
  const size_t from = m.name_span.end;
  const size_t brace = m.brace;
  const size_t begin = line_start(t, m.name_span.begin);
  const std::string_view indent = t.substr(begin, m.name_span.begin - begin);
  if (brace == none || !all_blank(indent)) {
    return std::nullopt;
  }
  const std::string nl = line_end_at(t, m.name_span.begin);
  std::string above;
  size_t at = from; // the text before it is comments and white space
  for (const ap::comment &c : r.shown.comments) {
    if (c.text.begin < from || c.text.end > brace) {
      continue;
    }
    if (t.substr(at, c.text.begin - at).find_first_not_of(" \t\r\n") !=
        std::string_view::npos) {
      return std::nullopt;
    }
    above += std::string(indent) +
             std::string(t.substr(c.text.begin, c.text.size())) + nl;
    at = c.text.end;
  }
  const std::string_view rest = t.substr(at, brace - at);
  if (above.empty() || rest.find_first_not_of(" \t\r\n") != none) {
    return std::nullopt;
  }
  std::string between = " ";
  if (t.substr(from, brace - from).find('\n') != none) {
    const size_t brace_begin = line_start(t, brace);
    const std::string_view brace_indent =
        t.substr(brace_begin, brace - brace_begin);
    between = nl + std::string(all_blank(brace_indent) ? brace_indent : "");
  }
  return fix{
      kind::comment_above, {{begin, begin, above}, {from, brace, between}}, {}};
}

// The fixes of a module that a lookup of its name does not find.
void module_candidates(const readings &r, const ap::module &m,
                       std::vector<fix> &out) {
  const std::string_view t = r.text;
  if (r.shown.bom == 3 && t.substr(0, 3) == byte_order_mark_bytes) {
    out.push_back({kind::byte_order_mark, {{0, 3, ""}}, {}});
  }
  if (m.form == ap::habit::header_assign && m.brace != none) {
    out.push_back({kind::header_equals, {{m.name_span.end, m.brace, " "}}, {}});
  }
  if (std::optional<fix> f = comment_above(r, m)) {
    out.push_back(std::move(*f));
  }
}

// The fixes of an entry of a module that a lookup finds.
void entry_candidates(const readings &r, const ap::entry &e,
                      const value_read *read, std::vector<fix> &out) {
  const std::string_view t = r.text;
  // A list that ends its line in ',' may go on on the next one, whatever
  // the apparent reading takes it for: its writer's meaning is not sure.
  if (!e.value.empty() && e.value.back() == ',') {
    return;
  }
  const size_t key = e.key_span.begin;
  const size_t begin = line_start(t, key);
  if (!all_blank(t.substr(begin, key - begin))) {
    size_t before = key;
    while (before > begin && blank(t[before - 1])) {
      --before;
    }
    size_t indent = begin;
    while (indent < key && blank(t[indent])) {
      ++indent;
    }
    out.push_back(
        {kind::own_line,
         {{before, key,
           line_end_at(t, key) + std::string(t.substr(begin, indent - begin))}},
         {}});
  }
  const size_t end = e.value_span.end;
  if (e.terminator == none && e.why == ap::doubt::none) {
    if (e.quote == 0) {
      out.push_back({kind::semicolon, {{end, end, ";"}}, {}});
    } else if (end < t.size() && t[end] == e.quote) {
      out.push_back({kind::semicolon, {{end + 1, end + 1, ";"}}, {}});
    }
  }
  if (read != nullptr && read->value.find('\r') != std::string::npos) {
    fix f{kind::carriage_return, {}, {}};
    for (size_t p = read->begin; p + 1 < read->end; ++p) {
      if (t[p] == '\r' && t[p + 1] == '\n') {
        f.edits.push_back({p, p + 1, ""});
      }
    }
    if (!f.edits.empty()) {
      out.push_back(std::move(f));
    }
  }
  const tolvane_edit::written_value w = tolvane_edit::write_value(e.value);
  if (!w.refusal.empty()) {
    return;
  }
  const bool closed = e.quote != 0 && end < t.size() && t[end] == e.quote;
  const size_t from =
      e.quote != 0 ? e.value_span.begin - 1 : e.value_span.begin;
  const size_t to =
      e.terminator != none ? e.terminator + 1 : (closed ? end + 1 : end);
  const std::string text = (w.quoted ? "\"" + w.text + "\"" : w.text) + ";";
  if (t.substr(from, to - from) != text) {
    out.push_back({kind::rewrite_value, {{from, to, text}}, {}});
  }
}

// The first fix of every entry of the module `module` of `r` whose lookup
// gives otherwise than shown, together, with the offsets of `r`, and the
// lookups they fix.
fix entry_fixes(const readings &r, size_t module) {
  fix all;
  std::vector<edit> &edits = all.edits;
  const std::string &name = r.shown.modules[module].name;
  if (!r.has_body(name)) {
    return all;
  }
  size_t end = 0;
  for (const ap::entry &e : r.shown.entries) {
    if (e.module != module || e.why != ap::doubt::none ||
        gives(r, pair_of(r.shown.modules[module].name, e.key)) == e.value) {
      continue;
    }
    std::vector<fix> options;
    entry_candidates(r, e, r.read_of(name, e.key), options);
    if (!options.empty() && options[0].edits.front().start >= end) {
      edits.insert(edits.end(), options[0].edits.begin(),
                   options[0].edits.end());
      end = edits.back().end;
      all.fixes.push_back({name, e.key, e.value});
    }
  }
  return all;
}

long growth(const fix &f) {
  long g = 0;
  for (const edit &e : f.edits) {
    g += long(e.text.size()) - long(e.end - e.start);
  }
  return g;
}

// `f` moved by `by` bytes.
fix moved(fix f, long by) {
  for (edit &e : f.edits) {
    e.start = size_t(long(e.start) + by);
    e.end = size_t(long(e.end) + by);
  }
  return f;
}

// The fix `f` of a module's header, with the fixes that the entries of the
// module need once a lookup finds it: without them the lookups that the
// header's fix opens would read otherwise than shown. They are found on the
// module's own text (from its name's line to its '}') as `f` leaves it, so
// this costs a reading of the module alone.
fix with_entries(const readings &r, size_t module, fix f) {
  const ap::module &m = r.shown.modules[module];
  if (m.close == none) {
    return f;
  }
  const size_t from =
      std::min(f.edits.front().start, line_start(r.text, m.name_span.begin));
  const size_t to = m.close + 1;
  const std::string_view own = r.text.substr(from, to - from);
  const readings next = read(apply_edits(own, moved(f, -long(from)).edits));
  if (next.shown.modules.empty()) {
    return f;
  }
  const long shift = growth(f);
  const size_t behind = f.edits.back().end;
  const fix entries = entry_fixes(next, 0);
  fix whole = f;
  for (const edit &e : entries.edits) {
    const long start = long(e.start) - shift + long(from);
    if (start < long(behind)) {
      return f; // the entries' fixes stand behind the header's
    }
    whole.edits.push_back(
        {size_t(start), size_t(long(e.end) - shift + long(from)), e.text});
  }
  whole.fixes.insert(whole.fixes.end(), entries.fixes.begin(),
                     entries.fixes.end());
  return whole;
}

// Whether the fix `f` of the entry `e` of the module `name` holds on the
// entry's lines alone, in a module of their own: a cheap test that spares
// the proof on the whole text the fixes that cannot hold (a value that no
// text keeps for both readings). A fix beyond the entry's lines passes.
bool holds_alone(const readings &r, const ap::entry &e, const std::string &name,
                 const fix &f) {
  const size_t from = e.lines.begin;
  const size_t to = e.lines.end;
  if (f.edits.front().start < from || f.edits.back().end > to ||
      name.find_first_of(" \t\r\n{}") != std::string::npos) {
    return true;
  }
  std::string own = name + " {\n";
  const long by = long(own.size()) - long(from);
  own.append(r.text.substr(from, to - from));
  if (own.back() != '\n') {
    own += '\n';
  }
  own += "}\n";
  const readings before = read(own);
  std::vector<lookup> changed;
  const std::optional<readings> after =
      prove(before, apply_edits(own, moved(f, by).edits), changed);
  return after && gives(*after, pair_of(name, e.key)) == e.value;
}

// The candidates for the lookup that the entry `number` of the text shows,
// the smallest first. `complete` gives a header's fix the fixes of its
// entries.
template <typename Complete>
std::vector<fix> candidates(const readings &r, size_t number,
                            const Complete &complete) {
  std::vector<fix> out;
  const ap::entry &e = r.shown.entries[number];
  const ap::module &m = r.shown.modules[e.module];
  if (!r.has_body(m.name)) {
    module_candidates(r, m, out);
    for (fix &f : out) {
      f = complete(e.module, std::move(f));
    }
  } else {
    entry_candidates(r, e, r.read_of(m.name, e.key), out);
  }
  for (fix &f : out) {
    f.fixes.push_back({m.name, e.key, e.value});
  }
  return out;
}

// --- The steps -------------------------------------------------------------

// The first byte and the end of a fix's edits.
std::pair<size_t, size_t> extent(const fix &f) {
  return {f.edits.front().start, f.edits.back().end};
}

struct stepper {
  readings cur;
  outcome &out;
  size_t limit;
  steps how_far;
  std::map<std::string, size_t> tried; // by pair_of: options refused
  size_t made_now = 0;                 // in this step
  bool first_step = true;
  // The advice of the warnings of the step's text, kept small, for a text
  // may have a warning with advice on every line: each advice's edits and
  // the numbers of its lookups in `advice_lookups` (each module, NUL, key
  // as its warnings write them, once: the keys of `advice_numbers`), and by
  // the lookups it speaks of (pair_of), the numbers of the advice.
  struct advice_row {
    kind what = kind::advice;
    std::vector<edit> edits;
    std::vector<uint32_t> lookups;
  };
  std::vector<advice_row> advice_rows;
  std::map<std::string, uint32_t> advice_numbers;
  std::vector<const std::string *> advice_lookups;
  std::map<std::string, std::vector<uint32_t>> advice;

  void take_advice(const advisor &advise) {
    advice.clear();
    advice_rows.clear();
    advice_lookups.clear();
    advice_numbers.clear();
    if (!advise) {
      return;
    }
    std::vector<fix> given = advise(*cur.of);
    for (fix &f : given) {
      if (f.edits.empty() || f.edits.back().end > cur.text.size()) {
        continue;
      }
      advice_row row{f.what, std::move(f.edits), {}};
      for (const lookup &l : f.fixes) {
        const auto [at, fresh] = advice_numbers.emplace(
            l.module + '\0' + l.key, uint32_t(advice_lookups.size()));
        if (fresh) {
          advice_lookups.push_back(&at->first);
        }
        row.lookups.push_back(at->second);
        advice[pair_of(l.module, l.key)].push_back(
            uint32_t(advice_rows.size()));
      }
      std::vector<lookup>().swap(f.fixes);
      advice_rows.push_back(std::move(row));
    }
  }

  const std::vector<uint32_t> &advised(const std::string &pair) const {
    static const std::vector<uint32_t> nothing;
    const auto at = advice.find(pair);
    return at == advice.end() ? nothing : at->second;
  }

  // The advice numbered `i` as an option, with what the text shows for its
  // lookups.
  fix advice_option(size_t i) const {
    const advice_row &row = advice_rows[i];
    fix f{row.what, row.edits, {}};
    for (const uint32_t n : row.lookups) {
      const std::string &written = *advice_lookups[n];
      const size_t nul = written.find('\0');
      lookup l{written.substr(0, nul), written.substr(nul + 1), std::nullopt};
      const std::optional<lookup> shown =
          claim_of(cur, pair_of(l.module, l.key));
      l.value = shown ? shown->value : std::nullopt;
      f.fixes.push_back(std::move(l));
    }
    return f;
  }

  // The fixes [from, to) of `batch` (sorted, apart, with the offsets of the
  // step's text) made together where that is proved, else in halves;
  // `shift` is what the fixes made before them added to the text. A fix
  // made is moved out of `batch`.
  void settle(std::vector<fix> &batch, size_t from, size_t to, long &shift) {
    if (out.readings >= limit) {
      out.out_of_budget = true;
      return;
    }
    std::vector<edit> edits;
    for (size_t i = from; i < to; ++i) {
      for (const edit &e : batch[i].edits) {
        edits.push_back({size_t(long(e.start) + shift),
                         size_t(long(e.end) + shift), e.text});
      }
    }
    ++out.readings;
    std::vector<lookup> changed;
    std::optional<readings> next =
        prove(cur, apply_edits(cur.text, edits), changed);
    if (next && every_fix_works(*next, batch, from, to)) {
      cur = std::move(*next);
      for (size_t i = from; i < to; ++i) {
        shift += growth(batch[i]);
        (first_step ? out.first : out.later).push_back(std::move(batch[i]));
      }
      made_now += to - from;
      if (how_far == steps::all) { // the first step's are not asked for
        out.changed.insert(out.changed.end(),
                           std::make_move_iterator(changed.begin()),
                           std::make_move_iterator(changed.end()));
      }
      return;
    }
    if (to - from == 1) {
      for (const lookup &l : batch[from].fixes) {
        ++tried[pair_of(l.module, l.key)];
      }
      return;
    }
    const size_t mid = from + (to - from) / 2;
    settle(batch, from, mid, shift);
    settle(batch, mid, to, shift);
  }

  // Each fix makes one of its lookups read as the text shows.
  static bool every_fix_works(const readings &next,
                              const std::vector<fix> &batch, size_t from,
                              size_t to) {
    for (size_t i = from; i < to; ++i) {
      const auto works = [&](const lookup &l) {
        return gives(next, pair_of(l.module, l.key)) == l.value;
      };
      if (std::none_of(batch[i].fixes.begin(), batch[i].fixes.end(), works)) {
        return false;
      }
    }
    return true;
  }

  // The next option of every lookup that reads otherwise than shown, the
  // same fix for several lookups once, sorted and apart.
  std::vector<fix> choose() {
    std::vector<fix> chosen;
    // A header's fix with its entries', once a step for each module.
    std::map<std::pair<size_t, size_t>, fix> completed;
    const auto complete = [&](size_t module, fix f) {
      const std::pair<size_t, size_t> at{module, f.edits.front().start};
      const auto known = completed.find(at);
      if (known != completed.end()) {
        return known->second;
      }
      return completed[at] = with_entries(cur, module, std::move(f));
    };
    for (const ap::apparent_reading::group &g : cur.shown.groups) {
      if (g.kind != ap::shows::value || g.shown == none) {
        continue;
      }
      const ap::entry &e = cur.shown.entries[g.shown];
      if (e.module == none || cur.shown.modules[e.module].name.empty()) {
        continue;
      }
      const std::string pair = pair_of(cur.shown.modules[e.module].name, e.key);
      if (gives(cur, pair) == e.value) {
        continue;
      }
      if (!e.value.empty() && e.value.back() == ',') {
        continue; // a list that may go on: see entry_candidates
      }
      std::vector<fix> options = candidates(cur, g.shown, complete);
      // Then the advice, each made an option as it is tried: a lookup may
      // have the advice of a warning on every line.
      const std::vector<uint32_t> &advice_here = advised(pair);
      const size_t count = options.size() + advice_here.size();
      const auto option = [&](size_t i) {
        return i < options.size()
                   ? options[i]
                   : advice_option(advice_here[i - options.size()]);
      };
      size_t &n = tried[pair];
      const std::string &name = cur.shown.modules[e.module].name;
      while (n < count && !holds_alone(cur, e, name, option(n))) {
        ++n;
      }
      if (n < count) {
        chosen.push_back(option(n));
      }
    }
    std::stable_sort(chosen.begin(), chosen.end(),
                     [](const fix &a, const fix &b) {
                       return extent(a).first < extent(b).first;
                     });
    std::vector<fix> apart;
    for (fix &f : chosen) {
      if (!apart.empty()) {
        fix &last = apart.back();
        const auto [start, end] = extent(f);
        if (start == extent(last).first && end == extent(last).second &&
            same_edits(f, last)) {
          last.fixes.insert(last.fixes.end(), f.fixes.begin(), f.fixes.end());
          continue;
        }
        if (start < extent(last).second ||
            (start == extent(last).second &&
             (f.edits.front().start == f.edits.front().end ||
              last.edits.back().start == last.edits.back().end))) {
          continue; // waits for a later step
        }
      }
      apart.push_back(std::move(f));
    }
    return apart;
  }

  static bool same_edits(const fix &a, const fix &b) {
    return std::equal(a.edits.begin(), a.edits.end(), b.edits.begin(),
                      b.edits.end(), [](const edit &x, const edit &y) {
                        return x.start == y.start && x.end == y.end &&
                               x.text == y.text;
                      });
  }
};

} // namespace

const char *name_of(kind k) {
  switch (k) {
  case kind::byte_order_mark:
    return "byte-order-mark";
  case kind::header_equals:
    return "header-equals";
  case kind::comment_above:
    return "comment-above";
  case kind::own_line:
    return "own-line";
  case kind::semicolon:
    return "semicolon";
  case kind::carriage_return:
    return "carriage-return";
  case kind::advice:
    return "advice";
  case kind::rewrite_value:
    break;
  }
  return "rewrite-value";
}

size_t budget(size_t size) {
  const size_t by_size = (size_t(32) << 20) / std::max<size_t>(size, 1);
  return std::clamp<size_t>(by_size, 16, 4096);
}

std::string apply_edits(std::string_view text, const std::vector<edit> &edits) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  for (const edit &e : edits) {
    out.append(text.substr(at, e.start - at));
    out += e.text;
    at = e.end;
  }
  out.append(text.substr(at));
  return out;
}

outcome fix_text(const std::string &bytes) {
  text_reading r(ru::from_bytes(bytes));
  return fix_text(r, nullptr);
}

outcome fix_text(text_reading &text, const advisor &advise, steps how_far) {
  outcome out;
  const std::string &bytes = text.file().bytes;
  if (bytes.find('\0') != std::string::npos || !ru::module_index::fits(bytes)) {
    out.bytes = bytes;
    return out;
  }
  // Every proof reads every module's body; where they overlap (modules
  // nested in one body, each running on to its end) that is more than the
  // text, and a fix there is not worth a proof of that cost.
  const ru::module_index &index = text.index();
  size_t bodies = 0;
  for (size_t i = 0; i < index.size(); ++i) {
    const ru::module_index::found_module m = index.at(i);
    const size_t close = m.found ? text.lookups().close_at(m.brace + 1) : none;
    bodies += close != none ? close - m.brace : 0;
  }
  if (bodies > 4 * bytes.size() + (size_t(64) << 10)) {
    out.tangled = true;
    out.bytes = bytes;
    return out;
  }
  stepper s{read(text), out, budget(bytes.size()), how_far, {}, 0, true, {}, {},
            {},         {}};
  s.take_advice(advise);
  // Each step either makes a fix, which makes a lookup read as shown, or
  // refuses an option of one: a finite number of steps, and the budget
  // bounds them.
  while (!out.out_of_budget) {
    std::vector<fix> batch = s.choose();
    if (batch.empty()) {
      break;
    }
    long shift = 0;
    s.made_now = 0;
    s.settle(batch, 0, batch.size(), shift);
    if (how_far == steps::first && s.made_now > 0) {
      break;
    }
    // The offsets of the input text hold until a fix is made.
    s.first_step = s.first_step && s.made_now == 0;
    // On a new text every option is tried anew: an option refused beside
    // the fixes of the step may hold once they are made, and a second run
    // on the text, which begins so, must find nothing more.
    if (s.made_now > 0) {
      s.tried.clear();
      s.take_advice(advise);
    }
  }
  out.bytes = std::string(s.cur.text);
  // The last change of a lookup is what it gives now.
  std::map<std::string, lookup> last;
  for (lookup &l : out.changed) {
    std::string pair = pair_of(l.module, l.key);
    last[std::move(pair)] = std::move(l);
  }
  out.changed.clear(); // its room is used again below
  for (auto &[pair, l] : last) {
    out.changed.push_back(std::move(l));
  }
  return out;
}

std::string library_disagrees(const char *path,
                              const std::vector<lookup> &lookups, size_t size) {
  // Each call reads the whole text: as many as 1 GiB of reading allows,
  // spread evenly over the lookups.
  const size_t calls =
      std::max<size_t>(1, (size_t(1) << 30) / std::max<size_t>(size, 1));
  const size_t step = std::max<size_t>(1, (lookups.size() + calls - 1) / calls);
  for (size_t i = 0; i < lookups.size(); i += step) {
    const lookup &l = lookups[i];
    const tolvane_edit::request asked{l.module, l.key, !l.value,
                                      l.value.value_or("")};
    const std::string why = tolvane_edit::library_disagrees(path, asked);
    if (!why.empty()) {
      return "module '" + l.module + "' key '" + l.key + "': " + why;
    }
  }
  return "";
}

} // namespace tolvane_fix
