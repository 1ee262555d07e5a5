// The shell sessions of the README and the guides, run for real, so that
// they keep telling the truth. Each ```console block runs as one sh script in
// a fresh directory that holds the last ```conf block before it as app.conf,
// with the three tools on the PATH; its lines beginning with "$ " are the
// commands, the others what they print, standard error included. A block's
// first "cat NAME" of a file shows the file the session begins with, and
// writes it.

#include "support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

using tolvane_test::process_result;
using tolvane_test::run_process;
using tolvane_test::temp_dir;

namespace {

struct doc_session {
  std::string doc; // the file's name, from the source tree's root
  int line;        // of the block's opening fence
  std::optional<std::string> conf;
  std::vector<std::pair<std::string, std::string>> files; // shown by cat
  std::string script;
  std::string output;
};

void PrintTo(const doc_session &s, std::ostream *os) {
  *os << s.doc << ":" << s.line;
}

// The files that a block's first commands show with "cat NAME", each with
// the lines that the command prints.
void read_shown_files(const std::vector<std::string> &block,
                      doc_session &session) {
  for (size_t i = 0; i < block.size(); ++i) {
    const std::string &text = block[i];
    if (text.rfind("$ ", 0) != 0) {
      continue;
    }
    if (text.rfind("$ cat ", 0) != 0 ||
        text.find_first_of(" |;&<>'\"", 6) != std::string::npos) {
      return; // a command that may write files: what follows is its output
    }
    std::string content;
    for (size_t k = i + 1; k < block.size() && block[k].rfind("$ ", 0) != 0;
         ++k) {
      content += block[k] + "\n";
    }
    session.files.emplace_back(text.substr(6), content);
  }
}

void read_sessions(const std::string &doc, std::vector<doc_session> &sessions) {
  std::ifstream in(std::string(TOLVANE_SOURCE_DIR) + "/" + doc);
  std::optional<std::string> conf;
  std::optional<std::string> block_kind; // set while inside a block
  std::vector<std::string> block;
  int block_line = 0;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!block_kind) {
      if (line.rfind("```", 0) == 0) {
        block_kind = line.substr(3);
        block_line = number;
        block.clear();
      }
      continue;
    }
    if (line != "```") {
      block.push_back(line);
      continue;
    }
    if (*block_kind == "conf") {
      conf = "";
      for (const std::string &text : block) {
        *conf += text + "\n";
      }
    } else if (*block_kind == "console") {
      doc_session session{doc, block_line, conf, {}, "", ""};
      read_shown_files(block, session);
      for (const std::string &text : block) {
        if (text.rfind("$ ", 0) == 0) {
          session.script += text.substr(2) + "\n";
        } else {
          session.output += text + "\n";
        }
      }
      sessions.push_back(session);
    }
    block_kind.reset();
  }
}

std::vector<doc_session> all_sessions() {
  std::vector<doc_session> sessions;
  for (const char *doc : {"README.md", "docs/format.md", "docs/check.md",
                          "docs/set.md", "docs/get.md"}) {
    read_sessions(doc, sessions);
  }
  return sessions;
}

class DocSession : public ::testing::TestWithParam<doc_session> {};

TEST_P(DocSession, SessionPrintsWhatTheGuideShows) {
  const doc_session &session = GetParam();
  const temp_dir dir;
  if (session.conf) {
    dir.write("app.conf", *session.conf);
  }
  for (const auto &[name, content] : session.files) {
    dir.write(name, content);
  }
  const std::string script =
      "exec 2>&1\nPATH=\"" TOLVANE_GET_DIR ":$PATH\"\n" + session.script;
  const process_result got = run_process({"/bin/sh", "-c", script}, dir.path());
  EXPECT_EQ(got.out, session.output) << "commands:\n" << session.script;
}

INSTANTIATE_TEST_SUITE_P(Sessions, DocSession,
                         ::testing::ValuesIn(all_sessions()),
                         [](const ::testing::TestParamInfo<doc_session> &info) {
                           std::string name;
                           for (const char c : info.param.doc) {
                             name += std::isalnum(static_cast<unsigned char>(c))
                                         ? c
                                         : '_';
                           }
                           return name + "_line_" +
                                  std::to_string(info.param.line);
                         });

} // namespace
