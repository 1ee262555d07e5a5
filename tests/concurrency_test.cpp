// Many threads looking up at once, on one shared file and on files of their
// own: every result must equal the one a single thread gets, every value
// must keep its text after all threads are done, and the messages must be
// whole lines. And a file replaced again and again, as editors replace
// files, while threads look up. Run under ThreadSanitizer by the tsan preset.

#include "support.h"

#include "tolvane/tolvane.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

using tolvane_test::temp_dir;

namespace {

struct query {
  std::string file;
  std::string module;
  std::string key;
};

std::optional<std::string> value_of(const char *value) {
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

constexpr size_t queries_per_file = 7; // as make_files makes them

// Files that take a while to scan, with values that need joining and
// escapes, a missing key and a missing module among the queries.
std::vector<query> make_files(const temp_dir &dir, int count) {
  std::vector<query> queries;
  for (int i = 0; i < count; ++i) {
    std::string text;
    for (int line = 0; line < 2000; ++line) {
      text += "noise line " + std::to_string(line) + " = x;\n";
    }
    const std::string n = std::to_string(i);
    text += "http {\n port = 80" + n + ";\n}\n";
    text += "global {\n";
    for (int line = 0; line < 500; ++line) {
      text += " k" + std::to_string(line) + " = v" + n + ";\n";
    }
    text += " quoted = \"a\\tb\n   " + n + "\";\n last = " + n + "\n}\n";
    const std::string file = dir.write("f" + n + ".conf", text);
    for (const char *key : {"k0", "k499", "quoted", "last", "absent"}) {
      queries.push_back({file, "global", key});
    }
    queries.push_back({file, "HTTP", "PORT"});
    queries.push_back({file, "nowhere", "k0"});
  }
  return queries;
}

struct found {
  size_t query;
  const char *value;
};

// Runs `threads` threads, each looking up its share of `queries` `rounds`
// times (thread t takes the queries that `mine(t, q)` admits), and checks
// every result against a single thread's.
void run_against_single_thread(const std::vector<query> &queries, int threads,
                               int rounds, bool (*mine)(int, size_t)) {
  std::vector<std::optional<std::string>> expected;
  std::string err = tolvane_test::capture_stderr([&] {
    for (const query &q : queries) {
      expected.push_back(
          value_of(read_conf(q.file.c_str(), q.module.c_str(), q.key.c_str())));
    }
  });

  std::vector<std::vector<found>> results(static_cast<size_t>(threads));
  size_t failing_calls = 0;
  for (int t = 0; t < threads; ++t) {
    for (size_t q = 0; q < queries.size(); ++q) {
      if (mine(t, q) && queries[q].module == "nowhere") {
        failing_calls += size_t(rounds);
      }
    }
  }
  err = tolvane_test::capture_stderr([&] {
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        for (int round = 0; round < rounds; ++round) {
          for (size_t q = 0; q < queries.size(); ++q) {
            // Each thread walks the queries from another starting point.
            const size_t i =
                (q + size_t(t) * 7 + size_t(round)) % queries.size();
            if (!mine(t, i)) {
              continue;
            }
            const query &qu = queries[i];
            errno = 0;
            results[size_t(t)].push_back(
                {i, read_conf(qu.file.c_str(), qu.module.c_str(),
                              qu.key.c_str())});
          }
        }
      });
    }
    for (std::thread &thread : pool) {
      thread.join();
    }
  });

  for (int t = 0; t < threads; ++t) {
    for (const found &f : results[size_t(t)]) {
      ASSERT_EQ(value_of(f.value), expected[f.query])
          << "thread " << t << ", query " << f.query << ": "
          << queries[f.query].module << "/" << queries[f.query].key;
    }
  }
  std::istringstream lines(err);
  std::string line;
  size_t messages = 0;
  while (std::getline(lines, line)) {
    ASSERT_EQ(line, "read module error: Success");
    ++messages;
  }
  EXPECT_EQ(messages, failing_calls);
}

TEST(Concurrency, ManyThreadsOneFile) {
  const temp_dir dir;
  const std::vector<query> queries = make_files(dir, 1);
  run_against_single_thread(queries, 12, 20, [](int, size_t) { return true; });
}

TEST(Concurrency, ManyThreadsTheirOwnFiles) {
  const temp_dir dir;
  const std::vector<query> queries = make_files(dir, 6);
  // Thread t takes the queries of file t % 6.
  run_against_single_thread(queries, 12, 20, [](int t, size_t q) {
    return int(q / queries_per_file) == t % 6;
  });
}

// A file of several windows whose module stands `offset` bytes in, with a
// value of its own.
std::string replacement(size_t offset, const std::string &value) {
  std::string text;
  while (text.size() < offset) {
    text += "filler = line before the module;\n";
  }
  text += "global {\n";
  for (int i = 0; i < 200; ++i) {
    text += " k" + std::to_string(i) + " = " + value + ";\n";
  }
  text += " wanted = \"" + value + "\n   " + value + "\";\n}\n";
  while (text.size() < 2 * offset) {
    text += "filler = line after the module;\n";
  }
  return text;
}

TEST(Concurrency, FileReplacedByRenameWhileThreadsLookUp) {
  const temp_dir dir;
  const std::string old_value(300, 'o');
  const std::string new_value(200, 'n');
  // The module and its value stand elsewhere in each, so that a lookup
  // that mixed the two files would find neither value whole.
  const std::string texts[2] = {replacement(100 * 1024, old_value),
                                replacement(40 * 1024, new_value)};
  const std::string file = dir.write("live.conf", texts[0]);
  std::atomic<bool> replacing{true};
  std::thread replacer([&] {
    for (int i = 1; i <= 100; ++i) {
      const std::string next = dir.write("next.conf", texts[i % 2]);
      if (std::rename(next.c_str(), file.c_str()) != 0) {
        ADD_FAILURE() << "rename failed";
        break;
      }
    }
    replacing = false;
  });
  std::vector<std::thread> lookups;
  std::atomic<int> wrong{0};
  std::atomic<int> done{0};
  for (int t = 0; t < 6; ++t) {
    // A bounded number each, so that a scheduler that starves the replacer
    // (valgrind's) does not stretch the test.
    lookups.emplace_back([&, t] {
      for (int n = 0; n < 500 && (replacing || n < 10); ++n) {
        const char *got =
            read_conf(file.c_str(), "global", t % 2 == 0 ? "wanted" : "k199");
        const std::string want_old =
            t % 2 == 0 ? old_value + old_value : old_value;
        const std::string want_new =
            t % 2 == 0 ? new_value + new_value : new_value;
        if (got == nullptr || (got != want_old && got != want_new)) {
          ++wrong;
        }
        ++done;
      }
    });
  }
  replacer.join();
  for (std::thread &thread : lookups) {
    thread.join();
  }
  EXPECT_EQ(wrong, 0) << "of " << done << " lookups";
}

} // namespace
