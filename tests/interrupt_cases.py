#!/usr/bin/python3
"""Interrupting a build: signals sent while recipes are half-way through.

Each case lays out a makefile in a fresh directory with a temporary directory
of its own, starts zunmake (through `bash -c`, in a process group of its own),
waits until every recipe has written the first line of its target, sends a
signal, and checks that:

  - the half-written targets are gone, each with its "Deleting file" line,
    and .PRECIOUS ones are kept;
  - zunmake died by the signal, and the shell saw it (130 for SIGINT, 143 for
    SIGTERM; a shell that got the terminal's SIGINT itself stops too);
  - no process that the build started is left;
  - nothing is left in the temporary directory (jobserver FIFO, lock file,
    the copy of a makefile read from standard input);
  - the next run rebuilds exactly the deleted targets.

Further cases: an interrupt before any child started, and signals ignored by
the caller (nohup, a background job of a script) stay ignored in recipes.

    /usr/bin/python3 tests/interrupt_cases.py --binary build/linux/zunmake [-k FILTER]
    /usr/bin/python3 tests/interrupt_cases.py --wine --binary build/windows/zunmake.exe \
        --crash-probe build/windows/crash_probe.exe     (WINEPREFIX set, wineserver up)

Every wait is for a condition, with a generous limit, so that a loaded
machine is slow but not wrong.  Standard library only.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import uuid

WAIT_LIMIT = 120  # seconds for any one condition
MARKER = "ZUNMAKE_INTERRUPT_CASE"

# A recipe line that writes the first line of its target, then waits until
# the test lets it finish (the file $RELEASE appears), then completes it.
HALF = ('\t@echo building $@; echo first > $@; '
        'while [ ! -f "$$RELEASE" ]; do sleep 0.2; done; echo second >> $@\n')


class Failure(Exception):
    pass


def wait_for(what, condition, limit=WAIT_LIMIT):
    deadline = time.monotonic() + limit
    while not condition():
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(0.05)


def marked_processes(marker):
    """Live processes (not zombies) whose environment carries the marker."""
    found = []
    needle = ("%s=%s" % (MARKER, marker)).encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                if needle in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            pass
    return found


def children_of(pid):
    kids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                text = f.read()
        except OSError:
            continue
        fields = text[text.rindex(")") + 2:].split()
        if int(fields[1]) == pid:
            kids.append(int(entry))
    return kids


def own_group_default_signals():
    """In the child: a process group of its own, and the stopping signals at
    their default actions even when the test runs as a background job of a
    script (which ignores SIGINT and SIGQUIT; zunmake would keep them
    ignored, as it should)."""
    os.setpgrp()
    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
        signal.signal(s, signal.SIG_DFL)


def first_line_written(directory, names):
    def check():
        for name in names:
            try:
                with open(os.path.join(directory, name)) as f:
                    if not f.read().startswith("first\n"):
                        return False
            except OSError:
                return False
        return True
    return check


class Case:
    def __init__(self, name, files, args, how, half, precious=(), deleted=None,
                 intermediates=()):
        self.name = name
        self.files = files        # path -> content
        self.args = args
        self.how = how            # "group-INT", "alone-TERM", "alone-INT"
        self.half = half          # targets whose first line is awaited (paths)
        self.precious = precious  # of those, the ones that must stay
        self.deleted = [t for t in half if t not in precious] if deleted is None else deleted
        # finished intermediate files, deleted with their own line
        self.intermediates = list(intermediates)


def sub_prefix(target):
    return "zunmake[1]" if target.startswith("sub/") else "zunmake"


def run_case(binary, case, root):
    work = os.path.join(root, case.name)
    tmp = os.path.join(work, "tmp")
    os.makedirs(tmp)
    for path, content in case.files.items():
        full = os.path.join(work, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(content)
    marker = uuid.uuid4().hex
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C", "HOME": work,
           "TMPDIR": tmp, MARKER: marker, "RELEASE": os.path.join(work, "release")}
    status_file = os.path.join(work, "shell-status")
    script = '"$@"; echo "$?" > "%s"' % status_file
    with open(os.path.join(work, "stdout"), "w") as out, \
            open(os.path.join(work, "stderr"), "w") as err:
        shell = subprocess.Popen(["bash", "-c", script, "bash", binary] + case.args,
                                 cwd=work, env=env, stdin=subprocess.DEVNULL,
                                 stdout=out, stderr=err, preexec_fn=own_group_default_signals)
    try:
        found = []
        wait_for("zunmake to start", lambda: found.extend(children_of(shell.pid)) or found)
        make_pid = found[0]
        wait_for("the first line of " + " ".join(case.half),
                 first_line_written(work, case.half))
        if case.how == "group-INT":
            os.killpg(shell.pid, signal.SIGINT)
        elif case.how == "alone-TERM":
            os.kill(make_pid, signal.SIGTERM)
        else:
            os.kill(make_pid, signal.SIGINT)
        # Only the signal ends these recipes.
        try:
            shell.wait(timeout=WAIT_LIMIT)
        except subprocess.TimeoutExpired:
            raise Failure("zunmake did not end after the signal")
        stderr = open(os.path.join(work, "stderr")).read()
        problems = []

        # The shell saw a death by the signal.
        if case.how == "group-INT":
            # The shell had the terminal's SIGINT too; seeing its command die
            # by it, it stops as well (a loop around zunmake ends).
            if shell.returncode != -signal.SIGINT:
                problems.append("bash ended with %r, not by SIGINT" % shell.returncode)
        else:
            expected = "143" if case.how == "alone-TERM" else "130"
            try:
                seen = open(status_file).read().strip()
            except OSError:
                seen = "nothing (bash ended with %r)" % shell.returncode
            if seen != expected:
                problems.append("bash saw status %s, expected %s" % (seen, expected))

        # Half-written targets deleted, with their lines; precious ones kept.
        lines = stderr.splitlines()
        for target in case.half:
            base = os.path.basename(target)
            line = "%s: *** Deleting file '%s'" % (sub_prefix(target), base)
            exists = os.path.exists(os.path.join(work, target))
            if target in case.deleted:
                if exists:
                    problems.append("%s was not deleted" % target)
                if lines.count(line) != 1:
                    problems.append("expected the line once: %s" % line)
            else:
                if not exists:
                    problems.append("precious %s was deleted" % target)
                if any("Deleting file '%s'" % base in l for l in lines):
                    problems.append("a deleting line for precious %s" % target)

        for name in case.intermediates:
            line = "zunmake: *** Deleting intermediate file '%s'" % name
            if os.path.exists(os.path.join(work, name)):
                problems.append("intermediate %s was not deleted" % name)
            if lines.count(line) != 1:
                problems.append("expected the line once: %s" % line)

        # Nothing of the tree is left.
        try:
            wait_for("the build's processes to end", lambda: not marked_processes(marker), 30)
        except Failure:
            left = marked_processes(marker)
            problems.append("processes left: %s" % left)
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass

        left_files = os.listdir(tmp)
        if left_files:
            problems.append("left in the temporary directory: %s" % left_files)

        if problems:
            raise Failure("; ".join(problems) + "\n--- stderr:\n" + stderr)

        # The next run rebuilds exactly what was deleted.
        open(os.path.join(work, "release"), "w").close()
        try:
            again = subprocess.run([binary] + case.args, cwd=work, env=env,
                                   stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                   timeout=WAIT_LIMIT)
        except subprocess.TimeoutExpired:
            raise Failure("the next run did not end")
        rebuilt = sorted(l.split()[1] for l in again.stdout.splitlines()
                         if l.startswith("building "))
        want = sorted([os.path.basename(t) for t in case.deleted] + case.intermediates)
        if again.returncode != 0 or rebuilt != want:
            raise Failure("the next run rebuilt %s (status %d), expected %s\n%s"
                          % (rebuilt, again.returncode, want, again.stderr))
    finally:
        open(os.path.join(work, "release"), "w").close()
        if shell.poll() is None:
            os.killpg(shell.pid, signal.SIGKILL)
            shell.wait()
        for pid in marked_processes(marker):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass


def parallel_makefile():
    return ("all: a b p\n.PRECIOUS: p\n"
            "a:\n" + HALF + "b:\n" + HALF + "p:\n" + HALF)


def serial_makefile():
    return "all: a\na:\n" + HALF


def recursive_files():
    return {
        "Makefile": "all:\n\t+@$(MAKE) -s -C sub -j3\n",
        "sub/Makefile": parallel_makefile(),
    }


def signal_cases():
    cases = []
    for how in ("group-INT", "alone-TERM"):
        cases.append(Case("parallel-%s" % how, {"Makefile": parallel_makefile()},
                          ["-j3"], how, ["a", "b", "p"], precious=["p"]))
        cases.append(Case("serial-%s" % how, {"Makefile": serial_makefile()},
                          [], how, ["a"]))
        cases.append(Case("recursive-%s" % how, recursive_files(), [], how,
                          ["sub/a", "sub/b", "sub/p"], precious=["sub/p"]))
    # A finished intermediate file goes too.
    cases.append(Case("intermediate-group-INT",
                      {"Makefile": ".INTERMEDIATE: x.mid\nall: final\n%.mid:\n"
                                   "\t@echo building $@; echo done > $@\n"
                                   "final: x.mid\n" + HALF},
                      [], "group-INT", ["final"], intermediates=["x.mid"]))
    # SIGINT sent to zunmake alone (not from a terminal): passed on.
    cases.append(Case("parallel-alone-INT", {"Makefile": parallel_makefile()},
                      ["-j3"], "alone-INT", ["a", "b", "p"], precious=["p"]))
    return cases


def case_before_any_child(binary, root):
    """SIGTERM while the makefile is still being read: no child has started,
    the copy of the standard-input makefile goes, and the status is 143."""
    work = os.path.join(root, "before-any-child")
    tmp = os.path.join(work, "tmp")
    os.makedirs(tmp)
    fifo = os.path.join(work, "slow.mk")
    os.mkfifo(fifo)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C", "HOME": work,
           "TMPDIR": tmp}
    makefile = "include slow.mk\nall:\n\t@echo built > $@\n"
    proc = subprocess.Popen([binary, "-j2", "-f", "-"], cwd=work, env=env,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, preexec_fn=own_group_default_signals)
    try:
        proc.stdin.write(makefile.encode())
        proc.stdin.close()
        proc.stdin = None  # communicate() below only reads

        # Opening a FIFO for writing without blocking works once it has a
        # reader: zunmake is then inside the include.
        holder = []

        def reader_waiting():
            try:
                holder.append(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
                return True
            except OSError:
                return False
        wait_for("zunmake to open slow.mk", reader_waiting)
        copies = os.listdir(tmp)
        if not copies:
            raise Failure("no copy of the standard-input makefile in TMPDIR")
        proc.send_signal(signal.SIGTERM)
        # The signal has been recorded; the read goes on until the include
        # ends, and the routine runs at the next line.
        os.write(holder[0], b"x := 1\n")
        os.close(holder[0])
        try:
            out, err = proc.communicate(timeout=WAIT_LIMIT)
        except subprocess.TimeoutExpired:
            raise Failure("zunmake did not end after the signal")
        problems = []
        if proc.returncode != -signal.SIGTERM:
            problems.append("ended with %r, not by SIGTERM" % proc.returncode)
        if os.path.exists(os.path.join(work, "all")):
            problems.append("a recipe ran after the signal")
        if os.listdir(tmp):
            problems.append("left in the temporary directory: %s" % os.listdir(tmp))
        if out or err:
            problems.append("unexpected output: %r %r" % (out, err))
        if problems:
            raise Failure("; ".join(problems))
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()


def case_ignored_signals(binary, root):
    """SIGHUP and SIGINT ignored by the caller stay ignored: in zunmake, and
    in the recipes, which survive a hang-up and an interrupt."""
    work = os.path.join(root, "ignored-signals")
    os.makedirs(work)
    with open(os.path.join(work, "Makefile"), "w") as f:
        f.write("out:\n"
                "\t@kill -HUP $$$$; kill -INT $$$$; echo survived > $@; "
                "while [ ! -f release ]; do sleep 0.2; done\n")
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C", "HOME": work}

    def ignore():
        own_group_default_signals()
        signal.signal(signal.SIGHUP, signal.SIG_IGN)
        signal.signal(signal.SIGINT, signal.SIG_IGN)
    proc = subprocess.Popen([binary], cwd=work, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=ignore)
    try:
        wait_for("the recipe to survive its own signals",
                 lambda: os.path.exists(os.path.join(work, "out")) or proc.poll() is not None)
        # A hang-up and an interrupt for the whole group change nothing.
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGHUP)
            os.killpg(proc.pid, signal.SIGINT)
            time.sleep(0.5)
        open(os.path.join(work, "release"), "w").close()
        try:
            out, err = proc.communicate(timeout=WAIT_LIMIT)
        except subprocess.TimeoutExpired:
            raise Failure("zunmake did not end")
        if proc.returncode != 0 or err or not os.path.exists(os.path.join(work, "out")):
            raise Failure("status %r, stderr %r" % (proc.returncode, err))
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()


# ---------------------------------------------------------------------------
# Windows, under Wine.  Wine turns a SIGINT sent to the program into the
# console's Ctrl-C event, but only for that one process: its children go on,
# so the routine waits for them.  A child that goes on after its target was
# deleted writes the file again; it is deleted once more.

WINDOWS_HALF = ('\t@echo first> $@ & (for /L %%i in (1,1,600) do @if not exist release '
                'ping -n 2 127.0.0.1 > NUL) & echo second>> $@\n')


def wine_case_ctrl_c(binary, root):
    work = os.path.join(root, "wine-ctrl-c")
    os.makedirs(work)
    with open(os.path.join(work, "Makefile"), "w") as f:
        f.write("a:\n" + WINDOWS_HALF)
    err_path = os.path.join(work, "stderr")
    with open(err_path, "w") as err:
        proc = subprocess.Popen(["wine", binary], cwd=work, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=err,
                                preexec_fn=own_group_default_signals)
    try:
        wait_for("the first line of a", first_line_written_windows(os.path.join(work, "a")))
        proc.send_signal(signal.SIGINT)
        line = "zunmake: *** Deleting file 'a'"
        wait_for("the deleting line", lambda: line in open(err_path).read().splitlines())
        open(os.path.join(work, "release"), "w").close()
        try:
            proc.wait(timeout=WAIT_LIMIT)
        except subprocess.TimeoutExpired:
            raise Failure("zunmake.exe did not end after the interrupt")
        problems = []
        if proc.returncode != 130:
            problems.append("status %r, expected 130" % proc.returncode)
        if os.path.exists(os.path.join(work, "a")):
            problems.append("a was left behind: %r" % open(os.path.join(work, "a")).read())
        if problems:
            raise Failure("; ".join(problems) + "\n--- stderr:\n" + open(err_path).read())
    finally:
        open(os.path.join(work, "release"), "w").close()
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def first_line_written_windows(path):
    def check():
        try:
            with open(path) as f:
                return f.read().startswith("first")
        except OSError:
            return False
    return check


def wine_case_crash(probe, root):
    """The crash report of a test-only program that crashes on purpose."""
    import re
    brief = re.compile(r'^"?[^ ]*crash_probe\.exe"?: Interrupt/Exception caught '
                       r'\(code = 0xc0000005, addr = 0x[0-9A-Fa-f]+\)$', re.M)
    detail = re.compile(r'^Unhandled exception filter called from program "?[^ ]*crash_probe\.exe"?\n'
                        r'ExceptionCode = c0000005\nExceptionFlags = 0\n'
                        r'ExceptionAddress = 0x[0-9A-Fa-f]+\n'
                        r'Access violation: write operation at address 0x0*10\n', re.M)
    for args, pattern in (([], brief), (["--debug=verbose"], detail)):
        try:
            run = subprocess.run(["wine", probe] + args, cwd=root, stdin=subprocess.DEVNULL,
                                 capture_output=True, text=True, timeout=WAIT_LIMIT)
        except subprocess.TimeoutExpired:
            raise Failure("the crash probe did not end")
        err = run.stderr.replace("\r\n", "\n")
        if run.returncode != 255 or not pattern.search(err):
            raise Failure("%s: status %r, stderr %r" % (args, run.returncode, err))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("-k", dest="filter", default="")
    parser.add_argument("--keep", action="store_true", help="keep the directories")
    parser.add_argument("--wine", action="store_true",
                        help="the binary is zunmake.exe, run under Wine")
    parser.add_argument("--crash-probe", help="under Wine: the test-only crash_probe.exe")
    options = parser.parse_args()
    binary = os.path.abspath(options.binary)

    if options.wine:
        tests = [("wine-ctrl-c", lambda root: wine_case_ctrl_c(binary, root))]
        if options.crash_probe:
            probe = os.path.abspath(options.crash_probe)
            tests.append(("wine-crash-report", lambda root: wine_case_crash(probe, root)))
    else:
        tests = [(c.name, lambda root, c=c: run_case(binary, c, root)) for c in signal_cases()]
        tests.append(("before-any-child", lambda root: case_before_any_child(binary, root)))
        tests.append(("ignored-signals", lambda root: case_ignored_signals(binary, root)))

    root = tempfile.mkdtemp(prefix="zunmake-interrupts-")
    passed = failed = 0
    try:
        for name, test in tests:
            if options.filter not in name:
                continue
            try:
                test(root)
                passed += 1
                print("ok   %s" % name, flush=True)
            except Failure as e:
                failed += 1
                print("FAIL %s: %s" % (name, e), flush=True)
    finally:
        if not options.keep:
            shutil.rmtree(root, ignore_errors=True)
    print("interrupts: %d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
