#!/usr/bin/env python3
"""Generates a large project for benchmarking: a deep tree of directories,
each holding source files, with one makefile of explicit rules whose
recipes are cheap (touch).  Usage: gen_project.py DIR [--dirs N] [--files M]
[--depth D] [--variables V]"""
import argparse
import os


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--dirs", type=int, default=40, help="directories per level")
    ap.add_argument("--depth", type=int, default=2, help="levels of directories")
    ap.add_argument("--files", type=int, default=25, help="sources per directory")
    ap.add_argument("--variables", type=int, default=2000, help="extra variables")
    args = ap.parse_args()

    dirs = [""]
    for _ in range(args.depth):
        dirs = [os.path.join(d, f"d{i}") for d in dirs for i in range(args.dirs if d == "" else 3)]
    os.makedirs(args.out, exist_ok=True)
    lines = ["# generated: %d directories\n" % len(dirs)]
    for v in range(args.variables):
        lines.append(f"VAR_{v} := value_{v} $(VAR_{v // 2})\n")
        lines.append(f"REC_{v} = $(VAR_{v}) $(notdir src/x_{v}.c)\n")
    objects = []
    for d in dirs:
        os.makedirs(os.path.join(args.out, d), exist_ok=True)
        for f in range(args.files):
            src = os.path.join(d, f"f{f}.c")
            obj = os.path.join(d, f"f{f}.o")
            with open(os.path.join(args.out, src), "w") as fh:
                fh.write("int x;\n")
            lines.append(f"{obj}: {src} {os.path.join(d, 'h.h')}\n\ttouch $@\n")
            objects.append(obj)
        with open(os.path.join(args.out, d, "h.h"), "w") as fh:
            fh.write("\n")
        stamp = os.path.join(d, "dir.stamp")
        mine = [o for o in objects if os.path.dirname(o) == d]
        lines.append(f"{stamp}: {' '.join(mine)}\n\ttouch $@\n")
    stamps = " ".join(os.path.join(d, "dir.stamp") for d in dirs)
    lines.insert(1, f"all: {stamps}\n\ttouch $@\n")
    with open(os.path.join(args.out, "Makefile"), "w") as fh:
        fh.writelines(lines)
    print(f"{len(objects)} objects, {len(dirs)} directories, {len(lines)} makefile lines")


if __name__ == "__main__":
    main()
