// The reading of bodies as a lookup walks them: the asked module, every
// module's walk (nested ones sharing the walks they meet), the walks behind
// a change, and the modules that a change of one place touches.

#include "edit_internal.h"

namespace tolvane_edit {

namespace {

// How far a step of a walk read (none: it may read to the body's end), and
// in `next` where the walk goes on behind it: a change that begins behind
// that leaves the step as it is (its line ended before it, a quoted value
// found its closing pair before it, a skipped one the ';' that skips it).
size_t step_reach(const tolvane_rules::walk_step &step, std::string_view text,
                  size_t body_end, size_t &next) {
  const tolvane_rules::entry &e = step.e;
  switch (step.kind) {
  case tolvane_rules::walk_step::no_equals:
    next = e.line_end + 1;
    return e.line_end;
  case tolvane_rules::walk_step::skipped:
    // Skipped for the ';' that it found on a later line; a quoted value
    // found no closing pair anywhere in the body.
    if (e.quoted || step.semicolon == none) {
      return none;
    }
    next = e.line_end + 1;
    return std::max(step.semicolon, e.line_end);
  case tolvane_rules::walk_step::read: {
    if (e.terminator == none || (e.quoted && !e.closed)) {
      return none;
    }
    const size_t lf = text.substr(0, body_end).find('\n', e.terminator);
    next = lf;
    return lf;
  }
  case tolvane_rules::walk_step::blank_to_end:
    return none;
  }
  return none;
}

// Where the walk goes on behind its step `step` in a body ending at
// `body_end`, when the step read nothing at or behind `from`; else none.
size_t resumes_before(const tolvane_rules::walk_step &step, size_t from,
                      std::string_view text, size_t body_end) {
  size_t next = none;
  const size_t reach = step_reach(step, text, body_end, next);
  return reach != none && reach < from ? next : none;
}

read_entry entry_of(std::string_view text, const tolvane_rules::entry &e) {
  read_entry r;
  r.key = text.substr(e.begin, e.key_end - e.begin);
  r.raw = text.substr(e.value_begin, e.value_end - e.value_begin);
  // Only a line feed or a backslash lets pretreatment change it.
  r.plain = r.raw.find_first_of("\n\\") == std::string_view::npos;
  return r;
}

// Whether a line of `text` holding `name` alone could hide a header: some
// header of the text has that name.
bool names_a_header(std::string_view text, std::string_view name) {
  return find_folded(text, name, [&](size_t at) {
    if (line_start(text, at) != at &&
        !all_white(text, line_start(text, at), at)) {
      return false;
    }
    return tolvane_rules::header_at(text, at).first == at + name.size();
  });
}

} // namespace

namespace {

// The indentations of a body's entries on lines of their own, counted as
// the walk meets them; the one most entries have so far goes to `out`.
class indent_tally {
public:
  explicit indent_tally(found_module &out) : out_(out) {}

  void count(std::string_view text, const tolvane_rules::entry &e) {
    // Its line holds only blanks before it, from within the body.
    size_t from = e.begin;
    while (from > 0 && is_blank(text[from - 1])) {
      --from;
    }
    if ((from != 0 && text[from - 1] != '\n') || from < out_.m.body_begin()) {
      return;
    }
    // Most entries share one indentation: its count is kept at hand.
    const std::string_view indent = text.substr(from, e.begin - from);
    if (last_count_ == nullptr || !same_blanks(indent, last_indent_)) {
      last_indent_ = indent;
      last_count_ = &indents_[indent];
    }
    const size_t c = ++*last_count_;
    if (c > best_count_) {
      if (last_count_ != best_) {
        out_.indent = std::string(indent);
        best_ = last_count_;
      }
      best_count_ = c;
      out_.indents_counted = true;
    }
  }

private:
  // Equal: most indentations are a few bytes, compared here without a call.
  static bool same_blanks(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
      return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i] != b[i]) {
        return false;
      }
    }
    return true;
  }

  found_module &out_;
  std::map<std::string_view, size_t> indents_;
  std::string_view last_indent_;
  size_t *last_count_ = nullptr;
  const size_t *best_ = nullptr; // the count of `out_.indent`, once set here
  size_t best_count_ = 0;
};

// The places where the walk of a body may start again, as the walk meets
// its steps.
class checkpoint_tally {
public:
  explicit checkpoint_tally(std::vector<walk_checkpoint> &out) : out_(out) {}

