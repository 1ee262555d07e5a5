// tolvane-check --explain: the steps of one lookup, each at its place.

#include "check_core.h"

#include "check_scope.h"

#include <cstring>

namespace tolvane_check {

using namespace detail;

namespace {

// What the steps of --explain are written with.
struct explain_out {
  // The name, the index and the sink are held by reference and the text as a view, so whatever
  // they refer to must outlive this object; explain() keeps it on its own stack for the one call.
  const std::string &file_name;
  std::string_view t;
  const line_index &lines;
  const sink &out;

  // `pos` is a byte offset into `t`, and the same index must have been built from that text for
  // the place to be right.
  void step_at(size_t pos, const std::string &text) const {
    out(file_name + ":" + lines.where(pos) + ": " + text + "\n");
  }
};

// Writes the steps of the search for the module `name` (quoted in
// `shown`); returns the accepted header's '{', or none.
size_t explain_search(const explain_out &x, std::string_view module_name,
                      const std::string &name) {
  const std::string_view t = x.t;
  const line_index &lines = x.lines;
  const auto step_at = [&](size_t pos, const std::string &text) {
    x.step_at(pos, text);
  };
  using tolvane_rules::search_step;
  // The callback only reports: the search itself decides what is accepted, and its result is
  // returned unchanged. In each step `candidate` is where the message is placed, while `at` is the
  // spot that settled the matter, such as the character found instead of '{'.
  return tolvane_rules::search(t, module_name, [&](const search_step &s) {
    switch (s.kind) {
    case search_step::name_then_text:
      step_at(s.candidate, "the line begins with " + name +
                               ", but behind it stands " +
                               quoted(t.substr(s.at, 1)) +
                               ", not '{': the search passes it");
      break;
    case search_step::name_alone:
      step_at(s.candidate,
              "the line holds " + name + " alone and the next line, " +
                  std::to_string(lines.line(s.at)) +
                  ", does not begin with '{': the search passes both "
                  "lines");
      break;
    case search_step::passed_over:
      step_at(s.candidate, "this line is passed over unread, after line " +
                               std::to_string(lines.line(s.at)));
      break;
    case search_step::no_line_feed:
      step_at(s.candidate, "the line begins with " + name +
                               ", but no '{' and no line feed follow: the "
                               "search ends");
      break;
    case search_step::accepted:
      step_at(s.candidate, "the header of module " + name +
                               " is accepted; its body begins behind the "
                               "'{' at " +
                               lines.where(s.at));
      break;
    }
  });
}

// The lookup's course through a body: the entry that matched, if any.
struct walk_course {
  // `match` means something only while this is true.
  bool matched = false;
  entry match;
  // Skipped entries and those blank to the end of the body never get here; an entry that matched
  // does.
  entry final_entry; // the last entry read
  tolvane_rules::walk_outcome end;
};

// Writes the steps of the walk through the body [brace + 1, close) for
// `key`; a run of lines without '=' is one step.
walk_course explain_walk(const explain_out &x, size_t brace, size_t close,
                         std::string_view key) {
  const std::string_view t = x.t;
  const line_index &lines = x.lines;
  const auto step_at = [&](size_t pos, const std::string &text) {
    x.step_at(pos, text);
  };
  walk_course course;
  // These references write straight into `course`, so the callback fills what is returned.
  bool &matched = course.matched;
  entry &match = course.match;
  entry &final_entry = course.final_entry;
  // Counts only while `quiet_count` is above 0; flush_quiet resets the count alone and leaves the
  // two places stale.
  size_t quiet_from = none; // a run of lines without '='
  size_t quiet_count = 0;
  size_t quiet_last = 0;
  const auto flush_quiet = [&]() {
    if (quiet_count == 1) {
      step_at(quiet_from, "a line without '=' is skipped");
    } else if (quiet_count > 1) {
      step_at(quiet_from, std::to_string(quiet_count) +
                              " lines without '=' are skipped, up to line " +
                              std::to_string(lines.line(quiet_last)));
    }
    quiet_count = 0;
  };
  // The range starts behind the '{' and leaves out the '}'. Only a match makes the callback return
  // true; every other step returns false.
  course.end = tolvane_rules::walk(
      t, brace + 1, close, tolvane_rules::lines_not_counted,
      [&](const walk_step &st) {
        const entry &e = st.e;
        if (st.kind == walk_step::no_equals) {
          if (quiet_count == 0) {
            quiet_from = e.begin;
          }
          quiet_last = e.begin;
          ++quiet_count;
          return false;
        }
        // Must come before any step for this entry is written, or the skipped lines in front of it
        // would be reported after it.
        flush_quiet();
        const std::string k = quoted(t, e.begin, e.key_end);
        if (st.kind == walk_step::skipped) {
          step_at(e.begin,
                  "the entry " + k + " is skipped: " +
                      (e.quoted ? "its quoted value has no closing '\";', and "
                                : "") +
                      "the first ';' behind its value stands on line " +
                      std::to_string(lines.line(st.semicolon)));
          return false;
        }
        if (st.kind == walk_step::blank_to_end) {
          step_at(e.begin, "the entry " + k +
                               " has nothing but blanks behind its '=' up to "
                               "the end of the body: the lookup ends");
          return false;
        }
        // Set before the keys are compared, so an entry whose value runs to the end of the body is
        // remembered for no_value_reason.
        final_entry = e;
        if (same_folded(t.substr(e.begin, e.key_end - e.begin), key)) {
          match = e;
          matched = true;
          return true;
        }
        std::string why = "the entry " + k + " is passed";
        if (e.terminator == none) {
          why += "; its value has no terminator and runs to the end of the "
                 "body: the lookup ends";
        } else {
          // A closed quoted value ends in the two characters '";', any other in a single ';'. With
          // the terminator at offset 20, the rest of the line is looked at from 22 or from 21.
          const size_t rest =
              skip_blanks(t, e.terminator + (e.closed ? 2 : 1), close);
          // The bound is tested first, so that the '}' closing the body is not taken for unread
          // text. A carriage return counts as a line end like a line feed.
          if (rest < close && t[rest] != '\n' && t[rest] != '\r') {
            why += "; the text behind its value on this line is not read";
          }
        }
        step_at(e.begin, why);
        return false;
      });
  // A run at the end of the body has no later entry to flush it.
  flush_quiet();
  return course;
}

// The reason that a walk without a match gives no value.
std::string no_value_reason(const explain_out &x, const walk_course &course,
                            size_t close, std::string_view key) {
  const std::string_view t = x.t;
  const line_index &lines = x.lines;
  const entry &final_entry = course.final_entry;
  std::string why;
  // Called only when nothing matched, so the way the walk ended is the reason.
  switch (course.end.end) {
  case tolvane_rules::walk_end::no_line_feed:
    why = "no line feed follows the value that ends at " +
          lines.where(course.end.last);
    break;
  case tolvane_rules::walk_end::ran_to_end:
    why = "the value of " + quoted(t, final_entry.begin, final_entry.key_end) +
          " runs to the end of the body";
    // The body ends at the first '}' even inside a value. In "a=x}y;" the body is just "a=x", and
    // the ';' lies behind its end, so the value finds no terminator; naming that brace shows the
    // cause.
    if (brace_in_value(t, final_entry, close)) {
      why += ": the '}' at " + lines.where(close) + " stands inside it";
    }
    break;
  case tolvane_rules::walk_end::blank_to_end:
    why = "the lookup ended at an entry without a value";
    break;
  default:
    why = "no entry with the key " + quoted(key, key.size()) +
          " is left in the body";
  }
  return why;
}

// Writes the step of the entry that matched and the value it gives.
void explain_value(const explain_out &x, const entry &match) {
  const std::string_view t = x.t;
  const line_index &lines = x.lines;
  const auto step_at = [&](size_t pos, const std::string &text) {
    x.step_at(pos, text);
  };
  const std::string k = quoted(t, match.begin, match.key_end);
  std::string how = "the entry " + k + " matches; its value ";
  // A missing terminator is tested first, since there is then no closing mark whose place could be
  // given.
  if (match.terminator == none) {
    how += "has no terminator and runs to the end of the body";
  } else if (match.closed) {
    how += "is quoted and ends at the '\";' at " + lines.where(match.value_end);
  } else {
    how += "ends at the ';' at " + lines.where(match.value_end);
  }
  step_at(match.begin, how);
  // Only a "\0" needs placing.
  const bool nul =
      t.substr(match.value_begin, match.value_end - match.value_begin)
          .find("\\0") != std::string_view::npos;
  tolvane_rules::pretreated value;
  // The text searched for is a backslash followed by the digit 0, as written in the file, not a
  // zero byte. A hit only selects the traced call; whether a step is written depends on `nul_at`,
  // which the plain call leaves at its initial state.
  if (nul) {
    value =
        tolvane_rules::pretreat_traced(t, match.value_begin, match.value_end);
  } else {
    value.value =
        tolvane_rules::pretreat(t, match.value_begin, match.value_end);
  }
  if (value.nul_at != none) {
    step_at(value.nul_at, "'\\0' ends the value here");
  }
  x.out("value: " + display(value.value) + "\n");
}

} // namespace

// Returns true only when a value was written. The stages depend on each other: the search gives
// the '{', that gives the closing '}', and the two bound the walk. A stage that fails writes a "no
// value:" line with its reason and ends the call.
bool explain(const std::string &file_name, reading &file,
             std::string_view module_name, std::string_view key,
             const sink &out) {
  const std::string_view t = file.text();
  const line_index lines(t);
  const explain_out x{file_name, t, lines, out};
  const std::string name = quoted(module_name, module_name.size());
  // strerror(0) is the system's text for "no error". This suffix goes only on the two failures to
  // find a module, not on a key without a value.
  const std::string module_error = std::string(" (read_conf writes \"") +
                                   tolvane_format::read_module_error_message +
                                   ": " + std::strerror(0) + "\")";
  // The mark is reported but not removed, so all offsets still count its three bytes. For a
  // shorter text substr gives what there is, and the comparison fails.
  if (t.substr(0, 3) == "\xEF\xBB\xBF") {
    x.step_at(0, "the file begins with a byte-order mark (EF BB BF), which a "
                 "lookup reads as text in front of the first line");
  }
  const size_t brace = explain_search(x, module_name, name);
  if (brace == none) {
    out("no value: no header of module " + name + " is accepted" +
        module_error + "\n");
    return false;
  }
  const size_t close = tolvane_rules::close_of(t, brace + 1);
  if (close == none) {
    out("no value: no '}' stands behind the '{' at " + lines.where(brace) +
        module_error + "\n");
    return false;
  }
  // Written before the walk's steps, although its place lies behind theirs: the steps follow the
  // order of the lookup, not of the file.
  x.step_at(close, "the body ends at the first '}' behind the '{'");
  const walk_course course = explain_walk(x, brace, close, key);
  if (!course.matched) {
    out("no value: " + no_value_reason(x, course, close, key) + "\n");
    return false;
  }
  explain_value(x, course.match);
  return true;
}

} // namespace tolvane_check
