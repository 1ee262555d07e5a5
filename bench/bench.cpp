// One whole lookup per iteration: read_conf against the cost of reading the
// file (the floor) and against three peer libraries, each on an equivalent
// generated file in its own syntax; then pathological shapes, and the memory
// that a lookup peaks at and keeps. Prints one table (see bench/run).

#include "tolvane/tolvane.h"

#include "shapes.h"

#include <benchmark/benchmark.h>
#include <confuse.h>
#include <ini.h>
#include <libconfig.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Shared by the four module writers, the confuse schema and the lookups of the last entry, so a
// change here moves all of them together. With 64 the keys run from key0 to key63.
constexpr int entries_per_module = 64;
constexpr size_t KiB = 1024;
constexpr size_t MiB = 1024 * KiB;

// Ends through std::exit rather than _exit, so once main has registered its exit handler a failed
// run also removes the generated files.
[[noreturn]] void fail(const std::string &what) {
  std::fprintf(stderr, "tolvane_bench: %s\n", what.c_str());
  std::exit(1);
}

// Global because the handler passed to std::atexit is a plain function pointer and can capture
// nothing. It is set once, after mkdtemp has succeeded, and write_file depends on it.
std::string data_dir; // generated files, removed at exit

std::string write_file(const std::string &name, const std::string &text) {
  const std::string path = data_dir + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), std::streamsize(text.size()));
  if (!out) {
    fail("cannot write " + path);
  }
  return path;
}

// The result is used in table cells, file names and benchmark names, and the shape report spells
// out "1 MiB" and "8 MiB" by hand, so the format must stay the same in all places. 65536 bytes
// give 65536 / 1024 = 64, printed by %g without decimals as "64 KiB".
std::string size_label(size_t bytes) {
  char text[32];
  if (bytes >= MiB) {
    std::snprintf(text, sizeof text, "%g MiB", double(bytes) / MiB);
  } else {
    std::snprintf(text, sizeof text, "%g KiB", double(bytes) / KiB);
  }
  return text;
}

// --- The contestants ---------------------------------------------------------

using value = std::optional<std::string>;
using tolvane_bench::filler;
using tolvane_bench::many_escapes;
using tolvane_bench::quoted_over_lines;
using tolvane_bench::shape_file;
using tolvane_bench::shape_lines;

struct query {
  std::string path;
  std::string module;
  std::string key;
};

// Opens, measures, reads the whole file into a new buffer, closes and frees
// it: what every lookup that reads the file afresh must pay at least.
size_t floor_read(const char *path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return 0;
  }
  struct stat st {};
  size_t got = 0;
  if (fstat(fd, &st) == 0) {
    // The extra byte is room for the closing NUL, and it also keeps the request above zero for an
    // empty file.
    auto *buf = static_cast<char *>(std::malloc(size_t(st.st_size) + 1));
    if (buf != nullptr) {
      const ssize_t n = read(fd, buf, size_t(st.st_size));
      got = n > 0 ? size_t(n) : 0;
      buf[got] = '\0';
      // Makes the compiler treat the buffer as used; without it the writes to memory that is freed
      // at once could be optimized away.
      benchmark::DoNotOptimize(buf);
      std::free(buf);
    }
  }
  close(fd);
  return got;
}

const char *tolvane_lookup(const query &q) {
  return read_conf(q.path.c_str(), q.module.c_str(), q.key.c_str());
}

value libconfig_lookup(const query &q) {
  config_t cfg;
  config_init(&cfg);
  value result;
  if (config_read_file(&cfg, q.path.c_str()) == CONFIG_TRUE) {
    const std::string path = q.module + "." + q.key;
    const char *text = nullptr;
    if (config_lookup_string(&cfg, path.c_str(), &text) == CONFIG_TRUE) {
      // The text belongs to cfg and dies in config_destroy, so it is copied into the result first.
      result = text;
    }
  }
  config_destroy(&cfg);
  return result;
}

struct ini_search {
  const query *q;
  value result;
};

// inih calls this for each name and value it parses. The test on result makes the first match win,
// and the return value 1 tells inih to go on, so the rest of the file is still parsed after a
// match. Returning 0 would count as an error and make ini_parse return nonzero.
int ini_handler(void *user, const char *section, const char *name,
                const char *text) {
  auto *search = static_cast<ini_search *>(user);
  if (!search->result && search->q->module == section &&
      search->q->key == name) {
    search->result = text;
  }
  return 1;
}

value inih_lookup(const query &q) {
  ini_search search{&q, std::nullopt};
  if (ini_parse(q.path.c_str(), ini_handler, &search) != 0) {
    return std::nullopt;
  }
  return search.result;
}

// The schema that libconfuse needs: titled sections "mod" of keys key0..63.
struct confuse_schema {
  std::vector<std::string> key_names;
  std::vector<cfg_opt_t> key_opts;
  std::vector<cfg_opt_t> top_opts;

