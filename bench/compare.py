#!/usr/bin/env python3
"""Times lopline against the standard tools that do the same work, and against another build.

Run through bench/compare.sh, which builds the program and makes the working directory. Every
run gets a fresh copy of the log (made, read once and flushed to disk before the clock starts,
so that neither the copy nor its write-back is timed; for the jobs "not cached" it is then
dropped from the page cache, and fincore must show none of it there), standard output goes to a
file unless the job says otherwise, and ours, its peer and the other build (--against) take
turns, each in every place of the order as often. A run of each side makes a pair (a triple
with --against); the table gives the medians of the times and the median of the ratios of the
pairs, each with its spread (min-max).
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
import time

from control_groups import Quota, ReadLimit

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


def cached_pages(path):
    """The pages of the file in the page cache, as fincore (util-linux) counts them."""
    counted = subprocess.run(["fincore", "--noheadings", "--raw", "--output", "PAGES", path],
                             capture_output=True, text=True, check=True)
    return int(counted.stdout.split()[0])


def drop_from_cache(path):
    """Out of the page cache, this file alone (not the machine-wide drop_caches): written back
    first, as a dirty page is not dropped, then dropped, until fincore shows none of it."""
    for _ in range(10):
        fd = os.open(path, os.O_RDONLY)
        try:
            os.fsync(fd)
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        finally:
            os.close(fd)
        if cached_pages(path) == 0:
            return
        time.sleep(0.1)  # a page still under write-back is dropped once it is written
    sys.exit(f"compare: {path} stays in the page cache: {cached_pages(path)} pages")


SIDES = ("ours", "peer", "old")  # old: the other build, with --against
# The order of the sides from one run to the next: each side as often in each place, ours before
# the peer in the first run, whose results are checked against each other.
ORDERS = {2: [(0, 1), (1, 0)],
          3: [(0, 2, 1), (1, 0, 2), (2, 1, 0), (0, 1, 2), (2, 0, 1), (1, 2, 0)]}


class Job:
    def __init__(self, name, ours, peer, goal=None, peer_shell=False, ours_output=None,
                 same_result=False, kept_lines=None, memory_goal=True, cached=True,
                 cut=True, show_threads=False, copy=True, quota=None, phases=False):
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
        self.phases = phases            # ours timed phase by phase: count, copy, erase
        self.threads = None             # threads our run started, counted once under strace
        self.times = {side: [] for side in SIDES}
        self.rss = {side: 0 for side in SIDES}
        self.phase_times = []           # (count, copy, erase) of each of our runs
        self.load = None                # the load average over the last minute at the end


class Runner:
    def __init__(self, program, measure, work, against=None, read_limit=None):
        self.program = program
        self.measure = measure  # measure_run: times a run and takes its peak memory
        self.work = work
        self.against = against  # the other build, timed beside ours on every job
        self.read_limit = read_limit  # every timed run reads its disk at this rate at most
        self.file = os.path.join(work, "f")
        self.master = None
        self.size = None  # of the log that the jobs without a copy use as it is

    def fresh_copy(self, job):
        for name in ("t", TEMPORARY, "report", "trace") + (("f",) if job.copy else ()):
            path = os.path.join(self.work, name)
            if os.path.exists(path):
                os.unlink(path)
        if job.copy:
            subprocess.run(["cp", self.master, self.file], check=True)
            # Read once, so that it lies in the page cache (the cold jobs drop it at once), and
            # flushed, so that its write-back does not fall into the timed run.
            read = 'cat "$1" > /dev/null && ' if job.cached else ""
            subprocess.run(["sh", "-c", read + 'sync "$1"', "sh", self.file], check=True)
        if not job.cached:  # out of the page cache again: the run reads it from the disk
            drop_from_cache(self.file)

    def wrapped(self, job, argv):
        """argv as run in the job's groups (its quota, the limit of reads): moved into each,
        then started."""
        groups = [group.procs for group in (job.quota, self.read_limit) if group]
        if not groups:
            return argv
        enter = 'while [ "$1" != -- ]; do echo $$ > "$1"; shift; done; shift; exec "$@"'
        return ["sh", "-c", enter, "sh"] + groups + ["--"] + argv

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

    def traced(self, argv):
        """argv under strace, where the phases of a run show: only the calls that end them are
        stopped at (--seccomp-bpf), so that the reads of the count cost nothing more."""
        return ["strace", "-f", "-qq", "--seccomp-bpf", "-ttt", "-T", "-o",
                os.path.join(self.work, "trace"), "-e", "trace=execve,lseek,fsync,unlinkat"] + argv

    def run_side(self, job, side, run, log):
        if side == "peer":
            seconds, rss, _ = self.timed(job, job.peer, log, shell=job.peer_shell)
            if run == 0 and job.same_result:
                self.check_same(job)
        else:
            program = self.program if side == "ours" else self.against
            argv = [program] + job.ours
            if side == "ours" and job.phases:
                argv = self.traced(argv)
            seconds, rss, output = self.timed(job, argv, job.ours_output or log)
            if run == 0:
                self.check_ours(job, output, keep=side == "ours")
            if side == "ours" and job.phases:
                job.phase_times.append(phases_of(os.path.join(self.work, "trace")))
        job.times[side].append(seconds)
        job.rss[side] = max(job.rss[side], rss)

    def run_job(self, job, runs):
        log = os.path.join(self.work, "stdout")
        sides = SIDES if self.against else SIDES[:2]
        orders = ORDERS[len(sides)]
        for run in range(runs):
            for side in orders[run % len(orders)]:
                self.fresh_copy(job)
                self.run_side(job, sides[side], run, log)
        for path in (log, os.path.join(self.work, "ours.result")):
            if os.path.exists(path):
                os.unlink(path)
        if job.show_threads:
            self.count_threads(job)

    def check_ours(self, job, output, keep):
        """The checks of a run of ours or of the other build; `keep`: ours, whose result the
        peer's must equal."""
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
        if job.same_result and keep:
            os.replace(self.file, os.path.join(self.work, "ours.result"))

    def check_same(self, job):
        ours = os.path.join(self.work, "ours.result")
        if subprocess.run(["cmp", "-s", ours, self.file]).returncode != 0:
            sys.exit(f"compare: {job.name}: the peer left another file than lopline")


