#!/usr/bin/python3
"""Runs the black-box scenario cases against one zunmake binary.

Each case lays out its files in a fresh directory, runs the binary there with a
clean environment and compares standard output, standard error and the exit
status exactly.  tests/scenarios/README.md describes the case format.

Standard library only: this runs before anything else is installed.
"""

import argparse
import concurrent.futures
import difflib
import os
import platform
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_CASES = os.path.join(HERE, "scenarios")
PLATFORMS = ("posix", "windows")
PROGRAM_NAME = "zunmake"
HEADER_KEYS = ("args", "env", "unenv", "only", "timeout", "mtime")
NO_NEWLINE = "\\no-newline"
# Every file a case creates gets this age (in seconds before the run) unless an
# `mtime:` line says otherwise: files written in one burst would otherwise share
# or not share a timestamp by chance, depending on the clock's granularity.
BASE_AGE = 3600


class CaseError(Exception):
    """A fault in a case file; the case is reported as failed."""


class Case:
    def __init__(self, name, path, line):
        self.name = name
        self.path = path        # the .case file
        self.line = line        # where the case starts, for messages
        self.args = []
        self.env = []           # ("set", name, value) or ("unset", name, None), in order
        self.only = None
        self.timeout = None
        self.mtimes = []        # (offset seconds, relative path)
        self.files = []         # (relative path, content or None for a directory)
        self.stdin = None
        self.expect = {}        # "stdout", "stderr", "status" -> {platform or None: value}
        self.error = None       # a CaseError text: the case fails without running

    def expected(self, what, plat):
        table = self.expect.get(what, {})
        if plat in table:
            return table[plat]
        if None in table:
            return table[None]
        return 0 if what == "status" else ""


# ---------------------------------------------------------------- parsing

# The address sanitizer's note when the program exits from a stack deeper
# than 64 MB (a fatal error at the expander's depth cap): it is about the
# sanitizer's own bookkeeping, not the program, so it is left out.
ASAN_DEEP_STACK_NOTE = re.compile(
    r"==\d+==WARNING: ASan is ignoring requested __asan_handle_no_return: .*\n"
    r"False positive error reports may follow\n"
    r"For details see https://github.com/google/sanitizers/issues/189\n")

SECTION_RE = re.compile(r"^--- (stdout|stderr|stdin|status|file|dir)"
                        r"(?: \[(\w+)\])?(?:(:) ?(.*))?$")


def unescape(line):
    # A content line that would be taken as a marker is written with one more
    # backslash in front: \--- x, \=== x, \\no-newline (and so on for lines
    # that already begin with backslashes).
    rest = line.lstrip("\\")
    depth = len(line) - len(rest)
    if (depth >= 1 and rest.startswith(("--- ", "=== "))) or (
            depth >= 2 and rest == NO_NEWLINE[1:]):
        return line[1:]
    return line


def content_of(lines):
    if lines and lines[-1] == NO_NEWLINE:
        return "\n".join(unescape(l) for l in lines[:-1])
    if not lines:
        return ""
    return "\n".join(unescape(l) for l in lines) + "\n"


def safe_relative(path, what):
    if not path:
        raise CaseError(f"{what}: empty path")
    norm = os.path.normpath(path)
    if os.path.isabs(path) or norm == ".." or norm.startswith("../") or norm == ".":
        raise CaseError(f"{what}: path must stay inside the case directory: {path!r}")
    return norm


