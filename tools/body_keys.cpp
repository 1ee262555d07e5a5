// The keys of a body for the claims of a warning about its module: a walk
// that meets the trunk's goes on as the trunk did, so only its own steps
// are taken, and the trunk's keys behind the meeting place come from a tree.

#include "body_keys.h"

#include "tolvane/format.h"

#include <algorithm>

namespace tolvane_check {

namespace {

using tolvane_rules::walk_step;

// Orders two keys by their folded bytes; where one is a prefix of the other, the shorter comes
// first, so "ab" stands before "ABC". Gives 0 only for equal lengths with equal folded bytes.
int compare_folded(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = tolvane_format::fold(a[i]);
    const unsigned char y = tolvane_format::fold(b[i]);
    if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

} // namespace

template <typename KeyOf> void first_keys::build(size_t count, KeyOf key) {
  // The keys sorted, folded, each run in the list's order: each key's
  // predecessor in its run is the one before it with the same key.
  std::vector<uint32_t> order(count);
  for (size_t i = 0; i < count; ++i) {
    order[i] = uint32_t(i);
  }
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const int c = compare_folded(key(a), key(b));
    // Equal keys are ordered by their number, so neighbours in a run are true predecessors in the
    // list. Keys a, B, A, b, a sort as 0, 2, 4, 1, 3 and give `before_` = 0, 0, 1, 2, 3.
    return c != 0 ? c < 0 : a < b;
  });
  before_.assign(count, 0);
  for (size_t i = 1; i < count; ++i) {
    if (compare_folded(key(order[i - 1]), key(order[i])) == 0) {
      before_[order[i]] = order[i - 1] + 1;
    }
  }
  // Frees the sorted order's memory before the tree is allocated.
  order = std::vector<uint32_t>();
  leaves_ = 1;
  // The leaves are a power of two, so that node n has the children 2n and 2n + 1: 40 keys need 3
  // blocks and get 4 leaves. A leaf without keys keeps UINT32_MAX, which `descend` passes over.
  while (leaves_ * block < count) {
    leaves_ *= 2;
  }
  least_.assign(2 * leaves_, UINT32_MAX);
  for (size_t i = 0; i < count; ++i) {
    uint32_t &leaf = least_[leaves_ + i / block];
    leaf = std::min(leaf, before_[i]);
  }
  for (size_t n = leaves_; n-- > 1;) {
    least_[n] = std::min(least_[2 * n], least_[2 * n + 1]);
  }
}

template <typename Visit>
void first_keys::each_first(size_t from, size_t to, Visit visit) const {
  if (from < to) {
    descend(1, 0, leaves_, from, to, visit);
  }
}

// The node `node` holds the blocks [lo, hi); a key in [from, to) comes
// first there when the key before it with the same key stands before
// `from`, that is, its `before_` is at most `from`.
template <typename Visit>
bool first_keys::descend(size_t node, size_t lo, size_t hi, size_t from,
                         size_t to, Visit &visit) const {
  // Passes over a subtree outside the range, or one in which even the least `before_` lies beyond
  // `from`, so that each of its keys already stands in the range. With `before_` = 0, 0, 1, 2, 3
  // and the range [2, 5), keys 2 and 3 are visited and key 4 is not, as key 2 is the same.
  if (hi * block <= from || lo * block >= to || least_[node] > from) {
    return false;
  }
  if (hi - lo == 1) {
    const size_t end = std::min(to, (lo + 1) * block);
    for (size_t i = std::max(from, lo * block); i < end; ++i) {
      if (before_[i] <= from && visit(i)) {
        return true;
      }
    }
    return false;
  }
  const size_t mid = lo + (hi - lo) / 2;
  // The left half goes first to keep the list's order, and a visit that returns true there keeps
  // the right half from being entered.
  return descend(2 * node, lo, mid, from, to, visit) ||
         descend(2 * node + 1, mid, hi, from, to, visit);
}

bool body_keys::on_trunk(size_t place) const {
  if (place < trunk_.begin || place >= trunk_.end) {
    return false;
  }
  const size_t at = place - trunk_.begin;
  // One bit for each place, counted from the trunk's begin: place begin + 70 is bit 6 of word 1.
  return (trunk_.stepped[at / 64] >> (at % 64) & 1) != 0;
}

