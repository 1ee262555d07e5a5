// tolvane-check on the realistic corpus (tests/realistic/): each file beside
// what its writer meant every entry to read as. Reports, and holds at zero,
// the files where a lookup surprises the writer while the checker is silent,
// the harmless files where it warns, and the surprises with no warning on
// the lines of their entry (or claiming their lookup, for a warning at the
// module's header).

#include "apparent.h"
#include "check_core.h"
#include "show.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string lower(std::string s) {
  for (char &c : s) {
    if (c >= 'A' && c <= 'Z') {
      c = char(c - 'A' + 'a');
    }
  }
  return s;
}

struct meant_entry {
  std::string module;
  std::string key;
  std::string value;
};

// The lines of a .meant file: MODULE, tab, KEY, tab, VALUE, each escaped.
std::vector<meant_entry> read_meant(const std::string &path) {
  std::ifstream in(path);
  std::vector<meant_entry> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') {
      continue;
    }
    const size_t tab1 = line.find('\t');
    const size_t tab2 = line.find('\t', tab1 + 1);
    if (tab2 == std::string::npos) {
      ADD_FAILURE() << path << ": malformed line '" << line << "'";
      continue;
    }
    out.push_back(
        {tolvane_show::unescape(line.substr(0, tab1)),
         tolvane_show::unescape(line.substr(tab1 + 1, tab2 - tab1 - 1)),
         tolvane_show::unescape(line.substr(tab2 + 1))});
  }
  return out;
}

// The lines [first, last] that the text shows the entry on; {0, 0} when it
// shows none.
std::pair<size_t, size_t>
entry_lines(const tolvane_apparent::apparent_reading &shown,
            const meant_entry &m) {
  const tolvane_apparent::answer a = shown.look(m.module, m.key);
  if (a.at != nullptr) {
    return {a.at->line, a.at->last_line};
  }
  for (const auto &e : shown.entries) {
    if (e.key == m.key) {
      return {e.line, e.last_line};
    }
  }
  return {0, 0};
}

struct file_report {
  std::string name;
  size_t surprises = 0;
  size_t unwarned = 0; // surprises with no warning on their entry's lines
  size_t warnings = 0;
  std::string detail;
};

file_report check_file(const std::string &conf) {
  file_report r;
  r.name = std::filesystem::path(conf).filename().string();
  const std::string bytes = tolvane_test::read_file(conf);
  const std::string meant_path =
      conf.substr(0, conf.size() - 5) + ".meant"; // behind ".conf"
  const std::vector<meant_entry> meant = read_meant(meant_path);
  tolvane_check::reading file(tolvane_check::from_bytes(bytes));
  std::vector<std::pair<size_t, size_t>> warned; // lines of warnings, notes
  std::set<std::string> claimed; // the lookups the warnings speak of
  tolvane_check::warnings(file, [&](const tolvane_check::warning &w) {
    ++r.warnings;
    for (const auto &c : w.claims) {
      claimed.insert(lower(c.module) + '\t' + lower(c.key));
    }
    warned.emplace_back(w.at.line, w.end.line);
    for (const auto &n : w.notes) {
      warned.emplace_back(n.at.line, n.at.line);
    }
    r.detail += "  " + tolvane_check::text_of(r.name, w);
  });
  const tolvane_apparent::apparent_reading shown =
      tolvane_apparent::read_apparent(bytes);
  for (const meant_entry &m : meant) {
    const auto lib = tolvane_test::lookup(conf, m.module, m.key);
    if (lib.value == m.value) {
      continue;
    }
    ++r.surprises;
    // Named copies, as a lambda may not capture a structured binding in C++17.
    const std::pair<size_t, size_t> lines = entry_lines(shown, m);
    const size_t first = lines.first;
    const size_t last = lines.second;
    const bool near =
        claimed.count(lower(m.module) + '\t' + lower(m.key)) != 0 ||
        std::any_of(warned.begin(), warned.end(),
                    [&](const std::pair<size_t, size_t> &w) {
                      return first != 0 && w.first <= last && w.second >= first;
                    });
    if (!near) {
      ++r.unwarned;
      r.detail += "  surprise without a warning on lines " +
                  std::to_string(first) + "-" + std::to_string(last) + ": " +
                  m.module + " " + m.key + " gives " +
                  (lib.value ? "'" + tolvane_show::escape(*lib.value) + "'"
                             : "no value") +
                  ", meant '" + tolvane_show::escape(m.value) + "'\n";
    }
  }
  return r;
}

TEST(RealisticCorpus, EverySurpriseWarnedAndNoNoise) {
  std::vector<std::string> files;
  for (const auto &e :
       std::filesystem::directory_iterator(TOLVANE_REALISTIC_CORPUS)) {
    if (e.path().extension() == ".conf") {
      files.push_back(e.path().string());
    }
  }
  std::sort(files.begin(), files.end());
  ASSERT_GT(files.size(), 20U);
  std::vector<std::string> silent;   // a surprise, and no warning at all
  std::vector<std::string> noisy;    // no surprise, and a warning
  std::vector<std::string> unplaced; // a surprise far from every warning
  size_t surprising = 0;
  for (const std::string &conf : files) {
    const file_report r = check_file(conf);
    surprising += r.surprises > 0 ? 1 : 0;
    if (r.surprises > 0 && r.warnings == 0) {
      silent.push_back(r.name);
    }
    if (r.surprises == 0 && r.warnings > 0) {
      noisy.push_back(r.name + "\n" + r.detail);
    }
    if (r.unwarned > 0 && r.warnings > 0) {
      unplaced.push_back(r.name + "\n" + r.detail);
    }
  }
  const auto list = [](const std::vector<std::string> &v) {
    std::string out;
    for (const std::string &s : v) {
      out += s + "\n";
    }
    return out;
  };
  std::cout << files.size() << " files, " << surprising
            << " with a surprise; silent on " << silent.size()
            << ", warns on harmless " << noisy.size()
            << ", surprises away from every warning in " << unplaced.size()
            << "\n";
  EXPECT_TRUE(silent.empty()) << "silent on surprises:\n" << list(silent);
  EXPECT_TRUE(noisy.empty()) << "warns on harmless files:\n" << list(noisy);
  EXPECT_TRUE(unplaced.empty()) << "surprises without a warning on their "
                                   "lines:\n"
                                << list(unplaced);
}

} // namespace
