#!/usr/bin/env bash
# Unpacks the Windows release zip and runs its zunmake.exe under Wine (the
# caller has started the Wine server; WINEPREFIX is set): --version, and a
# small makefile whose recipe runs through the command interpreter.
#
#   tests/package/test-windows-zip.sh ZIP
set -uo pipefail
zip=${1:?usage: test-windows-zip.sh ZIP}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0
check() {
  local what=$1; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $what"; fi
}

unzip -q "$zip" -d "$work" || { echo "FAIL: unzip $zip"; exit 1; }
dir=$(echo "$work"/zunmake-*-windows)
for f in zunmake.exe zunmake.txt user-guide.md README.txt; do
  check "$f is in the zip" test -s "$dir/$f"
done

version=$(cd "$dir" && wine zunmake.exe --version 2>/dev/null | tr -d '\r' | head -1)
check "zunmake.exe --version under Wine (got: $version)" bash -c '[[ $1 == "ZUN Make "* ]]' _ "$version"
printf 'all:\n\t@echo built by the zip\n' > "$dir/Makefile"
out=$(cd "$dir" && wine zunmake.exe 2>&1 | tr -d '\r')
check "zunmake.exe builds a makefile (got: $out)" test "$out" = "built by the zip"

echo "windows zip: $passed passed, $failed failed"
[ "$failed" = 0 ]
