#!/usr/bin/env bash
# Calls the bash completion of tolvane-get, tolvane-check and tolvane-set as
# bash does (COMP_LINE, COMP_POINT, COMP_WORDS, COMP_CWORD, then the function
# with the command, the word and the word before it) and compares COMPREPLY
# with a table of cases, against the built tolvane-check.
#
# Usage: completion_test.sh COMPLETION TOOLS_DIR [BASH_COMPLETION]
#   COMPLETION is the source file, or the installed directory
#   .../bash-completion/completions. TOOLS_DIR holds tolvane-check and goes
#   first on the PATH. With BASH_COMPLETION (the bash-completion package's
#   main script), that is loaded first and loads the completion by each
#   command's name; exits 77 (skipped) when BASH_COMPLETION does not exist.
set -uo pipefail
completion=$1
tools=$2
helpers=${3-}
if [[ -n $helpers && ! -f $helpers ]]; then
  echo "skipped: $helpers not found"
  exit 77
fi
# The PATH without TOOLS_DIR still has what the completion and the tools
# run (in a cross build, the emulator).
system_path=$PATH
export PATH=$tools:$PATH
export LC_ALL=C.UTF-8

work=$(mktemp -d)
trap 'chmod -R u+rwx "$work"; rm -rf "$work"' EXIT
cd "$work" || exit 2
export HOME=$work

# The fixture: names with blanks, quotes, a tab and a ':', letter cases that
# differ, two keys that fold to each other; files whose names need quoting.
printf '%s\n' 'global {' ' IP_SEGMENT = 10.0.0.0/8;' ' a = 1;' ' A = 2;' '}' \
  'my module {' ' key one = "x y";' " o'brien = 'tis';" ' k2 = ;' ' hey! = "a\nb";' \
  " 'q = 1;" ' quote = "say "hi"";' '}' 'größe {' ' ß = 1;' '}' \
  'HTTP {' ' port = 80;' ' Port2 = 81;' '}' \
  'weird:name {' $' tab\there = v\\tw;' $' ctl = a\001b;' '}' >app.conf
printf 'other {\n only = here;\n}\n' >'my file.conf'
printf 'x {\n y = 1;\n}\n' >'old:app.conf'
printf 'x {\n y = 1;\n}\n' >--odd.conf
# Names that a person sees and a lookup does not, or the other way round: a
# BOM before the first header, a '{' line ('' finds it), a comment between
# a name and its '{', a commented-out entry, HCL's 'name = {', a module
# without entries, a value's '{' that ends the module for a lookup, an
# unclosed quote and a comment that take in the entries behind them.
# shellcheck disable=SC2016 # the text of the file
{
  printf '\357\273\277'
  printf '%s\n' 'bom {' ' k = 1;' '}' 'plain' '{' ' a = 1;' '}' \
    'gripper // arm' '{' ' speed = 2;' ' # force = 3;' '}' \
    'deploy = {' ' region = eu;' '}' 'empty {' '}' \
    'app {' ' home = ${HOME}/app;' ' user = "deploy' ' name = x;' '}' \
    'player {' ' volume = 70 # mute at night' ' mode = loud;' '}'
} >seen.conf
# Where a person cannot tell what the text says (here a '}' that closes
# the commented-out header), the names of the lookups, less a comment's, a
# value's and a BOM in front.
# shellcheck disable=SC2016 # the text of the file
{
  printf '\357\273\277'
  printf '%s\n' 'bom {' ' k = 1;' '}' 'plain' '{' ' a = 1;' '}' '# old {' \
    ' b = 2;' '}' 'app {' ' home = ${x = 1;' '}'
} >doubt.conf
# A value long enough to be quoted a word at a time (past 64 KiB), of a
# unit that holds every byte that a quote escapes.
unit=$'x"$!\'`\\y'
long=''
for ((i = 0; i < 12000; i++)); do long+=$unit; done
printf 'm {\n long = %s;\n}\n' "$long" >long.conf
cp app.conf ./- # a file named so, beside standard input
mkdir sub
mkfifo fifo
printf 'm {\n k = v;\n}\n' >unreadable
chmod 000 unreadable