  // Builds the option tables that libconfuse reads through raw pointers, so the order of the steps
  // matters. The names and both tables live in this object and must outlive every parse that uses
  // them.
  confuse_schema() {
    for (int k = 0; k < entries_per_module; ++k) {
      key_names.push_back("key" + std::to_string(k));
    }
    // A second loop, because c_str() may be taken only when key_names has stopped growing: a
    // reallocation moves short strings, whose characters lie inside the string object, and would
    // leave the earlier pointers dangling.
    for (const std::string &name : key_names) {
      cfg_opt_t opt{};
      opt.name = name.c_str();
      opt.type = CFGT_STR;
      key_opts.push_back(opt);
    }
    // A zeroed option ends the list for libconfuse. It must be added before data() is taken below,
    // since a later push_back could move the array.
    key_opts.push_back(cfg_opt_t{});
    cfg_opt_t section{};
    section.name = "mod";
    section.type = CFGT_SEC;
    // MULTI allows many "mod" sections in one file and TITLE tells them apart by the quoted name
    // after "mod", which is what cfg_gettsec searches for.
    section.flags = CFGF_MULTI | CFGF_TITLE;
    section.subopts = key_opts.data();
    top_opts.push_back(section);
    top_opts.push_back(cfg_opt_t{});
  }
};

value confuse_lookup(const query &q) {
  // Built on the first call only. That is the check in register_lookup, so the cost of building
  // the schema stays out of the timings.
  static confuse_schema schema;
  cfg_t *cfg = cfg_init(schema.top_opts.data(), CFGF_NONE);
  value result;
  if (cfg != nullptr && cfg_parse(cfg, q.path.c_str()) == CFG_SUCCESS) {
    cfg_t *section = cfg_gettsec(cfg, "mod", q.module.c_str());
    // A missing section gives a null text and so an empty result. A text that is found belongs to
    // cfg and is copied before cfg_free.
    const char *text =
        section != nullptr ? cfg_getstr(section, q.key.c_str()) : nullptr;
    if (text != nullptr) {
      result = text;
    }
  }
  cfg_free(cfg);
  return result;
}

// --- Generated files ---------------------------------------------------------

struct syntax {
  const char *name;
  std::string (*module)(size_t m);
};

std::string key_name(int k) { return "key" + std::to_string(k); }
std::string module_name(size_t m) { return "mod" + std::to_string(m); }
// Module and key number are both part of the value, so an answer from the wrong module or the
// wrong entry differs from the expected text. Module 2, key 5 holds "v2.5".
std::string value_text(size_t m, int k) {
  return "v" + std::to_string(m) + "." + std::to_string(k);
}

std::string tolvane_module(size_t m) {
  std::string text = module_name(m) + " {\n";
  for (int k = 0; k < entries_per_module; ++k) {
    text += " " + key_name(k) + " = \"" + value_text(m, k) + "\";\n";
  }
  return text + "}\n";
}

std::string libconfig_module(size_t m) {
  std::string text = module_name(m) + " = {\n";
  for (int k = 0; k < entries_per_module; ++k) {
    text += " " + key_name(k) + " = \"" + value_text(m, k) + "\";\n";
  }
  return text + "};\n";
}

std::string ini_module(size_t m) {
  std::string text = "[" + module_name(m) + "]\n";
  for (int k = 0; k < entries_per_module; ++k) {
    text += key_name(k) + " = " + value_text(m, k) + "\n";
  }
  return text;
}

std::string confuse_module(size_t m) {
  std::string text = "mod \"" + module_name(m) + "\" {\n";
  for (int k = 0; k < entries_per_module; ++k) {
    text += " " + key_name(k) + " = \"" + value_text(m, k) + "\"\n";
  }
  return text + "}\n";
}

// As many modules as make about `target` bytes in this library's syntax.
size_t modules_for(size_t target) {
  const size_t per_module = tolvane_module(0).size();
  return std::max<size_t>(1, (target + per_module / 2) / per_module);
}

std::string generate(const syntax &s, size_t modules) {
  std::string text;
  for (size_t m = 0; m < modules; ++m) {
    text += s.module(m);
  }
  return text;
}

// --- Pathological shapes -----------------------------------------------------

// A module of lines without '=' and the wanted entry last.
shape_file lines_without_equals(size_t target) {
  shape_file f{"m {\n", "found"};
  const std::string tail = " want = \"found\";\n}\n";
  for (size_t i = 0; f.text.size() + tail.size() < target; ++i) {
    f.text += " line " + std::to_string(i) + " has no equals sign at all\n";
  }
  f.text += tail;
  return f;
}

