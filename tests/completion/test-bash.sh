#!/usr/bin/env bash
# Completes command lines in a real interactive bash (under tmux) with the
# bash completion loaded, and checks what the shell puts on the line and
# lists, against a small project.
#
#   tests/completion/test-bash.sh BINARY
set -uo pipefail
binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
# shellcheck source=tmux-shell.sh
source "$(dirname "$0")/tmux-shell.sh"
need_packages tmux bash

make_fixture "$work"
mkdir "$work/bin" && ln -s "$binary" "$work/bin/zunmake"

# No rc file, no bash-completion package: the script must stand alone.
# Readline lists every match at the first Tab, one a line.
cat > "$work/rc" <<EOF
PS1='\$ ' PROMPT_COMMAND= HISTFILE=/dev/null
PATH=$work/bin:\$PATH
bind 'set show-all-if-ambiguous on'
bind 'set completion-display-width 0'
bind 'set completion-query-items 0'
bind 'set page-completions off'
bind 'set bell-style none'
source '$here/../../completion/zunmake.bash'
cd '$work/app'
EOF
shell_start env INPUTRC=/dev/null bash --norc --noprofile -i
shell_run ". '$work/rc'"

# Targets and variables of the makefile the line would read.
expect "zunmake " "zunmake }" "CC= OPTIMISE= all check clean deep prog"
expect "zunmake c" "zunmake c}" "check clean"
expect "zunmake O" "zunmake OPTIMISE=}"
expect "zunmake -C sub " "zunmake -C sub }" "INNERVAR= inner"
expect "zunmake -f alt.mk " "zunmake -f alt.mk other }"
expect "zunmake --file=alt.mk o" "zunmake --file=alt.mk other }"
expect "zunmake --file=../p3/Makefile " "zunmake --file=../p3/Makefile third }"
expect "zunmake --directory=../p3 " "zunmake --directory=../p3 third }"

# Options, and the values after '=' (bash breaks the word there).
expect "zunmake --jobs" "zunmake --jobs}" "--jobs --jobs= --jobserver-style="
expect "zunmake --fi" "zunmake --file=}"
expect "zunmake --output-sync=r" "zunmake --output-sync=recurse }"
expect "zunmake --output-sync=" "zunmake --output-sync=}" "line none recurse target"
expect "zunmake -O" "zunmake -O}" "-Oline -Onone -Orecurse -Otarget"
expect "zunmake --debug=" "zunmake --debug=}" "a b i j m n p v w"
expect "zunmake --debug=b,j" "zunmake --debug=b,j }"
expect "zunmake --jobserver-style=p" "zunmake --jobserver-style=pipe }"
expect "zunmake --shuffle=rev" "zunmake --shuffle=reverse }"

# File and directory names, after a blank and after '='.
expect "zunmake -f al" "zunmake -f alt.mk }"
expect "zunmake --file=../p3/M" "zunmake --file=../p3/Makefile }"
expect "zunmake -C ../p" "zunmake -C ../p3/}"
expect "zunmake -C s" "zunmake -C s}" "src/ sub/"
expect "zunmake --directory=su" "zunmake --directory=sub/}"
expect "zunmake -o src/" "zunmake -o src/a.c }"

# The value of a variable is a file name.
expect "zunmake CFLAGS=src/" "zunmake CFLAGS=src/a.c }"
expect "zunmake CFLAGS=" "zunmake CFLAGS=}" "Makefile alt.mk empty/ src/ sub/"
expect "zunmake OPTIMISE=s" "zunmake OPTIMISE=s}" "src/ sub/"

# Completing must not run a line marked '+' (it would run even under -n).
expect "zunmake de" "zunmake deep }"
check "completion ran no recipe" test ! -e "$work/app/ran-a-recipe"

# No makefile: no targets, no error.
shell_run "cd empty"
expect "zunmake " "zunmake }"

finish "bash completion"
