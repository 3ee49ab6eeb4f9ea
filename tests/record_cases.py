#!/usr/bin/env python3
"""Cases for what a run shows and records besides building: the status line
(--progress, in a tmux terminal), the build trace (--timings=FILE) and the
compilation database (--compdb[=FILE]).  Each case
builds a small tree in a temporary directory, runs the binary there and
checks the file it wrote as JSON.

    python3 tests/record_cases.py --binary build/linux/zunmake [-k FILTER]
"""
import argparse
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

BINARY = None


def write(root, files):
    for name, text in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as fh:
            fh.write(text)


def run(root, *args, status=0):
    p = subprocess.run([BINARY, *args], cwd=root, capture_output=True, text=True, timeout=120)
    if status is not None and p.returncode != status:
        raise AssertionError(f"{' '.join(args)}: status {p.returncode}, expected {status}\n"
                             f"stdout:\n{p.stdout}\nstderr:\n{p.stderr}")
    return p


def check(condition, message):
    if not condition:
        raise AssertionError(message)


# --------------------------------------------------------------------------
# The status line.

def progress_tree(root):
    """200 recipes: a top run of 4 sub-makes with 49 recipes each, every one
    printing a line."""
    dirs = [f"d{i}" for i in range(4)]
    files = {"Makefile": "DIRS := " + " ".join(dirs) + "\n.PHONY: all $(DIRS)\nall: $(DIRS)\n"
                         "$(DIRS):\n\t@$(MAKE) -s -C $@\n"}
    for d in dirs:
        targets = " ".join(f"{d}t{j}" for j in range(49))
        files[f"{d}/Makefile"] = (f"T := {targets}\n.PHONY: all $(T)\nall: $(T)\n"
                                  "$(T):\n\t@sleep 0.05; echo line-$@\n")
    write(root, files)
    return [f"line-{d}t{j}" for d in dirs for j in range(49)]


def tmux(*args):
    return subprocess.run(["tmux", "-L", "zunmake-record", *args], capture_output=True, text=True,
                          timeout=30)


def case_progress_line_in_a_terminal(root):
    if not shutil.which("tmux"):
        print("  (no tmux: skipped)")
        return
    lines = progress_tree(root)
    import re
    import time
    status = re.compile(r"^\[(\d+)/(\d+)\+?\]")
    tmux("kill-server")
    try:
        tmux("new-session", "-d", "-s", "p", "-x", "100", "-y", "20",
             f"cd {shlex.quote(root)} && {shlex.quote(BINARY)} -j4 --progress; "
             "echo EXIT=$?; sleep 120")
        seen_running = False
        deadline = time.time() + 60
        while time.time() < deadline:
            screen = tmux("capture-pane", "-p", "-t", "p").stdout.rstrip("\n").split("\n")
            if any(line.startswith("EXIT=") for line in screen):
                break
            # While it runs: the bottom row, and only it, is the status line.
            rows = [i for i, line in enumerate(screen) if status.match(line)]
            if len(screen) == 20 and rows == [19]:
                seen_running = True
            check(len(rows) <= 1, f"more than one status line:\n" + "\n".join(screen))
            time.sleep(0.2)
        whole = tmux("capture-pane", "-p", "-S", "-1000", "-t", "p").stdout.split("\n")
    finally:
        tmux("kill-server")
    check(seen_running, "no status line on the bottom row while the build ran")
    check("EXIT=0" in whole, "the build did not end well:\n" + "\n".join(whole[-10:]))
    printed = [line for line in whole if line.startswith("line-")]
    check(sorted(printed) == sorted(lines), f"recipe lines lost or cut: {len(printed)} of {len(lines)}")
    finals = [line for line in whole if status.match(line)]
    check(finals == ["[200/200]"], f"final status lines: {finals}")