// Entries whose ';' stands on the next line, so every one is skipped.
shape_file semicolons_on_next_line(size_t target) {
  shape_file f{"m {\n", "found"};
  const std::string tail = " want = \"found\";\n}\n";
  for (size_t i = 0; f.text.size() + tail.size() < target; ++i) {
    f.text +=
        " key" + std::to_string(i) + " = value " + std::to_string(i) + "\n ;\n";
  }
  f.text += tail;
  return f;
}

// --- Results -----------------------------------------------------------------

// Collects the median real time per lookup of every benchmark, in ns.
class median_collector : public benchmark::BenchmarkReporter {
public:
  bool ReportContext(const Context &) override { return true; }
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      // An error set by SkipWithError inside a benchmark arrives here and ends the whole program,
      // so no table is printed from a broken run.
      if (run.error_occurred) {
        fail(run.benchmark_name() + ": " + run.error_message);
      }
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        // The name exactly as it was registered. The full benchmark_name() would add parts such as
        // the iteration count and "real_time", and main's lookups by name would find nothing.
        const std::string &name = run.run_name.function_name;
        medians[name] = run.GetAdjustedRealTime();
        const auto faults = run.counters.find("faults");
        if (faults != run.counters.end()) {
          fault_medians[name] = faults->second.value;
        }
        std::fprintf(stderr, "%-40s %12.0f ns %8.1f faults\n", name.c_str(),
                     medians[name],
                     faults != run.counters.end() ? faults->second.value : 0.0);
      }
    }
  }

  std::map<std::string, double> medians;
  std::map<std::string, double> fault_medians;
};

// The unit is chosen from the unrounded value: 2500 ns becomes "2.50 us", while 999.7 ns stays in
// the first branch and prints as "1000 ns".
std::string format_time(double ns) {
  char text[32];
  if (ns < 1e3) {
    std::snprintf(text, sizeof text, "%.0f ns", ns);
  } else if (ns < 1e6) {
    std::snprintf(text, sizeof text, "%.2f us", ns / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.2f ms", ns / 1e6);
  }
  return text;
}

std::string ratio(double r) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2fx", r);
  return text;
}

// Puts a time next to its ratio to the floor: 3000 ns over a floor of 2000 ns gives "3.00 us
// (1.50x)".
std::string cell(double ns, double floor_ns) {
  char text[64];
  std::snprintf(text, sizeof text, "%s (%.2fx)", format_time(ns).c_str(),
                ns / floor_ns);
  return text;
}

// Each width must be at least the length of its cell, because the padding is an unsigned
// difference that would wrap. print_table makes sure of that by taking the maximum over all rows
// first.
void print_row(const std::vector<std::string> &cells,
               const std::vector<size_t> &widths) {
  std::string line = "|";
  for (size_t i = 0; i < cells.size(); ++i) {
    line +=
        " " + cells[i] + std::string(widths[i] - cells[i].size(), ' ') + " |";
  }
  std::puts(line.c_str());
}

// Prints a Markdown table whose columns fit their widest cell.
void print_table(const std::vector<std::vector<std::string>> &rows) {
  std::vector<size_t> widths(rows[0].size(), 0);
  for (const auto &row : rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      widths[i] = std::max(widths[i], row[i].size());
    }
  }
  print_row(rows[0], widths);
  // A row of dashes under the header is what makes Markdown read the lines as a table.
  std::vector<std::string> rule;
  for (size_t w : widths) {
    rule.push_back(std::string(w, '-'));
  }
  print_row(rule, widths);
  for (size_t r = 1; r < rows.size(); ++r) {
    print_row(rows[r], widths);
  }
  std::puts("");
}

// --- Memory, measured in child processes -------------------------------------

std::string self_path;

// Runs the program `args[0]` with the rest of `args` as its arguments and
// returns what it wrote on standard output
// followed by its peak resident size in KiB, or "FAIL" when it did not exit
// with status 0. The peak is taken from wait4 because the kernel settles its
// page counts only when a process exits.
std::string run_child(const std::vector<std::string> &args) {
  int out[2];
  if (pipe(out) != 0) {
    return "FAIL";
  }
  const pid_t pid = fork();
  if (pid == 0) {
    // The program started below writes its standard output into the pipe. Both original
    // descriptors are closed afterwards, so that descriptor 1 is the only write end the child
    // holds.
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    std::vector<char *> argv;
    for (const std::string &arg : args) {
      argv.push_back(const_cast<char *>(arg.c_str()));
    }
    argv.push_back(nullptr);
    // execv returns only when it fails; the exit status 127 then turns into "FAIL" in the parent.
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent must give up its own write end, or the read loop below would never see the end of
  // the output.
  close(out[1]);
  std::string text;
  char chunk[256];
  ssize_t n = 0;
  // The output is drained before the wait: a child that fills the pipe blocks until somebody
  // reads, so waiting first could hang both processes.
  while ((n = read(out[0], chunk, sizeof chunk)) > 0) {
    text.append(chunk, size_t(n));
  }
  close(out[0]);
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "FAIL";
  }
  // Output "80.0 6\n" with a peak of 5120 KiB comes back as "80.0 6\n 5120". The launcher later
  // turns the line feed into a space.
  return text + " " + std::to_string(usage.ru_maxrss);
}