void body_keys::build_trunk(size_t begin, size_t end) {
  trunk_ = trunk{};
  // The answers are numbered by the reads of the old trunk and mean nothing for the new one.
  answers_.clear();
  answer_bytes_ = 0;
  trunk_.begin = begin;
  trunk_.end = end;
  trunk_.stepped.assign((end - begin) / 64 + 1, 0);
  searches_.emplace(t_, end);
  tolvane_rules::walk(
      t_, begin, end, tolvane_rules::lines_not_counted,
      [&](const walk_step &st) {
        const size_t at = st.e.begin - begin;
        // Every step is marked, not only the reads, so that another walk can join the trunk at a
        // step that reads nothing.
        trunk_.stepped[at / 64] |= uint64_t(1) << (at % 64);
        if (st.kind == walk_step::read) {
          trunk_.reads.push_back(uint32_t(st.e.begin));
          trunk_.key_ends.push_back(uint32_t(st.e.key_end));
        }
        return false;
      },
      &*searches_);
  trunk_.firsts.build(trunk_.reads.size(),
                      [this](size_t i) { return trunk_key(i); });
}

template <typename Own> size_t body_keys::walk_to_trunk(size_t begin, Own own) {
  size_t met = none;
  tolvane_rules::walk(
      t_, begin, trunk_.end, tolvane_rules::lines_not_counted,
      [&](const walk_step &st) {
        // Tested before `own`, so a read at the meeting place is left to the trunk and not counted
        // twice.
        if (on_trunk(st.e.begin)) {
          met = st.e.begin;
          return true;
        }
        return st.kind == walk_step::read && own(st);
      },
      &*searches_);
  // Also the way out when `own` stopped the walk: the caller then gets an empty stretch of the
  // trunk's reads.
  if (met == none) {
    return trunk_.reads.size();
  }
  // Relies on the trunk's reads standing in ascending order. With reads at 10, 40 and 90, a
  // meeting at 25 gives 1, the read at 40.
  return size_t(std::lower_bound(trunk_.reads.begin(), trunk_.reads.end(),
                                 uint32_t(met)) -
                trunk_.reads.begin());
}

std::pair<size_t, size_t> body_keys::shown_in(size_t from, size_t to) const {
  // The first entry whose key begins at or behind `p`, by halving; the entries must be in the
  // order of their keys' places.
  const auto first_at = [this](size_t p) {
    size_t lo = 0;
    size_t hi = shown_.entries.size();
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (shown_.key_span_of(mid).begin < p) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  };
  return {first_at(from), first_at(to)};
}

std::string_view body_keys::shown_key(size_t i) const {
  const tolvane_apparent::span k = shown_.key_span_of(i);
  return t_.substr(k.begin, k.size());
}

bool body_keys::use_trunk(size_t begin, size_t end) {
  if (end - begin <= short_body) {
    return false;
  }
  // A walk that begins before the trunk's is not held to it; the trunk is then built anew from the
  // earlier place if the last end noted is the same.
  if (trunk_.end == end && begin >= trunk_.begin) {
    return true;
  }
  // The second long body of an end pays for the trunk, which starts at the earlier of the two:
  // after [100, 5000), a question about [300, 5000) builds it from 100.
  if (end == last_end_) {
    build_trunk(std::min(begin, last_begin_), end);
    return true;
  }
  last_end_ = end;
  last_begin_ = begin;
  return false;
}

std::vector<std::string_view> body_keys::keys(size_t brace, size_t end,
                                              size_t limit, bool *more) {
  std::vector<std::string_view> out;
  key_set seen;
  bool full = false;
  // True once a key beyond the first `limit` is met: the search stops.
  const auto take = [&](std::string_view key) {
    // Only a new key beyond the limit sets `full`; a repeated one does not. With limit 2, the keys
    // a, B, b leave it false, and a following c sets it without being added.
    if (!full && seen.insert(key).second) {
      full = out.size() == limit;
      if (!full) {
        out.push_back(key);
      }
    }
    return full;
  };
  if (more != nullptr) {
    *more = false;
  }
  if (use_trunk(brace + 1, end)) {
    const size_t from = walk_to_trunk(
        brace + 1, [&](const walk_step &st) { return take(key_of(st)); });
    // The tree leaves out repeats within this stretch alone; keys that the walk's own steps gave
    // before are held back by `seen`.
    trunk_.firsts.each_first(from, trunk_.reads.size(),
                             [&](size_t i) { return take(trunk_key(i)); });
  } else {
    tolvane_rules::walk(t_, brace + 1, end, tolvane_rules::lines_not_counted,
                        [&](const walk_step &st) {
                          return st.kind == walk_step::read && take(key_of(st));
                        });
  }
  // And every key that the text shows there, read or not.
  const auto [lo, hi] = shown_in(brace, end);
  if (full) {
  } else if (hi - lo <= short_body) {
    for (size_t i = lo; i < hi && !take(shown_key(i)); ++i) {
    }
  } else {
    // Built at the first long range and kept from then on, since it depends on the apparent
    // reading and not on the trunk.
    if (!shown_built_) {
      shown_built_ = true;
      shown_firsts_.build(shown_.entries.size(),
                          [this](size_t i) { return shown_key(i); });
    }
    shown_firsts_.each_first(lo, hi,
                             [&](size_t i) { return take(shown_key(i)); });
  }
  if (more != nullptr) {
    *more = full;
  }
  return out;
}