  void step(const tolvane_rules::walk_step &step) {
    const tolvane_rules::entry &e = step.e;
    if (e.begin >= next_) {
      out_.push_back({uint32_t(e.begin), uint32_t(e.begin),
                      std::max(reached_, e.begin - 1)});
      next_ = e.begin + 4096;
    }
    const bool reads_on = step.kind == tolvane_rules::walk_step::blank_to_end ||
                          (step.kind == tolvane_rules::walk_step::read &&
                           (e.terminator == none || (e.quoted && !e.closed))) ||
                          (step.kind == tolvane_rules::walk_step::skipped &&
                           (e.quoted || step.semicolon == none));
    if (reads_on) {
      reached_ = none;
    } else if (step.kind == tolvane_rules::walk_step::skipped) {
      reached_ = std::max(reached_, step.semicolon);
    }
  }

private:
  std::vector<walk_checkpoint> &out_;
  size_t next_ = 0; // where the next place is kept, 4 KiB behind the last
  // How far the steps so far read beyond the beginning of the next one: a
  // step reads no further than where the walk goes on behind it, but for
  // one skipped for a later ';' (up to that), or one that may read to the
  // body's end (none). The walk may start again at a step's beginning,
  // where it goes on as from the place behind the step before.
  size_t reached_ = 0;
};

} // namespace

found_module module_for(std::string_view text, std::string_view name,
                        std::string_view key, bool every_of_key) {
  found_module out;
  tolvane_rules::module &m = out.m;
  m.name = std::string(name);
  m.brace = tolvane_rules::search(text, name, {});
  if (m.brace == none) {
    return out;
  }
  m.found = true;
  m.close = tolvane_rules::close_of(text, m.brace + 1);
  if (m.close == none) {
    return out;
  }
  indent_tally indents(out);
  checkpoint_tally checkpoints(out.checkpoints);
  // No entry's line is read here (a message finds its own), so the walk
  // counts none.
  tolvane_rules::walk(
      text, m.body_begin(), m.body_end(), tolvane_rules::lines_not_counted,
      [&](const tolvane_rules::walk_step &step) {
        checkpoints.step(step);
        if (step.kind != tolvane_rules::walk_step::read) {
          return false;
        }
        const tolvane_rules::entry &e = step.e;
        indents.count(text, e);
        if ((every_of_key || m.entries.empty()) &&
            e.key_end - e.begin == key.size() &&
            same_folded(text.substr(e.begin, e.key_end - e.begin), key)) {
          m.entries.push_back(e);
          tolvane_rules::entry &kept = m.entries.back();
          kept.key = std::string(text.substr(e.begin, e.key_end - e.begin));
          kept.value =
              tolvane_rules::pretreat(text, e.value_begin, e.value_end);
          kept.first_of_key = m.entries.size() == 1;
          // The indentation is not needed where the key has an entry.
          return !every_of_key;
        }
        return false;
      });
  return out;
}

std::vector<module_place>
module_places(std::string_view text, const tolvane_rules::module_index &index) {
  std::vector<module_place> out(index.size());
  for (size_t i = 0; i < index.size(); ++i) {
    const tolvane_rules::module_index::found_module f = index.at(i);
    out[i].name_begin = uint32_t(f.name_begin);
    out[i].name_end = uint32_t(f.name_end);
    out[i].found = f.found;
  }
  tolvane_rules::header_cursor headers(text, index);
  tolvane_rules::next_close closes(text);
  tolvane_rules::header_met h;
  while (headers.next(h)) {
    if (h.status == tolvane_rules::header_met::accepted) {
      module_place &m = out[h.module];
      m.name_begin = uint32_t(h.name_begin);
      m.name_end = uint32_t(h.name_end);
      m.brace_at = uint32_t(h.brace);
      const size_t close = closes.at(h.brace + 1);
      m.close_at = close == none ? module_place::nowhere : uint32_t(close);
    }
  }
  return out;
}