def phases_of(trace):
    """(count, copy, erase) in seconds from a trace of one of our runs: from the start to the
    rewind after the count (lseek to 0), from there to the end of the new file's fsync, and the
    unlink of the former file. A head cut that copies its lines as it counts them makes no
    rewind: its count runs to its fsync, and its copy is the fsync alone. A phase the run did
    not reach is 0."""
    start = rewind = sync_start = synced = None
    erase = 0.0
    with open(trace) as lines:
        for line in lines:
            fields = line.split()
            at = float(fields[1])
            took = float(line.rsplit("<", 1)[1].rstrip(">\n")) if line.rstrip().endswith(">") else 0
            call = fields[2]
            if call.startswith("execve(") and start is None:
                start = at
            elif call.startswith("lseek(") and ", 0, SEEK_SET)" in line and rewind is None:
                rewind = at
            elif call.startswith("fsync(") and synced is None:
                sync_start, synced = at, at + took
            elif call.startswith("unlinkat(") and TEMPORARY in line:
                erase = took
    if start is None:
        sys.exit(f"compare: no start of the run in {trace}")
    if rewind is None and synced is not None:
        rewind = sync_start
    count = (rewind or start) - start
    copy = synced - rewind if synced and rewind else 0.0
    return count, copy, erase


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


