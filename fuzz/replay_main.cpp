// Reruns fuzzer inputs in an ordinary build: each argument is an input file
// or a directory of them. A difference aborts, as in the fuzzer. With
// --every-window first (in the lookup's replay, built with
// TOLVANE_REPLAY_WINDOWS), each input is looked up at every window size that
// the tests use instead of the one it chooses.

#include "differential.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

#if TOLVANE_REPLAY_WINDOWS
bool every_window = false;
#endif

void replay(const std::filesystem::path &file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  const auto *data = reinterpret_cast<const uint8_t *>(bytes.data());
#if TOLVANE_REPLAY_WINDOWS
  if (every_window) {
    for (const size_t window : {0, 1, 2, 3, 7, 64}) {
      tolvane_lookup_at_window(data, bytes.size(), window);
    }
    return;
  }
#endif
  LLVMFuzzerTestOneInput(data, bytes.size());
}

} // namespace

int main(int argc, char **argv) {
  size_t replayed = 0;
  int first = 1;
  if (argc > 1 && std::string(argv[1]) == "--every-window") {
#if TOLVANE_REPLAY_WINDOWS
    every_window = true;
    first = 2;
#else
    std::fprintf(stderr, "--every-window: this target reads no windows\n");
    return 2;
#endif
  }
  for (int i = first; i < argc; ++i) {
    const std::filesystem::path arg = argv[i];
    if (std::filesystem::is_directory(arg)) {
      for (const auto &entry : std::filesystem::directory_iterator(arg)) {
        if (entry.is_regular_file()) {
          replay(entry.path());
          ++replayed;
        }
      }
    } else if (std::filesystem::exists(arg)) {
      replay(arg);
      ++replayed;
    } else {
      std::fprintf(stderr, "%s: no such input\n", argv[i]);
      return 2;
    }
  }
  std::printf("replayed %zu inputs without a difference\n", replayed);
  return 0;
}
