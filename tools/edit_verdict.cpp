// The verdict on a change: whether every lookup that reads the changed
// entry gives what is asked, and every other lookup that changes.

#include "edit_internal.h"

namespace tolvane_edit {

namespace {

// Why the asked lookup in the new text gives `got`, not `wanted`, or "".
std::string target_missed(const request &asked, const result &got,
                          const result &wanted) {
  if (got == wanted) {
    return "";
  }
  return "a lookup of key " + quoted_name(asked.key) + " would give " +
         said(got) + " afterwards, not " + said(wanted);
}

using name_pair = std::pair<size_t, size_t>; // (old, new), none if absent

// One judgement of a change, in the steps of judge (edit_internal.h): the
// asked lookup in the new text, the modules of both texts paired by name,
// the bodies that differ, and the lookups of their keys compared.
class judgement {
public:
  judgement(std::string_view old_text, old_modules_of &old_table,
            shown_text &old_shown, const new_text_view &new_view,
            const request &asked, size_t target, const known_header &known)
      : old_text_(old_text), old_table_(old_table), old_shown_(old_shown),
        view_(new_view), asked_(asked), target_(target), known_(known),
        whole_(new_view.whole),
        new_text_(whole_ ? new_view.old : std::string_view()),
        wanted_(asked.unset ? result() : result(std::string(asked.value))),
        target_old_(target == none ? nullptr : old_text.data() + target),
        new_shown_(new_text_) {}

  std::optional<verdict> run();

private:
  // What a step leaves: the next step, the verdict made, or nothing said
  // here (the caller builds the whole text).
  enum class next { go_on, made, untold };

  next asked_after();
  void pair_names();
  next choose_bodies();
  next compare_touched();
  next target_in_window(const walk_behind &walked,
                        const std::vector<read_entry> &after);
  void gather(size_t n, const std::vector<size_t> &pair_of_old);
  next weigh(size_t n, const key_change &c);

  bool found(const std::vector<module_place> &modules, size_t i) const {
    return i != none && modules[i].has_body();
  }
  std::string name_of(const name_pair &n) const;
  bool unprotected(const name_pair &n);
  void add_change(const name_pair &n, std::string_view key,
                  const listed_result &before, const listed_result &after,
                  size_t at);
  bool same_body(const module_place &o, const module_place &m);
  std::vector<size_t> walk_order() const;

  std::string_view old_text_;
  old_modules_of &old_table_;
  shown_text &old_shown_;
  const new_text_view &view_;
  const request &asked_;
  size_t target_;
  const known_header &known_;
  bool whole_;
  std::string_view new_text_;
  result wanted_;
  const char *target_old_;
  const char *target_new_ = nullptr;
  verdict out_;