void read_bodies(std::string_view text,
                 const std::vector<module_place> &modules,
                 std::vector<size_t> which, bodies &out) {
  std::sort(which.begin(), which.end(), [&](size_t a, size_t b) {
    const module_place &x = modules[a];
    const module_place &y = modules[b];
    return x.close_at != y.close_at ? x.close_at < y.close_at
                                    : x.brace_at > y.brace_at;
  });
  // The place of each step so far -> (module, its entries before the step).
  std::unordered_map<uint32_t, std::pair<uint32_t, uint32_t>> seen;
  // The searches of the walks of the bodies that end at one '}'.
  std::optional<tolvane_rules::walk_searches> searches;
  out.slot.assign(modules.size(), bodies::nowhere);
  out.walks.reserve(out.walks.size() + which.size());
  for (size_t k = 0; k < which.size(); ++k) {
    const size_t i = which[k];
    const module_place &m = modules[i];
    if (k == 0 || modules[which[k - 1]].close_at != m.close_at) {
      seen.clear();
      searches.emplace(text, m.body_end());
    }
    const bool shared =
        (k > 0 && modules[which[k - 1]].close_at == m.close_at) ||
        (k + 1 < which.size() && modules[which[k + 1]].close_at == m.close_at);
    out.slot[i] = uint32_t(out.walks.size());
    out.walks.emplace_back();
    bodies::walk &walked = out.walks.back();
    walked.first = uint32_t(out.all.size());
    std::vector<read_entry> &all = out.all;
    tolvane_rules::walk(
        text, m.body_begin(), m.body_end(), tolvane_rules::lines_not_counted,
        [&](const tolvane_rules::walk_step &step) {
          if (shared) {
            const auto [at, fresh] = seen.emplace(
                uint32_t(step.e.begin),
                std::make_pair(uint32_t(i),
                               uint32_t(all.size() - walked.first)));
            if (!fresh) {
              walked.joined = at->second.first;
              walked.joined_from = at->second.second;
              return true;
            }
          }
          if (step.kind != tolvane_rules::walk_step::read) {
            return false;
          }
          const tolvane_rules::entry &e = step.e;
          all.push_back(entry_of(text, e));
          return false;
        },
        &*searches);
    walked.last = uint32_t(all.size());
    const bodies::walk *met = out.find(walked.joined);
    if (met != nullptr && met->first + walked.joined_from >= met->last) {
      walked.onward = met->onward;
      walked.onward_from = met->onward_from;
    } else {
      walked.onward = walked.joined;
      walked.onward_from = walked.joined_from;
    }
  }
}

walk_behind walk_old_behind(std::string_view old_text, const module_place &o,
                            size_t from, std::string_view asked,
                            const known_header &known, size_t stop) {
  walk_behind out;
  out.resume = o.body_begin(); // alike in both up to here
  size_t start = o.body_begin();
  // The asked module's walk starts again at its last place before the
  // change, where the steps before read nothing of it; the first entry of
  // the key is known.
  if (known.checkpoints != nullptr && o.brace() == known.brace) {
    for (const walk_checkpoint &c : *known.checkpoints) {
      if (c.reached >= from) {
        break;
      }
      start = c.begin;
      out.resume = c.resume;
    }
    if (known.first != nullptr && known.first->begin < start) {
      out.asked_first = known.first->begin;
      out.asked_entry = entry_of(old_text, *known.first);
    }
  }
  bool alike_so_far = true;
  tolvane_rules::walk(
      old_text, start, o.body_end(), tolvane_rules::lines_not_counted,
      [&](const tolvane_rules::walk_step &step) {
        if (out.asked_first == none &&
            step.kind == tolvane_rules::walk_step::read &&
            same_folded(
                old_text.substr(step.e.begin, step.e.key_end - step.e.begin),
                asked)) {
          out.asked_first = step.e.begin;
          out.asked_entry = entry_of(old_text, step.e);
        }
        if (alike_so_far) {
          const size_t next =
              resumes_before(step, from, old_text, o.body_end());
          if (next != none) {
            out.resume = next;
            return false;
          }
          alike_so_far = false;
        }
        if (step.e.begin >= stop) {
          out.ended_at = step.e.begin;
          return true;
        }
        if (step.kind == tolvane_rules::walk_step::read) {
          out.before.push_back(entry_of(old_text, step.e));
        }
        return false;
      });
  return out;
}

std::vector<read_entry> walk_new_behind(std::string_view window, size_t stop,
                                        size_t *ended_at) {
  std::vector<read_entry> after;
  tolvane_rules::walk(window, 0, window.size(),
                      tolvane_rules::lines_not_counted,
                      [&](const tolvane_rules::walk_step &step) {
                        if (step.e.begin >= stop) {
                          *ended_at = step.e.begin;
                          return true;
                        }
                        if (step.kind == tolvane_rules::walk_step::read) {
                          after.push_back(entry_of(window, step.e));
                        }
                        return false;
                      });
  return after;
}