def cold_cut_jobs(total):
    """Cuts of a log that is not in the page cache, each run on a fresh copy dropped from the
    cache: the last 1000 lines against the least any cut in place of such a file pays (reading
    it, erasing it and writing that back), and half of it in both modes against head and tail.
    Keeping the first half, `head` reads no more than those lines and writes them meanwhile, so
    its cut takes little more than the read of the kept lines alone: that read is timed beside
    ours too, the least that any cut keeping those lines can take."""
    half = total // 2
    cold = dict(cached=False, memory_goal=False)
    return [
        Job("tail keep 1000, not cached vs cat f > /dev/null && rm f && sync", ["f", "1000"],
            "cat f > /dev/null && rm f && sync", peer_shell=True, kept_lines=1000, goal=1.1,
            show_threads=True, **cold),
        Job(f"tail keep half, not cached vs tail -n {half} > t && sync t && mv t f",
            ["f", str(half)], f"tail -n {half} f > t && sync t && mv t f", goal=0.9,
            peer_shell=True, same_result=True, **cold),
        Job(f"head keep half, not cached vs head -n {half} > t && sync t && mv t f",
            ["f", str(half), "1"], f"head -n {half} f > t && sync t && mv t f", goal=0.9,
            peer_shell=True, same_result=True, **cold),
        Job(f"head keep half, not cached vs head -n {half} f > /dev/null (the read alone)",
            ["f", str(half), "1"], f"head -n {half} f > /dev/null", peer_shell=True, **cold),
    ]


