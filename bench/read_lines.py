#!/usr/bin/env python3
"""Instructions the line reader spends on long and continued lines.

    bench/read_lines.py [--binary PATH] [--sizes N...] [--short N] [--long BYTES]

Generates makefiles of N backslash-continued lines (one logical line) and
of short lines with and without one long comment line in front, reads each
with `zunmake -r -f FILE noop`, and prints the instructions counted by
valgrind's callgrind (user space, start-up included).  Work per line must
follow the bytes read: doubling the continued lines about doubles the
count, and the long line in front adds about what its own bytes cost.
Speed is measured here, never asserted in a test.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile


def continued_lines(path, count):
    with open(path, "w") as fh:
        fh.write("OBJS = \\\n")
        for i in range(count):
            fh.write(f"  obj/f{i}.o \\\n")
        fh.write("  obj/last.o\n")
        fh.write("noop: ;\n")


def short_lines(path, count, long_bytes=0):
    with open(path, "w") as fh:
        if long_bytes:
            fh.write("#" + "x" * (long_bytes - 1) + "\n")
        for i in range(count):
            fh.write(f"V{i} = v{i}\n")
        fh.write("noop: ;\n")


def instructions(binary, path):
    """The instructions of one read of path, as callgrind counts them."""
    run = subprocess.run(
        ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
         binary, "-r", "-f", path, "noop"],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if run.returncode != 0:
        sys.exit(f"bench: {binary} -f {path} failed:\n{run.stderr}")
    found = re.search(r"Collected\s*:\s*(\d+)", run.stderr)
    if not found:
        sys.exit(f"bench: no instruction count from callgrind:\n{run.stderr}")
    return int(found.group(1))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--binary", default="build/linux/zunmake")
    ap.add_argument("--sizes", type=int, nargs="*", default=[10000, 20000, 40000, 100000],
                    help="continued lines per makefile")
    ap.add_argument("--short", type=int, default=20000, help="short lines")
    ap.add_argument("--long", type=int, default=100 * 1024, help="bytes of the long line")
    args = ap.parse_args()
    binary = os.path.realpath(args.binary)
    if not os.access(binary, os.X_OK):
        sys.exit(f"bench: no binary at {binary}")
    if shutil.which("valgrind") is None:
        sys.exit("bench: valgrind is needed (apt-get install valgrind)")

    work = tempfile.mkdtemp(prefix="zunmake-read-lines-")
    try:
        print(f"zunmake: {binary}; instructions by callgrind, start-up included")
        path = os.path.join(work, "empty.mk")
        short_lines(path, 0)
        start_up = instructions(binary, path)
        print(f"{'start-up (one rule)':<38} {start_up:>15,}")
        counted = {}
        for n in args.sizes:
            path = os.path.join(work, f"continued-{n}.mk")
            continued_lines(path, n)
            counted[n] = instructions(binary, path)
            print(f"{str(n) + ' continued lines':<38} {counted[n]:>15,}")
        for a, b in zip(args.sizes, args.sizes[1:]):
            growth = (counted[b] - start_up) / (counted[a] - start_up)
            print(f"  growth {a} -> {b}, less start-up: {growth:.2f}x for {b / a:.1f}x the lines")

        path = os.path.join(work, "short.mk")
        short_lines(path, args.short)
        alone = instructions(binary, path)
        print(f"{str(args.short) + ' short lines':<38} {alone:>15,}")
        path = os.path.join(work, "long-then-short.mk")
        short_lines(path, args.short, args.long)
        behind = instructions(binary, path)
        print(f"{f'the same after a {args.long // 1024} KiB comment line':<38} {behind:>15,}"
              f"   {behind / alone:.2f}x the short lines alone (goal <= 1.2x)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