def case_progress_not_drawn_without_a_terminal(root):
    lines = progress_tree(root)
    p = run(root, "-j4", "--progress")
    check(sorted(p.stdout.split()) == sorted(lines), f"stdout: {p.stdout[:300]!r}")
    check("\033" not in p.stdout + p.stderr, "control sequences written to a pipe")


# --------------------------------------------------------------------------
# The build trace.

# A top makefile running two sub-makes in parallel, each running five
# recipes that time themselves (the shell's own clock, around a sleep).
RECURSIVE_TREE = {
    "Makefile": "DIRS := one two\n.PHONY: all $(DIRS)\nall: $(DIRS)\n"
                "$(DIRS):\n\t@$(MAKE) -s -C $@\n",
    # bash's own clock: timing the recipe forks nothing.
    "one/Makefile": "SHELL := /bin/bash\nT := a b c d e\n.PHONY: all $(T)\nall: $(T)\n"
                    "$(T):\n\t@s=$${EPOCHREALTIME/./}; sleep 0.5; e=$${EPOCHREALTIME/./}; "
                    "echo $$(( e - s )) >> ../measured\n",
}
RECURSIVE_TREE["two/Makefile"] = RECURSIVE_TREE["one/Makefile"]


def case_trace_of_a_recursive_parallel_build(root):
    write(root, RECURSIVE_TREE)
    run(root, "-j4", "--timings=trace.json")
    with open(os.path.join(root, "trace.json")) as fh:
        trace = json.load(fh)
    events = trace["traceEvents"]
    recipes = [e for e in events if e.get("cat") == "recipe"]
    by_level = {}
    for e in recipes:
        check(e["ph"] == "X" and e["dur"] >= 0 and e["tid"] == e["args"]["slot"], f"bad event {e}")
        by_level.setdefault(e["args"]["level"], []).append(e["args"]["target"])
    check(sorted(by_level.get(0, [])) == ["one", "two"], f"level 0 recipes: {by_level.get(0)}")
    check(sorted(by_level.get(1, [])) == sorted(list("abcde") * 2), f"level 1 recipes: {by_level.get(1)}")
    # Three processes, each with its reading phase; the owner's run is last.
    pids = {e["pid"] for e in events}
    check(len(pids) == 3, f"processes: {pids}")
    reading = [e for e in events if e["name"] == "reading makefiles"]
    check(len(reading) == 3, f"reading phases: {len(reading)}")
    check(events[-1]["name"] == "build" and events[-1]["cat"] == "run", "the owner's run ends the trace")
    # At most four recipes of a level-1 process overlap: its lanes are 1..4.
    check(all(1 <= e["tid"] <= 4 for e in recipes), "lanes outside the job slots")
    with open(os.path.join(root, "measured")) as fh:
        measured = sum(int(line) for line in fh)
    traced = sum(e["dur"] for e in recipes if e["args"]["level"] == 1)
    check(measured <= traced <= measured * 1.05,
          f"recipe times: traced {traced} us, measured {measured} us")


def case_trace_closed_after_a_failure(root):
    write(root, {"Makefile": "all: ok bad\nok: ; @true\nbad: ok ; @exit 3\n"})
    run(root, "--timings=t.json", status=2)
    with open(os.path.join(root, "t.json")) as fh:
        events = json.load(fh)["traceEvents"]
    status = {e["args"]["target"]: e["args"]["status"] for e in events if e.get("cat") == "recipe"}
    check(status == {"ok": "ok", "bad": "failed"}, f"statuses: {status}")


def case_trace_in_a_missing_directory_warns_and_builds(root):
    write(root, {"Makefile": "all: ; @echo built\n"})
    p = run(root, "--timings=no/such/dir/t.json")
    check(p.stdout == "built\n", f"stdout: {p.stdout!r}")
    check("warning: cannot open the trace" in p.stderr, f"stderr: {p.stderr!r}")