std::optional<std::string_view> body_keys::first(size_t brace, size_t end) {
  std::optional<std::string_view> key;
  const auto take = [&](std::string_view k) {
    key = k;
    return true;
  };
  if (use_trunk(brace + 1, end)) {
    const size_t from = walk_to_trunk(
        brace + 1, [&](const walk_step &st) { return take(key_of(st)); });
    // Only when the walk's own steps read nothing does the trunk's next read come first.
    if (!key && from < trunk_.reads.size()) {
      key = trunk_key(from);
    }
    return key;
  }
  tolvane_rules::walk(t_, brace + 1, end, tolvane_rules::lines_not_counted,
                      [&](const walk_step &st) {
                        return st.kind == walk_step::read && take(key_of(st));
                      });
  return key;
}

void body_keys::each_read(size_t brace, size_t end,
                          const std::function<void(const walk_step &)> &visit) {
  const auto read = [&](const walk_step &st) {
    if (st.kind == walk_step::read) {
      visit(st);
    }
    return false;
  };
  if (!use_trunk(brace + 1, end)) {
    tolvane_rules::walk(t_, brace + 1, end, tolvane_rules::lines_not_counted,
                        read);
    return;
  }
  const size_t from = walk_to_trunk(brace + 1, [&](const walk_step &st) {
    visit(st);
    return false;
  });
  // Behind the meeting place the walk is the trunk's, whose steps before
  // its next read read nothing.
  if (from < trunk_.reads.size()) {
    tolvane_rules::walk(t_, trunk_.reads[from], end,
                        tolvane_rules::lines_not_counted, read, &*searches_);
  }
}

// The first read at or behind `i` that is not known to give no: one not asked yet, or one that
// gave yes; the reads' count if there is none. The second loop shortens the jumps: with said = 1,
// 1, 1, 0, a question from 0 gives 3 and points the first three straight at 3.
size_t body_keys::unanswered(answers &a, size_t i) const {
  const size_t n = trunk_.reads.size();
  size_t r = i;
  while (r < n && a.said[r] == 1) {
    r = a.next[r];
  }
  while (i < n && a.said[i] == 1) { // each jump from them lands on `r`
    const size_t behind = a.next[i];
    a.next[i] = uint32_t(r);
    i = behind;
  }
  return r;
}

// Walks again from the place of the read and stops at the first step, which is that read, so the
// trunk need not store whole steps. `i` must be below the reads' count.
walk_step body_keys::trunk_step(size_t i) {
  walk_step step;
  tolvane_rules::walk(
      t_, trunk_.reads[i], trunk_.end, tolvane_rules::lines_not_counted,
      [&](const walk_step &st) {
        step = st;
        return true;
      },
      &*searches_);
  return step;
}

void body_keys::each_differing(size_t brace, size_t end, const std::string &tag,
                               const read_fn &differs, const read_fn &visit) {
  bool stopped = false;
  const auto own = [&](const walk_step &st) {
    stopped = st.kind == walk_step::read && differs(st) && visit(st);
    return stopped;
  };
  if (!use_trunk(brace + 1, end)) {
    tolvane_rules::walk(t_, brace + 1, end, tolvane_rules::lines_not_counted,
                        own);
    return;
  }
  const size_t from = walk_to_trunk(brace + 1, own);
  // Without this, a stop asked for by `visit` and a walk that never met the trunk would look
  // alike.
  if (stopped) {
    return;
  }
  answers &a = answers_of(tag);
  const size_t n = trunk_.reads.size();
  for (size_t i = unanswered(a, from); i < n; i = unanswered(a, i + 1)) {
    const walk_step st = trunk_step(i);
    if (a.said[i] == 0) {
      // Kept under the tag for later questions, those of count_differing too, so `differs` must
      // give the same answers whenever it comes with the same tag. A 2 is still visited on each
      // question, while a 1 is jumped over from then on.
      a.said[i] = differs(st) ? 2 : 1;
    }
    if (a.said[i] == 2 && visit(st)) {
      return;
    }
  }
}