tools_named=(tolvane-get tolvane-check tolvane-set)
if [[ -d $completion ]]; then
  # An installed completions directory: one file or link per command.
  [[ -f $completion/tolvane-get ]] || {
    echo "no tolvane-get in $completion" >&2
    exit 1
  }
  export XDG_DATA_DIRS=${completion%/bash-completion/completions}
  export BASH_COMPLETION_USER_DIR=$work/none
else
  # The source file, laid out as installed.
  mkdir -p user/completions
  for tool in "${tools_named[@]}"; do
    ln -s "$completion" "user/completions/$tool"
  done
  export BASH_COMPLETION_USER_DIR=$work/user
  completion=$work/user/completions
fi
if [[ -n $helpers ]]; then
  # bash-completion finds each file by the command's name.
  # shellcheck disable=SC1090
  source "$helpers" || exit 2
  for tool in "${tools_named[@]}"; do
    [[ -e $completion/$tool ]] || continue # a tool not built
    if declare -F _comp_load >/dev/null; then
      _comp_load "$tool"
    else
      __load_completion "$tool"
    fi || {
      echo "bash-completion does not load the completion of $tool" >&2
      exit 1
    }
  done
else
  # shellcheck disable=SC1091
  source "$completion/tolvane-get" || exit 2
fi
for tool in "${tools_named[@]}"; do
  complete -p "$tool" 2>/dev/null | grep -q " -F _tolvane_" || {
    echo "no completion for $tool" >&2
    exit 1
  }
done

# Outside a completion the builtin refuses; here it notes what was asked.
compopt() { compopt_calls+=" $*"; }

passed=0 failed=0

# case NAME LINE MODE [EXPECTED...]: completes LINE, where "<^>" marks the
# cursor, with a configuration file on standard input that it must not read,
# and expects COMPREPLY to hold EXPECTED, in any order, and nothing on
# standard error. MODE f: readline is asked to quote them as file names;
# w: they are written for the shell already, so it must not be; n: as w,
# and readline is asked to put no blank behind them.
case_() {
  local name=$1 line=$2 mode=$3
  shift 3
  local before=${line%%'<^>'*}
  COMP_LINE=${line/'<^>'/}
  COMP_POINT=${#before}
  read -ra COMP_WORDS <<<"$before"
  [[ $before == *[[:space:]] || -z $before ]] && COMP_WORDS+=('')
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  local -a after
  read -ra after <<<"${COMP_LINE:COMP_POINT}"
  [[ ${COMP_LINE:COMP_POINT:1} == [^[:space:]] ]] && after=("${after[@]:1}")
  COMP_WORDS+=("${after[@]}")
  local function registration
  registration=$(complete -p "${COMP_WORDS[0]##*/}")
  [[ $registration =~ -F\ ([^ ]+) ]] && function=${BASH_REMATCH[1]}
  COMPREPLY=() compopt_calls=''
  local errors
  errors=$(
    PATH=${call_path:-$PATH}
    "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" \
      "${COMP_WORDS[COMP_CWORD - 1]}" 2>&1 >/dev/null <"$work/app.conf"
    declare -p COMPREPLY compopt_calls >"$work/reply"
  )
  # shellcheck disable=SC1091
  source "$work/reply"
  local got expected problem=''
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort)
  expected=$(printf '%s\n' "$@" | sort)
  [[ $got == "$expected" ]] || problem="COMPREPLY differs"
  if [[ $mode == f && $compopt_calls != *'-o filenames'* ]]; then
    problem="file names, but readline is not told to quote them"
  elif [[ $mode == [wn] && $compopt_calls == *filenames* ]]; then
    problem="quoted words, but readline is told to quote them again"
  elif [[ $mode == n && $compopt_calls != *'-o nospace'* ]]; then
    problem="a word that goes on, but readline is not told so"
  elif [[ $mode != n && $compopt_calls == *nospace* ]]; then
    problem="readline is told to put no blank behind a whole word"
  fi
  [[ -n $errors ]] && problem="standard error: $errors"
  if [[ -n $problem ]]; then
    ((failed += 1))
    echo "FAIL: $name: $problem"
    echo "  line:     $COMP_LINE (cursor at $COMP_POINT)"
    echo "  expected: $(printf '[%s] ' "$@")"
    echo "  got:      $(printf '[%s] ' "${COMPREPLY[@]}")"
  else
    ((passed += 1))
  fi
}

