// The readings of the fixes: both readings of a text, what each lookup of
// it gives, and the proof of a new text against the old one.

#include "fix_internal.h"

#include <iterator>
#include <utility>

namespace tolvane_fix {

std::string fold(std::string_view s) {
  std::string out(s);
  for (char &c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = char(c - 'A' + 'a');
    }
  }
  return out;
}

std::string pair_of(std::string_view module, std::string_view key) {
  return fold(module) + '\0' + fold(key);
}

readings read(text_reading &of) {
  readings r;
  r.of = &of;
  r.text = of.text();
  r.shown = of.shown();
  // The first entry of a key (letter case aside) is what a lookup returns.
  of.each_entry({[&](const ru::module &m) { r.with_body.insert(fold(m.name)); },
                 [&](const ru::module &m, ru::entry &e) {
                   r.values.emplace(pair_of(m.name, e.key),
                                    value_read{std::move(e.value),
                                               e.value_begin, e.value_end});
                 }});
  for (const ap::module &m : r.shown.modules) {
    r.shown_names.insert(fold(m.name));
  }
  return r;
}

readings read(std::string text) {
  ru::loaded file;
  file.text_length = text.size();
  file.bytes = std::move(text);
  auto own = std::make_unique<text_reading>(std::move(file));
  readings r = read(*own);
  r.own = std::move(own);
  return r;
}

std::optional<std::string> gives(const readings &r, const std::string &pair) {
  const auto at = r.values.find(pair);
  return at == r.values.end() ? std::nullopt : std::optional(at->second.value);
}

namespace {

// What a person sees is the same in both: every module, entry and comment
// with what it means (its place and its habit may differ).
bool same_shown(const readings &a, const readings &b) {
  const ap::apparent_reading &x = a.shown;
  const ap::apparent_reading &y = b.shown;
  if (x.why != y.why || x.modules.size() != y.modules.size() ||
      x.entries.size() != y.entries.size() ||
      x.comments.size() != y.comments.size()) {
    return false;
  }
  for (size_t i = 0; i < x.modules.size(); ++i) {
    const ap::module &m = x.modules[i];
    const ap::module &n = y.modules[i];
    if (m.name != n.name || m.parent != n.parent || m.why != n.why) {
      return false;
    }
  }
  for (size_t i = 0; i < x.entries.size(); ++i) {
    const ap::entry &e = x.entries[i];
    const ap::entry &f = y.entries[i];
    if (e.key != f.key || e.value != f.value || e.why != f.why ||
        e.module != f.module) {
      return false;
    }
  }
  const auto text_of = [](const readings &r, const ap::comment &c) {
    return r.text.substr(c.text.begin, c.text.size());
  };
  for (size_t i = 0; i < x.comments.size(); ++i) {
    if (text_of(a, x.comments[i]) != text_of(b, y.comments[i])) {
      return false;
    }
  }
  return true;
}

} // namespace

std::optional<lookup> claim_of(const readings &r, const std::string &pair) {
  const size_t nul = pair.find('\0');
  const ap::answer a =
      r.shown.look(std::string_view(pair).substr(0, nul), pair.substr(nul + 1));
  if (a.kind == ap::shows::no_claim) {
    return std::nullopt;
  }
  lookup l{pair.substr(0, nul), pair.substr(nul + 1), std::nullopt};
  if (a.at != nullptr && a.at->module != none) {
    l.module = r.shown.modules[a.at->module].name;
    l.key = a.at->key;
  }
  if (a.kind == ap::shows::value) {
    l.value = std::string(a.value);
  }
  return l;
}

namespace {

// A lookup of a module that nobody sees (a comment or the '=' of `name = {`
// taken into a name) is no lookup that a person makes: a fix may change it.
bool protected_module(const readings &r, const std::string &pair) {
  const std::string module = pair.substr(0, pair.find('\0'));
  return module.empty() || r.shown_names.count(module) != 0;
}

} // namespace

std::optional<readings> prove(const readings &cur, std::string text,
                              std::vector<lookup> &changed) {
  readings next = read(std::move(text));
  if (!same_shown(cur, next)) {
    return std::nullopt;
  }
  std::vector<lookup> now;
  auto a = cur.values.begin();
  auto b = next.values.begin();
  while (a != cur.values.end() || b != next.values.end()) {
    std::string pair;
    if (b == next.values.end() ||
        (a != cur.values.end() && a->first < b->first)) {
      pair = (a++)->first;
    } else if (a == cur.values.end() || b->first < a->first) {
      pair = (b++)->first;
    } else {
      const bool same = a->second.value == b->second.value;
      pair = a->first;
      ++a;
      ++b;
      if (same) {
        continue;
      }
    }
    if (!protected_module(cur, pair)) {
      continue;
    }
    std::optional<lookup> shown = claim_of(cur, pair);
    if (!shown || shown->value != gives(next, pair)) {
      return std::nullopt;
    }
    now.push_back(std::move(*shown));
  }
  changed.insert(changed.end(), std::make_move_iterator(now.begin()),
                 std::make_move_iterator(now.end()));
  return next;
}
} // namespace tolvane_fix