// Reads one line, without its line feed, from `fd`; false at the end.
bool read_line(int fd, std::string &line) {
  line.clear();
  char c = 0;
  while (read(fd, &c, 1) == 1) {
    if (c == '\n') {
      return true;
    }
    line += c;
  }
  return false;
}

// The measuring children are started by a launcher forked while this process
// is still small: the peak resident size is carried across fork and exec, so
// a child of the grown process would inherit its peak.
struct launcher {
  int requests = -1;
  int answers = -1;

  // Sets up one pipe for each direction and forks. The child serves requests in a loop: one line
  // in, one child process run, one line out. Must be called once, before run().
  void start() {
    int to_launcher[2];
    int from_launcher[2];
    if (pipe(to_launcher) != 0 || pipe(from_launcher) != 0) {
      fail("pipe failed");
    }
    if (fork() == 0) {
      // If the launcher kept its own copy of this write end, it would never see the end of its
      // input. As it is, read_line returns false once the main process is gone, and the launcher
      // ends with it.
      close(to_launcher[1]);
      close(from_launcher[0]);
      std::string line;
      while (read_line(to_launcher[0], line)) {
        std::vector<std::string> args;
        size_t from = 0;
        // Splits the request at tabs: "a\tb\tc" yields "a" and "b" in the loop, and the rest, "c",
        // is added after it.
        for (size_t tab; (tab = line.find('\t', from)) != std::string::npos;
             from = tab + 1) {
          args.push_back(line.substr(from, tab - from));
        }
        args.push_back(line.substr(from));
        std::string answer = run_child(args);
        // The answer must be exactly one line, since run() reads up to the first line feed; line
        // feeds in the child's output become spaces, which sscanf skips as well.
        for (char &c : answer) {
          c = c == '\n' ? ' ' : c;
        }
        answer += '\n';
        if (write(from_launcher[1], answer.data(), answer.size()) < 0) {
          _exit(1);
        }
      }
      // _exit leaves out exit handlers and the flushing of stdio buffers copied from the parent by
      // the fork.
      _exit(0);
    }
    close(to_launcher[0]);
    close(from_launcher[1]);
    requests = to_launcher[1];
    answers = from_launcher[0];
  }

  // Sends one request and blocks until its answer is there, so the children run one after another.
  // Arguments may hold spaces, as the generated file names do, but no tab or line feed, which
  // serve as separators. At least two arguments are needed for the error message.
  std::string run(const std::vector<std::string> &args) {
    std::string line;
    for (const std::string &arg : args) {
      line += (line.empty() ? "" : "\t") + arg;
    }
    line += '\n';
    if (write(requests, line.data(), line.size()) < 0 ||
        !read_line(answers, line) || line == "FAIL") {
      fail("child " + args[0] + " " + args[1] + " failed");
    }
    return line;
  }
};

launcher children;

// Large blocks are served by mmap and counted in hblkhd, not in uordblks, so both are added;
// otherwise long values would be missed.
size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Child: heap still in use after `count` lookups, in bytes per lookup, and
// the length of the value.
int child_kept(const query &q, int count) {
  const size_t before = heap_in_use();
  size_t length = 0;
  for (int i = 0; i < count; ++i) {
    const char *found = tolvane_lookup(q);
    if (found == nullptr) {
      return 1;
    }
    length = std::strlen(found);
  }
  // Taken before the printf, which may allocate the buffer of standard output and would then be
  // counted as kept memory.
  const size_t after = heap_in_use();
  std::printf("%.1f %zu\n", double(after - before) / count, length);
  return 0;
}

// --- Registration and the report ---------------------------------------------

struct size_case {
  size_t target;
  size_t modules;
  size_t bytes; // of the file in this library's syntax
  std::string label;
  std::map<std::string, std::string> paths; // by syntax
};

// The order is that of the table columns and the chart columns. The floor must stay first, because
// the report prints it separately and then loops from index 1.
const char *const contestants[] = {"floor", "read_conf", "libconfig", "inih",
                                   "libconfuse"};