# Options: each tool's own, those already given or excluded left out; '-'
# (standard input) as a FILE; nothing behind --help.
case_ "get options" 'tolvane-get -<^>' w -0 -- --help --version -
case_ "get long options" 'tolvane-get --<^>' w -- --help --version
case_ "get option given once" 'tolvane-get -0 -<^>' w -- --help --version -
case_ "get nothing behind --help" 'tolvane-get --help <^>' -
case_ "check options" 'tolvane-check -<^>' w --list --names --explain --fix \
  --format= -- -h --help --version -
case_ "check --format= takes its value in the word" 'tolvane-check --fo<^>' n --format=
case_ "check --format= values" 'tolvane-check --format=<^>' w json text
case_ "check --format= value begun" 'tolvane-check --format=j<^>' w json
case_ "check --format= excludes the modes" 'tolvane-check --format=json --<^>' w \
  -- --help --version
case_ "check --format= given once" 'tolvane-check --format=json --format=<^>' -
case_ "check --list excludes --explain" 'tolvane-check --list --<^>' w -- --help --version
case_ "check --names excludes the others" 'tolvane-check --names --<^>' w -- --help --version
case_ "check --fix, then --diff" 'tolvane-check --fix --<^>' w --diff -- --help --version
case_ "check --diff, then --fix" 'tolvane-check --diff --<^>' w --fix -- --help --version
case_ "check options end at the first FILE" 'tolvane-check app.conf --<^>' f --odd.conf
case_ "set options" 'tolvane-set --<^>' w --unset --value-file --force --diff --dry-run \
  -- --help --version
case_ "set --diff excludes --dry-run" 'tolvane-set --diff --d<^>' -
case_ "set --unset, then the others" 'tolvane-set --unset --<^>' w --force --diff \
  --dry-run -- --help --version
case_ "set --value-file excludes --unset" 'tolvane-set --force --value-file v --<^>' w \
  --diff --dry-run -- --help --version

# FILE: file names, which readline quotes; behind a ':' only the rest.
case_ "get FILE" 'tolvane-get a<^>' f app.conf
case_ "get FILE with a blank" 'tolvane-get my\ f<^>' f 'my file.conf'
case_ "get FILE in an open quote" "tolvane-get 'my f<^>" f 'my file.conf'
case_ "get FILE behind a colon" 'tolvane-get old:<^>' f app.conf
case_ "check every operand is a FILE" 'tolvane-check app.conf my<^>' f 'my file.conf'
case_ "check --list takes one FILE" 'tolvane-check --list app.conf <^>' -
case_ "check --names takes one FILE" 'tolvane-check --names app.conf <^>' -
case_ "check --fix takes every FILE" 'tolvane-check --fix --diff app.conf a<^>' f app.conf
case_ "set --value-file takes a FILE" 'tolvane-set --value-file my<^>' f 'my file.conf'
case_ "set --value-file takes standard input" 'tolvane-set --value-file -<^>' f - --odd.conf
case_ "get FILE behind a redirection" 'tolvane-get 2>a<^>' f app.conf

# MODULE: the names of the file's modules, written for the shell.
case_ "get modules" 'tolvane-get app.conf <^>' w global my\\\ module HTTP weird:name größe
case_ "module beyond ASCII" 'tolvane-get app.conf gr<^>' w größe
# What a person sees, not what a lookup finds: FILE, MODULE ('-' for none)
# and the names.
while read -r file module names; do
  [[ $module == - ]] && module=''
  # shellcheck disable=SC2086 # the names, one a word
  case_ "names a person sees: $file${module:+ $module}" \
    "tolvane-get $file $module <^>" w $names
