# Bash completion for zunmake: options, the targets of the makefile that
# would be read, and NAME= for the variables it sets.
# Installed as share/bash-completion/completions/zunmake; or source it.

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

_zunmake_targets() {
  _zunmake_data_base "$@" | awk '
    /^# Files/ { files = 1; next }
    /^# Not a target:/ { skip = 1; next }
    files && /^[^#\t %=.][^:=%]*:([^=]|$)/ {
      if (!skip) { sub(/:.*/, ""); n = split($0, names, " "); for (i = 1; i <= n; i++) print names[i] }
    }
    { skip = 0 }'
}

_zunmake_variables() {
  _zunmake_data_base "$@" | awk '
    /^# makefile \(from / { pick = 1; next }
    pick && /^[A-Za-z_][A-Za-z0-9_.]* *[:!?+]*= ?/ { sub(/ *[:!?+]*=.*/, ""); print $0 "=" }
    { pick = 0 }'
}

_zunmake() {
  local cur prev
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  local prog=${COMP_WORDS[0]}
  local -a _zunmake_left=("${COMP_WORDS[@]:1:COMP_CWORD-1}")

  case $prev in
    -f|--file|--makefile|-o|--old-file|--assume-old|-W|--what-if|--new-file|--assume-new)
      mapfile -t COMPREPLY < <(compgen -f -- "$cur"); return ;;
    -C|--directory|-I|--include-dir)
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
      mapfile -t COMPREPLY < <(compgen -P --debug= -W 'a b v i j m p w n' -- "${cur#*=}")
      return ;;
    --file=*|--makefile=*|--old-file=*|--assume-old=*|--what-if=*|--new-file=*|--assume-new=*)
      mapfile -t COMPREPLY < <(compgen -P "${cur%%=*}=" -f -- "${cur#*=}"); return ;;
    --directory=*|--include-dir=*)
      mapfile -t COMPREPLY < <(compgen -P "${cur%%=*}=" -d -- "${cur#*=}"); return ;;
    -*)
      local options='-b -m -B --always-make -C --directory= -d --debug --debug= -e
        --environment-overrides -E --eval= -f --file= --makefile= -h --help -i
        --ignore-errors -I --include-dir= -j --jobs --jobs= --jobserver-style= -k
        --keep-going -l --load-average --max-load -L --check-symlink-times -n
        --just-print --dry-run --recon -o --old-file= --assume-old= -O
        --output-sync --output-sync= -p --print-data-base -q --question -r
        --no-builtin-rules -R --no-builtin-variables --shuffle --shuffle= -s
        --silent --quiet --no-silent -S --no-keep-going --stop -t --touch --trace
        -v --version -w --print-directory --no-print-directory -W --what-if=
        --new-file= --assume-new= --warn-undefined-variables'
      mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
      # An option that takes its value after '=' keeps the cursor there.
      [[ ${#COMPREPLY[@]} == 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
      return ;;
    *=*)
      # The value of a variable: file names are the usual guess.
      mapfile -t COMPREPLY < <(compgen -P "${cur%%=*}=" -f -- "${cur#*=}"); return ;;
  esac

  local targets variables
  targets=$(_zunmake_targets "$prog")
  variables=$(_zunmake_variables "$prog")
  mapfile -t COMPREPLY < <(compgen -W "$targets $variables" -- "$cur")
  local c
  for c in "${COMPREPLY[@]}"; do
    [[ $c == *= ]] && { compopt -o nospace 2>/dev/null; break; }
  done
}

complete -F _zunmake zunmake zunmake.exe
