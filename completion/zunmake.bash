# Bash completion for zunmake: options, the targets of the makefile that
# would be read, and NAME= for the variables it sets.
# Installed as share/bash-completion/completions/zunmake; or source it.
# It needs nothing from the bash-completion package.

# The data base of the makefile the command line on the left would read
# (honouring -C and -f), without running any recipe.
_zunmake_data_base() {
  local prog=$1; shift
  local -a args=()
  local i word
  for ((i = 0; i < ${#_zunmake_left[@]}; i++)); do
    word=${_zunmake_left[i]}
    case $word in
      -C|-f|--directory|--file|--makefile|-I|--include-dir)
        args+=("$word" "${_zunmake_left[i+1]}"); ((i++)) ;;
      -C?*|-f?*|--directory=*|--file=*|--makefile=*|-I?*|--include-dir=*)
        args+=("$word") ;;
    esac
  done
  # Expand a leading ~ the way the shell would when running the command.
  args=("${args[@]/#\~/$HOME}")
  # .DEFAULT as the goal: nothing is brought up to date, so no recursive
  # line runs either; a makefile that hangs cannot hang the shell.
  if command -v timeout >/dev/null; then
    timeout 10 "$prog" -npq "${args[@]}" .DEFAULT 2>/dev/null </dev/null
  else
    "$prog" -npq "${args[@]}" .DEFAULT 2>/dev/null </dev/null
  fi
}

# The targets and the variables of a data base on the input.
_zunmake_targets() {
  awk '
    /^# Files/ { files = 1; next }
    /^# Not a target:/ { skip = 1; next }
    files && /^[^#\t %=.][^:=%]*:([^=]|$)/ {
      if (!skip) { sub(/:.*/, ""); n = split($0, names, " "); for (i = 1; i <= n; i++) print names[i] }
    }
    { skip = 0 }'
}

_zunmake_variables() {
  awk '
    /^# makefile \(from / { pick = 1; next }
    pick && /^[A-Za-z_][A-Za-z0-9_.]* *[:!?+]*= ?/ { sub(/ *[:!?+]*=.*/, ""); print $0 "=" }
    { pick = 0 }'
}

# Bash splits the line at every character of COMP_WORDBREAKS, '=' and ':'
# among them, so "--file=x.mk" reaches us as "--file" "=" "x.mk". Put the
# words back together as the command will see them: a piece that follows
# the previous one with no blank in between belongs to the same word. Only
# the line up to the cursor counts; the last word is the one completed.
_zunmake_words() {
  local line=${COMP_LINE:0:COMP_POINT} piece i
  _zunmake_w=()
  for ((i = 0; i <= COMP_CWORD; i++)); do
    piece=${COMP_WORDS[i]}
    if ((i == 0)) || [[ $line == [[:blank:]]* ]]; then
      line=${line#"${line%%[![:blank:]]*}"}
      _zunmake_w+=("")
    fi
    if ((i == COMP_CWORD)); then
      piece=$line
    elif [[ $line == "$piece"* ]]; then
      line=${line:${#piece}}
    else
      # Not the line bash split (it should not happen): take bash's words.
      _zunmake_w=("${COMP_WORDS[@]:0:COMP_CWORD+1}")
      return
    fi
    _zunmake_w[-1]+=$piece
  done
}

# Fills COMPREPLY with whole words that complete CUR.
_zunmake_reply() {
  local prog=$1 cur=$2 prev=$3

  case $prev in
    -f|--file|--makefile|-o|--old-file|--assume-old|-W|--what-if|--new-file|--assume-new)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur"); return ;;
    -C|--directory|-I|--include-dir)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "$cur"); return ;;
    -j|--jobs|-l|--load-average|--max-load|-E|--eval)
      return ;;
  esac

  case $cur in
    --output-sync=*|-O*)
      local prefix=${cur%%=*}=; [[ $cur == -O* ]] && prefix=-O
      mapfile -t COMPREPLY < <(compgen -P "$prefix" -W 'none line target recurse' -- "${cur#"$prefix"}")
      return ;;
    --jobserver-style=*)
      mapfile -t COMPREPLY < <(compgen -P --jobserver-style= -W 'fifo pipe sem' -- "${cur#*=}")
      return ;;
    --shuffle=*)
      mapfile -t COMPREPLY < <(compgen -P --shuffle= -W 'random reverse none' -- "${cur#*=}")
      return ;;
    --debug=*)
      # A list separated by commas: complete its last flag.
      local last=${cur##*[=,]}
      mapfile -t COMPREPLY < <(compgen -P "${cur%"$last"}" -W 'a b v i j m p w n' -- "$last")
      return ;;
    --file=*|--makefile=*|--old-file=*|--assume-old=*|--what-if=*|--new-file=*|--assume-new=*|--timings=*|--compdb=*)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -P "${cur%%=*}=" -f -- "${cur#*=}"); return ;;
    --directory=*|--include-dir=*)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -P "${cur%%=*}=" -d -- "${cur#*=}"); return ;;
    -*)
      local options='-b -m -B --always-make --compdb --compdb= -C --directory= -d --debug --debug= -e
        --environment-overrides -E --eval= -f --file= --makefile= -h --help -i
        --ignore-errors -I --include-dir= -j --jobs --jobs= --jobserver-style= -k
        --keep-going -l --load-average --max-load -L --check-symlink-times -n
        --just-print --dry-run --recon -o --old-file= --assume-old= -O
        --output-sync --output-sync= -p --print-data-base --progress -q --question -r
        --no-builtin-rules -R --no-builtin-variables --shuffle --shuffle= -s
        --silent --quiet --no-silent -S --no-keep-going --stop -t --timings= --touch --trace
        -v --version -w --print-directory --no-print-directory -W --what-if=
        --new-file= --assume-new= --warn-undefined-variables'
      mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
      return ;;
    *=*)
      # The value of a variable: file names are the usual guess.
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -P "${cur%%=*}=" -f -- "${cur#*=}"); return ;;
  esac

  local db targets variables
  db=$(_zunmake_data_base "$prog")
  targets=$(_zunmake_targets <<< "$db")
  variables=$(_zunmake_variables <<< "$db")
  mapfile -t COMPREPLY < <(compgen -W "$targets $variables" -- "$cur")
}

_zunmake() {
  local -a _zunmake_w _zunmake_left
  _zunmake_words
  local cword=$((${#_zunmake_w[@]} - 1))
  ((cword > 0)) || return
  local cur=${_zunmake_w[cword]} prev=${_zunmake_w[cword-1]}
  _zunmake_left=("${_zunmake_w[@]:1:cword-1}")
  local prog=${_zunmake_w[0]/#\~/$HOME}

  _zunmake_reply "$prog" "$cur" "$prev"

  # A word that ends in '=' (an option or a variable) keeps the cursor there.
  local c
  for c in "${COMPREPLY[@]}"; do
    [[ $c == *= ]] && { compopt -o nospace 2>/dev/null; break; }
  done
  # Bash replaces only the text after the last word break of the word, the
  # one it passes as $2 ("r" of "--output-sync=r"): answer with that part.
  if [[ $cur == *"$2" ]]; then
    local head=${cur:0:${#cur}-${#2}}
    [[ $head ]] && COMPREPLY=("${COMPREPLY[@]#"$head"}")
  fi
}

complete -F _zunmake zunmake zunmake.exe