namespace {

// The lines that a change touches: from the line of its first byte to the
// line feed where the part that both texts share at their end takes over,
// in the old text and in the new.
struct changed_lines {
  size_t from = 0;
  size_t old_end = 0;
  size_t new_end = 0;
};

changed_lines lines_of_change(std::string_view old_text,
                              const new_text_view &new_text) {
  const size_t head = new_text.head_with(old_text);
  const size_t tail = new_text.tail_with(old_text, head);
  changed_lines out;
  out.from = line_start(old_text, head);
  const size_t old_alike = old_text.size() - tail;
  const size_t new_alike = new_text.size() - tail;
  // Where both texts begin a line there, the lines alike begin there (an
  // entry's line put in or taken out whole); else behind that line's end.
  const bool at_line = (old_alike == 0 || old_text[old_alike - 1] == '\n') &&
                       (new_alike == 0 || new_text.at(new_alike - 1) == '\n');
  out.old_end = old_alike;
  out.new_end = new_alike;
  if (!at_line) {
    const size_t old_lf = old_text.find('\n', old_alike);
    out.old_end = old_lf == none ? old_text.size() : old_lf + 1;
    const size_t new_lf = new_text.find('\n', new_alike);
    out.new_end = new_lf == none ? new_text.size() : new_lf + 1;
  }
  return out;
}

// Whether the change keeps every header: no '{' or '}' on the lines it
// touches, and the next line that is not blank neither holds a '{' nor
// reads as the name of a header alone (which could hide one behind it).
bool keeps_headers(std::string_view old_text, const new_text_view &new_text,
                   const changed_lines &c) {
  if (old_text.substr(c.from, c.old_end - c.from).find_first_of("{}") != none ||
      new_text.braces(c.from, c.new_end)) {
    return false;
  }
  size_t next = c.old_end;
  while (next < old_text.size() && is_white(old_text[next])) {
    ++next;
  }
  if (next == old_text.size()) {
    return true;
  }
  const size_t lf = old_text.find('\n', next);
  const size_t next_end = lf == none ? old_text.size() : lf + 1;
  size_t last = next_end;
  while (last > next && is_white(old_text[last - 1])) {
    --last;
  }
  // Its '}' ends bodies alike in both texts; a '{' could make a header.
  return old_text.substr(next, next_end - next).find('{') == none &&
         !names_a_header(old_text, old_text.substr(next, last - next));
}

// The names that may stand in front of the '{' at `b`: on its line, or,
// for a '{' that begins its line, '' and the line before that is not
// blank.
std::vector<std::pair<size_t, size_t>> names_before(std::string_view text,
                                                    size_t b) {
  std::vector<std::pair<size_t, size_t>> names;
  size_t first = line_start(text, b);
  while (first < b && is_white(text[first])) {
    ++first;
  }
  const auto add_name = [&](size_t at) {
    const auto [name_end, brace] = tolvane_rules::header_at(text, at);
    if (brace == b) {
      names.emplace_back(at, name_end);
    }
  };
  add_name(first);
  if (first == b && first > 0) {
    size_t above = first;
    while (above > 0 && is_white(text[above - 1])) {
      --above;
    }
    if (above > 0) {
      size_t start = line_start(text, above - 1);
      while (start < above && is_white(text[start])) {
        ++start;
      }
      add_name(start);
    }
  }
  return names;
}

} // namespace

std::optional<touched> touched_modules(std::string_view old_text,
                                       const new_text_view &new_text,
                                       const known_header &known) {
  const changed_lines c = lines_of_change(old_text, new_text);
  if (!keeps_headers(old_text, new_text, c)) {
    return std::nullopt;
  }
  // The bodies that hold the change open behind the last '}' before it.
  const size_t last_close = last_before(old_text, '}', c.from);
  const size_t open_from = last_close == none ? 0 : last_close + 1;
  touched out;
  out.from = c.from;
  size_t braces = 0;
  for (size_t b = old_text.find('{', open_from); b != none && b < c.from;
       b = old_text.find('{', b + 1)) {
    if (++braces > 8) {
      return std::nullopt;
    }
    for (const auto &[name_begin, name_end] : names_before(old_text, b)) {
      const std::string_view name =
          old_text.substr(name_begin, name_end - name_begin);
      const size_t accepted =
          same_folded(name, known.name) && known.brace != none
              ? known.brace
              : tolvane_rules::search(old_text, name, {});
      if (accepted != b) {
        continue; // not the header that a lookup of the name accepts
      }
      module_place m;
      m.name_begin = uint32_t(name_begin);
      m.name_end = uint32_t(name_end);
      m.brace_at = uint32_t(b);
      m.found = true;
      const size_t close = old_text.find('}', b + 1);
      m.close_at = close == none ? module_place::nowhere : uint32_t(close);
      out.old_modules.push_back(m);
      if (close != none) {
        m.close_at = uint32_t(close - c.old_end + c.new_end);
      }
      out.new_modules.push_back(m);
    }
  }
  return out;
}

} // namespace tolvane_edit
