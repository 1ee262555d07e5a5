#!/bin/bash
# Replays the shell sessions of manual pages:
#   sessions.sh PROGRAM... -- BLOCK...
# Each BLOCK is an example block taken from a page's EXAMPLES (examples.cmake);
# a block whose first line begins with "$ " is a session. In it, "$ cat FILE"
# and the lines below it write FILE; every other "$ COMMAND" is run by bash
# in a fresh directory, with each PROGRAM on the PATH by its own name (run by
# $EMULATOR, if set), and what it writes on standard output and standard
# error must be the lines below it, up to the next "$ ". Trailing line feeds
# are not compared.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work" "$work.bin"' EXIT
mkdir "$work.bin"
while (($#)) && [ "$1" != -- ]; do
  program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
  # EMULATOR holds a command and its words, to be split.
  printf '#!/bin/sh\nexec %s "%s" "$@"\n' "${EMULATOR:-}" "$program" \
    >"$work.bin/$(basename "$1")"
  chmod +x "$work.bin/$(basename "$1")"
  shift
done
shift
export PATH="$work.bin:$PATH"
failures=0 commands=0

# Runs the pending command in $work, or writes the pending file, and
# compares; clears both.
finish_step() {
  if [ -n "${file:-}" ]; then
    printf '%s' "$expected" >"$work/$file"
  elif [ -n "${command:-}" ]; then
    actual=$(cd "$work" && bash -c "$command" 2>&1) || true
    commands=$((commands + 1))
    if [ "$actual" != "$(printf '%s' "$expected")" ]; then
      printf '%s: $ %s\n  expected:\n%s\n  got:\n%s\n' "$block" "$command" \
        "$expected" "$actual" >&2
      failures=$((failures + 1))
    fi
  fi
  file='' command='' expected=''
}

for block in "$@"; do
  [ "$(head -c 2 "$block")" = '$ ' ] || continue
  rm -rf "${work:?}"/*
  file='' command='' expected=''
  while IFS= read -r line || [ -n "$line" ]; do
    if [[ $line == '$ '* ]]; then
      finish_step
      if [[ $line =~ ^\$\ cat\ ([^ ]+)$ ]]; then
        file=${BASH_REMATCH[1]}
      else
        command=${line#'$ '}
      fi
    else
      expected+="$line"$'\n'
    fi
  done <"$block"
  finish_step
done

if ((commands == 0)); then
  echo "sessions: no command found in $*" >&2
  exit 1
fi
echo "sessions: $commands commands, $failures failed"
((failures == 0))
