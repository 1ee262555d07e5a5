// The unified diff that --diff prints, from the lines around the bytes
// that differ.

#include "edit_internal.h"

namespace tolvane_edit {

namespace {

// The lines of `text`, each with its line feed (the last one may lack it).
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t from = 0;
  while (from < text.size()) {
    const size_t lf = text.find('\n', from);
    const size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    lines.push_back(text.substr(from, end - from));
    from = end;
  }
  return lines;
}

enum class line_op { same, gone, added };

// The shortest way from the lines [a0, a1) of `a` to [b0, b1) of `b`
// (Myers' greedy search), appended to `ops`. Past 500 differences
// the lines are given as all gone, then all added: still a correct diff.
void shortest_edit(const std::vector<std::string_view> &a, long a0, long a1,
                   const std::vector<std::string_view> &b, long b0, long b1,
                   std::vector<line_op> &ops) {
  const long n = a1 - a0;
  const long m = b1 - b0;
  const long most_steps = std::min<long>(n + m, 500);
  const long offset = most_steps + 1;
  std::vector<long> v(size_t(2 * most_steps + 3), 0);
  std::vector<std::vector<long>> trace;
  long steps = -1;
  for (long d = 0; d <= most_steps && steps < 0; ++d) {
    trace.push_back(v);
    for (long k = -d; k <= d; k += 2) {
      long x = (k == -d || (k != d && v[size_t(offset + k - 1)] <
                                          v[size_t(offset + k + 1)]))
                   ? v[size_t(offset + k + 1)]
                   : v[size_t(offset + k - 1)] + 1;
      long y = x - k;
      while (x < n && y < m && a[size_t(a0 + x)] == b[size_t(b0 + y)]) {
        ++x;
        ++y;
      }
      v[size_t(offset + k)] = x;
      if (x >= n && y >= m) {
        steps = d;
        break;
      }
    }
  }
  if (steps < 0) {
    ops.insert(ops.end(), size_t(n), line_op::gone);
    ops.insert(ops.end(), size_t(m), line_op::added);
    return;
  }
  std::vector<line_op> backwards;
  long x = n;
  long y = m;
  for (long d = steps; d > 0; --d) {
    const std::vector<long> &before = trace[size_t(d)];
    const long k = x - y;
    const bool down = k == -d || (k != d && before[size_t(offset + k - 1)] <
                                                before[size_t(offset + k + 1)]);
    const long previous_x = before[size_t(offset + (down ? k + 1 : k - 1))];
    const long previous_y = previous_x - (down ? k + 1 : k - 1);
    const long moved_x = down ? previous_x : previous_x + 1;
    while (x > moved_x) {
      backwards.push_back(line_op::same);
      --x;
      --y;
    }
    backwards.push_back(down ? line_op::added : line_op::gone);
    x = previous_x;
    y = previous_y;
  }
  backwards.insert(backwards.end(), size_t(x), line_op::same);
  ops.insert(ops.end(), backwards.rbegin(), backwards.rend());
}

std::string range(size_t start, size_t count) {
  // diff -u names an empty range by the line before it.
  std::string out = std::to_string(count == 0 ? start : start + 1);
  if (count != 1) {
    out += "," + std::to_string(count);
  }
  return out;
}

void add_line(std::string &out, char mark, std::string_view line) {
  out += mark;
  out += line;
  if (line.empty() || line.back() != '\n') {
    out += "\n\\ No newline at end of file\n";
  }
}

constexpr size_t context = 3; // lines around each change

// The bytes that a diff of `before` and `after` compares: from the line
// `context` lines before the first difference to `cut` bytes before the
// end, where the lines alike at the end begin behind the context.
struct diff_window {
  size_t from = 0;
  size_t cut = 0;
};

diff_window window_of(std::string_view before, std::string_view after) {
  const size_t head = common_head(before, after);
  const size_t tail = common_tail(before, after, head);
  // Back to the beginning of the line of the first difference, and as many
  // lines further as the context needs.
  size_t from = head == 0 ? 0 : before.rfind('\n', head - 1);
  for (size_t n = 0; n < context && from != std::string::npos && from > 0;
       ++n) {
    from = before.rfind('\n', from - 1);
  }
  from = from == std::string::npos ? 0 : (head == 0 ? 0 : from + 1);
  // Behind the line of the last difference, and the context's lines.
  size_t left_out = before.size() - tail;
  for (size_t n = 0; n <= context && left_out < before.size(); ++n) {
    const size_t lf = before.find('\n', left_out);
    left_out = lf == std::string::npos ? before.size() : lf + 1;
  }
  size_t cut = before.size() - left_out; // bytes alike at the end left out
  if (cut > tail || cut > before.size() - from || cut > after.size() - from) {
    cut = 0;
  }
  return {from, cut};
}

// The ops from the lines `a` to the lines `b`: those alike at both ends,
// and the shortest way between.
std::vector<line_op> ops_of(const std::vector<std::string_view> &a,
                            const std::vector<std::string_view> &b) {
  size_t prefix = 0;
  while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) {
    ++prefix;
  }
  size_t suffix = 0;
  while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
         a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) {
    ++suffix;
  }
  std::vector<line_op> ops(prefix, line_op::same);
  shortest_edit(a, long(prefix), long(a.size() - suffix), b, long(prefix),
                long(b.size() - suffix), ops);
  ops.insert(ops.end(), suffix, line_op::same);
  return ops;
}

