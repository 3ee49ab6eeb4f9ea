#!/usr/bin/env bash
# Completes command lines in a real interactive zsh (under tmux) with the zsh
# completion on $fpath, and checks what the shell puts on the line and
# lists, against a small project.
#
#   tests/completion/test-zsh.sh BINARY
set -uo pipefail
binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
# shellcheck source=tmux-shell.sh
source "$(dirname "$0")/tmux-shell.sh"
need_packages tmux zsh

make_fixture "$work"
mkdir "$work/bin" && ln -s "$binary" "$work/bin/zunmake"

# No start-up files. The list is printed above a fresh prompt (so it stays
# on the screen when the line is run) and never asks first.
cat > "$work/rc" <<EOF
PS1='\$ '
path=('$work/bin' \$path)
fpath=('$here/../../completion' \$fpath)
autoload -Uz compinit && compinit -u -D
unsetopt beep always_last_prompt
setopt interactive_comments
LISTMAX=10000
cd '$work/app'
EOF
shell_start zsh -f -i
shell_run ". '$work/rc'"

# Options and their values.
expect "zunmake --always-m" "zunmake --always-make }"
expect "zunmake --fi" "zunmake --file=}"
expect "zunmake --output-sync=r" "zunmake --output-sync=recurse }"
expect "zunmake -O" "zunmake -O}" "line none recurse target"
expect "zunmake --debug=" "zunmake --debug=}" "a b i j m n p v w"
expect "zunmake --debug=b," "zunmake --debug=b,}" "a i j m n p v w"
expect "zunmake --shuffle=rev" "zunmake --shuffle=reverse }"
expect "zunmake --jobserver-style=" "zunmake --jobserver-style=}" "fifo pipe sem"
expect "zunmake --jobs=" "zunmake --jobs=}" "$(seq "$(nproc)" | LC_ALL=C sort | paste -sd ' ')"

# Targets and variables of the makefile the line would read.
expect "zunmake " "zunmake }" "CC OPTIMISE all check clean deep prog"
expect "zunmake c" "zunmake c}" "check clean"
expect "zunmake O" "zunmake OPTIMISE=}"
expect "zunmake -C sub " "zunmake -C sub }" "INNERVAR inner"
expect "zunmake -f alt.mk " "zunmake -f alt.mk other }"
expect "zunmake --file=alt.mk o" "zunmake --file=alt.mk other }"
expect "zunmake --directory=../p3 " "zunmake --directory=../p3 third }"

# File and directory names; the value of a variable is a file name.
expect "zunmake -f al" "zunmake -f alt.mk }"
expect "zunmake --file=../p3/M" "zunmake --file=../p3/Makefile }"
expect "zunmake -C ../p" "zunmake -C ../p3/}"
expect "zunmake CFLAGS=src/" "zunmake CFLAGS=src/a.c }"

# Completing must not run a line marked '+' (it would run even under -n).
expect "zunmake de" "zunmake deep }"
check "completion ran no recipe" test ! -e "$work/app/ran-a-recipe"

# No makefile: no targets, no error.
shell_run "cd empty"
expect "zunmake " "zunmake }"

finish "zsh completion"