  std::optional<touched> local_;
  std::optional<tolvane_rules::module_index> new_index_; // whole texts
  const std::vector<module_place> *old_modules_ = nullptr;
  std::vector<module_place> new_modules_;
  std::vector<name_pair> names_;
  shown_text new_shown_;
  std::vector<name_pair> to_read_;
  std::vector<size_t> old_which_;
  std::vector<size_t> new_which_;
  bodies old_bodies_;
  bodies new_bodies_;
  bool one_touched_ = false;
  std::vector<std::vector<key_change>> changed_;
  std::vector<read_entry> old_entries_; // of the module compared, kept for
  std::vector<read_entry> new_entries_; // their room
  std::string window_bytes_; // the window, where the new text is not whole
  std::optional<values_alike> alike_in_;
  std::optional<value_digest> wanted_digest_;
};

std::optional<verdict> judgement::run() {
  // Beyond 2 GiB the whole text is checked, which measures what fits.
  if (!whole_ && view_.size() >= (size_t(1) << 31)) {
    return std::nullopt;
  }
  if (whole_ && !tolvane_rules::module_index::fits(new_text_)) {
    out_.target = std::string("the changed text would be ") +
                  tolvane_rules::module_index::too_long + too_long_for_check;
    return out_;
  }
  if (whole_ && asked_after() == next::made) {
    return out_;
  }
  // Every module name of either text, with its module in each (or none);
  // where the change keeps every header, only the modules it touches.
  local_ = touched_modules(old_text_, view_, known_);
  if (!whole_ && !local_) {
    return std::nullopt;
  }
  old_modules_ = local_ ? &local_->old_modules : &old_table_.get();
  if (local_) {
    new_modules_ = std::move(local_->new_modules);
  } else {
    new_index_.emplace(new_text_);
    new_modules_ = module_places(new_text_, *new_index_);
  }
  pair_names();
  new_index_.reset(); // the bodies read next take more
  if (whole_) {
    alike_in_.emplace(old_text_, new_text_);
  }
  if (choose_bodies() == next::made) {
    return out_;
  }
  // One module that the change touches: its walks are alike up to the
  // first entry that the change may touch, and only what follows is read
  // in both.
  one_touched_ = local_ && to_read_.size() == 1 && old_which_.size() == 1 &&
                 new_which_.size() == 1;
  if (!whole_ && !one_touched_) {
    return std::nullopt;
  }
  changed_.resize(to_read_.size());
  if (one_touched_) {
    const next touched = compare_touched();
    if (touched == next::untold) {
      return std::nullopt;
    }
    if (touched == next::made) {
      return out_;
    }
  } else {
    read_bodies(old_text_, *old_modules_, old_which_, old_bodies_);
    read_bodies(new_text_, new_modules_, new_which_, new_bodies_);
  }
  // Old module -> its pair in to_read_, or none.
  std::vector<size_t> pair_of_old(to_read_.empty() ? 0 : old_modules_->size(),
                                  none);
  for (size_t n = 0; n < to_read_.size(); ++n) {
    if (to_read_[n].first != none) {
      pair_of_old[to_read_[n].first] = n;
    }
  }
  for (const size_t n : walk_order()) {
    gather(n, pair_of_old);
    for (const key_change &c : changed_[n]) {
      if (weigh(n, c) == next::made) {
        return out_;
      }
    }
  }
  return out_;
}

// The asked lookup in a whole new text: the module found, the key giving
// what is asked, and the entry it reads.
judgement::next judgement::asked_after() {
  const found_module found_after =
      module_for(new_text_, asked_.module, asked_.key);
  const tolvane_rules::module *m = &found_after.m;
  if (!m->has_body()) {
    out_.target = "a lookup would not find module " +
                  quoted_name(asked_.module) + " afterwards";
    return next::made;
  }
  out_.target = target_missed(asked_, lookup(m, asked_.key), wanted_);
  if (!out_.target.empty()) {
    return next::made;
  }
  const tolvane_rules::entry *new_entry = m->lookup(asked_.key);
  target_new_ =
      new_entry == nullptr ? nullptr : new_text_.data() + new_entry->begin;
  return next::go_on;
}

// The modules of both texts by name: the touched ones in both where the
// change keeps every header, else every name of either text.
void judgement::pair_names() {
  const std::vector<module_place> &old_modules = *old_modules_;
  if (local_) {
    for (size_t i = 0; i < old_modules.size(); ++i) {
      names_.emplace_back(i, i);
    }
    return;
  }
  std::vector<bool> in_old(new_modules_.size(), false);
  names_.reserve(old_modules.size() + new_modules_.size());
  for (size_t i = 0; i < old_modules.size(); ++i) {
    // The new text's index numbers its modules as new_modules_ holds them.
    const size_t j = new_index_->number(old_text_, old_modules[i].name_begin,
                                        old_modules[i].name_end);
    if (j != none) {
      in_old[j] = true;
    }
    names_.emplace_back(i, j);
  }
  for (size_t j = 0; j < new_modules_.size(); ++j) {
    if (!in_old[j]) {
      names_.emplace_back(none, j);
    }
  }
}

// Where the change keeps every header, the new text holds the headers of
// the modules it touches, and the lines of their '{', as the old one.
std::string judgement::name_of(const name_pair &n) const {
  return std::string(
      n.second != none
          ? new_modules_[n.second].name(whole_ ? new_text_ : old_text_)
          : (*old_modules_)[n.first].name(old_text_));
}

// A module whose header a lookup accepts, in either text, stands only in a
// value or a comment: nobody looks it up.
bool judgement::unprotected(const name_pair &n) {
  shown_text &new_lines = whole_ ? new_shown_ : old_shown_;
  return (n.first != none && (*old_modules_)[n.first].found &&
          old_shown_.in_entry_or_comment((*old_modules_)[n.first].brace())) ||
         (n.second != none && new_modules_[n.second].found &&
          new_lines.in_entry_or_comment(new_modules_[n.second].brace()));
}

void judgement::add_change(const name_pair &n, std::string_view key,
                           const listed_result &before,
                           const listed_result &after, size_t at) {
  lookup_change c;
  c.module = name_of(n);
  c.key = std::string(key);
  c.before = before;
  c.after = after;
  c.unprotected = unprotected(n);
  if (key.empty() && c.before != c.after) {
    c.said = "module " + quoted_name(c.module) +
             (c.after ? " would be found afterwards, where a lookup says " +
                            tolvane_show::module_error() + " now"
                      : " would no longer be found (" +
                            tolvane_show::module_error() + ")");
  } else {
    c.said = "the lookup of module " + quoted_name(c.module) + " key " +
             quoted_name(folded(key)) + " would give " + said(after) +
             " afterwards, where it gives " + said(before) + " now";
  }
  if (c.unprotected) {
    c.said += "; that header stands in what reads as a value or a comment";
  }
  out_.changes.push_back(std::move(c));
  out_.at.push_back(at);
}

// A module found in both texts whose body holds the same bytes gives the
// same for every key, unless it held the changed entry.
bool judgement::same_body(const module_place &o, const module_place &m) {
  const size_t length = o.body_end() - o.body_begin();
  const bool holds_target =
      target_ != none && o.body_begin() <= target_ && target_ < o.body_end();
  if (holds_target || length != m.body_end() - m.body_begin()) {
    return false;
  }
  if (whole_) {
    return alike_in_->agreed().same(o.body_end(), m.body_end(), length);
  }
  // A touched body holds the change, the only bytes that differ.
  const std::string_view replaced =
      old_text_.substr(view_.begin, view_.end - view_.begin);
  return o.body_begin() > view_.begin || o.body_end() < view_.end ||
         replaced == view_.text;
}

// A module that appears or vanishes is a change; the others whose bodies
// differ are read and compared key by key.
judgement::next judgement::choose_bodies() {
  const std::vector<module_place> &old_modules = *old_modules_;
  for (const auto &n : names_) {
    const bool old_found = found(old_modules, n.first);
    const bool new_found = found(new_modules_, n.second);
    const bool is_asked = same_folded(name_of(n), asked_.module);
    if (!is_asked && old_found && !new_found && target_ != none &&
        old_modules[n.first].body_begin() <= target_ &&
        target_ < old_modules[n.first].body_end()) {
      out_.target = "module " + quoted_name(name_of(n)) +
                    ", whose body holds the changed entry, would no longer "
                    "be found";
      return next::made;
    }
    if (!is_asked && old_found != new_found) {
      add_change(n, "", old_found ? listed_result(listed("")) : listed_result(),
                 new_found ? listed_result(listed("")) : listed_result(),
                 n.first != none ? old_modules[n.first].name_begin : none);
      continue;
    }
    // The asked module, new, holds only the asked key: its others are
    // read, against none.
    if ((!old_found && !new_found) ||
        (old_found && new_found &&
         same_body(old_modules[n.first], new_modules_[n.second]))) {
      continue;
    }
    to_read_.push_back(n);
    if (old_found) {
      old_which_.push_back(n.first);
    }
    if (new_found) {
      new_which_.push_back(n.second);
    }
  }
  return next::go_on;
}

// The one touched module's walks from where they part; a new text that is
// not whole is compared with the old one there (`window`).
judgement::next judgement::compare_touched() {
  const module_place &o = (*old_modules_)[to_read_[0].first];
  const module_place &w = new_modules_[to_read_[0].second];
  walk_behind walked = walk_old_behind(old_text_, o, local_->from, asked_.key,
                                       known_, whole_ ? none : view_.end);
  std::string_view window;
  if (whole_) {
    window = new_text_.substr(walked.resume, w.body_end() - walked.resume);
  } else {
    window_bytes_ = view_.copy(walked.resume, w.body_end());
    window = window_bytes_;
    alike_in_.emplace(old_text_, window);
  }
  // Where the new text is not whole, both walks end where the text behind
  // the change begins, if that tells all; else they go on.
  const size_t moved = view_.begin + view_.text.size();
  size_t new_ended = none;
  std::vector<read_entry> after =
      whole_
          ? walk_new_behind(window)
          : walk_new_behind(window,
                            moved > walked.resume ? moved - walked.resume : 0,
                            &new_ended);
  if (!whole_ && (walked.ended_at != none || new_ended != none)) {
    // The same place of the text behind the change in both.
    const bool in_step =
        walked.ended_at != none && new_ended != none &&
        walked.resume + new_ended + (view_.end - view_.begin) ==
            walked.ended_at + view_.text.size();
    if (!shortened_walks_tell(in_step, walked.before, after, asked_.key,
                              *alike_in_)) {
      walked = walk_old_behind(old_text_, o, local_->from, asked_.key, known_);
      after = walk_new_behind(window);
    }
  }
  if (!whole_) {
    const next asked = target_in_window(walked, after);
    if (asked != next::go_on) {
      return asked;
    }
  }
  changed_[0] =
      changes_behind(old_text_, o, walked, after, asked_.key, target_old_,
                     *alike_in_, old_bodies_, new_bodies_);
  return next::go_on;
}

// The asked lookup in a new text that is not whole: the touched module is
// the asked one, found as in the old text; its first entry of the key is
// the old one where that stands before the walks part.
judgement::next
judgement::target_in_window(const walk_behind &walked,
                            const std::vector<read_entry> &after) {
  const module_place &o = (*old_modules_)[to_read_[0].first];
  if (!same_folded(o.name(old_text_), asked_.module)) {
    return next::untold;
  }
  const read_entry *first = nullptr;
  if (walked.asked_first != none && walked.asked_first < walked.resume) {
    first = &walked.asked_entry;
  } else {
    for (const read_entry &e : after) {
      if (same_folded(e.key, asked_.key)) {
        first = &e;
        break;
      }
    }
  }
  out_.target = target_missed(
      asked_, first == nullptr ? result() : result(value_of(*first)), wanted_);
  if (!out_.target.empty()) {
    return next::made;
  }
  target_new_ = first == nullptr ? nullptr : first->key.data();
  return next::go_on;
}

// Compared in the order the old text's bodies were walked, so that a module
// whose walk ends in another's, alike in both texts, comes after that one
// and takes its keys that changed, less those its own entries settle:
// nested headers are compared in time linear in their entries.
std::vector<size_t> judgement::walk_order() const {
  const auto rank = [&](size_t n) {
    const size_t i = to_read_[n].first;
    return i == none || !(*old_modules_)[i].has_body()
               ? std::make_pair(none, size_t(0))
               : std::make_pair((*old_modules_)[i].close(),
                                none - (*old_modules_)[i].brace());
  };
  std::vector<size_t> order(to_read_.size());
  for (size_t n = 0; n < order.size(); ++n) {
    order[n] = n;
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return rank(a) < rank(b); });
  return order;
}

// The keys whose lookups in the module of to_read_[n] may change: from the
// linked module's where its walk ends in that one's, else from its entries.
void judgement::gather(size_t n, const std::vector<size_t> &pair_of_old) {
  if (one_touched_) {
    return; // compared already
  }
  const auto [o, w] = to_read_[n];
  const bodies::walk *old_walk = old_bodies_.find(o);
  const bodies::walk *new_walk = new_bodies_.find(w);
  const bodies::run old_own =
      old_walk == nullptr ? bodies::run{} : old_bodies_.own(*old_walk);
  const bodies::run new_own =
      new_walk == nullptr ? bodies::run{} : new_bodies_.own(*new_walk);
  const size_t linked = old_walk != nullptr && new_walk != nullptr &&
                                old_walk->joined != bodies::nowhere &&
                                old_walk->joined_from == 0 &&
                                new_walk->joined != bodies::nowhere &&
                                new_walk->joined_from == 0
                            ? pair_of_old[old_walk->joined]
                            : none;
  values_alike &alike = *alike_in_;
  if (linked != none && linked != n &&
      to_read_[linked].second == new_walk->joined &&
      std::equal(old_own.begin(), old_own.end(), new_own.begin(), new_own.end(),
                 [&](const read_entry &a, const read_entry &b) {
                   return same_entry(alike, a, b);
                 })) {
    // Its own entries alike, then the other module's: what changed there,
    // but for the keys that its own entries settle.
    for (const key_change &c : changed_[linked]) {
      const bool settled =
          std::any_of(old_own.begin(), old_own.end(), [&](const read_entry &e) {
            return same_folded(e.key, c.key);
          });
      if (!settled) {
        changed_[n].push_back(c);
      }
    }
    return;
  }
  old_bodies_.entries(o, old_entries_);
  new_bodies_.entries(w, new_entries_);
  // The entries are gone with the next module's: keep what is needed.
  changed_[n] =
      differences(old_entries_, new_entries_, asked_.key, target_old_, alike);
  for (key_change &c : changed_[n]) {
    c.before = c.before == nullptr ? nullptr : old_bodies_.keep(*c.before);
    c.after = c.after == nullptr ? nullptr : new_bodies_.keep(*c.after);
  }
}

// Whether a key of the module of to_read_[n] changes as the promise allows:
// a lookup that reads the changed entry gives what is asked, one that read
// no value may read the new entry; any other difference is listed.
judgement::next judgement::weigh(size_t n, const key_change &c) {
  values_alike &alike = *alike_in_;
  const bool reads_target =
      c.before != nullptr && c.before->key.data() == target_old_;
  const bool reads_new =
      c.after != nullptr && c.after->key.data() == target_new_;
  if (reads_target) {
    // What reads the new entry gives what the asked lookup gives.
    const bool gives_wanted =
        c.after == nullptr
            ? !wanted_
            : wanted_ && alike.gives(*c.after, *wanted_, wanted_digest_);
    if (!reads_new && !gives_wanted) {
      const listed_result after_value =
          c.after == nullptr ? listed_result() : alike.listed_new(*c.after);
      out_.target = "the lookup of module " +
                    quoted_name(name_of(to_read_[n])) + " key " +
                    quoted_name(folded(c.key)) +
                    ", which reads the changed entry, would give " +
                    said(after_value) + " afterwards, not " + said(wanted_);
      return next::made;
    }
    return next::go_on;
  }
  // A lookup that gave no value and reads the new entry reads what was
  // asked, as the asked one does.
  if (c.before == nullptr && reads_new) {
    return next::go_on;
  }
  if ((c.before == nullptr) == (c.after == nullptr) &&
      (c.before == nullptr || alike(*c.before, *c.after))) {
    return next::go_on;
  }
  if (out_.changes.size() == most_changes) {
    out_.more = true;
    return next::made;
  }
  const listed_result before =
      c.before == nullptr ? listed_result() : alike.listed_old(*c.before);
  const listed_result after_value =
      c.after == nullptr ? listed_result() : alike.listed_new(*c.after);
  const size_t o = to_read_[n].first;
  add_change(to_read_[n], c.key, before, after_value,
             c.before != nullptr
                 ? size_t(c.before->key.data() - old_text_.data())
                 : (o == none ? none : size_t((*old_modules_)[o].name_begin)));
  return next::go_on;
}

} // namespace

