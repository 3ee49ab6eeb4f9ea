#!/usr/bin/env python3
"""Speed and memory of zunmake on generated workloads, beside Ninja where
Ninja can do the same work.  Every figure is a median of CPU time (user +
system) over several runs, with the peak resident size; ratios are taken
between figures measured in this same run.  The no-op runs of zunmake,
zunmake -r and Ninja take turns, after one untimed run of each.

    bench/speed.py [--binary PATH] [--full] [--runs N] [--only NAME...]

Workloads (--only picks some): noop, build, read (plain, and the growth of
define/call/eval from 10k to 100k lines), include, append, deps (a no-op
over gcc -MMD -MP dependency files read by -include, against Ninja's deps
log), longline (20,000 short lines behind one 100 KB line), recursive
($(MAKE) -C in 100 directories of 100 objects) and startup (one empty
rule, with system calls counted by strace).  Beside the times, callgrind
counts the instructions of one extra run of each tool, and each line with
a goal says whether this run meets it.

The default sizes keep the whole run to a few minutes; --full uses the
sizes of the project's speed goals (no-op at 1k/10k/50k objects, reading
10k/100k-line makefiles, a full -j2 build of 10k objects, the deps no-op
at 10k objects, Ninja beside the recursive no-op).

No other make program is run: the bmake figures printed for reference were
recorded once, on this kind of machine, and are fixed in this script.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

# Recorded figures of bmake on the same workloads (not measured here).
BMAKE_PLAIN_100K_SECONDS = 0.69
BMAKE_PLAIN_100K_INSTRUCTIONS = 0.78e9
BMAKE_NOOP_10K_SECONDS = 1.88
# The recursive no-op: a top makefile running $(MAKE) -C in 100 directories
# of 100 objects each (recorded earlier like the others; bmake is not run).
BMAKE_RECURSIVE_10K_SECONDS = 1.39


def run_measured(argv, cwd, env=None):
    """Runs argv under /usr/bin/time and returns (cpu seconds, peak KiB,
    status).  The peak is time(1)'s figure for the program alone (a process
    forked from this script would count the script's own size); the CPU
    time comes from the kernel's accounting of the whole run, in
    microseconds rather than time(1)'s hundredths."""
    with tempfile.NamedTemporaryFile("r") as out, open(os.devnull, "wb") as null:
        child = subprocess.Popen(["/usr/bin/time", "-q", "-f", "%M %x", "-o", out.name] + argv,
                                 cwd=cwd, stdout=null, stderr=null, env=env)
        _, _, usage = os.wait4(child.pid, 0)
        child.returncode = 0
        fields = out.read().split()[-2:]
    return usage.ru_utime + usage.ru_stime - LAUNCH_SECONDS, int(fields[0]), int(fields[1])


# The CPU time of starting a program under time(1) and doing nothing
# (/bin/true), measured once per run and taken off every figure.
LAUNCH_SECONDS = 0.0


def calibrate_launch():
    global LAUNCH_SECONDS
    LAUNCH_SECONDS = statistics.median(run_measured(["/bin/true"], "/")[0] for _ in range(15))


def measure(argv, cwd, runs, prepare=None, env=None):
    times, peaks = [], []
    for _ in range(runs):
        if prepare:
            prepare()
        seconds, peak, status = run_measured(argv, cwd, env)
        if status != 0:
            sys.exit(f"bench: {' '.join(argv)} failed in {cwd} (status {status})")
        times.append(seconds)
        peaks.append(peak)
    return statistics.median(times), max(peaks)


def measure_interleaved(argvs, cwd, runs):
    """Like measure, for several commands run in turn (a, b, c, a, b, c, ...)
    after one untimed run of each, so that no command is charged for caches
    another warmed or for a moment the machine was busy.  Returns a
    (median seconds, peak KiB) pair per command."""
    for argv in argvs:
        run_measured(argv, cwd)
    times = [[] for _ in argvs]
    peaks = [[] for _ in argvs]
    for _ in range(runs):
        for i, argv in enumerate(argvs):
            seconds, peak, status = run_measured(argv, cwd)
            if status != 0:
                sys.exit(f"bench: {' '.join(argv)} failed in {cwd} (status {status})")
            times[i].append(seconds)
            peaks[i].append(peak)
    return [(statistics.median(t), max(p)) for t, p in zip(times, peaks)]