// Page faults of this process so far: every page of fresh memory costs one.
long minor_faults() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Checks the contestant's answer once, then registers its timing.
// A shape's value is kept by every lookup, so its iterations are counted out
// (`iterations` > 0) to bound what the run keeps.
void register_lookup(const std::string &name, const std::string &contestant,
                     const query &q, const std::string &expected,
                     int iterations = 0) {
  std::function<value()> call;
  if (contestant == "read_conf") {
    call = [q] {
      const char *found = tolvane_lookup(q);
      return found != nullptr ? value(found) : std::nullopt;
    };
  } else if (contestant == "libconfig") {
    call = [q] { return libconfig_lookup(q); };
  } else if (contestant == "inih") {
    call = [q] { return inih_lookup(q); };
  } else {
    call = [q] { return confuse_lookup(q); };
  }
  const value got = call();
  // An empty optional is unequal to any string, so a missing value fails here just as a wrong one
  // does.
  if (got != expected) {
    fail(name + ": got " + got.value_or("no value") + ", expected " + expected);
  }
  if (contestant == "read_conf") {
    // read_conf is called directly, so its timing contains neither the std::function call nor the
    // copy into a std::string. The peers' timings contain both, and they need the copy because
    // their text is freed together with the parsed file.
    auto *bench = benchmark::RegisterBenchmark(
        name.c_str(), [q](benchmark::State &state) {
          const long faults_before = minor_faults();
          for (auto _ : state) {
            benchmark::DoNotOptimize(tolvane_lookup(q));
          }
          // kAvgIterations divides the total by the number of iterations: 400 page faults over 40
          // iterations are reported as 10.
          state.counters["faults"] =
              benchmark::Counter(double(minor_faults() - faults_before),
                                 benchmark::Counter::kAvgIterations);
        });
    bench->UseRealTime();
    if (iterations > 0) {
      bench->Iterations(iterations);
    }
  } else {
    benchmark::RegisterBenchmark(name.c_str(), [call](benchmark::State &state) {
      for (auto _ : state) {
        benchmark::DoNotOptimize(call());
      }
    })->UseRealTime();
  }
}

// Reads the file once before timing and compares the length, so the floor is known to cover the
// whole file.
void register_floor(const std::string &name, const std::string &path,
                    size_t bytes, int iterations = 0) {
  if (floor_read(path.c_str()) != bytes) {
    fail(name + ": short read");
  }
  auto *bench = benchmark::RegisterBenchmark(
      name.c_str(), [path](benchmark::State &state) {
        for (auto _ : state) {
          benchmark::DoNotOptimize(floor_read(path.c_str()));
        }
      });
  bench->UseRealTime();
  if (iterations > 0) {
    bench->Iterations(iterations);
  }
}

// The floor, then a fresh block of `kept` bytes, written and never freed:
// what a lookup that keeps a value of that length must pay at least.
void register_floor_kept(const std::string &name, const std::string &path,
                         size_t bytes, size_t kept, int iterations) {
  if (floor_read(path.c_str()) != bytes) {
    fail(name + ": short read");
  }
  auto *bench = benchmark::RegisterBenchmark(
      name.c_str(), [path, kept](benchmark::State &state) {
        for (auto _ : state) {
          benchmark::DoNotOptimize(floor_read(path.c_str()));
          auto *block = static_cast<char *>(std::malloc(kept + 1));
          if (block == nullptr) {
            state.SkipWithError("out of memory");
            break;
          }
          // Writing the block is part of the price: the kernel supplies fresh pages only when they
          // are touched.
          std::memset(block, 'x', kept);
          block[kept] = '\0';
          benchmark::DoNotOptimize(block);
        }
      });
  bench->UseRealTime();
  bench->Iterations(iterations);
}

// The length of the body of the first module of `text` that opens with
// "{" at a line's end: what a lookup in it must hold.
size_t body_length(const std::string &text, const std::string &module) {
  const size_t header = text.find(module + " {");
  const size_t open = text.find('{', header);
  return text.find('}', open) - open - 1;
}

// The maps are keyed by the target size, not by the real length of the file, so the loops over
// shape_sizes find every entry again.
struct shape_case {
  const char *name;
  shape_file (*make)(size_t);
  std::map<size_t, std::string> paths;  // by size
  std::map<size_t, std::string> values; // expected, by size
  std::map<size_t, size_t> bytes;       // by size
  bool value_as_large_as_file = false;
  std::map<size_t, size_t> bodies; // the module's body length, by size
};

} // namespace

