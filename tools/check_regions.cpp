// The walks of the diagnostics through the bodies, region by region.

#include "check_regions.h"

#include <algorithm>
#include <functional>
#include <optional>

namespace tolvane_check {
namespace detail {

namespace {

// Runs every step detector over the walk of `m`; stops, without running
// them, at a step whose place `stop` holds, and marks in `mark` every step
// it runs them on; both hold a place p at p - `base`. `before` (when set)
// is told the place of each step before its detectors run. The steps are
// the resolver's, from the walk it keeps of the body where it keeps one.
void walk_detecting(const file_scope &f, const module &m,
                    const std::vector<bool> *stop, std::vector<bool> *mark,
                    size_t base, const std::function<void(size_t)> &before,
                    const emit_fn &emit,
                    tolvane_rules::walk_searches *searches = nullptr) {
  body_scope body{f, m, quoted(m.name), key_set(f.t)};
  const std::vector<detector> &table = detectors();
  f.claims.each_step(
      m.brace, m.body_end(), tolvane_rules::lines_not_counted,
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

} // namespace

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

void walk_region(const file_scope &f, const std::vector<uint32_t> &names,
                 size_t first, size_t last, size_t close, printer &print) {
  const module outer = accepted_module(f.t, names[first], close);
  const size_t outer_rank = last - first - 1;
  std::vector<bool> steps;
  if (last - first > 1) {
    steps.resize(outer.body_end() - outer.body_begin() + 1);
    f.claims.each_step(outer.brace, close, tolvane_rules::lines_not_counted,
                       [&](const walk_step &st) {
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
          body_of(i) - 1, close, tolvane_rules::lines_not_counted,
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

} // namespace detail
} // namespace tolvane_check
