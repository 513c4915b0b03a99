#!/usr/bin/env python3
"""Times lopline against the standard tools that do the same work, on page-cached logs.

Run through bench/compare.sh, which builds the program and makes the working directory. Every
run gets a fresh copy of the log (made, read once and flushed to disk before the clock starts,
so that neither the copy nor its write-back is timed; for the jobs "not cached" it is then
dropped from the page cache), standard output goes to a file unless the job says otherwise, and
ours and its peer take turns. The table gives medians and the ratio of the medians, ours / peer.
"""

import argparse
import os
import platform
import pty
import random
import shutil
import statistics
import subprocess
import sys
import threading

MIB = 1 << 20
TEMPORARY = "$tmp$tmp.666"  # where lopline keeps the file while it works, in its current directory
MEMORY_GOAL_MIB = 8


def parse_size(text):
    units = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    text = text.upper().removesuffix("IB").removesuffix("B")
    if text and text[-1] in units:
        return int(float(text[:-1]) * units[text[-1]])
    return int(text)


def size_name(size):
    if size % (1 << 30) == 0:
        return f"{size >> 30} GiB"
    if size % MIB == 0:
        return f"{size >> 20} MiB"
    return f"{size} B"


def log_lines(first, size):
    """Log lines of about 100 bytes ending in CR LF, of varied length, whole lines up to size."""
    draw = random.Random(first)
    lines, total, n = [], 0, first
    while True:
        line = (f"2024-05-17 10:{n // 60 % 60:02}:{n % 60:02} INFO worker-{draw.randrange(16)} "
                f"request {n} served /api/items/{draw.randrange(9973)} status 200 "
                + "x" * draw.randrange(5, 30) + "\r\n").encode()
        if total + len(line) > size:
            return b"".join(lines), n - first
        lines.append(line)
        total += len(line)
        n += 1


def write_log(path, size):
    """Writes whole lines up to size bytes (a mebibyte of lines over and over); returns the count."""
    chunk, chunk_lines = log_lines(0, MIB)
    lines = 0
    with open(path, "wb") as out:
        left = size
        while left >= len(chunk):
            out.write(chunk)
            left -= len(chunk)
            lines += chunk_lines
        rest, rest_lines = log_lines(0, left)
        out.write(rest)
        lines += rest_lines
    return lines


