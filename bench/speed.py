#!/usr/bin/env python3
"""Speed and memory of zunmake on generated workloads, beside Ninja where
Ninja can do the same work.  Every figure is a median of CPU time (user +
system) over several runs, with the peak resident size; ratios are taken
between figures measured in this same run.  The no-op runs of zunmake,
zunmake -r and Ninja take turns, after one untimed run of each.

    bench/speed.py [--binary PATH] [--full] [--runs N] [--only NAME...]

The default sizes keep the whole run to a few minutes; --full uses the
sizes of the project's speed goals (no-op at 1k/10k/50k objects, reading
10k/100k-line makefiles, a full -j2 build of 10k objects).

No other make program is run: the bmake figures printed for reference were
recorded once, on this kind of machine, and are fixed in this script.
"""
import argparse
import os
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


# --------------------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--binary", default="build/linux/zunmake")
    ap.add_argument("--full", action="store_true", help="the full sizes of the speed goals")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--only", nargs="*", default=None,
                    help="noop, build, read, include, append")
    args = ap.parse_args()
    binary = os.path.realpath(args.binary)
    if not os.access(binary, os.X_OK):
        sys.exit(f"bench: no binary at {binary}")
    ninja = shutil.which("ninja")
    if ninja is None:
        subprocess.run(["apt-get", "install", "-y", "-qq", "ninja-build"], check=False)
        ninja = shutil.which("ninja")
    wanted = set(args.only) if args.only else {"noop", "build", "read", "include", "append"}

    if args.full:
        noop_sizes, build_size, read_sizes = [1000, 10000, 50000], 10000, [10000, 100000]
    else:
        noop_sizes, build_size, read_sizes = [1000, 5000], 300, [10000, 50000]
    runs = args.runs
    calibrate_launch()
    print(f"zunmake: {binary}; ninja: {ninja or 'not found'}; {runs} runs each (no-ops in turns), median CPU time "
          f"(less {LAUNCH_SECONDS * 1000:.1f} ms for starting a program under time(1))")
    print(f"bmake figures are fixed references recorded earlier (bmake is not run here): "
          f"100k-line read {BMAKE_PLAIN_100K_SECONDS} s, no-op 10k {BMAKE_NOOP_10K_SECONDS} s")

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
                # The files just written go to disk first: write-back while
                # the no-op runs would be charged to whichever tool it met.
                os.sync()
                time.sleep(2)
                commands = [[binary], [binary, "-r"]] + ([[ninja]] if ninja else [])
                results = measure_interleaved(commands, root, runs)
                z, zr = results[0], results[1]
                r = ("ninja", *results[2]) if ninja else None
                note = ""
                if n == 10000:
                    note = f"(bmake recorded: {BMAKE_NOOP_10K_SECONDS} s, {BMAKE_NOOP_10K_SECONDS / z[0]:.1f}x slower)"
                report(f"no-op, {n} objects", *z, r, note)
                noop[n] = z[0]
                if r:
                    noop_ninja[n] = r[1]
                report(f"no-op -r, {n} objects", *zr, r)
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
            for kind, writer in (("plain", plain_makefile), ("define/call/eval", define_makefile)):
                figures = {}
                for lines in read_sizes:
                    path = os.path.join(work, f"read-{kind.split('/')[0]}-{lines}.mk")
                    writer(path, lines)
                    z = measure([binary, "-r", "-f", path, "noop"], work, runs)
                    note = ""
                    if kind == "plain" and lines == 100000:
                        note = f"(bmake recorded: {BMAKE_PLAIN_100K_SECONDS} s, ratio {z[0] / BMAKE_PLAIN_100K_SECONDS:.2f}x)"
                    report(f"read {lines}-line {kind} makefile", *z, None, note)
                    figures[lines] = z[0]
                a, b = read_sizes[0], read_sizes[-1]
                print(f"{'read growth ' + kind:<44} {figures[b] / figures[a]:8.2f}x for {b // a}x the lines")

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
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
