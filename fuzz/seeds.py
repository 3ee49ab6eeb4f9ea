#!/usr/bin/env python3
"""Writes seed inputs for the fuzz targets from the scenario cases.

    fuzz/seeds.py TARGET OUTPUT_DIR

read and expand get every makefile a case holds, split gets the recipe
lines (a first byte that picks the flags and the shell set-up, then the
line), switches gets the command lines and MAKEFLAGS values, archive gets
small archives of each name form.
"""
import hashlib
import os
import pathlib
import sys

root = pathlib.Path(__file__).resolve().parent.parent
target, out = sys.argv[1], pathlib.Path(sys.argv[2])
out.mkdir(parents=True, exist_ok=True)


def cases():
    for path in sorted((root / "tests" / "scenarios").rglob("*.case")):
        files, args, env, current = [], [], [], None
        for line in path.read_text(errors="replace").splitlines():
            if line.startswith("=== "):
                current = None
            elif line.startswith("--- file: "):
                current = []
                files.append(current)
            elif line.startswith("--- "):
                current = None
            elif current is not None:
                current.append(line)
            elif line.startswith("args:"):
                args.append(line[5:].strip())
            elif line.startswith("env: MAKEFLAGS="):
                env.append(line[len("env: MAKEFLAGS="):])
        yield ["\n".join(f) + "\n" for f in files], args, env


# Workloads that take seconds per run under the sanitizers: the fuzzer
# would spend its time on them and learn nothing more.
too_slow = ("$(wordlist 2,30000,", "$(wordlist 1,2000,", "$(foreach e,$d,")

seeds = set()
for files, args, env in cases():
    if target in ("read", "expand"):
        seeds.update(f for f in files if not any(s in f for s in too_slow))
    elif target == "split":
        for text in files:
            for line in text.splitlines():
                if line.startswith("\t") and len(line) > 1:
                    # Each line under every shell set-up (bits 2-4).
                    for setup in range(8):
                        seeds.add(chr(setup << 2) + line[1:].lstrip("@-+"))
    elif target == "switches":
        seeds.update(args)
        seeds.update(env)


def member(name, data, date=b"1700000000"):
    header = (name.ljust(16) + date.ljust(12) + b"0".ljust(6) + b"0".ljust(6) +
              b"100644".ljust(8) + str(len(data)).encode().ljust(10) + b"`\n")
    return header + data + (b"\n" if len(data) % 2 else b"")


if target == "archive":
    long_names = b"a-rather-long-member-name.o/\nanother-long-name.o/\n"
    for archive in (
            b"!<arch>\n" + member(b"a.o/", b"abc") + member(b"b.o/", b"xy"),
            b"!<arch>\n" + member(b"//", long_names) + member(b"/0", b"1") +
            member(b"/29", b"22"),
            b"!<arch>\n" + member(b"#1/20", b"bsd-style-name.o\0\0\0\0data"),
            b"!<arch>\n" + member(b"/", b"\0\0\0\1\0\0\0\x48sym\0") + member(b"c.o/", b""),
            b"!<thin>\n" + member(b"t.o/", b"")):
        seeds.add(archive.decode("latin-1"))
for seed in seeds:
    data = seed.encode("latin-1") if target == "archive" else seed.encode()
    if len(data) <= 4096:
        (out / hashlib.sha1(data).hexdigest()).write_bytes(data)