def case_trace_name_is_relative_to_where_the_run_started(root):
    write(root, {"sub/Makefile": "all: ; @true\n"})
    run(root, "-C", "sub", "--timings=t.json")
    check(os.path.exists(os.path.join(root, "t.json")), "trace not in the start-up directory")
    json.load(open(os.path.join(root, "t.json")))


# --------------------------------------------------------------------------
# The compilation database.

COMPILE_TREE = {
    "Makefile": "CC = mycc\nCFLAGS = -O2 -DNAME='\"x y\"'\n"
                "all: prog sub\n"
                "prog: a.o b.o ; $(CC) -o $@ a.o b.o\n"
                "%.o: %.c ; $(CC) $(CFLAGS) -Iinc -c $< -o $@\n"
                "sub: ; +$(MAKE) -C sub\n"
                "notes.txt: ; echo gcc -c fake.c > $@\n"
                ".PHONY: all sub\n",
    "a.c": "", "b.c": "",
    "sub/Makefile": "all: c.o d.o\n"
                    "c.o: c.cpp ; cd .. && ccache x86_64-linux-gnu-g++-12 -std=c++17 -c sub/c.cpp -o sub/c.o\n"
                    "d.o: d.c ; CCACHE_DIR=/tmp gcc -c d.c 2>&1 | cat\n",
    "sub/c.cpp": "", "sub/d.c": "",
}


def entries_of(path):
    with open(path) as fh:
        db = json.load(fh)
    return sorted((e["directory"], e["file"], e["output"], tuple(e["arguments"])) for e in db)


def case_compdb_of_a_recursive_tree(root):
    write(root, COMPILE_TREE)
    before = sorted(os.listdir(root))
    run(root, "--compdb")
    got = entries_of(os.path.join(root, "compile_commands.json"))
    sub = os.path.join(root, "sub")
    expected = sorted([
        (root, "a.c", "a.o", ("mycc", "-O2", "-DNAME=\"x y\"", "-Iinc", "-c", "a.c", "-o", "a.o")),
        (root, "b.c", "b.o", ("mycc", "-O2", "-DNAME=\"x y\"", "-Iinc", "-c", "b.c", "-o", "b.o")),
        (root, "sub/c.cpp", "sub/c.o",
         ("ccache", "x86_64-linux-gnu-g++-12", "-std=c++17", "-c", "sub/c.cpp", "-o", "sub/c.o")),
        (sub, "d.c", "d.o", ("gcc", "-c", "d.c")),
    ])
    check(got == expected, "entries:\n" + "\n".join(map(str, got)))
    # Nothing but the database was written: no object, no program.
    check(sorted(os.listdir(root)) == sorted(before + ["compile_commands.json"]),
          f"files: {sorted(os.listdir(root))}")


def case_compdb_to_a_named_file_for_one_goal(root):
    write(root, COMPILE_TREE)
    run(root, "--compdb=db.json", "b.o")
    got = entries_of(os.path.join(root, "db.json"))
    check([e[1] for e in got] == ["b.c"], f"entries: {got}")


def case_compdb_with_no_compiles_is_an_empty_array(root):
    write(root, {"Makefile": "all: ; echo hello\n"})
    run(root, "--compdb")
    with open(os.path.join(root, "compile_commands.json")) as fh:
        check(json.load(fh) == [], "not an empty array")


def case_compdb_of_the_examples(root):
    """Each example's database holds exactly the compile lines that
    -B -n prints for it (a recursive example's sub-makes included)."""
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    shutil.copytree(os.path.join(top, "examples"), os.path.join(root, "examples"))
    compared = 0
    for name in sorted(os.listdir(os.path.join(root, "examples"))):
        where = os.path.join(root, "examples", name)
        if not os.path.exists(os.path.join(where, "Makefile")):
            continue
        # In a tree never built, -B -n stops where a sub-make needs what
        # a sibling would have made (a library); the lines up to there count.
        printed = run(where, "-B", "-n", "-k", status=None).stdout.splitlines()
        expected = sorted(tuple(shlex.split(line)) for line in printed
                          if " -c " in line and not line.startswith(BINARY))
        run(where, "--compdb=db.json")
        with open(os.path.join(where, "db.json")) as fh:
            got = sorted(tuple(e["arguments"]) for e in json.load(fh))
        check(got == expected, f"{name}: ours {got}, printed {expected}")
        compared += len(got)
    check(compared >= 9, f"only {compared} compile commands in the examples")