body_keys::answers &body_keys::answers_of(const std::string &tag) {
  const auto kept = answers_.find(tag);
  if (kept != answers_.end()) {
    return kept->second;
  }
  const size_t n = trunk_.reads.size();
  const size_t bytes = n * (sizeof(uint8_t) + sizeof(uint32_t));
  answers *fresh = &scratch_;
  // Each read takes 5 bytes here, so 1000 reads add 5000; the bound is the text's size plus 8 MiB.
  if (answer_bytes_ + bytes <= t_.size() + (size_t(8) << 20)) {
    answer_bytes_ += bytes;
    fresh = &answers_[tag];
  } else {
    // The scratch answers may hold another tag's counts, which must go before they serve this one.
    scratch_.known = none;
    scratch_.yes_from.clear();
  }
  answers &a = *fresh;
  a.said.assign(n, 0);
  a.next.resize(n);
  for (size_t i = 0; i < n; ++i) {
    a.next[i] = uint32_t(i + 1);
  }
  return a;
}

size_t body_keys::count_differing(
    size_t brace, size_t end, const std::string &tag, const read_fn &differs,
    size_t limit, const std::function<void(const walk_step &)> &visit) {
  size_t count = 0;
  const auto own = [&](const walk_step &st) {
    // `count` goes up for each differing read, also beyond `limit`: with 5 of them and limit 2,
    // two are visited and 5 are counted.
    if (st.kind == walk_step::read && differs(st) && count++ < limit) {
      visit(st);
    }
    return false;
  };
  if (!use_trunk(brace + 1, end)) {
    tolvane_rules::walk(t_, brace + 1, end, tolvane_rules::lines_not_counted,
                        own);
    return count;
  }
  const size_t from = walk_to_trunk(brace + 1, own);
  answers &a = answers_of(tag);
  const size_t n = trunk_.reads.size();
  const size_t block = answers::block;
  const size_t blocks = (n + block - 1) / block;
  if (a.known == none) {
    // Nothing is answered yet, so `known` starts behind the last block, and the extra entry of
    // `yes_from` is the 0 that the sums start from. 150 reads make 3 blocks, `known` 192 and 4
    // entries.
    a.known = blocks * block;
    a.yes_from.assign(blocks + 1, 0);
  }
  // Answered back to the block of `from`, once for each tag.
  const size_t from_block = from / block;
  // Goes backwards, as each block's sum adds to that of the block behind it. With 150 reads and
  // `from` 70, blocks 2 and 1 are answered and `known` becomes 64; a later question from 10
  // answers block 0 alone.
  for (size_t b = a.known / block; b-- > from_block;) {
    uint32_t yes = 0;
    for (size_t i = b * block; i < std::min(n, (b + 1) * block); ++i) {
      if (a.said[i] == 0) {
        a.said[i] = differs(trunk_step(i)) ? 2 : 1;
      }
      yes += a.said[i] == 2 ? 1 : 0;
    }
    a.yes_from[b] = a.yes_from[b + 1] + yes;
  }
  a.known = std::min(a.known, from_block * block);
  size_t yes = 0;
  // The whole blocks behind that of `from` come from the sums, and the rest of its own block is
  // counted singly: for 70, `yes_from[2]` plus reads 70 to 127. When `from` is the reads' count,
  // `from_block + 1` can lie past the end of `yes_from`.
  if (from < n) {
    yes = a.yes_from[from_block + 1];
    for (size_t i = from; i < std::min(n, (from_block + 1) * block); ++i) {
      yes += a.said[i] == 2 ? 1 : 0;
    }
  }
  // Set aside because the loop below raises `count` for the visits, while `yes` already holds all
  // of the trunk's share.
  const size_t own_count = count;
  for (size_t i = unanswered(a, from); i < n && count < limit;
       i = unanswered(a, i + 1)) {
    visit(trunk_step(i));
    ++count;
  }
  return own_count + yes;
}

size_t
body_keys::count_reads(size_t brace, size_t end, size_t limit,
                       const std::function<void(const walk_step &)> &visit) {
  size_t count = 0;
  const auto read = [&](const walk_step &st) {
    if (st.kind == walk_step::read && count++ < limit) {
      visit(st);
    }
    return false;
  };
  if (!use_trunk(brace + 1, end)) {
    tolvane_rules::walk(t_, brace + 1, end, tolvane_rules::lines_not_counted,
                        read);
    return count;
  }
  const size_t from = walk_to_trunk(brace + 1, read);
  // Behind the meeting place the reads are the trunk's.
  const size_t own = count;
  // Walks on only to visit what `limit` still allows; the total needs no walk. With 3 own reads
  // and the trunk joined at read 40 of 100, the result is 63.
  if (from < trunk_.reads.size() && count < limit) {
    tolvane_rules::walk(
        t_, trunk_.reads[from], end, tolvane_rules::lines_not_counted,
        [&](const walk_step &st) {
          read(st);
          return count >= limit;
        },
        &*searches_);
  }
  return own + (trunk_.reads.size() - from);
}

} // namespace tolvane_check
