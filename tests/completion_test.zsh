#!/usr/bin/env zsh
# Completes command lines of tolvane-get, tolvane-check and tolvane-set in an
# interactive zsh on a pseudo-terminal, as a user would with Tab, and compares
# the matches that the completion offers (before zsh quotes them) with a
# table of cases, against the built tolvane-check.
#
# Usage: completion_test.zsh COMPLETION_DIR TOOLS_DIR
#   COMPLETION_DIR holds _tolvane; TOOLS_DIR holds tolvane-check and goes
#   first on the PATH.
emulate -L zsh
setopt err_return no_unset
zmodload zsh/zpty
completion=${1:a} tools=${2:a}
work=$(mktemp -d)
trap 'chmod -R u+rwx $work; rm -rf $work' EXIT
cd $work

print -rl -- 'global {' ' IP_SEGMENT = 10.0.0.0/8;' ' a = 1;' '}' \
  'my module {' ' key one = "x y";' " o'brien = 1;" '}' \
  'HTTP {' ' port = 80;' ' Port2 = 81;' '}' \
  'a* {' ' star = 1;' '}' 'ab {' ' bee = 2;' '}' \
  'über {' ' ß = 1;' ' leer = ;' '}' 'back\slash {' ' k = 1;' '}' >app.conf
print 'other {\n only = here;\n}' >'my file.conf'
# Names that a person sees and a lookup does not, or the other way round
# (completion_test.sh says which); and where a person cannot tell what the
# text says (a '}' that closes a commented-out header), the lookups' names
# less a comment's, a value's and a BOM in front.
print -rn $'\xef\xbb\xbf' >seen.conf
print -rl -- 'bom {' ' k = 1;' '}' 'plain' '{' ' a = 1;' '}' \
  'gripper // arm' '{' ' speed = 2;' ' # force = 3;' '}' \
  'deploy = {' ' region = eu;' '}' 'empty {' '}' \
  'app {' ' home = ${HOME}/app;' ' user = "deploy' ' name = x;' '}' \
  'player {' ' volume = 70 # mute at night' ' mode = loud;' '}' >>seen.conf
print -rn $'\xef\xbb\xbf' >doubt.conf
print -rl -- 'bom {' ' k = 1;' '}' 'plain' '{' ' a = 1;' '}' '# old {' \
  ' b = 2;' '}' 'app {' ' home = ${x = 1;' '}' >>doubt.conf
cp app.conf ./- # a file named so, beside standard input
mkfifo fifo