def parse_header_line(case, line):
    key, sep, value = line.partition(":")
    key = key.strip()
    if not sep or key not in HEADER_KEYS:
        raise CaseError(f"unknown header line {line!r} "
                        f"(expected one of {', '.join(k + ':' for k in HEADER_KEYS)} "
                        f"or a '--- ' section)")
    value = value[1:] if value.startswith(" ") else value
    if key == "args":
        if case.args:
            raise CaseError("more than one args: line")
        try:
            case.args = shlex.split(value)
        except ValueError as e:
            raise CaseError(f"args: {e}")
    elif key == "env":
        name, eq, val = value.partition("=")
        if not eq or not name.strip() or name != name.strip():
            raise CaseError(f"env: expected NAME=value, got {value!r}")
        case.env.append(("set", name, val))
    elif key == "unenv":
        name = value.strip()
        if not name or "=" in name or " " in name:
            raise CaseError(f"unenv: expected one variable name, got {value!r}")
        case.env.append(("unset", name, None))
    elif key == "only":
        plat = value.strip()
        if plat not in PLATFORMS:
            raise CaseError(f"only: expected one of {', '.join(PLATFORMS)}, got {plat!r}")
        if case.only is not None:
            raise CaseError("more than one only: line")
        case.only = plat
    elif key == "timeout":
        try:
            case.timeout = float(value.strip())
        except ValueError:
            raise CaseError(f"timeout: expected seconds, got {value!r}")
        if case.timeout <= 0:
            raise CaseError("timeout: must be positive")
    elif key == "mtime":
        try:
            words = shlex.split(value)
            offset = float(words[0]) if words else None
        except ValueError as e:
            raise CaseError(f"mtime: {e}")
        if offset is None or len(words) < 2:
            raise CaseError("mtime: expected an offset in seconds and one or more paths")
        for w in words[1:]:
            case.mtimes.append((offset, safe_relative(w, "mtime")))


def parse_section_start(case, line, seen):
    m = SECTION_RE.match(line)
    if not m:
        raise CaseError(f"unknown section line {line!r}")
    kind, plat, colon, arg = m.groups()
    if plat is not None:
        if kind not in ("stdout", "stderr", "status"):
            raise CaseError(f"{line!r}: only stdout, stderr and status take a platform")
        if plat not in PLATFORMS:
            raise CaseError(f"{line!r}: unknown platform {plat!r}")
    if kind in ("file", "dir", "status"):
        if not colon or not arg:
            raise CaseError(f"{line!r}: expected '--- {kind}: ...'")
    elif colon:
        raise CaseError(f"{line!r}: '--- {kind}' takes no argument")
    key = (kind, plat, safe_relative(arg, kind) if kind in ("file", "dir") else None)
    if key in seen:
        raise CaseError(f"{line!r}: section given twice")
    seen.add(key)
    return kind, plat, arg


def finish_section(case, kind, plat, arg, lines):
    if kind == "file":
        case.files.append((safe_relative(arg, "file"), content_of(lines)))
    elif kind == "dir":
        case.files.append((safe_relative(arg, "dir"), None))
    elif kind == "stdin":
        case.stdin = content_of(lines)
    elif kind in ("stdout", "stderr"):
        case.expect.setdefault(kind, {})[plat] = content_of(lines)
    if kind in ("dir", "status") and any(l.strip() for l in lines):
        raise CaseError(f"'--- {kind}' takes no content lines")
    if kind == "status":
        try:
            status = int(arg.strip())
        except ValueError:
            raise CaseError(f"status: expected a number, got {arg!r}")
        case.expect.setdefault("status", {})[plat] = status


def parse_case(case, lines):
    if not any(l.startswith("--- ") for l in lines):
        raise CaseError("the case has no '--- ' sections")
    i = 0
    while i < len(lines) and not lines[i].startswith("--- "):
        line = lines[i]
        if line.strip() and not line.lstrip().startswith("#"):
            parse_header_line(case, line)
        i += 1
    seen = set()
    while i < len(lines):
        kind, plat, arg = parse_section_start(case, lines[i], seen)
        i += 1
        start = i
        while i < len(lines) and not lines[i].startswith("--- "):
            i += 1
        finish_section(case, kind, plat, arg, lines[start:i])


