// Times the two stages of value pretreatment alone, line joining and escape
// conversion, on the bench's shapes of a long value (a quoted value over
// 100,000 lines, 100,000 escape sequences), with the kernels of the code it
// is built with, so that the narrower builds can be compared with each
// other. It compiles the library's translation unit into itself to reach
// them (target tolvane_bench_kernels, or by hand):
//   g++ -O3 -DNDEBUG -std=c++17 -I. [-DTOLVANE_NO_AVX512 | -DTOLVANE_NO_AVX2
//     | -DTOLVANE_PORTABLE] bench/kernels.cpp -o kernels && taskset -c N
//     ./kernels
// docs/performance.md shows how to compare it with an older commit's.
// Prints the median time of each over 51 runs, in microseconds.

#include "tolvane/tolvane.cpp" // NOLINT(bugprone-suspicious-include)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "shapes.h"

namespace {

using tolvane_bench::many_escapes;
using tolvane_bench::quoted_over_lines;
using tolvane_bench::shape_value;

// The median time in microseconds of `stage` on a fresh copy of `value`,
// which stands as in a body: behind its NUL more text, then the padding.
template <typename Stage>
double median_us(const std::string &value, Stage stage) {
  const std::string rest = "\n}\n";
  std::vector<char> body(value.size() + 1 + rest.size() + 1 + scan_padding);
  std::vector<double> times;
  for (int run = 0; run < 51; ++run) {
    std::fill(body.begin(), body.end(), '\0');
    std::copy(value.begin(), value.end(), body.begin());
    std::copy(rest.begin(), rest.end(), body.begin() + value.size() + 1);
    const auto start = std::chrono::steady_clock::now();
    char *end = stage(body.data(), body.data() + value.size());
    const auto stop = std::chrono::steady_clock::now();
    asm volatile("" : : "r"(end) : "memory");
    times.push_back(
        std::chrono::duration<double, std::micro>(stop - start).count());
  }
  std::nth_element(times.begin(), times.begin() + 25, times.end());
  return times[25];
}

char *join(char *str, char *end) {
  return kernels_of_this_processor().join_lines(
      static_cast<char *>(std::memchr(str, '\n', size_t(end - str))), end);
}

char *escapes(char *str, char *end) {
  return kernels_of_this_processor().convert_escapes(
      static_cast<char *>(std::memchr(str, '\\', size_t(end - str))), end);
}

} // namespace

int main() {
  constexpr size_t MiB = 1024 * 1024;
  for (const size_t size : {1 * MiB, 8 * MiB}) {
    std::printf("joining %zu MiB: %.0f us\n", size / MiB,
                median_us(shape_value(quoted_over_lines(size)), join));
    std::printf("escapes %zu MiB: %.0f us\n", size / MiB,
                median_us(shape_value(many_escapes(size)), escapes));
  }
  return 0;
}