// The hunks of `ops` from the lines `a` to `b`, the first of which is the
// line behind `skipped_lines` lines.
std::string hunks(const std::vector<line_op> &ops,
                  const std::vector<std::string_view> &a,
                  const std::vector<std::string_view> &b,
                  size_t skipped_lines) {
  // Where each op stands in the old and the new lines.
  std::vector<size_t> old_at(ops.size() + 1);
  std::vector<size_t> new_at(ops.size() + 1);
  for (size_t i = 0; i < ops.size(); ++i) {
    old_at[i + 1] = old_at[i] + (ops[i] != line_op::added ? 1 : 0);
    new_at[i + 1] = new_at[i] + (ops[i] != line_op::gone ? 1 : 0);
  }
  std::string out;
  size_t i = 0;
  while (i < ops.size()) {
    if (ops[i] == line_op::same) {
      ++i;
      continue;
    }
    size_t last_change = i;
    size_t j = i + 1;
    while (j < ops.size() && j - last_change <= 2 * context) {
      if (ops[j] != line_op::same) {
        last_change = j;
      }
      ++j;
    }
    const size_t begin = i > context ? i - context : 0;
    const size_t end = std::min(ops.size(), last_change + 1 + context);
    out += "@@ -" +
           range(skipped_lines + old_at[begin], old_at[end] - old_at[begin]) +
           " +" +
           range(skipped_lines + new_at[begin], new_at[end] - new_at[begin]) +
           " @@\n";
    for (size_t k = begin; k < end; ++k) {
      switch (ops[k]) {
      case line_op::same:
        add_line(out, ' ', a[old_at[k]]);
        break;
      case line_op::gone:
        add_line(out, '-', a[old_at[k]]);
        break;
      case line_op::added:
        add_line(out, '+', b[new_at[k]]);
        break;
      }
    }
    i = end;
  }
  return out;
}

} // namespace

std::string unified_diff(const std::string &name, std::string_view before,
                         std::string_view after) {
  if (before == after) {
    return "";
  }
  // Only the lines around the bytes that differ are split and compared:
  // those before and behind, beyond the context, are alike in both.
  const diff_window w = window_of(before, after);
  const size_t skipped_lines = size_t(std::count(
      before.begin(), before.begin() + std::ptrdiff_t(w.from), '\n'));
  const std::vector<std::string_view> a =
      lines_of(before.substr(w.from, before.size() - w.from - w.cut));
  const std::vector<std::string_view> b =
      lines_of(after.substr(w.from, after.size() - w.from - w.cut));
  return "--- " + name + "\n+++ " + name + "\n" +
         hunks(ops_of(a, b), a, b, skipped_lines);
}

} // namespace tolvane_edit