def report(name, seconds, peak_kib, reference=None, note=""):
    line = f"{name:<44} {seconds:8.3f} s {peak_kib / 1024:8.1f} MiB"
    if reference:
        ref_name, ref_seconds, ref_peak = reference
        line += f"   {ref_name} {ref_seconds:.3f} s {ref_peak / 1024:.1f} MiB"
        line += f"   ratio {seconds / ref_seconds:.2f}x time"
        if ref_peak:
            line += f", {peak_kib / ref_peak:.2f}x memory"
    if note:
        line += "   " + note
    print(line, flush=True)


def goal(ratio, limit, what="time"):
    """The goal beside a ratio, and whether this run meets it."""
    return f"goal <= {limit}x {what}: {'met' if ratio <= limit else 'MISSED'}"


def instructions(argv, cwd, children=False):
    """The user-space instructions of one run of argv (start-up included) as
    callgrind counts them, from a run of its own, never a timed one; with
    children, the sum over every program the run starts.  None when
    valgrind is not there."""
    if not shutil.which("valgrind"):
        return None
    tool = ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"]
    if children:
        tool.append("--trace-children=yes")
    run = subprocess.run(tool + argv, cwd=cwd, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    counts = re.findall(r"Collected\s*:\s*(\d+)", run.stderr)
    if run.returncode != 0 or not counts:
        sys.exit(f"bench: {' '.join(argv)} failed under callgrind in {cwd}:\n{run.stderr[-2000:]}")
    return sum(int(c) for c in counts)


def system_calls(argv, cwd):
    """The system calls of one run of argv and of every process it starts
    (strace -c -f), or None when strace cannot run here."""
    if not shutil.which("strace"):
        return None
    with tempfile.NamedTemporaryFile("r") as out:
        run = subprocess.run(["strace", "-c", "-f", "-o", out.name] + argv, cwd=cwd,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        table = out.read()
    total = [line.split() for line in table.splitlines() if line.split()[-1:] == ["total"]]
    if run.returncode != 0 or not total:
        return None
    return int(total[0][3])


def report_instructions(name, count, reference=None, limit=None):
    """One line of instruction counts; reference is (name, count)."""
    if count is None:
        print(f"{name:<44} instructions n/a (no valgrind)", flush=True)
        return
    line = f"{name:<44} {count / 1e6:10.1f} M instructions"
    if reference and reference[1]:
        ratio = count / reference[1]
        line += f"   {reference[0]} {reference[1] / 1e6:.1f} M   ratio {ratio:.2f}x"
        if limit is not None:
            line += "   " + goal(ratio, limit, "instructions")
    print(line, flush=True)


def settle():
    """The files just written go to disk first: write-back while a no-op
    runs would be charged to whichever tool it met."""
    os.sync()
    time.sleep(2)


# --------------------------------------------------------------------------
# Workloads.

def make_object_tree(root, objects, directories=100):
    """objects sources in directories, one %.o: %.c rule; the same graph as
    build.ninja.  Returns the object names."""
    os.makedirs(root, exist_ok=True)
    names = []
    for i in range(objects):
        d = f"d{i % directories}"
        os.makedirs(os.path.join(root, d), exist_ok=True)
        with open(os.path.join(root, d, f"f{i}.c"), "w") as fh:
            fh.write("int x;\n")
        names.append(f"{d}/f{i}")
    with open(os.path.join(root, "Makefile"), "w") as fh:
        fh.write("OBJS := " + " ".join(n + ".o" for n in names) + "\n")
        fh.write("all: $(OBJS)\n%.o: %.c\n\t@cp $< $@\n")
    with open(os.path.join(root, "build.ninja"), "w") as fh:
        fh.write("rule cc\n  command = cp $in $out\n")
        for n in names:
            fh.write(f"build {n}.o: cc {n}.c\n")
        fh.write("build all: phony " + " ".join(n + ".o" for n in names) + "\n")
        fh.write("default all\n")
    return names


def remove_objects(root):
    for dirpath, _, files in os.walk(root):
        for f in files:
            if f.endswith(".o") or f == ".ninja_log" or f == ".ninja_deps":
                os.unlink(os.path.join(dirpath, f))


def plain_makefile(path, lines):
    with open(path, "w") as fh:
        for i in range(lines // 4):
            fh.write(f"V{i} := value {i}\n")
            fh.write(f"L += item{i}\n")
            fh.write(f"t{i}.o: t{i}.c h{i % 50}.h\n")
            fh.write(f"\t@echo $@\n")
        fh.write("noop: ;\n")


def define_makefile(path, lines):
    with open(path, "w") as fh:
        fh.write("define rule_of\n$(1).o: $(1).c\n\t@echo $$@\nR += $(1)\nendef\n")
        for i in range(lines // 2):
            fh.write(f"$(eval $(call rule_of,m{i}))\n")
            fh.write(f"W{i} = $(notdir src/m{i}.c)\n")
        fh.write("noop: ;\n")


def include_tree(root, count):
    os.makedirs(os.path.join(root, "dep"), exist_ok=True)
    with open(os.path.join(root, "Makefile"), "w") as fh:
        fh.write("noop: ;\n")
        fh.write("-include $(wildcard dep/*.d)\n")
    for i in range(count):
        with open(os.path.join(root, "dep", f"f{i}.d"), "w") as fh:
            fh.write(f"f{i}.o: f{i}.c h{i % 20}.h\n")


def append_loop(path, count):
    with open(path, "w") as fh:
        fh.write(f"N := $(shell seq 1 {count})\n")
        fh.write("$(foreach i,$(N),$(eval X += item$(i)))\n")
        fh.write("noop: ;\n")


def append_lines(path, count, size=1023):
    with open(path, "w") as fh:
        value = "x" * size
        for _ in range(count):
            fh.write(f"X += {value}\n")
        fh.write("noop: ;\n")


HEADER_POOL = 200
HEADERS_PER_SOURCE = 10


def gcc_depfile(target, source, headers):
    """What gcc -MMD -MP writes: the rule, folded like gcc folds it, then an
    empty rule per header so that a header removed later is no error."""
    lines, line = [], f"{target}: {source}"
    for h in headers:
        if len(line) + 1 + len(h) > 76:
            lines.append(line + " \\")
            line = ""
        line += " " + h
    lines.append(line)
    return "\n".join(lines) + "\n" + "".join(f"\n{h}:\n" for h in headers)


def write_input(path, text):
    """Writes a source dated an hour back, so that whatever is written or
    built from it now is up to date."""
    with open(path, "w") as fh:
        fh.write(text)
    then = time.time() - 3600
    os.utime(path, (then, then))


def deps_tree(root, objects, made, directories=100):
    """objects sources in directories, each including 10 headers of a shared
    pool.  The compile stand-in writes the object and the dependency file gcc
    would, in one program (the text is kept beside the source as f.c.dep:
    what the compiler would find reading it).  The Makefile reads the .d
    files with -include; build.ninja reads them with deps = gcc (Ninja
    deletes them then, so each tool gets a tree of its own).  With made,
    the objects and .d files are written here as the stand-in would: a
    make tree needs no build to be up to date, only Ninja needs its logs."""
    os.makedirs(os.path.join(root, "include"), exist_ok=True)
    for j in range(HEADER_POOL):
        write_input(os.path.join(root, "include", f"h{j}.h"), f"#define H{j} {j}\n")
    names = []
    for i in range(objects):
        d = f"d{i % directories}"
        os.makedirs(os.path.join(root, d), exist_ok=True)
        n = f"{d}/f{i}"
        headers = [f"include/h{(i * 37 + k * 53) % HEADER_POOL}.h" for k in range(HEADERS_PER_SOURCE)]
        write_input(os.path.join(root, n + ".c"), "".join(f'#include "{h}"\n' for h in headers))
        depfile = gcc_depfile(n + ".o", n + ".c", headers)
        write_input(os.path.join(root, n + ".c.dep"), depfile)
        if made:
            for output in (n + ".o", n + ".d"):
                with open(os.path.join(root, output), "w") as fh:
                    fh.write(depfile)
        names.append(n)
    with open(os.path.join(root, "Makefile"), "w") as fh:
        fh.write("OBJS := " + " ".join(n + ".o" for n in names) + "\n")
        fh.write("DEPS := $(OBJS:.o=.d)\n")
        fh.write(".PHONY: all\nall: $(OBJS)\n")
        fh.write("%.o: %.c\n\t@tee $*.d < $<.dep > $@\n")
        fh.write("-include $(DEPS)\n")
    with open(os.path.join(root, "build.ninja"), "w") as fh:
        fh.write("rule cc\n  command = tee $out.d < $in.dep > $out\n"
                 "  depfile = $out.d\n  deps = gcc\n")
        for n in names:
            fh.write(f"build {n}.o: cc {n}.c\n")
        fh.write("build all: phony " + " ".join(n + ".o" for n in names) + "\n")
        fh.write("default all\n")


def short_lines(path, count, long_line=""):
    with open(path, "w") as fh:
        fh.write(long_line)
        for i in range(count):
            fh.write(f"V{i} := value {i}\n")
        fh.write("noop: ;\n")


def long_comment(size):
    return "#" + "x" * (size - 2) + "\n"


def long_assignment(size):
    """LONG := w0 w1 ... filled to size bytes with its newline."""
    words, length, i = [], len("LONG :="), 0
    while length + len(f" w{i}") < size - 1:
        words.append(f"w{i}")
        length += len(words[-1]) + 1
        i += 1
    line = "LONG := " + " ".join(words)
    return line + " " * (size - 1 - len(line)) + "\n"


def recursive_tree(root, directories, objects):
    """A top Makefile running $(MAKE) -C in each directory, as real projects
    do; each directory's Makefile builds its own objects.  build.ninja holds
    the same objects in one graph.  The objects are written here, as the
    build would copy them."""
    dirs = [f"dir{d}" for d in range(directories)]
    names = []
    for d in dirs:
        os.makedirs(os.path.join(root, d), exist_ok=True)
        objs = []
        for i in range(objects):
            write_input(os.path.join(root, d, f"f{i}.c"), "int x;\n")
            with open(os.path.join(root, d, f"f{i}.o"), "w") as fh:
                fh.write("int x;\n")
            objs.append(f"f{i}.o")
        with open(os.path.join(root, d, "Makefile"), "w") as fh:
            fh.write("OBJS := " + " ".join(objs) + "\n")
            fh.write("all: $(OBJS)\n%.o: %.c\n\t@cp $< $@\n")
        names += [f"{d}/{o}" for o in objs]
    with open(os.path.join(root, "Makefile"), "w") as fh:
        fh.write("DIRS := " + " ".join(dirs) + "\n")
        fh.write(".PHONY: all $(DIRS)\nall: $(DIRS)\n$(DIRS):\n\t@$(MAKE) -C $@\n")
    with open(os.path.join(root, "build.ninja"), "w") as fh:
        fh.write("rule cc\n  command = cp $in $out\n")
        for n in names:
            fh.write(f"build {n}: cc {n[:-2]}.c\n")
        fh.write("build all: phony " + " ".join(names) + "\n")
        fh.write("default all\n")


# --------------------------------------------------------------------------
# The workloads real projects' no-ops run, each with its goal.

def up_to_date(binary, ninja, make_root, ninja_root=None, program="cp"):
    """Stops the bench unless both tools would do nothing in their trees: a
    dry run of zunmake prints no recipe running the stand-in program
    (recursive makes run under -n too) and Ninja has no work."""
    dry = subprocess.run([binary, "-n"], cwd=make_root, capture_output=True, text=True)
    if dry.returncode != 0 or program + " " in dry.stdout:
        sys.exit(f"bench: zunmake finds work left in {make_root}:\n{dry.stdout[:2000]}{dry.stderr[:2000]}")
    if ninja:
        dry = subprocess.run([ninja, "-n"], cwd=ninja_root or make_root, capture_output=True, text=True)
        if dry.returncode != 0 or "no work to do" not in dry.stdout:
            sys.exit(f"bench: ninja finds work left in {ninja_root or make_root}:\n{dry.stdout[:2000]}")


def bench_deps(binary, ninja, work, runs, objects):
    """A no-op over objects whose headers come from gcc -MMD -MP dependency
    files: zunmake reads every .d file, Ninja its deps log."""
    make_root = os.path.join(work, f"deps{objects}-zunmake")
    ninja_root = os.path.join(work, f"deps{objects}-ninja")
    deps_tree(make_root, objects, made=True)
    commands = [[binary], [binary, "-r"]]
    if ninja:
        deps_tree(ninja_root, objects, made=False)
        subprocess.run([ninja, "-j2"], cwd=ninja_root, stdout=subprocess.DEVNULL, check=True)
        commands.append([ninja, "-C", ninja_root])
    up_to_date(binary, ninja, make_root, ninja_root, "tee")
    settle()
    results = measure_interleaved(commands, make_root, runs)
    counts = [instructions(c, make_root) for c in commands]
    r = ("ninja", *results[2]) if ninja else None
    for label, z, count in ((f"deps no-op, {objects} objects", results[0], counts[0]),
                            (f"deps no-op -r, {objects} objects", results[1], counts[1])):
        note = ""
        if r:
            note = goal(z[0] / r[1], 1.5) + ", " + goal(z[1] / r[2], 1.5, "memory")
        report(label, *z, r, note)
        report_instructions("  instructions", count, ("ninja", counts[2]) if ninja else None, 3)


def bench_longline(binary, work, runs, short=20000, size=100 * 1024):
    """20,000 short lines read alone, behind one 100 KB comment line and
    behind one 100 KB assignment: the long line should cost about what its
    own bytes do."""
    paths = []
    for name, line in (("alone", ""), ("comment", long_comment(size)), ("assignment", long_assignment(size))):
        paths.append(os.path.join(work, f"longline-{name}.mk"))
        short_lines(paths[-1], short, line)
    commands = [[binary, "-r", "-f", p, "noop"] for p in paths]
    results = measure_interleaved(commands, work, runs)
    counts = [instructions(c, work) for c in commands]
    report(f"read {short} short lines", *results[0])
    report_instructions("  instructions", counts[0])
    alone = ("alone", *results[0])
    for i, what in ((1, "comment"), (2, "assignment")):
        report(f"the same after a {size // 1024} KB {what} line", *results[i], alone,
               goal(results[i][0] / results[0][0], 1.2))
        report_instructions("  instructions", counts[i], ("alone", counts[0]), 1.2)


def bench_recursive(binary, ninja, work, runs, directories=100, objects=100):
    """The no-op of a top Makefile that runs $(MAKE) -C in each directory;
    the CPU time is the whole tree's, every sub-make included.  Ninja on the
    same objects in one graph is shown for scale when given (its log needs
    a build of every object first, which takes minutes here)."""
    root = os.path.join(work, "recursive")
    recursive_tree(root, directories, objects)
    if ninja:
        subprocess.run([ninja, "-j2"], cwd=root, stdout=subprocess.DEVNULL, check=True)
    up_to_date(binary, ninja, root)
    settle()
    commands = [[binary]] + ([[ninja]] if ninja else [])
    results = measure_interleaved(commands, root, runs)
    z = results[0]
    total = directories * objects
    report(f"recursive no-op, {directories} dirs x {objects} objects", *z, None,
           f"bmake recorded {BMAKE_RECURSIVE_10K_SECONDS} s, ratio {z[0] / BMAKE_RECURSIVE_10K_SECONDS:.2f}x, "
           + goal(z[0] / BMAKE_RECURSIVE_10K_SECONDS, 0.5))
    count = instructions([binary], root, children=True)
    report_instructions(f"  instructions, all {directories + 1} makes", count)
    if ninja:
        report(f"  for scale: ninja, {total} objects, one graph", *results[1])
        report_instructions("  instructions", instructions([ninja], root))
    else:
        print(f"  for scale: ninja, the {total} objects in one graph: with --full", flush=True)


def bench_startup(binary, ninja, work, runs):
    """The least a run costs: a makefile of one empty rule, a build.ninja
    of one phony edge."""
    root = os.path.join(work, "startup")
    os.makedirs(root, exist_ok=True)
    with open(os.path.join(root, "Makefile"), "w") as fh:
        fh.write("noop: ;\n")
    with open(os.path.join(root, "build.ninja"), "w") as fh:
        fh.write("build noop: phony\ndefault noop\n")
    commands = [[binary]] + ([[ninja]] if ninja else [])
    results = measure_interleaved(commands, root, runs)
    counts = [instructions(c, root) for c in commands]
    calls = [system_calls(c, root) for c in commands]
    r = ("ninja", *results[1]) if ninja else None
    report("start-up, a makefile of one empty rule", *results[0], r)
    report_instructions("  instructions", counts[0], ("ninja", counts[1]) if ninja else None, 1.0)
    shown = ["n/a" if c is None else str(c) for c in calls]
    line = f"{'  system calls (strace -c -f)':<44} {shown[0]:>10}"
    if ninja:
        line += f"   ninja {shown[1]}"
        if calls[0] and calls[1]:
            line += f"   ratio {calls[0] / calls[1]:.2f}x"
    print(line, flush=True)


# --------------------------------------------------------------------------

WORKLOADS = ("noop", "build", "read", "include", "append", "deps", "longline", "recursive", "startup")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--binary", default="build/linux/zunmake")
    ap.add_argument("--full", action="store_true", help="the full sizes of the speed goals")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--only", nargs="*", default=None,
                    help=", ".join(WORKLOADS))
    args = ap.parse_args()
    binary = os.path.realpath(args.binary)
    if not os.access(binary, os.X_OK):
        sys.exit(f"bench: no binary at {binary}")
    ninja = shutil.which("ninja")
    if ninja is None:
        subprocess.run(["apt-get", "install", "-y", "-qq", "ninja-build"], check=False)
        ninja = shutil.which("ninja")
    wanted = set(args.only) if args.only else set(WORKLOADS)
    if wanted - set(WORKLOADS):
        sys.exit(f"bench: no workload {', '.join(sorted(wanted - set(WORKLOADS)))}; there are {', '.join(WORKLOADS)}")
    for tool, package in (("valgrind", "valgrind"), ("strace", "strace")):
        if shutil.which(tool) is None:
            subprocess.run(["apt-get", "install", "-y", "-qq", package], check=False)

    if args.full:
        noop_sizes, build_size, read_sizes, deps_size = [1000, 10000, 50000], 10000, [10000, 100000], 10000
    else:
        noop_sizes, build_size, read_sizes, deps_size = [1000, 5000], 300, [10000, 50000], 2000
    runs = args.runs
    calibrate_launch()
    print(f"zunmake: {binary}; ninja: {ninja or 'not found'}; {runs} runs each (no-ops in turns), median CPU time "
          f"(less {LAUNCH_SECONDS * 1000:.1f} ms for starting a program under time(1))")
    print(f"bmake figures are fixed references recorded earlier (bmake is not run here): "
          f"100k-line read {BMAKE_PLAIN_100K_SECONDS} s, no-op 10k {BMAKE_NOOP_10K_SECONDS} s, "
          f"recursive no-op 10k {BMAKE_RECURSIVE_10K_SECONDS} s")
    print("instructions: callgrind, one extra run of each tool (start-up included)")

    work = tempfile.mkdtemp(prefix="zunmake-bench-")
    try:
        if "noop" in wanted or "build" in wanted:
            noop = {}
            noop_ninja = {}  # the same sizes' Ninja figures: its growth shows the machine's
            sizes = (noop_sizes if "noop" in wanted else []) + ([build_size] if "build" in wanted else [])
            for n in sorted(set(sizes)):
                root = os.path.join(work, f"tree{n}")
                make_object_tree(root, n)
                if "build" in wanted and n == build_size:
                    z = measure([binary, "-j2"], root, 1, prepare=lambda: remove_objects(root))
                    r = None
                    if ninja:
                        r = measure([ninja, "-j2"], root, 1, prepare=lambda: remove_objects(root))
                        r = ("ninja", *r)
                    report(f"full -j2 build, {n} objects", *z, r)
                # Both tools up to date before the no-op runs: Ninja builds
                # first (it needs its own log), so zunmake finds all made.
                if ninja:
                    subprocess.run([ninja, "-j2"], cwd=root, stdout=subprocess.DEVNULL, check=True)
                subprocess.run([binary, "-j2"], cwd=root, stdout=subprocess.DEVNULL, check=True)
                if "noop" not in wanted or n not in noop_sizes:
                    continue
                settle()
                commands = [[binary], [binary, "-r"]] + ([[ninja]] if ninja else [])
                results = measure_interleaved(commands, root, runs)
                z, zr = results[0], results[1]
                r = ("ninja", *results[2]) if ninja else None
                counts = [instructions(c, root) for c in commands]
                reference = ("ninja", counts[2]) if ninja else None
                note = goal(z[0] / r[1], 1.0) if r else ""
                if n == 10000:
                    note += f"   (bmake recorded: {BMAKE_NOOP_10K_SECONDS} s, {BMAKE_NOOP_10K_SECONDS / z[0]:.1f}x slower)"
                report(f"no-op, {n} objects", *z, r, note)
                report_instructions("  instructions", counts[0], reference)
                noop[n] = z[0]
                if r:
                    noop_ninja[n] = r[1]
                report(f"no-op -r, {n} objects", *zr, r, goal(zr[0] / r[1], 1.0) if r else "")
                report_instructions("  instructions", counts[1], reference)
            sizes = sorted(noop)
            pairs = [(a, b) for a, b in ((sizes[0], sizes[-1]), (10000, 50000))
                     if a in noop and b in noop and a != b]
            for a, b in dict.fromkeys(pairs):
                ninja_growth = ""
                if a in noop_ninja and b in noop_ninja:
                    ninja_growth = f"   ninja {noop_ninja[b] / noop_ninja[a]:.2f}x"
                print(f"{'no-op growth ' + str(a) + ' -> ' + str(b):<44} {noop[b] / noop[a]:8.2f}x"
                      f" for {b / a:.0f}x the objects{ninja_growth}")

        if "read" in wanted:
            # define/call/eval at 10k and 100k lines in every run: its growth
            # is the goal, and instructions show it where CPU time is noisy.
            for kind, writer, sizes in (("plain", plain_makefile, read_sizes),
                                        ("define/call/eval", define_makefile, [10000, 100000])):
                figures, counts = {}, {}
                for lines in sizes:
                    path = os.path.join(work, f"read-{kind.split('/')[0]}-{lines}.mk")
                    writer(path, lines)
                    command = [binary, "-r", "-f", path, "noop"]
                    z = measure(command, work, runs)
                    note = ""
                    if kind == "plain" and lines == 100000:
                        note = f"(bmake recorded: {BMAKE_PLAIN_100K_SECONDS} s, ratio {z[0] / BMAKE_PLAIN_100K_SECONDS:.2f}x)"
                    report(f"read {lines}-line {kind} makefile", *z, None, note)
                    figures[lines] = z[0]
                    if kind != "plain":
                        counts[lines] = instructions(command, work)
                        report_instructions("  instructions", counts[lines])
                a, b = sizes[0], sizes[-1]
                line = f"{'read growth ' + kind:<44} {figures[b] / figures[a]:8.2f}x time"
                if counts and None not in counts.values():
                    line += f", {counts[b] / counts[a]:.2f}x instructions"
                print(f"{line} for {b // a}x the lines   goal: linear, about {b // a}x", flush=True)

        if "include" in wanted:
            figures = {}
            counts = (500, 2000, 8000) if args.full else (500, 2000)
            for count in counts:
                root = os.path.join(work, f"inc{count}")
                include_tree(root, count)
                z = measure([binary, "-r", "noop"], root, runs)
                report(f"-include {count} dependency files (-r)", *z)
                figures[count] = z[0]
            for a, b in zip(counts, counts[1:]):
                print(f"{'include growth ' + str(a) + ' -> ' + str(b):<44} {figures[b] / figures[a]:8.2f}x"
                      f" for {b // a}x the files")

        if "append" in wanted:
            path = os.path.join(work, "append-loop.mk")
            append_loop(path, 20000)
            report("20000 += in an $(eval) loop", *measure([binary, "-r", "-f", path, "noop"], work, runs))
            path = os.path.join(work, "append-lines.mk")
            append_lines(path, 2048)
            report("2048 lines of X += <1 KB>", *measure([binary, "-r", "-f", path, "noop"], work, runs))

        if "deps" in wanted:
            bench_deps(binary, ninja, work, runs, deps_size)
        if "longline" in wanted:
            bench_longline(binary, work, runs)
        if "recursive" in wanted:
            bench_recursive(binary, ninja if args.full else None, work, runs)
        if "startup" in wanted:
            bench_startup(binary, ninja, work, runs)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
