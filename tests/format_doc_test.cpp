// The shell sessions of docs/format.md, run for real, so that the guide keeps
// telling the truth. Each ```console block runs as one sh script in a fresh
// directory that holds the last ```conf block before it as app.conf, with
// tolvane-get on the PATH; its lines beginning with "$ " are the commands,
// the others what they print, standard error included.

#include "support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <ostream>
#include <vector>

using tolvane_test::process_result;
using tolvane_test::run_process;
using tolvane_test::temp_dir;

namespace {

struct doc_session {
  int line; // of the block's opening fence
  std::optional<std::string> conf;
  std::string script;
  std::string output;
};

void PrintTo(const doc_session &s, std::ostream *os) {
  *os << "format.md:" << s.line;
}

std::vector<doc_session> read_sessions(const std::string &path) {
  std::ifstream in(path);
  std::vector<doc_session> sessions;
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
      doc_session session{block_line, conf, "", ""};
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
  return sessions;
}

class FormatDoc : public ::testing::TestWithParam<doc_session> {};

TEST_P(FormatDoc, SessionPrintsWhatTheGuideShows) {
  const doc_session &session = GetParam();
  const temp_dir dir;
  if (session.conf) {
    dir.write("app.conf", *session.conf);
  }
  const std::string script =
      "exec 2>&1\nPATH=\"" TOLVANE_GET_DIR ":$PATH\"\n" + session.script;
  const process_result got = run_process({"/bin/sh", "-c", script}, dir.path());
  EXPECT_EQ(got.out, session.output) << "commands:\n" << session.script;
}

INSTANTIATE_TEST_SUITE_P(Sessions, FormatDoc,
                         ::testing::ValuesIn(read_sessions(TOLVANE_FORMAT_DOC)),
                         [](const ::testing::TestParamInfo<doc_session> &info) {
                           return "line_" + std::to_string(info.param.line);
                         });

} // namespace