done <<'EOF'
seen.conf  -       app bom deploy empty gripper plain player
seen.conf  bom     k
seen.conf  gripper speed
seen.conf  deploy  region
seen.conf  app     home name user
seen.conf  player  mode volume
doubt.conf -       app bom plain
doubt.conf bom     k
doubt.conf app     home
EOF
case_ "module with a blank" 'tolvane-get app.conf my<^>' w 'my\ module'
case_ "module in single quotes" "tolvane-get app.conf 'my<^>" w 'my module'
case_ "module in double quotes" 'tolvane-get app.conf "my<^>' w 'my module'
case_ "module after a backslash" 'tolvane-get app.conf my\ <^>' w 'my\ module'
case_ "module behind a colon" 'tolvane-get app.conf weird:<^>' w name
case_ "module behind a colon, in other letters" 'tolvane-get app.conf WEIRD:n<^>' -
case_ "module letter case aside" 'tolvane-get app.conf ht<^>' w HTTP
case_ "module of a quoted FILE" "tolvane-get 'my file.conf' <^>" w other
case_ "module of a FILE after --" 'tolvane-get -- app.conf gl<^>' w global
case_ "module after -0" 'tolvane-get -0 app.conf gl<^>' w global
case_ "module behind a redirection" 'tolvane-get app.conf 2>/dev/null gl<^>' w global
# The escapes of $'...' as the shell reads them, and nothing said on
# standard error for one that is none.
for escape in '\x20' '\u0020' '\U00000020' '\040'; do
  case_ "module in \$'...' with the escape $escape" \
    "tolvane-get app.conf \$'my${escape}mo<^>" w 'my module'
done
case_ "key in \$'...' with a control character" \
  "tolvane-get app.conf weird:name \$'tab\\cI<^>" w $'tab\there'
case_ "\$'...' with \\x and no digit" "tolvane-get app.conf \$'\\x<^>" -
case_ "\$'...' with \\u and no digit" "tolvane-get app.conf \$'\\u<^>" -
# shellcheck disable=SC2016 # the line as typed
case_ "module of a FILE named through \$HOME" 'tolvane-get "$HOME"/app.conf gl<^>' w global
case_ "module of ~/FILE" 'tolvane-get ~/app.conf gl<^>' w global
# Names that the completion's own variables once shadowed.
# shellcheck disable=SC2016 # the line as typed
s=$work rest=app.conf case_ "module of a FILE named through \$s/\$rest" \
  'tolvane-get $s/$rest gl<^>' w global
case_ "set modules" 'tolvane-set --dry-run app.conf H<^>' w HTTP
# A line longer than the window in which the completion reads it, with a
# $NAME, a quote and a name beyond ASCII across the window's edges, and
# more behind the cursor.
for pad in 200 250 256 505 760; do
  printf -v blanks '%*s' "$pad" ''
  # shellcheck disable=SC2016 # the line as typed
  case_ "a long line ($pad blanks)" \
    "tolvane-get$blanks\"\$HOME\"/app.conf 'gr<^>' $blanks$blanks x" w größe
done

# KEY: the keys of the module typed before it, found letter case aside.
case_ "keys of the module only" 'tolvane-get app.conf global <^>' w IP_SEGMENT a
case_ "keys of a module typed in capitals" 'tolvane-get app.conf GLOBAL ip<^>' w IP_SEGMENT
case_ "keys of the exact case first" 'tolvane-get app.conf http P<^>' w Port2
case_ "keys letter case aside" 'tolvane-get app.conf http PO<^>' w port Port2
case_ "keys of a quoted module" "tolvane-get app.conf 'my module' k<^>" w 'key\ one' k2
case_ "key with a quote, in quotes" "tolvane-get app.conf my\\ module 'o<^>" w "o'\\''brien"
case_ "key with a quote" 'tolvane-get app.conf "my module" o<^>' w "o\\'brien"
case_ "key with a tab" 'tolvane-get app.conf weird:name t<^>' w "\$'tab\\there'"
case_ "key with a tab, in quotes" "tolvane-get app.conf weird:name 't<^>" w $'tab\there'
case_ "keys in an open quote" "tolvane-get app.conf 'my module' '<^>" w \
  'key one' "o'\\''brien" k2 'hey!' "''\\''q" quote
