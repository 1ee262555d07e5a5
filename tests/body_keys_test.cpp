// The keys of a body that a module's warnings claim, held against a walk of
// each body on its own: bodies nested in one text and never closed (or
// closed once), long enough to share a trunk, with keys that come again in
// other letter case, lines without '=', entries over lines and entries
// that the apparent reading shows but a lookup skips.

#include "body_keys.h"

#include "apparent.h"
#include "rules.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

using tolvane_rules::walk_step;

struct reference {
  std::vector<std::string> keys;
  std::vector<std::string> reads;
};

// What the claims held before the bodies shared anything: the walk of
// [brace + 1, end) alone, then the keys the apparent reading shows there.
reference walked_alone(std::string_view t,
                       const tolvane_apparent::apparent_reading &shown,
                       size_t brace, size_t end) {
  reference r;
  std::unordered_set<std::string_view, tolvane_rules::fold_hash,
                     tolvane_rules::fold_equal>
      seen;
  tolvane_rules::walk(t, brace + 1, end, 1, [&](const walk_step &st) {
    if (st.kind == walk_step::read) {
      const std::string_view key =
          t.substr(st.e.begin, st.e.key_end - st.e.begin);
      r.reads.emplace_back(key);
      if (seen.insert(key).second) {
        r.keys.emplace_back(key);
      }
    }
    return false;
  });
  for (size_t i = 0; i < shown.entries.size(); ++i) {
    const tolvane_apparent::span k = shown.key_span_of(i);
    const std::string_view key = t.substr(k.begin, k.size());
    if (k.begin >= brace && k.begin < end && seen.insert(key).second) {
      r.keys.emplace_back(key);
    }
  }
  return r;
}

std::string random_text(std::mt19937 &rng, bool closed) {
  static const char *const pieces[] = {"n%d {\n",
                                       " k%d = v;\n",
                                       " K%d = w;\n",
                                       " line without equals\n",
                                       " k%d = a\n b;\n",
                                       " k%d\n = x;\n",
                                       " # k%d = c;\n",
                                       " k%d: y\n",
                                       " k%d = \"q\n r\";\n"};
  std::string t;
  const size_t count = 40 + rng() % 400;
  for (size_t i = 0; i < count; ++i) {
    char piece[64];
    std::snprintf(piece, sizeof piece, pieces[rng() % std::size(pieces)],
                  int(rng() % 12));
    t += piece;
  }
  return closed ? t + "}\n" : t;
}

TEST(BodyKeys, AsEachBodyWalkedAlone) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    const std::string t = random_text(rng, round % 2 == 0);
    SCOPED_TRACE(t);
    const auto shown = tolvane_apparent::read_apparent(t);
    tolvane_check::body_keys bodies(t, shown);
    const size_t close = t.find('}');
    const size_t end = close == std::string::npos ? t.size() : close;
    // The detectors ask in the order of the headers, some more than once.
    for (size_t brace = t.find('{'); brace < end;
         brace = t.find('{', brace + 1)) {
      const reference want = walked_alone(t, shown, brace, end);
      const std::vector<std::string_view> got = bodies.keys(brace, end);
      EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), want.keys)
          << "brace " << brace;
      std::vector<std::string> reads;
      bodies.each_read(brace, end, [&](const walk_step &st) {
        reads.emplace_back(t.substr(st.e.begin, st.e.key_end - st.e.begin));
      });
      EXPECT_EQ(reads, want.reads) << "brace " << brace;
      // The first keys alone, the first reads alone, and the reads that a
      // test picks, asked for two tags in turn.
      bool more = false;
      const std::vector<std::string_view> few =
          bodies.keys(brace, end, 5, &more);
      EXPECT_EQ(std::vector<std::string>(few.begin(), few.end()),
                std::vector<std::string>(
                    want.keys.begin(),
                    want.keys.begin() + std::min<size_t>(5, want.keys.size())))
          << "brace " << brace;
      EXPECT_EQ(more, want.keys.size() > 5) << "brace " << brace;
      std::vector<std::string> counted;
      EXPECT_EQ(bodies.count_reads(brace, end, 3,
                                   [&](const walk_step &st) {
                                     counted.emplace_back(
                                         t.substr(st.e.begin,
                                                  st.e.key_end - st.e.begin));
                                   }),
                want.reads.size())
          << "brace " << brace;
      EXPECT_EQ(counted, std::vector<std::string>(
                             want.reads.begin(),
                             want.reads.begin() +
                                 std::min<size_t>(3, want.reads.size())))
          << "brace " << brace;
      const std::string tag = brace % 2 == 0 ? "even" : "odd";
      const auto picked = [&](std::string_view key) {
        return key[0] == 'K' || (key.back() - '0') % 2 == (tag == "odd");
      };
      std::vector<std::string> differing;
      std::vector<std::string> want_differing;
      for (const std::string &key : want.reads) {
        if (picked(key)) {
          want_differing.push_back(key);
        }
      }
      bodies.each_differing(
          brace, end, tag,
          [&](const walk_step &st) {
            return picked(t.substr(st.e.begin, st.e.key_end - st.e.begin));
          },
          [&](const walk_step &st) {
            differing.emplace_back(
                t.substr(st.e.begin, st.e.key_end - st.e.begin));
            return false;
          });
      EXPECT_EQ(differing, want_differing) << "brace " << brace;
      const auto first = bodies.first(brace, end);
      EXPECT_EQ(first.has_value(), !want.reads.empty()) << "brace " << brace;
      if (first && !want.reads.empty()) {
        EXPECT_EQ(std::string(*first), want.reads.front()) << "brace " << brace;
      }
    }
  }
}

} // namespace