def parse_file(path, display):
    """Returns the cases of one .case file."""
    try:
        with open(path, "rb") as f:
            text = f.read().decode("utf-8", "surrogateescape")
    except OSError as e:
        c = Case(display, path, 1)
        c.error = f"cannot read: {e}"
        return [c]
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()           # the newline that ends the last line
    chunks = []               # (name, first line number, lines)
    name, start, current = None, 1, []
    for n, line in enumerate(lines, 1):
        if line.startswith("=== "):
            chunks.append((name, start, current))
            name, start, current = line[4:].strip(), n, []
        else:
            current.append(line)
    chunks.append((name, start, current))
    # The lines before the first "=== " are a case only if they hold more
    # than comments and blank lines.
    if chunks[0][0] is None and len(chunks) > 1 and all(
            not l.strip() or l.lstrip().startswith("#") for l in chunks[0][2]):
        chunks.pop(0)
    cases, names = [], set()
    for name, start, body in chunks:
        c = Case(display if name is None else f"{display}:{name}", path, start)
        try:
            if name == "":
                raise CaseError("'=== ' needs a case name")
            if name in names:
                raise CaseError(f"case name {name!r} used twice in this file")
            names.add(name)
            parse_case(c, body)
        except CaseError as e:
            c.error = f"{os.path.relpath(path)}:{start}: {e}"
        cases.append(c)
    return cases


def collect(paths):
    """Finds the case files named by the command line, in a stable order."""
    found = []
    for p in paths:
        if os.path.isdir(p):
            base = p
            for root, dirs, files in os.walk(p):
                dirs.sort()
                for f in sorted(files):
                    if f.endswith(".case"):
                        full = os.path.join(root, f)
                        found.append((full, display_name(full, base)))
        elif os.path.isfile(p):
            found.append((p, display_name(p, os.path.dirname(p) or ".")))
        else:
            raise SystemExit(f"run_scenarios: no such case file or directory: {p}")
    cases = []
    for path, display in found:
        cases.extend(parse_file(path, display))
    return cases


def display_name(path, base):
    full = os.path.abspath(path)
    for root in (DEFAULT_CASES, os.path.abspath(base)):
        rel = os.path.relpath(full, root)
        if not rel.startswith(".."):
            return rel.replace(os.sep, "/")
    return path


# ---------------------------------------------------------------- running

