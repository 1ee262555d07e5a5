# shellcheck shell=bash
# Bash completion for tolvane-get, tolvane-check and tolvane-set: their
# options, FILE from the file system, MODULE and KEY from the file itself,
# the names that a person sees in it as `tolvane-check --names` gives them,
# and (tolvane-set) VALUE as the lookup returns it now, from
# `tolvane-check --list`. Module names are matched as a lookup matches
# them, letter case aside. Needs bash 4.3 and awk; uses nothing of the bash-completion
# package, which loads this file by command name from its completions
# directory.
#
# The words are taken from COMP_LINE and COMP_POINT rather than COMP_WORDS,
# which bash splits at every character of COMP_WORDBREAKS (':', '=', '@'),
# so that names holding those, blanks or quotes arrive whole.

# Splits STRING into words as the shell reads them. Sets _tl_raw (each word
# as written), _tl_dq (without its quotes, $NAME and ${NAME} expanded),
# _tl_op (1 for a redirection operator) and _tl_open (1 when STRING ends
# inside a word); for the last word _tl_state, the quote left open at the
# end (n none, s '...', d "...", a $'...'), and _tl_lead, how many
# characters of its _tl_dq stand before the text that readline completes:
# the part before an open quote, or up to an unquoted character of
# COMP_WORDBREAKS. A command separator starts the words afresh.
#
# With STATE, STRING is what stands behind the cursor: it is read on inside
# the word under the cursor, in the quote STATE, so that its first word is
# that word's tail, and it ends at the command's end.
#
# STRING is read from a here-string 512 characters at a time into the window
# _tl_s, which keeps 256 of them ahead of _tl_i while there are more: bash
# finds a character of a string by counting those before it, so a long
# command line indexed whole would cost the square of its length. A $NAME
# or a run of redirection characters longer than that is cut there.
#
# The locals carry the _tl_ prefix because $NAME is looked up from here:
# a plain local (s, line, name) would stand in for the user's variable.
_tolvane_lex() {
  local _tl_s='' _tl_c _tl_next _tl_name _tl_word='' _tl_word_dq='' _tl_chunk
  local -i _tl_n=0 _tl_i=0 _tl_left=${#1} _tl_inword=0 _tl_at=0 _tl_qat=0 \
    _tl_tail=0
  local _tl_q=n _tl_breaks=${COMP_WORDBREAKS-$' \t\n"\'@><=;|&(:'}
  _tl_raw=() _tl_dq=() _tl_op=()
  if (($# > 1)); then
    _tl_q=$2 _tl_inword=1 _tl_tail=1
  fi
  while ((_tl_i < _tl_n || _tl_left > 0)); do
    if ((_tl_left > 0 && _tl_n - _tl_i < 256)); then
      _tl_s=${_tl_s:_tl_i} _tl_n=$((_tl_n - _tl_i)) _tl_i=0 _tl_chunk=''
      IFS= read -r -N 512 _tl_chunk
      # The here-string's line feed is not STRING's.
      _tl_chunk=${_tl_chunk:0:_tl_left}
      ((${#_tl_chunk})) || _tl_left=0
      _tl_s+=$_tl_chunk _tl_n+=${#_tl_chunk} _tl_left=$((_tl_left - ${#_tl_chunk}))
      continue
    fi
    _tl_c=${_tl_s:_tl_i:1}
    _tl_next=${_tl_s:_tl_i+1:1}
    if [[ $_tl_q == s ]]; then
      _tl_word+=$_tl_c
      if [[ $_tl_c == "'" ]]; then _tl_q=n; else _tl_word_dq+=$_tl_c; fi
      ((_tl_i += 1))
      continue
    fi
    if [[ $_tl_q == a ]]; then
      if [[ $_tl_c == "'" ]]; then
        _tl_word+=$_tl_c _tl_q=n
        ((_tl_i += 1))
      elif [[ $_tl_c == "\\" ]]; then
        # One ANSI-C escape: \xHH, \uHHHH, \UHHHHHHHH, up to three octal
        # digits, \c and a character, or one character.
        if [[ ${_tl_s:_tl_i+1} =~ ^(x[0-9A-Fa-f]{1,2}|u[0-9A-Fa-f]{1,4}|U[0-9A-Fa-f]{1,8}|c.|[0-7]{1,3}|.) ]]; then
          _tl_name=${BASH_REMATCH[1]}
        else
          _tl_name=''
        fi
        _tl_word+=$_tl_c$_tl_name
        case $_tl_name in
        "'" | '"' | '?' | "\\") _tl_word_dq+=$_tl_name ;;
        e | E) _tl_word_dq+=$'\e' ;;
        c?)
          # A control character: the character's low five bits; DEL for '?'.
          printf -v _tl_c %d "'${_tl_name:1}"
          if [[ ${_tl_name:1} == '?' ]]; then _tl_c=127; else ((_tl_c &= 31)); fi
          printf -v _tl_c '\\%03o' "$_tl_c"
          # shellcheck disable=SC2059 # the escape is the format
          printf -v _tl_c "$_tl_c" && _tl_word_dq+=$_tl_c
          ;;
        [abfnrtv] | [0-7]* | x?* | u?* | U?*)
          # shellcheck disable=SC2059 # the escape is the format
          printf -v _tl_c "\\$_tl_name" && _tl_word_dq+=$_tl_c
          ;;
        '') ;;
        # No escape: the backslash stays, as the shell keeps it.
        *) _tl_word_dq+="\\$_tl_name" ;;
        esac
        ((_tl_i += 1 + ${#_tl_name}))
      else
        _tl_word+=$_tl_c _tl_word_dq+=$_tl_c
        ((_tl_i += 1))
      fi
      continue
    fi
    # Unquoted or in double quotes.
    if [[ $_tl_c == '$' && ${_tl_s:_tl_i} =~ ^\$(\{([A-Za-z_][A-Za-z0-9_]*)\}|([A-Za-z_][A-Za-z0-9_]*)) ]]; then
      _tl_name=${BASH_REMATCH[2]}${BASH_REMATCH[3]}
      _tl_word+=${BASH_REMATCH[0]} _tl_word_dq+=${!_tl_name-} _tl_inword=1
      ((_tl_i += ${#BASH_REMATCH[0]}))
      continue
    fi
    if [[ $_tl_q == d ]]; then
      if [[ $_tl_c == '"' ]]; then
        _tl_word+=$_tl_c _tl_q=n
        ((_tl_i += 1))
      elif [[ $_tl_c == "\\" && $_tl_next == $'\n' ]]; then
        ((_tl_i += 2))
      elif [[ $_tl_c == "\\" && -n $_tl_next && $_tl_next == [\$\`\"\\] ]]; then
        _tl_word+=$_tl_c$_tl_next _tl_word_dq+=$_tl_next
        ((_tl_i += 2))
      else
        _tl_word+=$_tl_c _tl_word_dq+=$_tl_c
        ((_tl_i += 1))
      fi
      continue
    fi
    case $_tl_c in
    ' ' | $'\t' | $'\n')
      if ((_tl_inword)); then
        _tl_raw+=("$_tl_word") _tl_dq+=("$_tl_word_dq") _tl_op+=(0)
      fi
      _tl_word='' _tl_word_dq='' _tl_inword=0 _tl_at=0 _tl_tail=0
      ((_tl_i += 1))
      ;;
    '<' | '>' | '&' | '|' | ';' | '(' | ')')
      if [[ $_tl_c == '&' && $_tl_next != '>' ]] || [[ $_tl_c == [\|\;\(\)] ]]; then
        # The command ends here: behind the cursor nothing more is its;
        # before it, what stood so far was another command's.
        if (($# > 1)); then
          break
        fi
        _tl_raw=() _tl_dq=() _tl_op=()
        ((_tl_i += 1))
      else
        # A redirection; digits just before it name the descriptor, unless
        # they are the tail of the word under the cursor.
        if ((_tl_inword)) && { ((_tl_tail)) || ! [[ $_tl_word =~ ^[0-9]+$ ]]; }; then
          _tl_raw+=("$_tl_word") _tl_dq+=("$_tl_word_dq") _tl_op+=(0)
        fi
        [[ ${_tl_s:_tl_i} =~ ^[\<\>\&\|]+ ]]
        _tl_raw+=("${BASH_REMATCH[0]}") _tl_dq+=("${BASH_REMATCH[0]}") _tl_op+=(1)
        ((_tl_i += ${#BASH_REMATCH[0]}))
      fi
      _tl_word='' _tl_word_dq='' _tl_inword=0 _tl_at=0 _tl_tail=0
      ;;
    "\\")
      _tl_inword=1
      if [[ $_tl_next == $'\n' ]]; then
        ((_tl_i += 2))
      elif [[ -n $_tl_next ]]; then
        _tl_word+=$_tl_c$_tl_next _tl_word_dq+=$_tl_next
        ((_tl_i += 2))
      else
        _tl_word+=$_tl_c
        ((_tl_i += 1))
      fi
      ;;
    "'" | '"')
      [[ $_tl_c == "'" ]] && _tl_q=s || _tl_q=d
      _tl_word+=$_tl_c _tl_qat=${#_tl_word_dq} _tl_inword=1
      ((_tl_i += 1))
      ;;
    '$')
      if [[ $_tl_next == "'" ]]; then
        _tl_word+="\$'" _tl_q=a _tl_qat=${#_tl_word_dq}
        ((_tl_i += 2))
      else
        _tl_word+=$_tl_c _tl_word_dq+=$_tl_c
        ((_tl_i += 1))
      fi
      _tl_inword=1
      ;;
    *)
      _tl_word+=$_tl_c _tl_word_dq+=$_tl_c _tl_inword=1
      [[ $_tl_breaks == *"$_tl_c"* ]] && _tl_at=${#_tl_word_dq}
      ((_tl_i += 1))
      ;;
    esac
  done <<<"$1"
  _tl_open=$_tl_inword
  if ((_tl_inword)); then
    _tl_raw+=("$_tl_word") _tl_dq+=("$_tl_word_dq") _tl_op+=(0)
  fi
  _tl_state=$_tl_q
  if [[ $_tl_q == n ]]; then _tl_lead=$_tl_at; else _tl_lead=$_tl_qat; fi
}

# Sets _tl_hits to the words of _tl_cands that begin with the current word.
_tolvane_match() {
  local cand
  _tl_hits=()
  for cand in "${_tl_cands[@]}"; do
    [[ $cand == "$_tl_cur"* ]] && _tl_hits+=("$cand")
  done
}

# Replaces every CHAR in the words of the array `rest` by REPLACEMENT; the
# array `long` holds the indices of words too long for ${word//CHAR/...},
# which copies the rest of the word at every CHAR (a value of 1 MiB of
# them would cost bash minutes): those are split at CHAR and joined again,
# in time linear in them.
_tolvane_sub() {
  local -a saved=() parts
  local -i i
  local format joined
  for i in "${long[@]}"; do
    saved[i]=${rest[i]} rest[i]=''
  done
  rest=("${rest[@]//"$1"/"$2"}")
  ((${#long[@]})) || return 0
  format=${2//\\/\\\\}
  format=${format//%/%%}
  for i in "${long[@]}"; do
    mapfile -d "$1" -t parts <<<"${saved[i]}"
    parts[-1]=${parts[-1]%$'\n'}
    printf -v joined "%s$format" "${parts[@]}"
    rest[i]=${joined%"$2"}
  done
}

# Sets COMPREPLY to the words of _tl_hits, each less the text before
# readline's start, written for the shell behind the quote that is open
# there (names may be many: all are quoted at once, but for long ones).
# Unquoted, as %q writes them. In a quote, bytes but the quote's own stand
# as they are, and readline's ways with the quote are kept in mind: it
# closes the quote behind a single match unless the match ends with the
# quote character, and a match that begins with it replaces the quote
# typed.
_tolvane_reply_words() {
  COMPREPLY=()
  ((${#_tl_hits[@]})) || return 0
  local -a rest=("${_tl_hits[@]#"${_tl_cur:0:_tl_cur_lead}"}") long=()
  local -i i
  if [[ $_tl_cur_state != n ]]; then
    local all="${rest[*]}"
    if ((${#all} > 65536)); then
      for i in "${!rest[@]}"; do
        ((${#rest[i]} > 1024)) && long+=("$i")
      done
    fi
  fi
  case $_tl_cur_state in
  n)
    local quoted
    printf -v quoted '%q\n' "${rest[@]}"
    mapfile -t COMPREPLY 2>/dev/null <<<"${quoted%$'\n'}"
    ;;
  s)
    _tolvane_sub "'" "'\\''"
    rest=("${rest[@]/#\'/\'\'}")
    COMPREPLY=("${rest[@]/%\'/\'\'}")
    ;;
  a)
    _tolvane_sub "\\" "\\\\"
    _tolvane_sub "'" "\\'"
    COMPREPLY=("${rest[@]/%\'/\'\'}")
    ;;
  d)
    _tolvane_sub "\\" "\\\\"
    _tolvane_sub '"' '\"'
    _tolvane_sub '$' '\$'
    _tolvane_sub '`' '\`'
    # History expansion reads '!' even in double quotes.
    _tolvane_sub '!' '"\!"'
    rest=("${rest[@]/#\"/\"\"}")
    COMPREPLY=("${rest[@]/%\"/\"\"}")
    ;;
  esac
}

# Sets COMPREPLY to the names of the file system that begin with the current
# word; readline quotes them and marks directories.
_tolvane_reply_files() {
  local name
  COMPREPLY=()
  compopt -o filenames 2>/dev/null
  while IFS= read -r name; do
    COMPREPLY+=("${name:_tl_cur_lead}")
  done < <(compgen -f -- "$_tl_cur")
}

# Sets _tl_path to the FILE operand WORD (as written, DEQUOTED without its
# quotes) with a leading ~ or ~USER expanded as the shell will.
_tolvane_path() {
  _tl_path=$2
  if [[ $1 =~ ^~([A-Za-z0-9._-]*)(/|$) ]]; then
    local home
    if [[ -z ${BASH_REMATCH[1]} ]]; then
      home=${HOME-}
    else
      eval "home=~${BASH_REMATCH[1]}" 2>/dev/null || return 0
      [[ $home == "~"* ]] && return 0 # no such user
    fi
    _tl_path=$home${2:${#BASH_REMATCH[1]}+1}
  fi
}

# Picks from a listing of tolvane-check, by TL_WHAT: from `--names` (lines
# of a module name, or of a module name, tab and key), the module names, or
# the keys of module TL_MODULE, letter case aside as a lookup compares; from
# `--list` (lines of module, tab, key, tab, value), the value of key TL_KEY
# there. The fields come with \\ \t \n \r \xhh escapes. Names are printed
# without their escapes, one a line: those that begin with TL_PREFIX, or
# where none does, those that begin with it letter case aside and with
# TL_LEAD as it stands. A value is printed between '=' and '.', which keep
# its line feeds. Runs in the C locale, where tolower() folds ASCII alone.
# The escaped forms are compared: each byte has one escape and none begins
# another, so a name begins with a prefix exactly when its escaped form
# begins with the prefix's, letter case aside or not. esc() and put() mirror
# escape() in tools/show.cpp and its inverse: a change there is a change
# here.
# shellcheck disable=SC2016 # awk's own $1, not the shell's
_tolvane_awk='
function esc(s,   out, i, c, o) {
  out = ""
  for (i = 1; i <= length(s); i++) {
    c = substr(s, i, 1); o = ord[c]
    if (c == "\\") out = out "\\\\"
    else if (c == "\t") out = out "\\t"
    else if (c == "\n") out = out "\\n"
    else if (c == "\r") out = out "\\r"
    else if (o < 32 || o >= 127) out = out sprintf("\\x%02x", o)
    else out = out c
  }
  return out
}
# Prints s without its escapes. Split at each escaped backslash first, so
# that every backslash left begins an escape, and printed piece by piece: a
# string built up in awk costs the square of its length, and a substitution
# per escape code as many passes as there are codes.
function put(s,   n, parts, i) {
  if (index(s, "\\") == 0) {
    printf "%s", s
    return
  }
  n = split(s, parts, /\\\\/)
  for (i = 1; i <= n; i++) {
    if (i > 1) printf "%s", "\\"
    put_part(parts[i])
  }
}
function put_part(s,   n, parts, i) {
  gsub(/\\t/, "\t", s)
  gsub(/\\n/, "\n", s)
  gsub(/\\r/, "\r", s)
  n = split(s, parts, /\\x/)
  printf "%s", parts[1]
  for (i = 2; i <= n; i++)
    printf "%c%s", 16 * (index(hex, substr(parts[i], 1, 1)) - 1) + \
                   index(hex, substr(parts[i], 2, 1)) - 1, substr(parts[i], 3)
}
BEGIN {
  FS = "\t"
  hex = "0123456789abcdef"
  for (i = 1; i < 256; i++) ord[sprintf("%c", i)] = i
  what = ENVIRON["TL_WHAT"]
  module = tolower(esc(ENVIRON["TL_MODULE"]))
  key = tolower(esc(ENVIRON["TL_KEY"]))
  prefix = esc(ENVIRON["TL_PREFIX"])
  folded = tolower(prefix)
  lead = esc(ENVIRON["TL_LEAD"])
  exact = 0
  other = 0
}
what == "value" {
  if (tolower($1) == module && tolower($2) == key) {
    printf "="; put($3); printf "."
    exit
  }
  next
}
what == "modules" { if (NF != 1) next; name = $1 }
what == "keys" { if (NF != 2 || tolower($1) != module) next; name = $2 }
substr(name, 1, length(prefix)) == prefix { names[++exact] = name; next }
substr(tolower(name), 1, length(folded)) == folded &&
substr(name, 1, length(lead)) == lead { others[++other] = name }
END {
  if (what == "value") exit
  # Those letter case aside only when none begins with TL_PREFIX as it is.
  if (exact) for (i = 1; i <= exact; i++) { put(names[i]); print "" }
  else for (i = 1; i <= other; i++) { put(others[i]); print "" }
}
'

# Sets _tl_check to the tolvane-check to ask: the one beside COMMAND when
# that is given with a directory, else the PATH's; fails when there is none.
_tolvane_checker() {
  if [[ $1 == */* ]]; then
    _tolvane_path "$1" "$1"
    _tl_check=${_tl_path%/*}/tolvane-check
    [[ -x $_tl_check ]] && return 0
  fi
  _tl_check=$(type -P tolvane-check)
}

# _tolvane_list COMMAND WORD DEQUOTED WHAT [MODULE [KEY]]: prints what
# _tolvane_awk picks by WHAT (modules, keys or value), MODULE and KEY, for
# the current word, from `tolvane-check --names` (for a value, `--list`) of
# the FILE operand WORD (as written, DEQUOTED without its quotes); COMMAND
# is the command as typed.
# Prints nothing for "-" (standard input: the terminal), a file that is not
# a readable regular file (a FIFO would wait for a writer), and when there
# is no tolvane-check.
_tolvane_list() {
  local file
  [[ $3 == - ]] && return 0
  _tolvane_path "$2" "$3"
  file=$_tl_path
  [[ -f $file && -r $file ]] || return 0
  _tolvane_checker "$1" || return 0
  local -x LC_ALL=C TL_WHAT=$4 TL_MODULE=${5-} TL_KEY=${6-} TL_PREFIX=$_tl_cur \
    TL_LEAD=${_tl_cur:0:_tl_cur_lead}
  local listing=--names
  [[ $4 == value ]] && listing=--list
  "$_tl_check" "$listing" -- "$file" 2>/dev/null | awk "$_tolvane_awk" 2>/dev/null
}

# _tolvane_names COMMAND WORD DEQUOTED WHAT [MODULE]: sets _tl_hits to the
# module names (WHAT modules) or the keys of MODULE (WHAT keys) to offer for
# the current word.
_tolvane_names() {
  local listing
  _tl_hits=()
  # Taken whole first: mapfile reads a pipe a byte at a time. The '.' keeps
  # the line ends of empty names (a key may be empty).
  listing=$(
    _tolvane_list "$@"
    echo .
  )
  listing=${listing%.}
  [[ -n $listing ]] && mapfile -t _tl_hits 2>/dev/null <<<"${listing%$'\n'}"
}

# _tolvane_value COMMAND WORD DEQUOTED MODULE KEY: sets _tl_value to the
# value of KEY in MODULE, and _tl_has_value to 1 when there is one.
_tolvane_value() {
  local value
  _tl_has_value=0 _tl_value=''
  value=$(_tolvane_list "$1" "$2" "$3" value "$4" "$5")
  [[ $value == =*. ]] || return 0
  _tl_value=${value#=} _tl_value=${_tl_value%.} _tl_has_value=1
}

# Reads the command line: sets _tl_cmd (the command as typed), _tl_args (its
# words without quotes, redirections left out), _tl_args_raw (as written),
# _tl_ci (the index of the word under completion in them) and, for that
# word, _tl_cur, _tl_cur_state and _tl_cur_lead (see _tolvane_lex);
# _tl_redirect is 1 when the word is the target of a redirection.
_tolvane_line() {
  # _tl_ locals, as in _tolvane_lex, which looks up $NAME from here.
  local _tl_line=${COMP_LINE-}
  local -i _tl_point=${COMP_POINT-${#_tl_line}} _tl_k _tl_cmd_at=-1 _tl_skip=0
  _tolvane_lex "${_tl_line:0:_tl_point}"
  if ((!_tl_open)); then
    _tl_raw+=('') _tl_dq+=('') _tl_op+=(0) _tl_state=n _tl_lead=0
  fi
  _tl_cur=${_tl_dq[-1]} _tl_cur_state=$_tl_state _tl_cur_lead=$_tl_lead
  local -a _tl_words=("${_tl_raw[@]}") _tl_words_dq=("${_tl_dq[@]}") \
    _tl_ops=("${_tl_op[@]}")
  local -i _tl_current=$((${#_tl_words[@]} - 1))
  # The words behind the cursor, less the tail of the word under it.
  _tolvane_lex "${_tl_line:_tl_point}" "$_tl_cur_state"
  _tl_words+=("${_tl_raw[@]:1}") _tl_words_dq+=("${_tl_dq[@]:1}")
  _tl_ops+=("${_tl_op[@]:1}")
  _tl_args=() _tl_args_raw=() _tl_ci=-1 _tl_redirect=0 _tl_cmd=''
  for ((_tl_k = 0; _tl_k < ${#_tl_words[@]}; _tl_k++)); do
    if ((_tl_ops[_tl_k])); then
      _tl_skip=1
      continue
    fi
    if ((_tl_skip)); then
      _tl_skip=0
      ((_tl_k == _tl_current)) && _tl_redirect=1
      continue
    fi
    if ((_tl_cmd_at < 0)); then
      # Assignments before the command are not its words.
      ((_tl_k != _tl_current)) &&
        [[ ${_tl_words[_tl_k]} =~ ^[A-Za-z_][A-Za-z0-9_]*= ]] && continue
      _tl_cmd_at=$_tl_k _tl_cmd=${_tl_words[_tl_k]}
      continue
    fi
    ((_tl_k == _tl_current)) && _tl_ci=${#_tl_args[@]}
    _tl_args+=("${_tl_words_dq[_tl_k]}") _tl_args_raw+=("${_tl_words[_tl_k]}")
  done
}

# The options of the current word that begin with it, and "-" (standard
# input) where FILE may stand. An option that ends in '=' takes its value in
# the same word: no blank behind it once it is the only one.
_tolvane_reply_options() {
  _tl_cands=("$@")
  _tolvane_match
  _tolvane_reply_words
  ((${#_tl_hits[@]} == 1)) && [[ ${_tl_hits[0]} == *= ]] &&
    compopt -o nospace 2>/dev/null
  [[ $_tl_cur == - && ${_tl_file_next-0} == 1 ]] && COMPREPLY+=(-)
  return 0
}

# Whether a word of the array `used` matches the pattern OPTION.
_tolvane_used() {
  local word
  for word in "${used[@]}"; do
    # shellcheck disable=SC2053 # a pattern
    [[ $word == $1 ]] && return 0
  done
  return 1
}

# Completes the word of a tolvane-get or tolvane-set command line, whose
# grammar is [OPTION...] [--] FILE MODULE KEY [VALUE]; TOOL is get or set.
# --value-file takes the next word, a file or "-", and VALUE's place.
_tolvane_get_or_set() {
  local tool=$1 command=$2 word
  local -a used=() offered=()
  local -i k options_done=0 operand=0
  local -a operands=() operands_raw=()
  for ((k = 0; k < _tl_ci; k++)); do
    word=${_tl_args[k]}
    if ((!options_done)) && [[ $word == -?* ]]; then
      case $word in
      --) options_done=1 ;;
      --help | --version) return 0 ;; # nothing follows them
      --value-file)
        [[ $tool == set ]] || continue
        if ((k + 1 == _tl_ci)); then
          _tolvane_reply_files
          [[ $_tl_cur == - && " ${COMPREPLY[*]} " != *" - "* ]] &&
            COMPREPLY+=(-)
          return 0
        fi
        ((k += 1))
        ;;
      esac
      used+=("$word")
      continue
    fi
    options_done=1
    operands+=("$word") operands_raw+=("${_tl_args_raw[k]}")
  done
  operand=${#operands[@]}
  if ((!options_done)) && [[ $_tl_cur == -* ]]; then
    if [[ $tool == get ]]; then
      _tolvane_used -0 || offered+=(-0)
    else
      _tolvane_used --unset || _tolvane_used --value-file ||
        offered+=(--unset --value-file)
      _tolvane_used --force || offered+=(--force)
      _tolvane_used --diff || _tolvane_used --dry-run ||
        offered+=(--diff --dry-run)
    fi
    offered+=(-- --help --version)
    _tl_file_next=1 _tolvane_reply_options "${offered[@]}"
    return 0
  fi
  case $operand in
  0) _tolvane_reply_files ;;
  1)
    _tolvane_names "$command" "${operands_raw[0]}" "${operands[0]}" modules
    _tolvane_reply_words
    ;;
  2)
    _tolvane_names "$command" "${operands_raw[0]}" "${operands[0]}" keys \
      "${operands[1]}"
    _tolvane_reply_words
    ;;
  3)
    # The value that the lookup gives now, as a start for the new one.
    [[ $tool == set ]] || return 0
    _tolvane_used --unset || _tolvane_used --value-file && return 0
    _tolvane_value "$command" "${operands_raw[0]}" "${operands[0]}" \
      "${operands[1]}" "${operands[2]}"
    # A value's letter case is its own: no match letter case aside.
    ((_tl_has_value)) && [[ $_tl_value == "$_tl_cur"* ]] || return 0
    _tl_hits=("$_tl_value")
    _tolvane_reply_words
    ;;
  esac
  return 0
}

# The options that a tolvane-check command line can take next, into
# `offered`, from the mode so far (warn, list, names, explain or fix) and
# the options `used`. --list, --names, --explain and --fix exclude each
# other; --format= goes with the warnings alone and --diff with --fix,
# which may stand behind it.
_tolvane_check_options() {
  local mode=$1
  if [[ $mode == warn ]] && ! _tolvane_used '--format=*'; then
    if _tolvane_used --diff; then
      offered+=(--fix)
    else
      offered+=(--list --names --explain --fix --format=)
    fi
  fi
  [[ $mode == fix ]] && ! _tolvane_used --diff && offered+=(--diff)
  offered+=(-- -h --help --version)
}

# Completes the word of a tolvane-check command line:
# [--list | --names | --explain MODULE KEY | --fix [--diff] |
#  --format=FORMAT] [--] FILE...
_tolvane_check_line() {
  local command=$2 word mode=warn
  local -a used=() offered=()
  local -i k options_done=0 files=0 explain_at=-1
  for ((k = 0; k < _tl_ci; k++)); do
    word=${_tl_args[k]}
    if ((!options_done)) && [[ $word == -?* ]]; then
      case $word in
      --) options_done=1 ;;
      --help | -h | --version) return 0 ;;
      --list) mode=list ;;
      --names) mode=names ;;
      --fix) mode=fix ;;
      --explain)
        mode=explain explain_at=$k
        # MODULE and KEY follow, whatever they look like.
        ((k += 2))
        ;;
      esac
      used+=("$word")
      continue
    fi
    options_done=1
    ((files += 1))
  done
  if ((explain_at >= 0 && _tl_ci <= explain_at + 2)); then
    # MODULE or KEY of --explain, before the FILE: from the line's last
    # word, which is the FILE once the line is whole.
    local -i last=$((${#_tl_args[@]} - 1))
    ((last > _tl_ci)) || return 0
    local file=${_tl_args[last]} file_raw=${_tl_args_raw[last]}
    [[ -n $file_raw ]] || return 0
    if ((_tl_ci == explain_at + 1)); then
      _tolvane_names "$command" "$file_raw" "$file" modules
    else
      _tolvane_names "$command" "$file_raw" "$file" keys \
        "${_tl_args[explain_at + 1]}"
    fi
    _tolvane_reply_words
    return 0
  fi
  # --list, --names and --explain read one FILE.
  [[ $mode == list || $mode == names || $mode == explain ]] &&
    ((files > 0)) && return 0
  if ((!options_done)) && [[ $_tl_cur == -* ]]; then
    if [[ $_tl_cur == --format=* ]]; then
      # Its values, in the same word.
      _tolvane_used '--format=*' || [[ $mode != warn ]] || _tolvane_used --diff ||
        offered=(--format=json --format=text)
      _tolvane_reply_options "${offered[@]}"
      return 0
    fi
    _tolvane_check_options "$mode"
    _tl_file_next=1 _tolvane_reply_options "${offered[@]}"
    return 0
  fi
  _tolvane_reply_files
}

# Completes the command line in COMP_LINE up to COMP_POINT for the grammar
# of TOOL (get, set or check); COMMAND is the command as bash passes it.
_tolvane_complete() {
  local -a _tl_raw _tl_dq _tl_op _tl_args _tl_args_raw _tl_cands _tl_hits
  local _tl_open _tl_state _tl_lead _tl_cur _tl_cur_state _tl_cur_lead _tl_ci \
    _tl_redirect _tl_cmd _tl_path _tl_check _tl_value _tl_has_value
  COMPREPLY=()
  _tolvane_line
  local command=${2:-$_tl_cmd}
  if ((_tl_redirect)); then
    _tolvane_reply_files
  elif ((_tl_ci < 0)); then
    return 0
  elif [[ $1 == check ]]; then
    _tolvane_check_line "$1" "$command"
  else
    _tolvane_get_or_set "$1" "$command"
  fi
  return 0
}

# The functions that `complete -F` calls: $1 is the command as typed.
_tolvane_get() { _tolvane_complete get "$1"; }
_tolvane_set() { _tolvane_complete set "$1"; }
_tolvane_check() { _tolvane_complete check "$1"; }

complete -F _tolvane_get tolvane-get
complete -F _tolvane_check tolvane-check
complete -F _tolvane_set tolvane-set