def huge_jobs(total):
    """A log larger than the page cache can hold beside the rest: the count alone, and the cuts
    that keep 1000 lines in both modes, ours timed phase by phase (count, copy, erase)."""
    cold = dict(cached=False, memory_goal=False, show_threads=True)
    return [
        Job("count alone, tail mode, not cached vs cat f > /dev/null", ["f", str(total)],
            "cat f > /dev/null", peer_shell=True, goal=1.05, cut=False, copy=False, **cold),
        Job("tail keep 1000, not cached vs cat f > /dev/null && rm f && sync", ["f", "1000"],
            "cat f > /dev/null && rm f && sync", peer_shell=True, kept_lines=1000, goal=1.1,
            phases=True, **cold),
        Job("head keep 1000, not cached vs head -n 1000 f > t && sync t && mv t f",
            ["f", "1000", "1"], "head -n 1000 f > t && sync t && mv t f", peer_shell=True,
            same_result=True, phases=True, **cold),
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


def sys_text(path):
    try:
        with open(path) as value:
            return value.read().strip()
    except OSError:
        return None


def device_text(work):
    """The block device under the working directory as the kernel describes it: its model (a
    virtio disk has only its PCI ids; a loop device its backing file), whether it says it spins,
    its read-ahead window and its largest request."""
    number = os.stat(work).st_dev
    folder = f"/sys/dev/block/{os.major(number)}:{os.minor(number)}"
    if not os.path.exists(folder):
        return f"{os.major(number)}:{os.minor(number)}, no block device"
    if os.path.exists(os.path.join(folder, "partition")):
        folder = os.path.join(folder, "..")
    folder = os.path.realpath(folder)
    model = sys_text(f"{folder}/device/model")
    if model is None and sys_text(f"{folder}/loop/backing_file"):
        model = (f"loop on {sys_text(f'{folder}/loop/backing_file')}, direct I/O "
                 f"{sys_text(f'{folder}/loop/dio')}")
    elif model is None:
        vendor, device = sys_text(f"{folder}/device/vendor"), sys_text(f"{folder}/device/device")
        model = ("virtio block device" if vendor == "0x1af4" else "vendor") + \
            f" {vendor}:{device}"
    bdi = f"/sys/class/bdi/{sys_text(folder + '/dev')}/read_ahead_kb"
    return (f"{os.path.basename(folder)} ({model}), rotational "
            f"{sys_text(folder + '/queue/rotational')}, read_ahead_kb {sys_text(bdi)}, "
            f"max_sectors_kb {sys_text(folder + '/queue/max_sectors_kb')}")


def load_text():
    return " ".join(f"{load:.2f}" for load in os.getloadavg())


def print_machine(work, commit):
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
    print(f"device: {device_text(work)}")
    print(f"date: {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}; commit {commit}; "
          f"load average at the start {load_text()} (1, 5, 15 min)")
    print(f"peers: {first_line(['wc', '--version'])}; {first_line(['sed', '--version'])}")
    print()


def seconds_text(seconds):
    return f"{seconds:.3f}" if seconds >= 0.01 else f"{seconds:.5f}"


def ratio_text(ratio):
    return f"{ratio:.3f}" if ratio < 0.1 else f"{ratio:.2f}"


def spread_text(values, text):
    """The median of the values and their spread, min-max."""
    return (f"{text(statistics.median(values))} "
            f"({text(min(values))}-{text(max(values))})")


def goal_text(goal):
    return "-" if goal is None else (f"<= {goal:.2f}" if goal >= 0.5 else
                                     f"<= {goal:.3f} (peer >= {1 / goal:.0f}x ours)")


def ratios(job, side, other):
    """The ratio of each run of `side` to the run of `other` beside it."""
    return [a / b for a, b in zip(job.times[side], job.times[other])]


def spans(values, mark):
    return min(values) <= mark <= max(values) and min(values) < max(values)


def print_tables(results, against):
    columns = "| job | ours (s) | peer (s) | ours / peer | goal | met? |"
    rule = "|---|---:|---:|---:|---|---|"
    if against:
        columns += " old (s) | old / peer | ours / old |"
        rule += "---:|---:|---:|"
    print(columns + " threads | load | note |")
    print(rule + "---:|---:|---|")
    for label, job in results:
        mine = ratios(job, "ours", "peer")
        ratio = statistics.median(mine)
        met = "-" if job.goal is None else ("yes" if ratio <= job.goal else "NO")
        notes = []
        if job.goal is not None and spans(mine, job.goal):
            notes.append("spread spans the goal")
        row = (f"| {label}: {job.name} | {spread_text(job.times['ours'], seconds_text)} | "
               f"{spread_text(job.times['peer'], seconds_text)} | {spread_text(mine, ratio_text)} | "
               f"{goal_text(job.goal)} | {met} |")
        if against:
            versus = ratios(job, "ours", "old")
            if spans(versus, 1.0):
                notes.append("ours / old: spread spans 1")
            row += (f" {spread_text(job.times['old'], seconds_text)} | "
                    f"{spread_text(ratios(job, 'old', 'peer'), ratio_text)} | "
                    f"{spread_text(versus, ratio_text)} |")
        threads = "-" if job.threads is None else str(job.threads)
        print(f"{row} {threads} | {job.load:.1f} | {'; '.join(notes) or '-'} |")
    print()
    phased = [(label, job) for label, job in results if job.phase_times]
    if phased:
        print("| phases of ours | count (s) | copy (s) | erase (s) |")
        print("|---|---:|---:|---:|")
        for label, job in phased:
            count, copy, erase = zip(*job.phase_times)
            print(f"| {label}: {job.name} | {spread_text(count, seconds_text)} | "
                  f"{spread_text(copy, seconds_text)} | {spread_text(erase, seconds_text)} |")
        print()
    held = [(label, job) for label, job in results if job.memory_goal]
    if not held:
        return
    print("| peak resident memory | ours (MiB) | peer (MiB) |" + (" old (MiB) |" if against else "")
          + " goal | met? |")
    print("|---|---:|---:|" + ("---:|" if against else "") + "---|---|")
    for label, job in held:
        ours = job.rss["ours"] / 1024
        met = "yes" if ours <= MEMORY_GOAL_MIB else "NO"
        old = f" {job.rss['old'] / 1024:.1f} |" if against else ""
        print(f"| {label}: {job.name} | {ours:.1f} | {job.rss['peer'] / 1024:.1f} |{old} "
              f"<= {MEMORY_GOAL_MIB} MiB | {met} |")


GROUPS = ("sizes", "large", "tiny", "long", "small", "cold", "coldcut", "quota", "huge")
# huge, the log larger than the page cache, runs only when asked for by --only.
DEFAULT_GROUPS = tuple(group for group in GROUPS if group != "huge")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--measure", required=True, help="the measure_run program")
    parser.add_argument("--dir", required=True, help="an empty working directory")
    parser.add_argument("--runs", type=int, default=11, help="runs of each side of a job")
    parser.add_argument("--against", help="another build of lopline, timed beside ours")
    parser.add_argument("--commit", default="?", help="the commit the program was built from")
    parser.add_argument("--read-limit",
                        help="bytes a second (K, M, G) that every timed run reads at most from "
                             "the disk of --dir, through a control group")
    parser.add_argument("--long-line", default="64M", help="the line of the long-line file")
    parser.add_argument("--tiny", default="1G", help="the size of the files of tiny lines")
    parser.add_argument("--large", default="4G",
                        help="sizes, comma-separated, that get the keep-last-1000 jobs alone")
    parser.add_argument("--small-runs", type=int, default=200,
                        help="runs of the jobs on a small file")
    parser.add_argument("--cold", default="16G", help="the log counted not cached")
    parser.add_argument("--cold-cuts", default="1G,4G",
                        help="sizes, comma-separated, of the logs cut not cached")
    parser.add_argument("--huge", default="32G",
                        help="the log of the group huge, where the disk has room for two")
    parser.add_argument("--quota-size", default="64M", help="the log counted under a quota")
    parser.add_argument("--only", default=",".join(DEFAULT_GROUPS),
                        help="the groups of jobs to run, comma-separated: " + ", ".join(GROUPS))
    parser.add_argument("sizes", nargs="*", default=["256M", "1G"])
    arguments = parser.parse_args()
    work = os.path.abspath(arguments.dir)
    groups = set(arguments.only.split(","))
    if not groups <= set(GROUPS):
        sys.exit(f"compare: --only takes {', '.join(GROUPS)}")

    def listed(text, group):
        return [parse_size(size) for size in text.split(",") if size] if group in groups else []

    size = argparse.Namespace(
        sizes=[parse_size(size) for size in arguments.sizes] if "sizes" in groups else [],
        large=listed(arguments.large, "large"), cold_cuts=listed(arguments.cold_cuts, "coldcut"),
        long_line=parse_size(arguments.long_line), tiny=parse_size(arguments.tiny),
        cold=parse_size(arguments.cold), quota=parse_size(arguments.quota_size),
        huge=parse_size(arguments.huge))
    # The log, a working copy of it and the largest result lie on the disk at once; the log
    # counted not cached is used as it is; huge looks for its room itself.
    need = max(3 * max(size.sizes + size.large + size.cold_cuts +
                       [size.long_line * 2, size.tiny, size.quota]),
               size.cold if "cold" in groups else 0) + 64 * MIB
    free = shutil.disk_usage(work).free
    if free < need:
        sys.exit(f"compare: {size_name(need)} needed in {work}, {size_name(free)} free")
    read_limit = None
    if arguments.read_limit:
        try:
            read_limit = ReadLimit(work, parse_size(arguments.read_limit))
        except OSError as error:
            sys.exit(f"compare: no limit of reads: {error}")
    against = os.path.abspath(arguments.against) if arguments.against else None
    runner = Runner(os.path.abspath(arguments.program), os.path.abspath(arguments.measure), work,
                    against, read_limit)
    try:
        results = measure_groups(arguments, runner, groups, size)
    finally:
        if read_limit:
            read_limit.close()
    print_tables(results, against)
    print()
    print(f"load average at the end {load_text()}")


def measure_groups(arguments, runner, groups, size):
    """Runs the jobs of the groups asked for, in order; returns (label, job) for each."""
    program, work = runner.program, runner.work
    print_machine(work, arguments.commit)
    if runner.against:
        print(f"old: {runner.against}")
    if runner.read_limit:
        print(f"reads limited: {runner.read_limit.how}")
    print(f"{arguments.runs} interleaved runs per job, {arguments.small_runs} for a small file; "
          "medians (min-max); a ratio is the median of the ratios of the runs side by side; "
          "load: the load average over the last minute as the job ended, whoever made it")
    print()
    results = []

    def measure(job, label, runs=arguments.runs):
        runner.run_job(job, runs)
        job.load = os.getloadavg()[0]
        results.append((label, job))
        # As it goes, for a long run watched or cut short.
        versus = (f", ours / old {spread_text(ratios(job, 'ours', 'old'), ratio_text)}"
                  if runner.against else "")
        print(f"  {job.name}: ours / peer {spread_text(ratios(job, 'ours', 'peer'), ratio_text)}"
              f"{versus}", file=sys.stderr, flush=True)

    runner.master = os.path.join(work, "log")
    for log_size in size.sizes:
        total = write_log(runner.master, log_size)
        label = f"{size_name(log_size)}, {total} lines"
        print(f"{label} ...", file=sys.stderr, flush=True)
        for job in size_jobs(total):
            if job.peer is None:  # the same job with standard output to a file
                job.peer = [program] + job.ours
            measure(job, size_name(log_size))
        os.unlink(runner.master)
    for log_size in size.large:
        total = write_log(runner.master, log_size)
        print(f"{size_name(log_size)}, {total} lines ...", file=sys.stderr, flush=True)
        for job in keep_last_jobs(total):
            measure(job, size_name(log_size))
        os.unlink(runner.master)
    if "tiny" in groups:
        for line, name in ((b"\r", "bare CRs"), (b"\r\n", "2-byte CR LF lines")):
            total = write_tiny_lines(runner.master, size.tiny, line)
            label = f"{size_name(size.tiny)} of {name}"
            print(f"{label} ...", file=sys.stderr, flush=True)
            for job in tiny_line_jobs(total, line == b"\r\n"):
                measure(job, label)
            os.unlink(runner.master)
    if "long" in groups:
        write_long_lines(runner.master, size.long_line)
        print(f"3 lines, two of {size_name(size.long_line)} ...", file=sys.stderr, flush=True)
        for job in long_line_jobs():
            measure(job, f"{size_name(size.long_line)} lines")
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
        total = write_log(runner.file, size.cold)
        runner.size = os.path.getsize(runner.file)
        subprocess.run(["sync", runner.file], check=True)
        label = f"{size_name(size.cold)}, {total} lines"
        print(f"{label} ...", file=sys.stderr, flush=True)
        for job in cold_jobs(total):
            measure(job, size_name(size.cold))
        os.unlink(runner.file)
    for log_size in size.cold_cuts:
        total = write_log(runner.master, log_size)
        subprocess.run(["sync", runner.master], check=True)
        print(f"{size_name(log_size)} not cached, {total} lines ...", file=sys.stderr, flush=True)
        for job in cold_cut_jobs(total):
            measure(job, size_name(log_size))
        os.unlink(runner.master)
    if "quota" in groups:
        total = write_log(runner.master, size.quota)
        print(f"{size_name(size.quota)} under a quota ...", file=sys.stderr, flush=True)
        try:
            quota = Quota(0.5)
        except OSError as error:  # not root, or no cpu controller to make a group under
            print(f"compare: no group with a quota of processor time: {error}", file=sys.stderr)
            quota = None
        try:
            for job in quota_jobs(total, quota) if quota else []:
                measure(job, size_name(size.quota))
        finally:
            if quota:
                quota.close()
        os.unlink(runner.master)
    if "huge" in groups:
        measure_huge(runner, size.huge, measure)
    return results


def measure_huge(runner, huge, measure):
    """The group huge, where the disk has room for the log and one copy of it."""
    free = shutil.disk_usage(runner.work).free
    if free < 2 * huge + 64 * MIB:
        print(f"compare: huge: {size_name(2 * huge)} needed, {size_name(free)} free: left out",
              file=sys.stderr)
        return
    total = write_log(runner.master, huge)
    subprocess.run(["sync", runner.master], check=True)
    print(f"{size_name(huge)}, {total} lines ...", file=sys.stderr, flush=True)
    for job in huge_jobs(total):
        if not job.copy:  # the count alone reads the log itself, which it leaves as it was
            if os.path.exists(runner.file):
                os.unlink(runner.file)
            os.link(runner.master, runner.file)
            runner.size = os.path.getsize(runner.file)
        measure(job, size_name(huge))
        if not job.copy:
            os.unlink(runner.file)
    os.unlink(runner.master)


if __name__ == "__main__":
    main()