def write_tiny_lines(path, size, line):
    """size bytes of one tiny line over and over (a bare CR, or CR LF); returns the count."""
    block = line * (MIB // len(line))
    with open(path, "wb") as out:
        for _ in range(size // len(block)):
            out.write(block)
    return size // len(block) * (MIB // len(line))


def write_long_lines(path, line_size):
    """A long line, a short one and a long one again: both modes keeping 1 line copy a long one."""
    block = b"y" * MIB
    with open(path, "wb") as out:
        for part in ("long", "short", "long"):
            if part == "short":
                out.write(b"a short line in between\r\n")
                continue
            for _ in range(line_size // MIB):
                out.write(block)
            out.write(b"\r\n")
    return 3


def drop_from_cache(path):
    fd = os.open(path, os.O_RDONLY)
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    os.close(fd)


class Quota:
    """A control group of its own whose processes may use `processors` processors' worth of
    time: under the first version's cpu controller where it is mounted (cpu.cfs_quota_us), else
    at the top of the second version's tree (cpu.max). Needs root; removed by close()."""

    PERIOD = 100000

    def __init__(self, processors):
        self.processors = processors
        self.folder = None
        quota = int(processors * self.PERIOD)
        version1 = self.version1_mount()
        name = f"lopline-compare-{os.getpid()}"
        top = "/sys/fs/cgroup"  # of the second version, where the first has no cpu controller
        if not version1:
            with open(os.path.join(top, "cgroup.subtree_control")) as control:
                if "cpu" not in control.read().split():
                    with open(os.path.join(top, "cgroup.subtree_control"), "w") as enable:
                        enable.write("+cpu")
        self.folder = os.path.join(version1 or top, name)
        os.mkdir(self.folder)
        try:
            if version1:
                self.write("cpu.cfs_period_us", str(self.PERIOD))
                self.write("cpu.cfs_quota_us", str(quota))
            else:
                self.write("cpu.max", f"{quota} {self.PERIOD}")
        except OSError:  # a group made but not limited is not left behind
            self.close()
            raise
        self.procs = os.path.join(self.folder, "cgroup.procs")

    @staticmethod
    def version1_mount():
        with open("/proc/self/mountinfo") as mounts:
            for line in mounts:
                fields = line.split()
                tail = fields[fields.index("-") + 1:]
                if tail[0] == "cgroup" and "cpu" in tail[2].split(","):
                    return fields[4]
        return None

    def write(self, name, text):
        with open(os.path.join(self.folder, name), "w") as setting:
            setting.write(text)

    def close(self):
        if self.folder:
            os.rmdir(self.folder)


class Job:
    def __init__(self, name, ours, peer, goal=None, peer_shell=False, ours_output=None,
                 same_result=False, kept_lines=None, memory_goal=True, cached=True,
                 cut=True, show_threads=False, copy=True, quota=None):
        self.name = name
        self.ours = ours                # argument list, run in the working directory
        self.peer = peer                # argument list, or a shell command when peer_shell
        self.peer_shell = peer_shell
        self.goal = goal                # the largest ratio ours / peer that meets the goal
        self.ours_output = ours_output  # where our standard output goes, when not to a file
        self.same_result = same_result  # the peer leaves the same file as ours
        self.kept_lines = kept_lines    # lines our result must hold
        self.memory_goal = memory_goal
        self.cached = cached            # the file in the page cache when the run starts
        self.cut = cut                  # ours cuts (rather than finding nothing to cut)
        self.show_threads = show_threads
        self.copy = copy                # a fresh copy of the log for every run (else the log
                                        # itself, which a count alone leaves as it was)
        self.quota = quota              # both sides run under this quota of processor time
        self.threads = None             # threads our run started, counted once under strace
        self.ours_times, self.peer_times = [], []
        self.ours_rss, self.peer_rss = 0, 0


class Runner:
    def __init__(self, program, measure, work):
        self.program = program
        self.measure = measure  # measure_run: times a run and takes its peak memory
        self.work = work
        self.file = os.path.join(work, "f")
        self.master = None
        self.size = None  # of the log that the jobs without a copy use as it is

    def fresh_copy(self, job):
        for name in ("t", TEMPORARY, "report") + (("f",) if job.copy else ()):
            path = os.path.join(self.work, name)
            if os.path.exists(path):
                os.unlink(path)
        if job.copy:
            subprocess.run(["cp", self.master, self.file], check=True)
            # Read once, so that it lies in the page cache, and flushed, so that its write-back
            # does not fall into the timed run.
            subprocess.run(["sh", "-c", 'cat "$1" > /dev/null && sync "$1"', "sh", self.file],
                           check=True)
        if not job.cached:  # out of the page cache again: the run reads it from the disk
            drop_from_cache(self.file)

    def wrapped(self, job, argv):
        """argv as run under the job's quota: moved into the quota's group, then started."""
        if job.quota is None:
            return argv
        return ["sh", "-c", 'echo $$ > "$0" && exec "$@"', job.quota.procs] + argv

    def count_threads(self, job):
        """Runs ours once under strace and counts the threads it started."""
        self.fresh_copy(job)
        trace = os.path.join(self.work, "trace")
        # A sanitized build's leak check cannot run under ptrace; the count needs none.
        environment = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
        traced = subprocess.run(self.wrapped(job, ["strace", "-f", "-qq", "-e",
                                                   "trace=clone,clone3", "-o", trace,
                                                   self.program] + job.ours),
                                cwd=self.work, env=environment, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        if traced.returncode != 0 or not os.path.exists(trace):
            sys.exit(f"compare: {job.name}: lopline under strace ended with "
                     f"status {traced.returncode}")
        with open(trace) as lines:
            job.threads = 1 + sum(1 for line in lines if "clone" in line and "= -1" not in line)
        os.unlink(trace)

    def timed(self, job, argv, stdout_path, shell=False):
        """Runs argv in the working directory; returns (seconds, peak RSS in KiB, stdout bytes)."""
        if shell:
            argv = ["bash", "-c", argv]
        report = os.path.join(self.work, "report")
        measured = self.wrapped(job, [self.measure, report] + argv)
        if stdout_path == "pty":
            self.timed_on_terminal(measured)
        else:
            with open(stdout_path, "wb") as out:
                subprocess.run(measured, cwd=self.work, stdout=out, stderr=subprocess.STDOUT,
                               check=True)
        with open(report) as numbers:
            seconds, rss, status = numbers.read().split()
        output = b""
        if os.path.isfile(stdout_path):  # the end of it, where the result line is
            with open(stdout_path, "rb") as out:
                out.seek(max(0, os.path.getsize(stdout_path) - 4096))
                output = out.read()
        if status != "0":
            sys.exit(f"compare: {argv} ended with status {status}: {output[-500:]!r}")
        return float(seconds), int(rss), output

    def timed_on_terminal(self, argv):
        """Runs argv with a pseudo-terminal as its output, read to its end as a console would."""
        master, slave = pty.openpty()
        drained = threading.Thread(target=self.drain, args=(master,))
        drained.start()
        try:
            subprocess.run(argv, cwd=self.work, stdout=slave, stderr=slave, check=True)
        finally:
            os.close(slave)
            drained.join()
            os.close(master)

    @staticmethod
    def drain(master):
        try:
            while os.read(master, 1 << 16):
                pass
        except OSError:  # EIO: the last writer is gone
            pass

    def run_job(self, job, runs):
        log = os.path.join(self.work, "stdout")
        for run in range(runs):
            order = ("ours", "peer") if run % 2 == 0 else ("peer", "ours")
            for side in order:
                self.fresh_copy(job)
                if side == "ours":
                    target = job.ours_output or log
                    seconds, rss, output = self.timed(job, [self.program] + job.ours, target)
                    if run == 0:
                        self.check_ours(job, output)
                    job.ours_times.append(seconds)
                    job.ours_rss = max(job.ours_rss, rss)
                else:
                    seconds, rss, _ = self.timed(job, job.peer, log, shell=job.peer_shell)
                    if run == 0 and job.same_result:
                        self.check_same(job)
                    job.peer_times.append(seconds)
                    job.peer_rss = max(job.peer_rss, rss)
        for path in (log, os.path.join(self.work, "ours.result")):
            if os.path.exists(path):
                os.unlink(path)
        if job.show_threads:
            self.count_threads(job)

    def check_ours(self, job, output):
        if os.path.exists(os.path.join(self.work, TEMPORARY)):
            sys.exit(f"compare: {job.name}: lopline left {TEMPORARY} behind")
        if not job.copy and os.path.getsize(self.file) != self.size:
            sys.exit(f"compare: {job.name}: the log is not as it was")
        if job.ours_output is None and job.cut and b"cut down to" not in output:
            sys.exit(f"compare: {job.name}: lopline did not cut: {output[-300:]!r}")
        if job.kept_lines is not None:
            with open(self.file, "rb") as result:
                lines = sum(block.count(b"\r\n") for block in iter(lambda: result.read(MIB), b""))
            if lines != job.kept_lines:
                sys.exit(f"compare: {job.name}: kept {lines} lines, not {job.kept_lines}")
        if job.same_result:
            os.replace(self.file, os.path.join(self.work, "ours.result"))

    def check_same(self, job):
        ours = os.path.join(self.work, "ours.result")
        if subprocess.run(["cmp", "-s", ours, self.file]).returncode != 0:
            sys.exit(f"compare: {job.name}: the peer left another file than lopline")


def size_jobs(total):
    half = total // 2
    cut = total - 1000
    return [
        Job("head keep 1000 vs wc -l", ["f", "1000", "1"], ["wc", "-l", "f"], goal=1.2,
            kept_lines=1000),
        Job(f"tail keep 1000 vs sed -i 1,{cut}d", ["f", "1000"], ["sed", "-i", f"1,{cut}d", "f"],
            goal=1 / 6, same_result=True),
        Job(f"tail keep half vs tail -n {half} > t && sync t && mv t f", ["f", str(half)],
            f"tail -n {half} f > t && sync t && mv t f", goal=1.2, peer_shell=True,
            same_result=True),
        Job(f"head keep half vs head -n {half} > t && sync t && mv t f", ["f", str(half), "1"],
            f"head -n {half} f > t && sync t && mv t f", goal=1.2, peer_shell=True,
            same_result=True),
        Job("tail keep 1000, stdout /dev/null vs stdout to a file", ["f", "1000"],
            None, ours_output="/dev/null", kept_lines=1000, memory_goal=False),
        Job("tail keep 1000, stdout a pseudo-terminal vs stdout to a file", ["f", "1000"],
            None, ours_output="pty", kept_lines=1000, memory_goal=False, goal=1.5),
        # The count alone: nothing to cut, the file goes back under its name.
        Job("count alone (nothing to cut) vs wc -l", ["f", str(total)], ["wc", "-l", "f"],
            goal=1 / 3, cut=False, show_threads=True),
    ] + keep_last_jobs(total)


def keep_last_jobs(total):
    """Keep the last 1000 lines of a file in the page cache and of one that is not. The second
    peer is the least any cut in place pays: a count and the erasure of the file."""
    jobs = []
    for cached in (True, False):
        where = "cached" if cached else "not cached"
        jobs += [
            Job(f"tail keep 1000, {where} vs wc -l", ["f", "1000"], ["wc", "-l", "f"],
                kept_lines=1000, cached=cached, goal=1.2 if cached else None,
                show_threads=True),
            Job(f"tail keep 1000, {where} vs wc -l f && rm f", ["f", "1000"],
                "wc -l f && rm f", peer_shell=True, kept_lines=1000, memory_goal=False,
                cached=cached, goal=0.85 if cached else None, show_threads=True),
        ]
    return jobs


def small_file_jobs(lines, keep):
    """A small log cut in place, as cron does over many: the start of a process, the open, the
    count, the copy and the syncs, against sed -i, which syncs nothing, and a process that does
    nothing at all."""
    return [
        Job(f"cut a {lines}-line file, keep {keep} vs sed -i 1,{lines - keep}d",
            ["f", str(keep)], ["sed", "-i", f"1,{lines - keep}d", "f"], goal=1.0,
            same_result=True),
        Job(f"cut a {lines}-line file, keep {keep} vs true", ["f", str(keep)], ["true"],
            memory_goal=False),
    ]


def cold_jobs(total):
    """The count alone of a log that is not in the page cache, in both modes (nothing to cut:
    the file goes back as it was, so every run reads the same file, dropped from the cache
    before each run of either side)."""
    cold = dict(cut=False, cached=False, copy=False, show_threads=True, memory_goal=False)
    return [
        Job("count alone, tail mode, not cached vs cat f > /dev/null", ["f", str(total)],
            "cat f > /dev/null", peer_shell=True, goal=1.05, **cold),
        Job("count alone, head mode, not cached vs cat f > /dev/null", ["f", str(total), "1"],
            "cat f > /dev/null", peer_shell=True, goal=1.05, **cold),
        Job("count alone, tail mode, not cached vs wc -l", ["f", str(total)], ["wc", "-l", "f"],
            **cold),
    ]


def quota_jobs(total, quota):
    """The count alone of a cached log with both sides under a quota of processor time."""
    return [Job(f"count alone, cached, under a quota of {quota.processors} processor vs wc -l",
                ["f", str(total)], ["wc", "-l", "f"], cut=False, show_threads=True,
                quota=quota)]


def tiny_line_jobs(total, crlf):
    if not crlf:
        return [Job("keep 1 vs wc -l f && rm f", ["f", "1"], "wc -l f && rm f", goal=1.5,
                    peer_shell=True, kept_lines=1, memory_goal=False)]
    half = total // 2
    return [
        Job("keep 1 vs wc -l f && rm f", ["f", "1"], "wc -l f && rm f", goal=1.3,
            peer_shell=True, kept_lines=1, memory_goal=False),
        Job(f"keep half vs tail -n {half} > t && sync t && mv t f", ["f", str(half)],
            f"tail -n {half} f > t && sync t && mv t f", goal=1.0, peer_shell=True,
            same_result=True),
    ]


def long_line_jobs():
    return [
        Job("tail keep 1 vs tail -n 1 > t && sync t && mv t f", ["f", "1"],
            "tail -n 1 f > t && sync t && mv t f", peer_shell=True, same_result=True),
        Job("head keep 1 vs head -n 1 > t && sync t && mv t f", ["f", "1", "1"],
            "head -n 1 f > t && sync t && mv t f", peer_shell=True, same_result=True),
    ]


def first_line(argv):
    try:
        return subprocess.run(argv, capture_output=True, text=True).stdout.splitlines()[0]
    except (OSError, IndexError):
        return "?"


def print_machine(work):
    model = "?"
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as info:
        memory = int(info.readline().split()[1]) >> 20
    file_system = first_line(["findmnt", "-n", "-o", "FSTYPE,SOURCE,OPTIONS", "-T", work])
    print(f"machine: {os.cpu_count()} CPUs (nproc {first_line(['nproc'])}), {model}, "
          f"{memory} GiB RAM")
    print(f"kernel: {platform.system()} {platform.release()}")
    print(f"disk: {file_system}")
    print(f"peers: {first_line(['wc', '--version'])}; {first_line(['sed', '--version'])}")
    print()


def seconds_text(seconds):
    return f"{seconds:.3f}" if seconds >= 0.01 else f"{seconds:.5f}"


def ratio_text(ratio):
    return f"{ratio:.3f}" if ratio < 0.1 else f"{ratio:.2f}"


def goal_text(goal):
    return "-" if goal is None else (f"<= {goal:.2f}" if goal >= 1 else
                                     f"<= {goal:.3f} (peer >= {1 / goal:.0f}x ours)")


def print_tables(results):
    print("| job | ours (s) | peer (s) | ratio | goal | met? | threads |")
    print("|---|---:|---:|---:|---|---|---:|")
    for label, job in results:
        ours = statistics.median(job.ours_times)
        peer = statistics.median(job.peer_times)
        ratio = ours / peer
        met = "-" if job.goal is None else ("yes" if ratio <= job.goal else "NO")
        threads = "-" if job.threads is None else str(job.threads)
        print(f"| {label}: {job.name} | {seconds_text(ours)} | {seconds_text(peer)} | "
              f"{ratio_text(ratio)} | "
              f"{goal_text(job.goal)} | {met} | {threads} |")
    print()
    print("| peak resident memory | ours (MiB) | peer (MiB) | goal | met? |")
    print("|---|---:|---:|---|---|")
    for label, job in results:
        if not job.memory_goal:
            continue
        ours = job.ours_rss / 1024
        met = "yes" if ours <= MEMORY_GOAL_MIB else "NO"
        print(f"| {label}: {job.name} | {ours:.1f} | {job.peer_rss / 1024:.1f} | "
              f"<= {MEMORY_GOAL_MIB} MiB | {met} |")


GROUPS = ("sizes", "large", "tiny", "long", "small", "cold", "quota")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--measure", required=True, help="the measure_run program")
    parser.add_argument("--dir", required=True, help="an empty working directory")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--long-line", default="64M", help="the line of the long-line file")
    parser.add_argument("--tiny", default="1G", help="the size of the files of tiny lines")
    parser.add_argument("--large", default="4G",
                        help="sizes, comma-separated, that get the keep-last-1000 jobs alone")
    parser.add_argument("--small-runs", type=int, default=200,
                        help="runs of the jobs on a small file")
    parser.add_argument("--cold", default="16G", help="the log counted not cached")
    parser.add_argument("--quota-size", default="64M", help="the log counted under a quota")
    parser.add_argument("--only", default=",".join(GROUPS),
                        help="the groups of jobs to run, comma-separated: " + ", ".join(GROUPS))
    parser.add_argument("sizes", nargs="*", default=["256M", "1G"])
    arguments = parser.parse_args()
    program = os.path.abspath(arguments.program)
    work = os.path.abspath(arguments.dir)
    runner = Runner(program, os.path.abspath(arguments.measure), work)
    groups = set(arguments.only.split(","))
    if not groups <= set(GROUPS):
        sys.exit(f"compare: --only takes {', '.join(GROUPS)}")
    sizes = [parse_size(size) for size in arguments.sizes] if "sizes" in groups else []
    large = ([parse_size(size) for size in arguments.large.split(",") if size]
             if "large" in groups else [])
    long_line = parse_size(arguments.long_line)
    tiny = parse_size(arguments.tiny)
    cold = parse_size(arguments.cold)
    quota_size = parse_size(arguments.quota_size)

    # The log, a working copy of it and the largest result lie on the disk at once; the log
    # counted not cached is used as it is.
    need = max(3 * max(sizes + large + [long_line * 2, tiny, quota_size]), cold) + 64 * MIB
    free = shutil.disk_usage(work).free
    if free < need:
        sys.exit(f"compare: {size_name(need)} needed in {work}, {size_name(free)} free")

    print_machine(work)
    print(f"{arguments.runs} interleaved runs per job, {arguments.small_runs} for a small file; "
          "medians; ratio = ours / peer")
    print()
    results = []

    def measure(job, label, runs=arguments.runs):
        runner.run_job(job, runs)
        results.append((label, job))

    runner.master = os.path.join(work, "log")
    for size in sizes:
        total = write_log(runner.master, size)
        label = f"{size_name(size)}, {total} lines"
        print(f"{label} ...", file=sys.stderr, flush=True)
        for job in size_jobs(total):
            if job.peer is None:  # the same job with standard output to a file
                job.peer = [program] + job.ours
            measure(job, size_name(size))
        os.unlink(runner.master)
    for size in large:
        total = write_log(runner.master, size)
        print(f"{size_name(size)}, {total} lines ...", file=sys.stderr, flush=True)
        for job in keep_last_jobs(total):
            measure(job, size_name(size))
        os.unlink(runner.master)
    if "tiny" in groups:
        for line, name in ((b"\r", "bare CRs"), (b"\r\n", "2-byte CR LF lines")):
            total = write_tiny_lines(runner.master, tiny, line)
            label = f"{size_name(tiny)} of {name}"
            print(f"{label} ...", file=sys.stderr, flush=True)
            for job in tiny_line_jobs(total, line == b"\r\n"):
                measure(job, label)
            os.unlink(runner.master)
    if "long" in groups:
        write_long_lines(runner.master, long_line)
        print(f"3 lines, two of {size_name(long_line)} ...", file=sys.stderr, flush=True)
        for job in long_line_jobs():
            measure(job, f"{size_name(long_line)} lines")
        os.unlink(runner.master)
    if "small" in groups:
        with open(runner.master, "wb") as out:
            out.write(b"".join(log_lines(0, MIB)[0].splitlines(keepends=True)[:20]))
        print("20 lines ...", file=sys.stderr, flush=True)
        for job in small_file_jobs(20, 5):
            measure(job, "20 lines", arguments.small_runs)
        os.unlink(runner.master)
    if "cold" in groups:
        # Written once and used as it is: a 16 GiB copy for every run would take minutes.
        total = write_log(runner.file, cold)
        runner.size = os.path.getsize(runner.file)
        subprocess.run(["sync", runner.file], check=True)
        label = f"{size_name(cold)}, {total} lines"
        print(f"{label} ...", file=sys.stderr, flush=True)
        for job in cold_jobs(total):
            measure(job, size_name(cold))
        os.unlink(runner.file)
    if "quota" in groups:
        total = write_log(runner.master, quota_size)
        print(f"{size_name(quota_size)} under a quota ...", file=sys.stderr, flush=True)
        try:
            quota = Quota(0.5)
        except OSError as error:  # not root, or no cpu controller to make a group under
            print(f"compare: no group with a quota of processor time: {error}", file=sys.stderr)
            quota = None
        try:
            for job in quota_jobs(total, quota) if quota else []:
                measure(job, size_name(quota_size))
        finally:
            if quota:
                quota.close()
        os.unlink(runner.master)
    print_tables(results)


if __name__ == "__main__":
    main()
