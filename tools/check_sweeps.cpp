// The sweeps beside the walks: the headers, the entries the text shows, and
// the lines outside every body.

#include "check_sweeps.h"

#include <algorithm>

namespace tolvane_check {
namespace detail {

// Headers are read until one's name begins at or behind `pos`. With names at 40, 90 and 130,
// advance(100) takes all three, and advance(120) then reads none because last_ is 130.
void header_sweep::advance(size_t pos) {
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

void header_sweep::take(const tolvane_rules::header_met &h) {
  using tolvane_rules::header_met;
  module m = module_at(f_, f_.index.at(h.module));
  const size_t close = closes_.at(h.brace + 1);
  const bool body = h.status == header_met::accepted && close != none;
  // Comparing against outer_ alone is enough: nested headers never replace it, so it stays the
  // enclosing body while the headers inside it go by.
  const bool inside =
      body && outer_.found && h.brace > outer_.brace && h.brace < outer_.close;
  if (h.status == header_met::accepted) {
    m.close = close;
  }
  // The scope points at outer_, so outer_ may change only after the detectors have run.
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
    // A '{' never closed hushes to the end of the text: a name at 120 in 500 bytes gives the span
    // 120 to 500.
    pending_.emplace_back(h.name_begin, close == none ? f_.t.size() : close);
  }
}

// Stops at the first span that begins behind `x`, which relies on pending_ being in text order.
// The quiet end only ever grows.
void header_sweep::fold(size_t x) {
  while (!pending_.empty() && pending_.front().first <= x) {
    quiet_until_ = std::max(quiet_until_, pending_.front().second);
    pending_.pop_front();
  }
}

shown_sweep::shown_sweep(const file_scope &f, printer &print)
    : f_(f), print_(print) {
  // order_ stays empty here, so advance() does nothing for such a file.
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

// next_ carries over between calls, so each entry is judged once. An entry whose key begins
// exactly at `pos` waits for a later call.
void shown_sweep::advance(size_t pos) {
  const std::vector<detector> &table = detectors();
  for (;
       next_ < order_.size() && f_.shown.key_span_of(order_[next_]).begin < pos;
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

void gap_sweep::lines(size_t from, size_t to) {
  const std::vector<detector> &table = detectors();
  for (size_t x = from; x < to;) {
    const size_t y = line_end_of(f_.t, x, to);
    // Released for hushed lines too, before this line's own findings are added.
    print_.release(x);
    // hushed() needs growing places, so the ranges given to lines() must come in text order.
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

} // namespace detail
} // namespace tolvane_check
