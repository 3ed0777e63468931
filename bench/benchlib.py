"""What the bench scripts share: the command line, a scratch directory,
compiling the bench's own C++ helpers, timing child processes with their
peak memory, alternating the things compared, and printing the table."""

import argparse
import atexit
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
REPO_DIR = os.path.dirname(BENCH_DIR)


class BenchError(Exception):
    """Something the bench needs did not work: the script exits non-zero."""


def positive_int(text):
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"{text} is not a positive number")
    return value


def parser(description):
    p = argparse.ArgumentParser(description=description)
    p.add_argument("--build", default=os.path.join(REPO_DIR, "build"),
                   help="the build directory holding src/velk and tests/ (default: build/ of the repository)")
    p.add_argument("--reps", type=positive_int, default=7,
                   help="repetitions of each measurement; the median is quoted (default: 7)")
    return p


def build_file(build, relative):
    path = os.path.abspath(os.path.join(build, relative))
    if not os.path.exists(path):
        raise BenchError(f"{path} is missing: build it first (scripts/build, or ninja -C {build} velk golden_live)")
    return path


_measure = None  # the compiled measure helper (bench/measure.cpp)
_current_child = None  # the measure process running, stopped with its group if the script is stopped


def scratch_dir(name):
    """A private temporary directory, removed when the script ends, also on
    Ctrl-C or SIGTERM; the measure helper is compiled into it."""
    global _measure
    path = tempfile.mkdtemp(prefix=f"bench-{name}.")
    atexit.register(shutil.rmtree, path, ignore_errors=True)

    def on_signal(signum, _frame):
        if _current_child is not None and _current_child.returncode is None:
            try:
                os.killpg(_current_child.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        sys.exit(128 + signum)  # runs the atexit handlers

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    _measure = compile_cpp([os.path.join(BENCH_DIR, "measure.cpp")], os.path.join(path, "measure"))
    return path


def compile_cpp(sources, output, extra=()):
    if shutil.which("g++") is None:
        raise BenchError("g++ is missing (apt-get install g++)")
    cmd = ["g++", "-std=c++20", "-O2", "-o", output, *sources, *extra]
    done = subprocess.run(cmd, capture_output=True, text=True)
    if done.returncode != 0:
        raise BenchError("compiling failed: " + " ".join(cmd) + "\n" + done.stderr)
    return output


class Run:
    def __init__(self, seconds, cpu_seconds, max_rss_bytes, returncode, stderr):
        self.seconds = seconds
        self.cpu_seconds = cpu_seconds  # user + system, the program's and its reaped children's
        self.max_rss_bytes = max_rss_bytes  # the largest of the program and its reaped children
        self.returncode = returncode
        self.stderr = stderr


def run_measured(argv, cwd=None, env=None, stdout="/dev/null", expect=0, stdin=None):
    """Runs argv once through the measure helper, stdin empty (or the file
    `stdin`), stdout to the file `stdout`. A exit code other than `expect`
    (unless None) is an error."""
    global _current_child
    result = os.path.join(os.path.dirname(_measure), "measure.result")
    with tempfile.TemporaryFile() as err, open(stdin or os.devnull, "rb") as given_stdin:
        child = subprocess.Popen([_measure, result, stdout, *argv], cwd=cwd, env=env, stdin=given_stdin,
                                 stderr=err, process_group=0)
        _current_child = child
        child.wait()
        err.seek(0)
        text = err.read().decode(errors="replace")
    if child.returncode != 0:
        raise BenchError(f"could not run {' '.join(argv)}:\n{text[-2000:]}")
    with open(result) as f:
        wall_ns, rss_kib, cpu_ns, code = (int(field) for field in f.read().split())
    if expect is not None and code != expect:
        raise BenchError(f"{' '.join(argv)} exited {code} (expected {expect}):\n{text[-2000:]}")
    return Run(wall_ns / 1e9, cpu_ns / 1e9, rss_kib * 1024, code, text)


def alternate(variants, reps):
    """Runs each variant (name -> function returning a Run) once as a
    warm-up, then `reps` rounds of all of them back to back, starting each
    round one variant further on so none is always first. Returns name ->
    list of Runs."""
    names = list(variants)
    for name in names:
        variants[name]()
    runs = {name: [] for name in names}
    for r in range(reps):
        for i in range(len(names)):
            name = names[(r + i) % len(names)]
            runs[name].append(variants[name]())
    return runs


def median_seconds(runs):
    return statistics.median(run.seconds for run in runs)


def median_cpu(runs):
    return statistics.median(run.cpu_seconds for run in runs)


def spread(runs):
    """The fastest and slowest run, to show how noisy the machine was."""
    times = [run.seconds for run in runs]
    return f"{fmt_time(min(times))} – {fmt_time(max(times))}"


def max_rss(runs):
    return max(run.max_rss_bytes for run in runs)


def verdict(value, limit):
    if value is None:
        return "n/a"
    return "PASS" if value <= limit else "MISS"


def fmt_time(seconds):
    if seconds is None:
        return "-"
    if seconds < 1:
        return f"{seconds * 1000:.2f} ms"
    return f"{seconds:.3f} s"


def fmt_bytes(n):
    for unit in ("B", "KiB", "MiB", "GiB"):
        if n < 1024 or unit == "GiB":
            return f"{n:.0f} {unit}" if unit == "B" else f"{n:.1f} {unit}"
        n /= 1024


def machine_note():
    """One line on how busy the machine was: wall times on a shared machine
    wander with what else runs, and parallel runs need a free core."""
    try:
        with open("/proc/loadavg") as f:
            load = f.read().split()[0]
    except OSError:
        load = "unknown"
    return f"machine: {os.cpu_count()} cores, load average {load} at the start"


def print_table(headers, rows):
    cells = [[str(c) for c in row] for row in rows]
    widths = [max(len(h), *(len(row[i]) for row in cells)) if cells else len(h) for i, h in enumerate(headers)]
    print("  ".join(h.ljust(w) for h, w in zip(headers, widths)).rstrip())
    print("  ".join("-" * w for w in widths))
    for row in cells:
        print("  ".join(c.ljust(w) for c, w in zip(row, widths)).rstrip())


def main(body):
    """Runs body(); a BenchError becomes a message and exit status 1."""
    try:
        body()
    except BenchError as error:
        print(f"{os.path.basename(sys.argv[0])}: {error}", file=sys.stderr)
        sys.exit(1)
