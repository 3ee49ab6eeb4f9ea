#!/usr/bin/env bash
# Sources the bash completion and checks what it offers for a few command
# lines against a small makefile.
#
#   tests/completion/test-bash.sh BINARY
set -uo pipefail
binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../completion/zunmake.bash
source "$here/../../completion/zunmake.bash"
# compopt only works inside a real completion; here it has nothing to change.
compopt() { :; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir -p sub src
cat > Makefile <<'MK'
CC = gcc
OPTIMISE := -O2
all: recurse prog
prog: main.o util.o ; @echo link
%.o: %.c ; cc -c $<
.PHONY: all clean check
clean check: ; @echo $@
recurse: ; +@touch ran-a-recipe
MK
printf 'inner: ; @echo inner\nINNERVAR = 1\n' > sub/Makefile
printf 'other: ; @echo other\n' > alt.mk
touch src/a.c

passed=0 failed=0
# expect "WORDS ..." "EXPECTED (sorted, space-separated)"
expect() {
  local words=$1 want=$2
  read -r -a COMP_WORDS <<< "$words"
  [[ $words == *" " ]] && COMP_WORDS+=("")
  COMP_WORDS[0]=$binary
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _zunmake
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' ' | sed 's/ $//')
  if [[ $got == "$want" ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAIL: [%s]\n  want: %s\n  got:  %s\n' "$words" "$want" "$got"
  fi
}

expect "zunmake " "CC= OPTIMISE= all check clean prog recurse"
expect "zunmake c" "check clean"
expect "zunmake O" "OPTIMISE="
expect "zunmake -C sub " "INNERVAR= inner"
expect "zunmake -f alt.mk " "other"
expect "zunmake --file=alt.mk o" "other"
expect "zunmake --jobs" "--jobs --jobs= --jobserver-style="
expect "zunmake --output-sync=r" "--output-sync=recurse"
expect "zunmake -O" "-Oline -Onone -Orecurse -Otarget"
expect "zunmake --jobserver-style=" "--jobserver-style=fifo --jobserver-style=pipe --jobserver-style=sem"
expect "zunmake -C s" "src sub"
expect "zunmake CFLAGS=src/" "CFLAGS=src/a.c"
# Completing must not run a line marked '+' (it would run even under -n).
expect "zunmake rec" "recurse"
if [[ -e ran-a-recipe ]]; then
  failed=$((failed + 1)); echo "FAIL: completion ran a recipe"
else
  passed=$((passed + 1))
fi
# No makefile: no targets, no error.
mkdir empty && cd empty && expect "zunmake " "" && cd ..

echo "completion: $passed passed, $failed failed"
[[ $failed == 0 ]]