def case_compdb_of_a_cmake_unix_makefiles_project(root):
    """CMake writes its own database for the compile commands its
    makefiles run; ours must hold the same commands."""
    if not shutil.which("cmake"):
        print("  (no cmake: skipped)")
        return
    write(root, {
        "src/CMakeLists.txt": "cmake_minimum_required(VERSION 3.10)\nproject(p C CXX)\n"
                              "add_library(util STATIC util.c)\n"
                              "target_compile_definitions(util PRIVATE UTIL=1)\n"
                              "add_executable(app main.cpp)\ntarget_link_libraries(app util)\n",
        "src/util.c": "int util(void) { return 1; }\n",
        "src/main.cpp": "int util(); int main() { return util(); }\n",
    })
    build = os.path.join(root, "build")
    os.makedirs(build)
    # CMake's try-compiles run the make program it is given: ours.
    subprocess.run(["cmake", "-G", "Unix Makefiles", f"-DCMAKE_MAKE_PROGRAM={BINARY}",
                    "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON", "../src"],
                   cwd=build, check=True, capture_output=True, timeout=300)
    theirs = {}
    with open(os.path.join(build, "compile_commands.json")) as fh:
        for e in json.load(fh):
            theirs[e["file"]] = (e["directory"], shlex.split(e["command"]), e.get("output"))
    run(build, "--compdb=ours.json")
    with open(os.path.join(build, "ours.json")) as fh:
        ours = {}
        for e in json.load(fh):
            path = e["file"] if os.path.isabs(e["file"]) else os.path.join(e["directory"], e["file"])
            ours[os.path.normpath(path)] = (e["directory"], e["arguments"], e["output"])
    check(sorted(ours) == sorted(theirs), f"files: ours {sorted(ours)}, cmake's {sorted(theirs)}")
    for name, (directory, arguments, output) in theirs.items():
        mine = ours[name]
        # The makefiles' commands also write dependency files, which
        # CMake's own list leaves out.
        command = []
        words = iter(mine[1])
        for w in words:
            if w in ("-MT", "-MF", "-MQ"):
                next(words, None)
            elif w not in ("-MD", "-MMD"):
                command.append(w)
        check(mine[0] == directory and command == arguments, f"{name}: ours {mine}, cmake's {theirs[name]}")
        if output:  # older CMake writes no output
            check(os.path.normpath(os.path.join(mine[0], mine[2])) ==
                  os.path.normpath(os.path.join(directory, output)), f"{name}: output {mine[2]} against {output}")
    check(not any(f.endswith(".o") for _, _, fs in os.walk(build) for f in fs), "an object was built")


CASES = [(name[5:], fn) for name, fn in sorted(globals().items()) if name.startswith("case_")]


def main():
    global BINARY
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("-k", action="append", default=[])
    args = ap.parse_args()
    BINARY = os.path.abspath(args.binary)
    failed = 0
    ran = 0
    for name, fn in CASES:
        if args.k and not any(k in name for k in args.k):
            continue
        ran += 1
        root = tempfile.mkdtemp(prefix="zunmake-record-")
        try:
            fn(os.path.realpath(root))
            print(f"pass: {name}")
        except Exception as e:  # noqa: BLE001 - every failure is reported
            failed += 1
            print(f"FAIL: {name}: {e}")
        finally:
            shutil.rmtree(root, ignore_errors=True)
    print(f"record cases: {ran} run, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
