#!/usr/bin/env bash
# Installs a Linux build into a fresh prefix and checks the installed tree:
# the program runs, the manual page renders without a warning, and the
# completion and the user guide are in place.
#
#   tests/package/test-install.sh BUILD_DIR
set -uo pipefail
build_dir=${1:?usage: test-install.sh BUILD_DIR}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
passed=0 failed=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $what"; fi
}

cmake --install "$build_dir" --prefix "$prefix" >/dev/null || { echo "FAIL: cmake --install"; exit 1; }

check "bin/zunmake --version" bash -c '"$1/bin/zunmake" --version | head -1 | grep -q "^ZUN Make "' _ "$prefix"
man_page=$prefix/share/man/man1/zunmake.1
check "the manual page is installed" test -f "$man_page"
# Every warning groff can give, and man's own checks, must stay silent.
check "groff -ww renders the manual cleanly" bash -c \
  'out=$(groff -ww -man -Tutf8 "$1" 2>&1 >/dev/null); [ -z "$out" ] || { echo "$out"; false; }' _ "$man_page"
check "man --warnings -l renders the manual cleanly" bash -c \
  'out=$(MANWIDTH=80 man --warnings -l "$1" 2>&1 >/dev/null); [ -z "$out" ] || { echo "$out"; false; }' _ "$man_page"
check "man -l shows the synopsis" bash -c \
  'MANWIDTH=80 man -l "$1" 2>/dev/null | sed "s/.\x08//g" | grep -q "zunmake \[option"' _ "$man_page"
check "the manual lists every long option of --help" bash -c '
  missing= options=$("$1/bin/zunmake" --help | grep -o -- "--[a-z][a-z-]*" | sort -u)
  [ -n "$options" ] || { echo "no options in --help"; false; }
  for o in $options; do
    grep -q -- "${o//-/\\\\-}" "$2" || missing="$missing $o"
  done
  [ -z "$missing" ] || { echo "not in the manual:$missing"; false; }' _ "$prefix" "$man_page"
check "the manual's version is the program's" bash -c '
  version=$("$1/bin/zunmake" --version | sed -n "1s/^ZUN Make //p")
  grep -q "^\.TH ZUNMAKE 1 .* \"ZUN Make $version\"" "$2"' _ "$prefix" "$man_page"
check "bash completion is installed" test -f "$prefix/share/bash-completion/completions/zunmake"
check "zsh completion is installed" test -f "$prefix/share/zsh/site-functions/_zunmake"
check "the user guide is installed" test -f "$prefix/share/doc/zunmake/user-guide.md"

echo "install: $passed passed, $failed failed"
[ "$failed" = 0 ]
