# shellcheck shell=bash
# Drives an interactive shell in a tmux pane the way a user does: keys are
# typed, Tab is pressed and the screen is read back, so the shell splits the
# line and inserts the answer itself. Sourced by the completion tests.
#
#   $work                    a fresh directory, removed at exit
#   shell_start COMMAND...   start COMMAND on a private tmux server
#   shell_run TEXT           type TEXT and Enter, wait until it has run
#   expect TEXT LINE [LIST]  type TEXT and Tab; LINE is the command line
#                            after it, '}' marking the cursor, LIST the
#                            matches listed (sorted, space-separated)
#   make_fixture DIR         the makefiles the tests complete against
#   finish                   print the count; false when a case failed
#
# The shell is expected to show the prompt "$ ", to list every match at the
# first Tab without asking, and to take '#' as the start of a comment.

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# tmux and the shell under test come from Debian packages.
need_packages() {
  local p missing=()
  for p in "$@"; do command -v "$p" >/dev/null || missing+=("$p"); done
  [[ ${#missing[@]} == 0 ]] || "$here/../../scripts/ensure-packages" "${missing[@]}"
}

work=$(mktemp -d)
trap 'stop_shell; rm -rf "$work"' EXIT
# A signal ends the run through the EXIT trap too, so no server outlives it.
trap 'exit 130' INT TERM HUP
# The server's socket lives in $work: nothing is left behind, and no other
# tmux server is touched.
tmux_() { tmux -S "$work/tmux.socket" -f /dev/null "$@"; }
marker=0 passed=0 failed=0

shell_start() {
  # Wide enough that no line of a test wraps, with room for the whole run.
  tmux_ new-session -d -x 200 -y 50 "$@" || { echo "FAIL: cannot start tmux"; exit 1; }
  tmux_ set-option -g history-limit 100000 >/dev/null
}

stop_shell() { tmux_ kill-server 2>/dev/null; }

# Sets `rows` to the rows the pane shows after the previous marker, up to
# this one. Each request ends with `echo @@endN`: its output row means the
# keys before it have all been handled. Few processes per request keep a
# run short.
read_to_marker() {
  local want="@@end$marker" previous="@@end$((marker - 1))" row on
  local -a screen
  local deadline=$((SECONDS + 20))
  rows=()
  while ((SECONDS < deadline)); do
    mapfile -t screen < <(tmux_ capture-pane -p -J -S -)
    on=0
    for row in "${screen[@]}"; do
      # -J joins wrapped rows and keeps their trailing blanks: drop those.
      row=${row%"${row##*[![:blank:]]}"}
      if [[ $row == "$want" ]]; then
        return 0
      elif [[ $row == "$previous" ]]; then
        on=1 rows=()
      elif [[ $on == 1 && -n $row ]]; then
        rows+=("$row")
      fi
    done
    sleep 0.02
  done
  echo "FAIL: the shell did not answer within 20 s; the screen:"
  printf '%s\n' "${screen[@]: -20}"
  return 1
}

end_marker_keys() {
  marker=$((marker + 1))
  # What is typed shows $((N)); only the output is the bare marker.
  marker_keys=(\; send-keys -l "echo @@end\$(($marker))" \; send-keys Enter)
}

shell_run() {
  end_marker_keys
  tmux_ send-keys -l "$1" \; send-keys Enter "${marker_keys[@]}"
  read_to_marker || { stop_shell; exit 1; }
}

expect() {
  local text=$1 want_line=$2 want_list=${3-} line='' list='' row i
  local -a rows words matches=()
  # Tab, mark the cursor, then turn the line into a comment and run it, so
  # the line stays on the screen and the next request starts afresh.
  end_marker_keys
  tmux_ send-keys -l "$text" \; send-keys Tab \; send-keys -l "}" \
    \; send-keys C-a \; send-keys -l "#" \; send-keys Enter "${marker_keys[@]}"
  read_to_marker || { failed=$((failed + 1)); return; }
  # The first row is the line as typed; when matches are listed, the rows
  # below it are the list, then the prompt comes again with the line.
  for ((i = 0; i < ${#rows[@]}; i++)); do
    row=${rows[i]}
    if [[ $row == '$ #'* ]]; then
      line=${row#'$ #'}
      break
    fi
    # zsh shows a description after " -- "; the matches are before it.
    ((i > 0)) && read -ra words <<< "${row%% -- *}" && matches+=("${words[@]}")
  done
  if ((${#matches[@]})); then
    list=$(printf '%s\n' "${matches[@]}" | LC_ALL=C sort -u)
    list=${list//$'\n'/ }
  fi
  if [[ $line == "$want_line" && $list == "$want_list" ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAIL: [%s<Tab>]\n  want: [%s] listing [%s]\n  got:  [%s] listing [%s]\n' \
      "$text" "$want_line" "$want_list" "$line" "$list"
  fi
}

check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $what"; fi
}

# DIR/app is the project the shell works in; DIR/p3 a neighbour reached
# with -f and -C.
make_fixture() {
  local dir=$1
  mkdir -p "$dir/app/sub" "$dir/app/src" "$dir/app/empty" "$dir/p3"
  cat > "$dir/app/Makefile" <<'MK'
CC = gcc
OPTIMISE := -O2
all: deep prog
prog: main.o util.o ; @echo link
%.o: %.c ; cc -c $<
.PHONY: all clean check
clean check: ; @echo $@
deep: ; +@touch ran-a-recipe
MK
  printf 'inner: ; @echo inner\nINNERVAR = 1\n' > "$dir/app/sub/Makefile"
  printf 'other: ; @echo other\n' > "$dir/app/alt.mk"
  touch "$dir/app/src/a.c"
  printf 'third: ; @echo third\n' > "$dir/p3/Makefile"
}

finish() {
  echo "$1: $passed passed, $failed failed"
  [[ $failed == 0 ]]
}
