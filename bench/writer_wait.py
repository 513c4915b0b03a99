#!/usr/bin/env python3
"""How long a program that opens its log for each line waits for lopline's cuts.

    bench/writer_wait.py PROGRAM [--cuts N] [--dir DIR] [--big SIZE] [--quick]

A writer thread opens the log (O_WRONLY|O_APPEND|O_CREAT), appends one numbered line and closes
it, every 1 ms or 10 ms, timing each open, while PROGRAM cuts the log again and again; the log
is refilled to its size, with the writer paused, before each cut. Its peer is the same writer's
open with no cut under way, timed in the same run between the cuts: a figure is the median over
the cuts of the longest open during a cut, the spread (min-max) beside it, and that against the
longest open between cuts. The jobs: keep the last 1000 of 200,000 lines, the last 5 of 20, the
first 1000 of 200,000, and one cut of a log of SIZE (default 1G) in the page cache and not in it
(written back, dropped with posix_fadvise(DONTNEED)), keeping its last 1000 lines.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare import drop_from_cache  # noqa: E402  (the bench's one way to drop a file)


class Writer:
    def __init__(self, path, interval):
        self.path = path
        self.interval = interval
        self.waits = []  # (start, seconds the open took)
        self.paused = threading.Event()
        self.resumed = threading.Event()
        self.resumed.set()
        self.stopped = False
        self.failed = 0
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        number = 0
        while not self.stopped:
            if not self.resumed.is_set():
                self.paused.set()
                self.resumed.wait()
                self.paused.clear()
            number += 1
            start = time.perf_counter()
            try:
                fd = os.open(self.path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
            except OSError:
                self.failed += 1
                continue
            self.waits.append((start, time.perf_counter() - start))
            os.write(fd, b"appended %d\r\n" % number)
            os.close(fd)
            time.sleep(self.interval)

    def pause(self):
        self.resumed.clear()
        self.paused.wait()

    def resume(self):
        self.resumed.set()

    def stop(self):
        self.stopped = True
        self.resume()
        self.thread.join()

    def longest(self, start, end):
        waits = [wait for at, wait in self.waits if start <= at < end]
        return max(waits) if waits else 0.0


def refill(path, lines):
    have = 0
    if os.path.exists(path):
        with open(path, "rb") as f:
            have = f.read().count(b"\n")
    if have < lines:
        with open(path, "ab") as f:
            f.write(b"".join(b"filler %d\r\n" % n for n in range(have, lines)))


def write_big(path, size):
    line = b"x" * 98 + b"\r\n"
    block = line * (1 << 14)
    with open(path, "wb") as f:
        written = 0
        while written < size:
            f.write(block)
            written += len(block)


def spread(values):
    return "%.2f ms (%.2f-%.2f)" % (statistics.median(values) * 1e3, min(values) * 1e3,
                                    max(values) * 1e3)


def measure(program, directory, job, cuts):
    title, lines, keep, head, interval, big, cold = job
    path = os.path.join(directory, "live.log")
    if os.path.exists(path):
        os.remove(path)
    if big:
        write_big(path, big)
    else:
        refill(path, lines)
    writer = Writer(path, interval)
    during, between = [], []
    arguments = [program, "live.log", str(keep)] + (["1"] if head else [])
    for _ in range(cuts):
        writer.pause()
        if not big:
            refill(path, lines)
        elif cold:
            drop_from_cache(path)
        writer.resume()
        time.sleep(0.05)
        quiet = time.perf_counter()
        time.sleep(0.05)
        start = time.perf_counter()
        run = subprocess.run(arguments, cwd=directory, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE)
        end = time.perf_counter()
        if run.returncode != 0:
            sys.exit("%s: the cut failed: %s" % (title, run.stderr.decode(errors="replace")))
        between.append(writer.longest(quiet, start))
        during.append(writer.longest(start, end))
        if big:
            break
    writer.stop()
    left = sorted(set(os.listdir(directory)) - {"live.log"})
    if left or writer.failed:
        sys.exit("%s: %s beside the file, %d failed opens" % (title, left, writer.failed))
    return during, between


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--cuts", type=int, default=50)
    parser.add_argument("--dir", default=None)
    parser.add_argument("--big", default="1G")
    parser.add_argument("--quick", action="store_true")
    options = parser.parse_args()
    units = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    big = int(options.big[:-1]) * units[options.big[-1]] if options.big[-1] in units else int(
        options.big)
    cuts = 3 if options.quick else options.cuts
    if options.quick:
        big, options.big = 2 << 20, "2M"
    program = os.path.abspath(options.program)
    jobs = []
    for interval, label in ((0.001, "1 ms"), (0.010, "10 ms")):
        jobs += [
            ("tail keep 1000 of 200,000 lines, writer every " + label, 200000, 1000, False,
             interval, 0, False),
            ("tail keep 5 of 20 lines, writer every " + label, 20, 5, False, interval, 0, False),
            ("head keep 1000 of 200,000 lines, writer every " + label, 200000, 1000, True,
             interval, 0, False),
        ]
    jobs += [
        ("tail keep 1000 of %s cached, writer every 1 ms" % options.big, 0, 1000, False, 0.001,
         big, False),
        ("tail keep 1000 of %s not cached, writer every 1 ms" % options.big, 0, 1000, False,
         0.001, big, True),
    ]
    with tempfile.TemporaryDirectory(dir=options.dir) as directory:
        print("| job | longest open during a cut | longest open between cuts | cuts |")
        print("|---|---:|---:|---:|")
        for job in jobs:
            during, between = measure(program, directory, job, cuts)
            print("| %s | %s | %s | %d |" % (job[0], spread(during), spread(between), len(during)),
                  flush=True)


if __name__ == "__main__":
    main()