std::optional<verdict> judge(std::string_view old_text,
                             old_modules_of &old_table, shown_text &old_shown,
                             const new_text_view &new_view,
                             const request &asked, size_t target,
                             const known_header &known) {
  return judgement(old_text, old_table, old_shown, new_view, asked, target,
                   known)
      .run();
}

std::string first_broken(const verdict &v) {
  if (!v.target.empty()) {
    return v.target;
  }
  for (const lookup_change &c : v.changes) {
    if (!c.unprotected) {
      return c.said;
    }
  }
  return v.more ? "more than " + std::to_string(most_changes) +
                      " lookups would change"
                : "";
}

promise_check check_promise(const std::string &before, const std::string &after,
                            const request &asked) {
  tolvane_reading::reading old(tolvane_rules::from_bytes(before));
  const std::string_view old_text = old.text();
  const found_module m = module_for(old_text, asked.module, asked.key);
  const tolvane_rules::entry *e =
      m.m.has_body() ? m.m.lookup(asked.key) : nullptr;
  shown_text old_shown(old_text, &old);
  old_modules_of old_table(old);
  std::optional<verdict> v =
      judge(old_text, old_table, old_shown, new_text_view::of(text_of(after)),
            asked, e == nullptr ? none : e->begin, {asked.module, m.m.brace});
  return {std::move(v->target), std::move(v->changes), v->more};
}

std::string promise_broken(const std::string &before, const std::string &after,
                           const request &asked) {
  const promise_check c = check_promise(before, after, asked);
  if (!c.target.empty()) {
    return c.target;
  }
  for (const lookup_change &change : c.changes) {
    if (!change.unprotected) {
      return change.said;
    }
  }
  return c.more ? "more lookups would change" : "";
}

} // namespace tolvane_edit
