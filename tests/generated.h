// The generated files of the differential tests: config-like files, mostly
// well formed, the same every run, with the names and keys they use.
#ifndef TOLVANE_TESTS_GENERATED_H
#define TOLVANE_TESTS_GENERATED_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane_test {

// A small deterministic generator (the standard distributions differ
// between libraries, so they are not used).
class generator {
public:
  explicit generator(uint64_t seed) : state_(seed) {}

  // A number in [0, n).
  size_t below(size_t n) { return size_t(next() % n); }

  bool chance(int percent) { return below(100) < size_t(percent); }

  const std::string &pick(const std::vector<std::string> &from) {
    return from[below(from.size())];
  }

  std::string pick(std::initializer_list<const char *> from) {
    return from.begin()[below(from.size())];
  }

private:
  uint64_t next() { // splitmix64
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint64_t state_;
};

// The xorshift generator of the tests over long random texts, each call the
// next number; its one seed keeps the texts those tests were written against.
class xorshift {
public:
  uint64_t operator()() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }

private:
  uint64_t state_ = 88172645463325252ULL;
};

// A text of at least `size` bytes of `alphabet`: each byte drawn from it
// stands alone, or one time in eight in a run of 1 to `longest_run`, so that
// the text has stretches without '=' and long runs of one byte, as well as a
// mix.
std::string random_runs(xorshift &next, std::string_view alphabet, size_t size,
                        size_t longest_run);

// The module names and keys that the files are made of.
extern const std::vector<std::string> names;
extern const std::vector<std::string> keys;

// `text` with each ASCII letter in upper or lower case at random.
std::string random_case(generator &g, std::string text);

struct generated {
  std::string text;
  std::vector<std::string> names; // as the headers name them, case aside
  std::vector<std::string> keys;  // as the entries name them, case aside
};

// A file of modules, mostly well formed, with noise between them and now
// and then a NUL byte.
generated config_file(generator &g);

} // namespace tolvane_test

#endif