class Runner:
    def __init__(self, opts):
        self.opts = opts
        self.binary = os.path.abspath(opts.binary)
        self.platform = opts.platform
        self.wine = opts.wine
        self.wine_cmd = None
        if self.wine:
            self.wine_cmd = shutil.which("wine")
            if not self.wine_cmd:
                raise SystemExit("run_scenarios: --wine given but there is no wine on PATH")
        self.root = tempfile.mkdtemp(prefix="zunmake-scenarios-")
        self.stopping = threading.Event()
        self.lock = threading.Lock()
        self.groups = set()     # process groups of running cases
        self.base_env = self.make_base_env()
        self.host = opts.host or (
            "Windows32" if self.platform == "windows" else posix_host())
        self.version = None

    def make_base_env(self):
        env = {"PATH": os.environ.get("PATH", "/usr/local/bin:/usr/bin:/bin"),
               "LANG": "C"}
        for name in self.opts.pass_env:
            if name in os.environ:
                env[name] = os.environ[name]
        if self.opts.wine:
            env["WINEDEBUG"] = "-all"
            # HOME becomes the case directory, where wine would otherwise make
            # a fresh prefix for every case.
            env["WINEPREFIX"] = os.environ.get("WINEPREFIX") or os.path.join(
                os.path.expanduser("~"), ".wine")
        return env

    def program_path(self, unix_path):
        """A path in the form the program sees it."""
        if self.wine:
            return "Z:" + unix_path
        return unix_path

    def command(self, args):
        if self.wine:
            return [self.wine_cmd, self.binary] + args
        return [self.binary] + args

    # -- wine's server lives for the whole run, so that each case starts fast
    # and no case's output pipe is held by a server it happened to start.

    def wine_tool(self, *argv, timeout=600):
        tool = shutil.which(argv[0])
        if not tool:
            raise SystemExit(f"run_scenarios: {argv[0]} not found on PATH")
        env = dict(self.base_env, HOME=os.path.expanduser("~"))
        return subprocess.run([tool] + list(argv[1:]), env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=timeout, start_new_session=True).returncode

    def start_wine(self):
        self.wine_tool("wineserver", "-p")
        # The first start of a prefix creates it; do that here, not in a case.
        self.wine_tool("wine", "cmd", "/c", "exit")

    def wine_accepts_tmpdir(self, env):
        """Debian's Wine looks for its server under $TMPDIR (before the
        program runs, and again in every child the program starts), so a case
        can set TMPDIR under Wine only to nothing or to where the server is:
        anything else makes Wine fail, or start a second server that holds the
        case's output open."""
        value = env.get("TMPDIR")
        if not value:
            return True
        return os.path.isabs(value) and (
            os.path.realpath(value) == os.path.realpath(self.wine_server_base()))

    def wine_server_base(self):
        return self.base_env.get("TMPDIR") or "/tmp"

    def stop_wine(self):
        try:
            self.wine_tool("wineserver", "-k", timeout=60)
        except (subprocess.TimeoutExpired, SystemExit, OSError):
            pass

    def read_version(self):
        try:
            p = subprocess.run(self.command(["--version"]), env=self.base_env,
                               cwd=self.root, stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=self.opts.timeout,
                               start_new_session=True)
        except (OSError, subprocess.TimeoutExpired) as e:
            print(f"run_scenarios: cannot run {self.binary} --version: {e}", file=sys.stderr)
            return None
        first = p.stdout.decode("utf-8", "replace").split("\n")[0].rstrip("\r")
        m = re.fullmatch(r"ZUN Make (\S+)", first)
        if not m:
            print(f"run_scenarios: unexpected first line of --version: {first!r}",
                  file=sys.stderr)
            return None
        return m.group(1)

    def lay_out(self, case, cwd):
        base = int(time.time()) - BASE_AGE
        made = []
        for rel, content in case.files:
            full = os.path.join(cwd, rel)
            parent = os.path.dirname(full)
            os.makedirs(parent, exist_ok=True)
            made.extend(parents_between(cwd, parent))
            if content is None:
                os.makedirs(full, exist_ok=True)
            else:
                with open(full, "wb") as f:
                    f.write(content.encode("utf-8", "surrogateescape"))
            made.append(full)
        when = {p: base for p in made}
        for offset, rel in case.mtimes:
            full = os.path.join(cwd, rel)
            if full not in when:
                raise CaseError(f"mtime: {rel!r} is not a file or directory of the case")
            when[full] = base + offset
        # Only now that everything is written: creating a file would move its
        # directory's time again.
        for p, t in when.items():
            os.utime(p, (t, t))

    def substitute_run(self, text, cwd):
        return (text.replace("@DIR@", self.program_path(cwd))
                    .replace("@BINDIR@", self.program_path(os.path.dirname(self.binary)))
                    .replace("@SRCDIR@", self.program_path(os.path.dirname(HERE)))
                    .replace("@MAKE@", self.program_path(self.binary)))

    def substitute_expected(self, text, cwd):
        return (text.replace("@DIR@", self.program_path(cwd))
                    .replace("@BINDIR@", self.program_path(os.path.dirname(self.binary)))
                    .replace("@HOST@", self.host)
                    .replace("@MAKE@", PROGRAM_NAME)
                    .replace("@VERSION@", self.version or "@VERSION@"))

    def run_case(self, case, index):
        result = self.run_case_once(case, index)
        if result is not None and result["failed"] and result.pop("no_start", False):
            # Now and then Wine fails to start a program: status 1 and not a
            # byte of output, or an internal error from CreateProcess.  The
            # case runs once more in a fresh directory; a fault of the program
            # shows again.
            print(f"run_scenarios: {case.name}: Wine failed to start a program; "
                  f"running the case again", file=sys.stderr, flush=True)
            if result["dir"]:
                shutil.rmtree(result["dir"], ignore_errors=True)
            result = self.run_case_once(case, index, "again-")
        return result

    def run_case_once(self, case, index, prefix=""):
        result = {"case": case, "failed": False, "messages": [], "diffs": [],
                  "dir": None}
        if case.error:
            result["failed"] = True
            result["messages"].append(case.error)
            return result
        if self.stopping.is_set():
            return None
        cwd = os.path.realpath(tempfile.mkdtemp(prefix=f"{prefix}c{index:04d}-", dir=self.root))
        result["dir"] = cwd
        try:
            self.lay_out(case, cwd)
        except (CaseError, OSError) as e:
            result["failed"] = True
            result["messages"].append(f"{os.path.relpath(case.path)}:{case.line}: {e}")
            return result
        env = dict(self.base_env, HOME=cwd)
        for op, name, value in case.env:
            if op == "set":
                env[name] = self.substitute_run(value, cwd)
            else:
                env.pop(name, None)
        args = [self.substitute_run(a, cwd) for a in case.args]
        limit = case.timeout or self.opts.timeout
        if self.wine and not self.wine_accepts_tmpdir(env):
            result["failed"] = True
            result["messages"].append(
                f"not run: under Wine a case can set TMPDIR only to nothing or "
                f"{self.wine_server_base()}, where Wine keeps its server; "
                f"make the case only: posix")
            return result
        out, err, status, timed_out = self.execute(self.command(args), cwd, env,
                                                   case.stdin, limit, index)
        if self.wine:
            out = out.replace(b"\r\n", b"\n")
            err = err.replace(b"\r\n", b"\n")
            # Wine's own CreateProcess now and then fails a start with
            # ERROR_INTERNAL_ERROR (1359), which nothing of ours produces.
            wine_internal = b"(e=1359): Internal error" in err
            result["no_start"] = (status == 1 and not out and not err and not timed_out) or \
                wine_internal
        out = out.decode("utf-8", "surrogateescape")
        err = ASAN_DEEP_STACK_NOTE.sub("", err.decode("utf-8", "surrogateescape"))
        if timed_out:
            result["failed"] = True
            result["messages"].append(f"timed out after {limit:g} s; the process group was killed")
        for what, actual in (("stdout", out), ("stderr", err)):
            expected = self.substitute_expected(case.expected(what, self.platform), cwd)
            if "@HEX@" in expected:
                # A value that differs from run to run (a handle): where the
                # expected text says @HEX@, any hexadecimal digits match.
                pattern = "[0-9A-Fa-f]+".join(re.escape(part) for part in expected.split("@HEX@"))
                if re.fullmatch(pattern, actual, re.S):
                    actual = expected
            if expected != actual:
                result["failed"] = True
                result["diffs"].append(text_diff(what, expected, actual))
        expected_status = case.expected("status", self.platform)
        if not timed_out and status != expected_status:
            result["failed"] = True
            result["diffs"].append(
                "".join(difflib.unified_diff([f"{expected_status}\n"], [f"{describe(status)}\n"],
                                             "expected status", "actual status", lineterm="\n")))
        return result

    def execute(self, argv, cwd, env, stdin_text, limit, index):
        if stdin_text is None:
            stdin = open(os.devnull, "rb")
        else:
            # Outside the case directory, where the program would see it.
            path = os.path.join(self.root, f"stdin-{index:04d}")
            with open(path, "wb") as f:
                f.write(stdin_text.encode("utf-8", "surrogateescape"))
            stdin = open(path, "rb")
        try:
            try:
                proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=stdin,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        start_new_session=True)
            except OSError as e:
                return b"", f"run_scenarios: cannot start {argv[0]}: {e}\n".encode(), None, False
        finally:
            stdin.close()
        with self.lock:
            self.groups.add(proc.pid)
        chunks = {"out": [], "err": []}
        readers = [threading.Thread(target=drain, args=(proc.stdout, chunks["out"])),
                   threading.Thread(target=drain, args=(proc.stderr, chunks["err"]))]
        for t in readers:
            t.start()
        deadline = time.monotonic() + limit
        timed_out = False
        delay = 0.001
        # Wait without reaping: while the leader is a zombie its process group
        # id cannot be reused, so the kill below can only reach this case.
        while True:
            try:
                info = os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT)
            except ChildProcessError:
                info = True
            if info is not None:
                break
            if self.stopping.is_set() or time.monotonic() >= deadline:
                timed_out = not self.stopping.is_set()
                break
            time.sleep(delay)
            delay = min(delay * 2, 0.02)
        # Anything left in the group (a hung program, or a child that outlived
        # it) goes now, so that the output pipes close.
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
        proc.wait()
        with self.lock:
            self.groups.discard(proc.pid)
        for t in readers:
            t.join(10)
        proc.stdout.close()
        proc.stderr.close()
        return b"".join(chunks["out"]), b"".join(chunks["err"]), proc.returncode, timed_out

    def kill_all(self):
        self.stopping.set()
        with self.lock:
            groups = list(self.groups)
        for g in groups:
            try:
                os.killpg(g, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass


def drain(pipe, sink):
    try:
        while True:
            data = pipe.read1(65536)
            if not data:
                break
            sink.append(data)
    except (OSError, ValueError):
        pass


def parents_between(top, directory):
    out = []
    while os.path.abspath(directory) != os.path.abspath(top):
        out.append(directory)
        directory = os.path.dirname(directory)
    return out


def describe(status):
    if status is None:
        return "not started"
    if status < 0:
        try:
            return f"killed by {signal.Signals(-status).name}"
        except ValueError:
            return f"killed by signal {-status}"
    return str(status)


def text_diff(what, expected, actual):
    def lines(text):
        out = text.splitlines(keepends=True)
        if out and not out[-1].endswith("\n"):
            out[-1] += "\n\\ No newline at end of file\n"
        return out
    diff = "".join(difflib.unified_diff(lines(expected), lines(actual),
                                        f"expected {what}", f"actual {what}"))
    if not diff:    # differs only in a way line splitting hides, e.g. "\r"
        diff = f"--- expected {what}\n+++ actual {what}\n-{expected!r}\n+{actual!r}\n"
    return diff


def posix_host():
    # The build reports the compiler's target triple with the vendor filled in.
    machine = platform.machine() or "unknown"
    if sys.platform.startswith("linux"):
        return f"{machine}-pc-linux-gnu" if machine == "x86_64" else f"{machine}-linux-gnu"
    return f"{machine}-unknown-{sys.platform}"


def start_progress(period, futures):
    """Prints "N of M cases run, F failed" every `period` seconds until the
    returned event is set, so that a long run shows it is moving.  M is the
    number of cases for this platform."""
    stop = threading.Event()
    started = time.monotonic()

    def tick():
        while not stop.wait(period):
            done = [f for f in futures if f.done() and not f.cancelled()]
            failed = sum(1 for f in done
                         if f.exception() is None and f.result() and f.result()["failed"])
            print(f"scenarios: {len(done)} of {len(futures)} cases run, {failed} failed "
                  f"({time.monotonic() - started:.0f} s)", flush=True)

    threading.Thread(target=tick, daemon=True).start()
    return stop


def main():
    ap = argparse.ArgumentParser(description="Run the zunmake scenario cases.")
    ap.add_argument("--binary", required=True, help="the program under test")
    ap.add_argument("--platform", choices=PLATFORMS,
                    help="which expectations apply (default: windows with --wine, else posix)")
    ap.add_argument("--wine", action="store_true", help="run the binary as `wine BINARY`")
    ap.add_argument("--jobs", "-j", type=int, default=2, help="cases run at once (default 2)")
    ap.add_argument("-k", dest="filters", action="append", default=[], metavar="FILTER",
                    help="run only cases whose name contains FILTER (repeatable)")
    ap.add_argument("--timeout", type=float, default=60.0,
                    help="seconds a case may run (default 60)")
    ap.add_argument("--keep", action="store_true",
                    help="keep the directories of failed cases")
    ap.add_argument("--pass-env", action="append", default=[], metavar="NAME",
                    help="pass this variable of the runner's environment to every case "
                         "(repeatable; e.g. sanitizer options)")
    ap.add_argument("--host", help="the text @HOST@ stands for (default: by platform)")
    ap.add_argument("-v", "--verbose", action="store_true", help="list every case")
    ap.add_argument("--progress", type=float, default=0, metavar="SECONDS",
                    help="every SECONDS, print how many cases have finished (default: never)")
    ap.add_argument("paths", nargs="*", help="case files or directories")
    opts = ap.parse_args()
    if opts.platform is None:
        opts.platform = "windows" if opts.wine else "posix"
    if opts.jobs < 1:
        ap.error("--jobs must be at least 1")
    if not os.path.isfile(opts.binary):
        ap.error(f"no such binary: {opts.binary}")

    cases = collect(opts.paths or [DEFAULT_CASES])
    if opts.filters:
        cases = [c for c in cases if any(f in c.name for f in opts.filters)]
    runnable = [c for c in cases if c.only in (None, opts.platform)]
    skipped = len(cases) - len(runnable)

    def stop(signum, frame):
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)   # also when started with SIGINT ignored

    runner = Runner(opts)
    results = []
    interrupted = False
    kept = []
    try:
        if opts.wine:
            runner.start_wine()
        if any(c.error is None for c in runnable):
            runner.version = runner.read_version()
        with concurrent.futures.ThreadPoolExecutor(max_workers=opts.jobs) as pool:
            futures = [pool.submit(runner.run_case, c, i) for i, c in enumerate(runnable)]
            ticker = start_progress(opts.progress, futures) if opts.progress > 0 else None
            try:
                for f in futures:
                    r = f.result()
                    if r is not None:
                        results.append(r)
                        if opts.verbose:
                            print(f"{'FAIL' if r['failed'] else 'ok  '} {r['case'].name}",
                                  flush=True)
            except KeyboardInterrupt:
                interrupted = True
                runner.kill_all()
                for f in futures:
                    f.cancel()
                raise
            finally:
                if ticker:
                    ticker.set()
    except KeyboardInterrupt:
        interrupted = True
        runner.kill_all()
    finally:
        if opts.wine:
            runner.stop_wine()
        for r in results:
            if r["failed"] and opts.keep and r["dir"]:
                kept.append(r["dir"])
            elif r["dir"]:
                shutil.rmtree(r["dir"], ignore_errors=True)
        if not kept:
            shutil.rmtree(runner.root, ignore_errors=True)

    failed = [r for r in results if r["failed"]]
    for r in failed:
        print(f"FAIL {r['case'].name}")
        for m in r["messages"]:
            print(f"  {m}")
        for d in r["diffs"]:
            sys.stdout.write(d if d.endswith("\n") else d + "\n")
        if r["dir"] in kept:
            print(f"  kept: {r['dir']}")
        print()
    if interrupted:
        print("run_scenarios: interrupted", file=sys.stderr)
    summary = (f"scenarios: {len(results)} cases run: {len(results) - len(failed)} passed, "
               f"{len(failed)} failed")
    if skipped:
        others = sorted({c.only for c in cases if c.only not in (None, opts.platform)})
        summary += f"; {skipped} skipped ({' and '.join(others)} only)"
    print(summary, flush=True)
    if interrupted:
        return 130
    return 0 if results and not failed else 1


if __name__ == "__main__":
    sys.exit(main())