case_ "keys behind a quote escaped" "tolvane-get app.conf 'my module' \\''<^>" w q
case_ "key with a '!', in double quotes" 'tolvane-get app.conf "my module" "he<^>' w 'hey"\!""'
case_ "no keys of a missing module" 'tolvane-get app.conf nothing <^>' -
case_ "nothing behind KEY" 'tolvane-get app.conf global a <^>' -
case_ "check --explain MODULE from the FILE behind" 'tolvane-check --explain h<^> app.conf' w HTTP
case_ "check --explain KEY" 'tolvane-check --explain global I<^> -- app.conf' w IP_SEGMENT
case_ "check --explain KEY, another command behind" \
  'tolvane-check --explain global I<^> app.conf; ls x' w IP_SEGMENT
case_ "check --explain MODULE in a quote closed behind the cursor" \
  'tolvane-check --explain "h<^>" app.conf' w HTTP
case_ "check --explain without FILE" 'tolvane-check --explain <^>' -
case_ "check --explain MODULE KEY, then FILE" 'tolvane-check --explain global a a<^>' f app.conf
case_ "-- ends the options: a FILE named --..." 'tolvane-get -- --<^>' f --odd.conf

# VALUE of tolvane-set: the current one, or nothing.
case_ "set the current value" 'tolvane-set app.conf global a <^>' w 1
case_ "set the current value with a blank" "tolvane-set app.conf 'my module' 'KEY ONE' <^>" w 'x\ y'
case_ "set the current value with a tab" "tolvane-set app.conf weird:name \$'tab\\there' <^>" w "\$'v\\tw'"
case_ "set the current value with a control byte" "tolvane-set app.conf weird:name ctl <^>" w "\$'a\\001b'"
case_ "set the current value with a line feed, in quotes" "tolvane-set app.conf 'my module' hey! '<^>" w $'a\nb'
case_ "set the current value ending in a quote" "tolvane-set app.conf 'my module' quote \"<^>" w 'say \"hi\""'
case_ "set the current value in quotes, quotes at its ends" \
  "tolvane-set app.conf 'my module' o\\'brien '<^>" w "''\\''tis'\\'''"
case_ "set an empty current value" "tolvane-set app.conf 'my module' k2 <^>" w "''"
case_ "set no value that differs" 'tolvane-set app.conf global a 2<^>' -
# A long value, in each quote: the unit as the quote writes it, 12000 times.
printf -v quoted %q "$long"
case_ "set a long current value" 'tolvane-set long.conf m long <^>' w "$quoted"
quotes=("'" "\$'" '"')
written=($'x"$!\'\\\'\'`\\y' $'x"$!\\\'`\\\\y' $'x\\"\\$"\\!"\'\\`\\\\y')
for k in 0 1 2; do
  quoted=''
  for ((i = 0; i < 12000; i++)); do quoted+=${written[k]}; done
  case_ "set a long current value behind ${quotes[k]}" \
    "tolvane-set long.conf m long ${quotes[k]}<^>" w "$quoted"
done
case_ "set --unset takes no VALUE" 'tolvane-set --unset app.conf global a <^>' -
case_ "set modules behind --value-file VFILE" 'tolvane-set --value-file v app.conf H<^>' w HTTP
case_ "set --value-file takes no VALUE" 'tolvane-set --value-file - app.conf global a <^>' -

# Files that give no names: no completion, and nothing on the terminal.
case_ "missing file" 'tolvane-get missing.conf <^>' -
case_ "directory" 'tolvane-get sub <^>' -
case_ "FIFO is not opened" 'tolvane-get fifo <^>' -
case_ "standard input is not read" 'tolvane-get - <^>' -
if (($(id -u) != 0)); then
  case_ "unreadable file" 'tolvane-get unreadable <^>' -
fi
chmod 644 unreadable
if ! PATH=$system_path type -P tolvane-check >/dev/null; then
  call_path=$system_path case_ "no tolvane-check on the PATH" 'tolvane-get app.conf <^>' -
fi
call_path=$system_path case_ "the tolvane-check beside the command" \
  "$tools/tolvane-get app.conf gl<^>" w global

echo "$passed passed, $failed failed"
((failed == 0))
