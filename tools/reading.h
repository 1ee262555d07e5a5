// The reading of one text, computed once for every tool that reads it: the
// loaded file, the index of its modules, the lookups' walks as the resolver
// keeps them, the apparent reading and, for the fixes, every entry of every
// module. Each part but the last is made on its first use and kept with the
// text, so that the checker's diagnostics, --list, --explain, --names and
// --fix, and tolvane-set's plan, ask the same reading instead of reading the
// text again; a new text (a fix, its proof) gets a reading of its own.
//
// The files of the tools (tools/), each opening with what it holds:
//   reading.*         this: the reading of a text, made once.
//   rules.*           the rules of a lookup with positions (rules.h): loading
//                     a file as the library does, the folding of names, the
//                     search for one module.
//   rules_index.cpp   the module index, and the headers met in order.
//   rules_walk.cpp    the entry walk, and every module of a text walked.
//   rules_pretreat.cpp the pretreatment of a value.
//   long_values.*     long values summarized (length, first bytes, escapes)
//                     without building each one whole.
//   claims.*          the resolver, which answers what each lookup gives
//                     from walks kept per body; a warning as data, its JSON.
//   name_search.*     the module search for names that no header of the
//                     index holds, over the lines sorted once by their text.
//   apparent.*        the apparent reading: what a person sees in the text,
//                     from the habits of other formats; apparent.cpp maps
//                     its files (apparent_*), the table of habits among them.
//   show.*            how a name or value is shown to a person and to a
//                     machine.
//   check_core.*      tolvane-check's reports: the diagnostics (the table
//                     of detectors run over the reading), --list.
//   check_scope.h     what the detectors see: places, lines, modules, walks.
//   detectors.cpp     what the detectors word their claims and advice
//                     with; the table of all detectors.
//   file_detectors.cpp the detectors over the file and at each header.
//   line_detectors.cpp the detectors at the lines outside every body.
//   step_detectors.cpp the detectors at each step of a walk that speak of
//                     where an entry and its value end.
//   value_detectors.cpp the detectors of a value's bytes, and the searches
//                     of values they share.
//   shown_detectors.cpp the detectors that hold the apparent reading against
//                     the lookups.
//   body_keys.*       the keys of a body that the warnings about its module
//                     claim, from walks shared by the bodies of one end.
//   explain.cpp       --explain: the steps of one lookup.
//   names.*           --names: the names and keys a text shows, for the
//                     shell completion (completion/).
//   fix.*             the fixes of --fix as pure functions over texts, each
//                     proved by both readings of the new text.
//   fix_internal.h    the parts that the fixes' files share.
//   fix_readings.cpp  both readings of a text, and the proof of a new one.
//   fix_candidates.cpp the candidates of a module and of an entry.
//   fix_steps.cpp     the steps that choose the candidates and make them.
//   check_fix.*       --fix and --fix --diff on files, and the sure fixes of
//                     the JSON.
//   edit.h            tolvane-set's editor: where a change goes, how a value
//                     is written, the check of every lookup it changes. The
//                     plan takes the old text's reading; the new text's
//                     check, over a view of it, reads it on its own.
//   edit_internal.h   the editor's parts: the types of a change's check
//                     (the new text as a view, walks, verdicts) and the
//                     helpers its files share.
//   edit_text.cpp     names and values as messages show them, lines,
//                     splices, the common ends of two texts.
//   edit_value.cpp    whether a module, a key and a value can be written,
//                     and read_conf's own word on the new file.
//   edit_places.cpp   where a change goes, and the notes where a person
//                     sees another entry than a lookup reads.
//   edit_reading.cpp  bodies as a lookup walks them: the asked module,
//                     every module's walk, the walks behind a change.
//   edit_compare.cpp  the keys whose lookups a change of a body changes.
//   edit_verdict.cpp  the verdict on a change: the target, and every other
//                     lookup that changes.
//   edit_plan.cpp     the plan: the lookup first, then the ways tried.
//   edit_diff.cpp     the unified diff of --diff.
//   value_digest.*    digests of values from digests of their tails, so
//                     that values that run on to one end are compared
//                     without building each.
//   replace.*         replacing a file whole under its lock.
//   cli.*             what the three programs' command lines do alike.
//   tolvane-get.cpp, tolvane-set.cpp, tolvane-check.cpp  the programs.
#ifndef TOLVANE_TOOLS_READING_H
#define TOLVANE_TOOLS_READING_H

#include "apparent.h"
#include "claims.h"
#include "rules.h"

#include <memory>
#include <optional>
#include <string_view>

namespace tolvane_reading {

using tolvane_rules::loaded;

// The reading of one loaded text. It keeps the file and refers to its bytes,
// so it is neither copied nor moved; the parts that an index needs (index(),
// lookups(), each_entry()) want a text that fits one (module_index::fits), else
// std::length_error; shown() and the file take any text.
class reading {
public:
  explicit reading(loaded file);
  reading(const reading &) = delete;
  reading &operator=(const reading &) = delete;
  reading(reading &&) = delete;
  reading &operator=(reading &&) = delete;
  ~reading();

  // The file as loaded: its bytes, and the text a lookup sees (up to a NUL).
  const loaded &file() const { return file_; }
  std::string_view text() const { return file_.text(); }

  // Every module name in a header, with the header a lookup accepts.
  const tolvane_rules::module_index &index();
  // Whether index() is made already.
  bool indexed() const { return index_ != nullptr; }

  // What each lookup gives, its walks kept once made.
  tolvane_check::resolver &lookups();

  // What a person sees in the whole file, NULs included.
  const tolvane_apparent::apparent_reading &shown();

  // Hands on every module that a lookup finds a body of and every entry
  // that it reads there, each value made whole (tolvane_rules::each_entry):
  // for the fixes, whose texts bound what that costs. Walked on each ask,
  // and not kept.
  void each_entry(const tolvane_rules::entry_visitor &visit);

  // Frees the index and the walks: a later ask makes them again. Nothing
  // that refers to them may be in use.
  void forget_lookups();

  // Frees the apparent reading: a later ask makes it again.
  void forget_shown() { shown_.reset(); }

private:
  loaded file_;
  std::unique_ptr<tolvane_rules::module_index> index_;
  std::unique_ptr<tolvane_check::resolver> lookups_;
  std::optional<tolvane_apparent::apparent_reading> shown_;
};

} // namespace tolvane_reading

#endif