# The shell under test writes to $out the matches of each call of compadd
# that adds some (not those that only filter), without the quoting of a
# call whose matches come quoted already (-Q).
out=$work/offered
print -r -- '
compadd() {
  local -a hits
  local -i before=$compstate[nmatches]
  builtin compadd -O hits "$@"
  builtin compadd "$@" || return
  (( compstate[nmatches] > before )) || return 0
  [[ -n ${(M)@:#-[^-]#Q*} ]] && hits=("${(@Q)hits}")
  print -rl -- $hits >>'$out'
}' >$work/capture.zsh
integer n=0 passed=0 failed=0
# In a UTF-8 locale, as a user types: zle in the C locale takes a byte
# from 0x80 on as a "?".
zpty shell env -i HOME=$work LANG=C.UTF-8 TERM=xterm PATH=$tools:/usr/bin:/bin zsh -f -i
# Waits until the shell has run everything typed so far and prompts again.
sync_() {
  (( n += 1 ))
  zpty -w shell "print MA''RK$n"
  zpty -r shell junk "*MARK$n*> *"
}
zpty -w shell "PS1='> '; fpath=($completion \$fpath); source $work/capture.zsh"
zpty -w shell 'autoload -U compinit; compinit -u -D'
zpty -w shell "zstyle ':completion:*' list-prompt ''; LISTMAX=100000"
sync_

# case_ NAME LINE [EXPECTED...]: types LINE, where "<^>" marks the cursor,
# and Tab, and expects the matches offered to be EXPECTED, in any order.
case_() {
  local name=$1 line=$2
  shift 2
  local before=${line%%'<^>'*} after=${line#*'<^>'}
  local left=''
  repeat $#after left+=$'\C-b'
  : >$out
  zpty -w -n shell "$before$after$left"$'\t\C-e\C-u'
  sync_
  local got=${(F)${(ou)${(f)"$(<$out)"}}} expected=${(F)${(ou)@}}
  if [[ $got == $expected ]]; then
    (( passed += 1 ))
  else
    (( failed += 1 ))
    print -r -- "FAIL: $name: $line"
    local -a got_list=("${(@f)got}")
    print -r -- "  expected: ${(j:, :)${(@qq)@}}"
    print -r -- "  got:      ${(j:, :)${(@qq)got_list}}"
  fi
}

# The file named '-' is offered with the options, as FILE may be '-'.
case_ "get options" 'tolvane-get -<^>' -0 --help --version -
case_ "set --diff excludes --dry-run" 'tolvane-set --diff --d<^>'
case_ "check --list excludes --explain" 'tolvane-check --list --e<^>'
# With '-' typed, the file named so stands beside the options.
case_ "check options" 'tolvane-check -<^>' --list --names --explain --fix --format \
  -h --help --version -
case_ "check --format= values" 'tolvane-check --format=<^>' json text
case_ "check --format= excludes the modes" 'tolvane-check --format=json -<^>' \
  -h --help --version -
case_ "check --names excludes the others" 'tolvane-check --names -<^>' -h --help --version -
case_ "check --fix, then --diff" 'tolvane-check --fix -<^>' --diff -h --help --version -
case_ "check --diff, then --fix" 'tolvane-check --diff -<^>' --fix -h --help --version -
case_ "set options" 'tolvane-set -<^>' --unset --value-file --force --diff --dry-run \
  --help --version -
case_ "set --unset excludes --value-file" 'tolvane-set --unset -<^>' --force --diff \
  --dry-run --help --version -
case_ "set --value-file takes a FILE" 'tolvane-set --value-file my<^>' 'my file.conf'
case_ "FILE" 'tolvane-get my<^>' 'my file.conf'
case_ "modules" 'tolvane-get app.conf <^>' global 'my module' HTTP 'a*' ab über 'back\slash'
case_ "modules letter case aside" 'tolvane-get app.conf ht<^>' HTTP
case_ "modules a person sees" 'tolvane-get seen.conf <^>' app bom deploy empty gripper \
  plain player
case_ "keys a person sees, behind a BOM" 'tolvane-get seen.conf bom <^>' k
case_ "keys a person sees, behind a comment" 'tolvane-get seen.conf gripper <^>' speed
case_ "keys a person sees, behind a value" 'tolvane-get seen.conf player <^>' mode volume
case_ "modules where a person cannot tell" 'tolvane-get doubt.conf <^>' app bom plain
case_ "keys of the module only" 'tolvane-get app.conf GLOBAL <^>' IP_SEGMENT a
case_ "keys of the exact case first" 'tolvane-get app.conf http P<^>' Port2
case_ "keys letter case aside" 'tolvane-get app.conf http PO<^>' port Port2
case_ "keys of a quoted module" "tolvane-get app.conf 'my module' <^>" 'key one' "o'brien"
case_ "keys of a module named like a pattern" "tolvane-get app.conf 'a*' <^>" star
case_ "keys of a module beyond ASCII" 'tolvane-get app.conf über <^>' ß leer
case_ "keys of a module with a backslash" "tolvane-get app.conf 'BACK\\slash' <^>" k
case_ "after --" 'tolvane-get -- app.conf g<^>' global
case_ "a FILE named through \$HOME" 'tolvane-get "$HOME"/app.conf g<^>' global
case_ "a FILE named through \${HOME}" 'tolvane-get ${HOME}/app.conf g<^>' global
case_ "~/FILE" 'tolvane-get ~/app.conf g<^>' global
case_ "a FILE in single quotes is not expanded" "tolvane-get '\$HOME/app.conf' g<^>"
case_ "--explain MODULE from the FILE behind" 'tolvane-check --explain h<^> app.conf' HTTP
case_ "--explain KEY" 'tolvane-check --explain global I<^> app.conf' IP_SEGMENT
case_ "the current value" "tolvane-set app.conf 'my module' key\\ one <^>" 'x y'
case_ "an empty current value" 'tolvane-set app.conf über leer <^>' ''
case_ "--unset takes no VALUE" 'tolvane-set --unset app.conf global a <^>'
case_ "keys behind --value-file VFILE" 'tolvane-set --value-file v app.conf global <^>' \
  IP_SEGMENT a
case_ "--value-file takes no VALUE" 'tolvane-set --value-file v app.conf global a <^>'
case_ "standard input is not read" 'tolvane-get - <^>'
case_ "FIFO is not opened" 'tolvane-get fifo <^>'
case_ "missing file" 'tolvane-get missing.conf <^>'

zpty -d shell
print "$passed passed, $failed failed"
(( failed == 0 ))