int main(int argc, char **argv) {
  self_path = "/proc/self/exe";
  // The measuring child takes this branch before anything else, so it starts no launcher,
  // generates no files and has only its lookups on the heap count.
  if (argc >= 6 && std::strcmp(argv[1], "--kept") == 0) {
    return child_kept({argv[2], argv[3], argv[4]}, std::atoi(argv[5]));
  }
  char resolved[4096];
  // readlink writes no closing NUL, so one byte is held back for it. If the call fails, self_path
  // keeps the /proc name, which still leads to this program because the launcher is a fork of it.
  const ssize_t len = readlink("/proc/self/exe", resolved, sizeof resolved - 1);
  if (len > 0) {
    resolved[len] = '\0';
    self_path = resolved;
  }
  // Has to come before the benchmarks are set up and the files generated, while the resident size
  // to be inherited is still small.
  children.start();

  // Takes the flags it knows out of argv, so what the loop below still finds is either
  // --chart_data or an error.
  benchmark::Initialize(&argc, argv);
  // --chart_data=FILE: the size table of the last entry, for bench/run's
  // chart: file bytes, then microseconds per lookup of each contestant.
  std::string chart_data;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--chart_data=", 0) == 0) {
      chart_data = arg.substr(std::strlen("--chart_data="));
    } else {
      fail("unknown argument " + arg);
    }
  }
  const char *tmp = std::getenv("TMPDIR");
  // mkdtemp replaces the six X in place, so it needs a writable string, and afterwards pattern
  // holds the real name. An empty TMPDIR counts as unset.
  std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") +
                        "/tolvane-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    fail("mkdtemp failed");
  }
  data_dir = pattern;
  // Registered after data_dir was constructed, so it runs before that string is destroyed. The
  // error code keeps remove_all from throwing during exit.
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(data_dir, ignored);
  });

  const syntax syntaxes[] = {{"tolvane", tolvane_module},
                             {"libconfig", libconfig_module},
                             {"inih", ini_module},
                             {"libconfuse", confuse_module}};
  // Says which file each contestant reads. The floor reads the same file as read_conf, so the
  // ratios of the peers are also taken against reading that file and not their own.
  const std::map<std::string, std::string> syntax_of = {
      {"floor", "tolvane"},
      {"read_conf", "tolvane"},
      {"libconfig", "libconfig"},
      {"inih", "inih"},
      {"libconfuse", "libconfuse"}};

  std::vector<size_case> sizes;
  for (size_t target : {1 * KiB, 64 * KiB, 1 * MiB, 16 * MiB}) {
    size_case c;
    c.target = target;
    c.modules = modules_for(target);
    c.label = size_label(target);
    for (const syntax &s : syntaxes) {
      const std::string text = generate(s, c.modules);
      if (std::strcmp(s.name, "tolvane") == 0) {
        c.bytes = text.size();
      }
      c.paths[s.name] = write_file(c.label + "." + s.name, text);
    }
    sizes.push_back(c);
  }

  const char *const positions[] = {"last", "first"};
  for (const char *position : positions) {
    for (const size_case &c : sizes) {
      const bool last = std::strcmp(position, "last") == 0;
      // "last" means the final key of the final module and "first" means key0 of mod0. With 57
      // modules, the last lookup asks for key63 in mod56.
      const size_t m = last ? c.modules - 1 : 0;
      const int k = last ? entries_per_module - 1 : 0;
      for (const char *contestant : contestants) {
        const std::string name = std::string("lookup/") + position + "/" +
                                 c.label + "/" + contestant;
        const std::string &path = c.paths.at(syntax_of.at(contestant));
        if (std::strcmp(contestant, "floor") == 0) {
          register_floor(name, path, c.bytes);
        } else {
          register_lookup(name, contestant, {path, module_name(m), key_name(k)},
                          value_text(m, k));
        }
      }
    }
  }

  // A shape's index in this vector is part of its file name and its benchmark names, and the
  // report builds the same names from the index again.
  std::vector<shape_case> shapes = {
      {"lines without '='", lines_without_equals, {}, {}, {}, false, {}},
      {"quoted value over 100,000 lines",
       quoted_over_lines,
       {},
       {},
       {},
       true,
       {}},
      {"100,000 escape sequences", many_escapes, {}, {}, {}, true, {}},
      {"';' on the next line", semicolons_on_next_line, {}, {}, {}, false, {}}};
  const size_t shape_sizes[] = {1 * MiB, 8 * MiB};
  for (size_t s = 0; s < shapes.size(); ++s) {
    shape_case &shape = shapes[s];
    for (size_t target : shape_sizes) {
      const shape_file f = shape.make(target);
      const std::string label = size_label(target);
      const std::string path =
          write_file("shape" + std::to_string(s) + "." + label, f.text);
      shape.paths[target] = path;
      shape.values[target] = f.expected;
      shape.bytes[target] = f.text.size();
      shape.bodies[target] = body_length(f.text, "m");
      const std::string prefix = "shape/" + std::to_string(s) + "/" + label;
      // Larger files get fewer iterations because each lookup keeps its value. Where the value is
      // about as large as the file, that is roughly 40 x 1 MiB = 40 MiB or 10 x 8 MiB = 80 MiB for
      // each repetition.
      const int iterations = target > 1 * MiB ? 10 : 40;
      register_floor(prefix + "/floor", path, f.text.size(), iterations);
      if (shape.value_as_large_as_file) {
        register_floor_kept(prefix + "/floor + kept", path, f.text.size(),
                            f.expected.size(), iterations);
      }
      register_lookup(prefix + "/read_conf", "read_conf", {path, "m", "want"},
                      f.expected, iterations);
    }
  }

  // Hand back the memory that generating and checking left free, so that
  // what a lookup keeps costs fresh pages as it would in a program's run.
  malloc_trim(0);
  median_collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  // A benchmark left out by --benchmark_filter has no median; its row goes.
  const auto measured = [&](const std::string &name) {
    return collector.medians.count(name) != 0;
  };
  const auto median = [&](const std::string &name) {
    return collector.medians.at(name);
  };

  for (const char *position : positions) {
    std::printf("Lookup of the %s entry of the %s module: median time per "
                "lookup (ratio to the floor)\n\n",
                position, position);
    std::vector<std::vector<std::string>> rows{{"size", "file bytes", "floor",
                                                "read_conf", "libconfig",
                                                "inih", "libconfuse"}};
    for (const size_case &c : sizes) {
      const std::string prefix =
          std::string("lookup/") + position + "/" + c.label + "/";
      // A row needs all five medians: the floor divides the other times, and each contestant fills
      // a column.
      if (!measured(prefix + "floor") || !measured(prefix + "read_conf") ||
          !measured(prefix + "libconfig") || !measured(prefix + "inih") ||
          !measured(prefix + "libconfuse")) {
        continue;
      }
      const double floor_ns = median(prefix + "floor");
      std::vector<std::string> row{c.label, std::to_string(c.bytes),
                                   format_time(floor_ns)};
      for (size_t i = 1; i < std::size(contestants); ++i) {
        row.push_back(cell(median(prefix + contestants[i]), floor_ns));
      }
      rows.push_back(row);
    }
    print_table(rows);
    // The chart needs only the floor of a size. A contestant without a median is written as 0, so
    // the number of columns stays the same.
    if (!chart_data.empty() && std::strcmp(position, "last") == 0) {
      std::ofstream out(chart_data, std::ios::trunc);
      out << "# bytes";
      for (const char *contestant : contestants) {
        out << ' ' << contestant;
      }
      out << " (us per lookup)\n";
      for (const size_case &c : sizes) {
        const std::string prefix = std::string("lookup/last/") + c.label + "/";
        if (!measured(prefix + "floor")) {
          continue;
        }
        out << c.bytes;
        for (const char *contestant : contestants) {
          const std::string name = prefix + contestant;
          out << ' ' << (measured(name) ? median(name) / 1e3 : 0.0);
        }
        out << '\n';
      }
    }
  }

  std::printf(
      "Pathological shapes: read_conf (ratio to the floor); growth "
      "time(8 MiB) / time(1 MiB), and that growth over the floor's own;\n"
      "for a value as large as the file, read_conf's ratio to the floor + a "
      "kept block of the value's size\n\n");
  std::vector<std::vector<std::string>> shape_rows{
      {"shape", "1 MiB", "8 MiB", "growth", "over the floor's",
       "vs floor + kept, 1 MiB", "vs floor + kept, 8 MiB"}};
  for (size_t s = 0; s < shapes.size(); ++s) {
    const std::string prefix = "shape/" + std::to_string(s) + "/";
    if (!measured(prefix + "1 MiB/read_conf") ||
        !measured(prefix + "8 MiB/read_conf")) {
      continue;
    }
    std::vector<std::string> row{shapes[s].name};
    double times[2] = {0, 0};
    double floors[2] = {0, 0};
    // Shapes whose value is small have no "floor + kept" benchmark, and their cells keep the dash.
    std::string kept_cells[2] = {"-", "-"};
    for (size_t i = 0; i < 2; ++i) {
      const std::string at = prefix + size_label(shape_sizes[i]) + "/";
      times[i] = median(at + "read_conf");
      floors[i] = median(at + "floor");
      row.push_back(cell(times[i], floors[i]));
      if (measured(at + "floor + kept")) {
        // Holds two ratios: the kept floor's time with its ratio to the plain floor, then
        // read_conf's ratio to the kept floor, as in "2.00 ms (4.00x), 1.10x".
        kept_cells[i] = cell(median(at + "floor + kept"), floors[i]) + ", " +
                        ratio(times[i] / median(at + "floor + kept"));
      }
    }
    // The file grows by a factor of 8, so a time in proportion to the size gives about 8x, and a
    // quadratic one would give about 64x.
    row.push_back(ratio(times[1] / times[0]));
    // Takes out the growth that reading alone shows: if read_conf grows 10x and the floor 8x, this
    // prints 1.25x.
    row.push_back(ratio((times[1] / times[0]) / (floors[1] / floors[0])));
    row.push_back(kept_cells[0]);
    row.push_back(kept_cells[1]);
    shape_rows.push_back(row);
  }
  print_table(shape_rows);

  std::printf("Memory: peak of one lookup in a fresh process, over what was "
              "in use before it, against the limit module body + 256 KiB.\n"
              "Heap peak counts every block the lookup holds at once; "
              "ru_maxrss growth is the kernel's view,\nin pages, settled only "
              "every 64 page faults (about +-256 KiB), median of 5 "
              "processes\n\n");
  std::vector<std::vector<std::string>> peak_rows{
      {"file", "file bytes", "body bytes", "heap peak", "ru_maxrss growth",
       "limit"}};
  // The warm-up lookup takes every road that the measured ones take, so
  // that the code they run is mapped before the measurement.
  std::string warm_up_text = tolvane_module(0);
  warm_up_text += "m {\n no equals on this line\n a = 1\n ;\n";
  for (int k = 0; k < entries_per_module; ++k) {
    warm_up_text += " " + key_name(k) + " = \"" + value_text(0, k) + "\";\n";
  }
  // A quoted value that runs over two lines and holds an escape. The doubled backslash puts a
  // backslash and a "t" into the file, not a tab.
  warm_up_text += " k = \"x\n   y\\tz\";\n}\n";
  const std::string warm_up = write_file("warm-up", warm_up_text);
  // The kernel settles its page counts only every 64 faults, so each
  // resident peak is the median of several children.
  const auto peak_of = [&](const std::vector<std::string> &lookup) {
    std::vector<std::string> args{TOLVANE_BENCH_PEAK, warm_up};
    args.insert(args.end(), lookup.begin(), lookup.end());
    std::vector<long> resident;
    size_t heap = 0;
    for (int i = 0; i < 5; ++i) {
      long kib = 0;
      if (std::sscanf(children.run(args).c_str(), "%zu %ld", &heap, &kib) !=
          2) {
        fail("unreadable answer from " + args[0]);
      }
      resident.push_back(kib);
    }
    std::sort(resident.begin(), resident.end());
    return std::make_pair(heap, resident[resident.size() / 2]);
  };
  // An empty lookup passes just the warm-up file, which gives the resident peak of a process
  // without the measured lookup. add_peak subtracts it from each later result.
  const long base_kib = peak_of({}).second;
  const auto add_peak = [&](const std::string &label, const std::string &path,
                            size_t bytes, size_t body,
                            const std::string &module, const std::string &key) {
    const auto peak = peak_of({path, module, key});
    peak_rows.push_back({label, std::to_string(bytes), std::to_string(body),
                         std::to_string(peak.first / KiB) + " KiB",
                         std::to_string(peak.second - base_kib) + " KiB",
                         std::to_string((body + 256 * KiB) / KiB) + " KiB"});
  };
  for (const char *position : positions) {
    const bool last = std::strcmp(position, "last") == 0;
    for (const size_case &c : sizes) {
      const size_t m = last ? c.modules - 1 : 0;
      add_peak(c.label + ", " + position + " entry", c.paths.at("tolvane"),
               c.bytes, body_length(tolvane_module(m), module_name(m)),
               module_name(m), key_name(last ? entries_per_module - 1 : 0));
    }
  }
  for (const shape_case &shape : shapes) {
    for (size_t target : shape_sizes) {
      add_peak(std::string(shape.name) + ", " + size_label(target),
               shape.paths.at(target), shape.bytes.at(target),
               shape.bodies.at(target), "m", "want");
    }
  }
  print_table(peak_rows);

  std::printf("Memory: heap still in use after 1,000 lookups (mallinfo2), per "
              "lookup, against the limit value length + 64\n\n");
  std::vector<std::vector<std::string>> kept_rows{
      {"file", "value length", "kept per lookup", "limit"}};
  // Starts this same program with --kept. The count "1000" must agree with the "1,000 lookups" in
  // the heading above.
  const auto add_kept = [&](const std::string &label, const std::string &path,
                            const std::string &module, const std::string &key) {
    double per_lookup = 0;
    size_t length = 0;
    const std::string out =
        children.run({self_path, "--kept", path, module, key, "1000"});
    // Reads the two numbers printed by child_kept; the peak resident size that run_child adds
    // behind them is left unread.
    if (std::sscanf(out.c_str(), "%lf %zu", &per_lookup, &length) < 2) {
      fail("unreadable answer from --kept");
    }
    char kept[32];
    std::snprintf(kept, sizeof kept, "%.1f B", per_lookup);
    kept_rows.push_back({label, std::to_string(length), kept,
                         std::to_string(length + 64) + " B"});
  };
  for (const size_case &c : sizes) {
    add_kept(c.label + ", last entry", c.paths.at("tolvane"),
             module_name(c.modules - 1), key_name(entries_per_module - 1));
  }
  const std::string long_value = filler(1000);
  add_kept(
      "1 KiB value",
      write_file("long-value", "m {\n want = \"" + long_value + "\";\n}\n"),
      "m", "want");
  print_table(kept_rows);
  return 0;
}
