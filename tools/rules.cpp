// The rules of a lookup over positions in the text: loading a file as the
// library does, the folding of names and their hash, and the search for
// one module. The module index (rules_index.cpp), the entry walk
// (rules_walk.cpp) and the pretreatment (rules_pretreat.cpp) stand in
// files of their own.

#include "rules.h"

#include "tolvane/format.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <new>
#include <utility>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvane_rules {

namespace {

using tolvane_format::fold;
using tolvane_format::is_white;

} // namespace

namespace {

// The key of every fold hash of this process, drawn when it is first needed:
// which names share a slot then depends on no text.
struct hash_key {
  uint64_t k0 = 0;
  uint64_t k1 = 0;
};

const hash_key &process_key() {
  static const hash_key key = [] {
    hash_key k;
    if (getrandom(&k, sizeof k, 0) != ssize_t(sizeof k)) {
      // Without the kernel's generator: what differs from run to run.
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      k.k0 = uint64_t(now.tv_nsec) * 0x9E3779B97F4A7C15ULL ^ uint64_t(getpid());
      k.k1 = uint64_t(now.tv_sec) ^ reinterpret_cast<uintptr_t>(&k);
    }
    return k;
  }();
  return key;
}

uint64_t rotate(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// One round of SipHash over its four words of state.
void sip_round(uint64_t (&v)[4]) {
  v[0] += v[1];
  v[1] = rotate(v[1], 13) ^ v[0];
  v[0] = rotate(v[0], 32);
  v[2] += v[3];
  v[3] = rotate(v[3], 16) ^ v[2];
  v[0] += v[3];
  v[3] = rotate(v[3], 21) ^ v[0];
  v[2] += v[1];
  v[1] = rotate(v[1], 17) ^ v[2];
  v[2] = rotate(v[2], 32);
}

} // namespace

// SipHash-1-3 of the folded bytes, keyed per process.
size_t fold_hash::operator()(std::string_view s) const {
  const hash_key &key = process_key();
  uint64_t v[4] = {
      key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL,
      key.k0 ^ 0x6c7967656e657261ULL, key.k1 ^ 0x7465646279746573ULL};
  const auto absorb = [&](uint64_t m) {
    v[3] ^= m;
    sip_round(v);
    v[0] ^= m;
  };
  uint64_t word = 0;
  size_t i = 0;
  for (; i < s.size(); ++i) {
    word |= uint64_t(static_cast<unsigned char>(fold(s[i]))) << (8 * (i % 8));
    if (i % 8 == 7) {
      absorb(word);
      word = 0;
    }
  }
  absorb(word | uint64_t(s.size()) << 56);
  v[2] ^= 0xFF;
  sip_round(v);
  sip_round(v);
  sip_round(v);
  return size_t(v[0] ^ v[1] ^ v[2] ^ v[3]);
}

bool same_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) {
      return false;
    }
  }
  return true;
}

// --- Loading -----------------------------------------------------------------

loaded from_bytes(std::string bytes) {
  loaded out;
  out.bytes = std::move(bytes);
  const size_t nul = out.bytes.find('\0');
  out.ended_by_nul = nul != std::string::npos;
  out.text_length = out.ended_by_nul ? nul : out.bytes.size();
  return out;
}

bool load(const char *path, loaded &out, std::string &message) {
  const std::string cannot_open =
      std::string(tolvane_format::cannot_open_message) + ": ";
  const bool standard_input = std::strcmp(path, "-") == 0;
  const int fd = standard_input ? 0 : open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    message = cannot_open + std::strerror(errno);
    return false;
  }
  const auto done = [&]() {
    if (!standard_input) {
      close(fd);
    }
  };
  struct stat st {};
  if (fstat(fd, &st) != 0) { // a closed standard input, say
    const int error = errno;
    done();
    message = cannot_open + std::strerror(error);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    done();
    message = cannot_open + std::strerror(EISDIR);
    return false;
  }
  // Read to the end, or to the first NUL byte: a device of zeros never
  // ends, and nothing behind a NUL counts.
  std::string bytes;
  try {
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
      bytes.reserve(size_t(st.st_size));
    }
    char chunk[65536];
    for (;;) {
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        break;
      }
      bytes.append(chunk, size_t(n));
      if (std::memchr(chunk, '\0', size_t(n)) != nullptr) {
        break;
      }
    }
  } catch (const std::bad_alloc &) {
    done();
    message = std::string(tolvane_format::out_of_memory_message) + ": " +
              std::strerror(ENOMEM);
    return false;
  }
  done();
  out = from_bytes(std::move(bytes));
  return true;
}

// --- The module search -------------------------------------------------------

size_t search(std::string_view t, std::string_view name,
              const std::function<void(const search_step &)> &step) {
  const auto tell = [&](search_step::kind_t kind, size_t c, size_t at) {
    if (step) {
      step({kind, c, at});
    }
  };
  size_t p = 0;
  for (;;) {
    while (p < t.size() && is_white(t[p])) {
      ++p;
    }
    const size_t c = p;
    if (c == t.size()) {
      return none;
    }
    if (t.size() - c < name.size() ||
        !same_folded(t.substr(c, name.size()), name)) {
      p = t.find('\n', c);
      if (p == none) {
        return none;
      }
      continue;
    }
    const auto [q, crossed] = skip_behind_name(t, c + name.size());
    if (q < t.size() && t[q] == '{') {
      tell(search_step::accepted, c, q);
      return q;
    }
    const size_t lf = t.find('\n', q);
    if (lf == none) {
      tell(search_step::no_line_feed, c, q);
      return none;
    }
    if (crossed) {
      tell(search_step::name_alone, c, q);
      tell(search_step::passed_over, q, c); // its line is never a candidate
    } else {
      tell(search_step::name_then_text, c, q);
    }
    p = lf;
  }
}

behind_name skip_behind_name(std::string_view text, size_t name_end) {
  size_t q = name_end;
  bool crossed = false;
  while (q < text.size() && is_white(text[q])) {
    crossed = crossed || text[q] == '\n';
    ++q;
  }
  return {q, crossed};
}

size_t close_of(std::string_view text, size_t pos) {
  return text.find('}', pos);
}

} // namespace tolvane_rules
