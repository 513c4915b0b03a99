#!/usr/bin/env python3
"""Checks the floors app -> engine -> guard -> io -> sys -> text: includes only downwards, and
system calls only in sys/.

In the sources: a file includes nothing of a floor above its own; text/ includes no C or POSIX
header (<unistd.h>, <sys/...>, any <....h>) nor a C++ header whose purpose is to reach the system
(<cstdio>, <fstream>, ...); the floors above sys/ include only the C and POSIX headers that give
constants and types (<fcntl.h> for O_*, <sys/stat.h>, <cerrno>), whose calls, were any made, the
object files would still show. The compiler's headers of processor instructions (<immintrin.h>,
<arm_neon.h>) are no system headers. A top-level folder with sources that is none of these floors
fails the check: its files would be held to no rule.

In the object files, which the preprocessor cannot hide anything from: no object outside sys/
needs a C-linkage symbol that is a system call of this target (every SYS_ name that
<sys/syscall.h> defines for the compiler, also in its 64, __ and _chk forms), a libc wrapper
around one (stdio, signals, errno), or a standard library class that reaches the system. The one
exception is named below: the count's threads in io/. The objects of sys/ must show some of them,
so that a check that sees nothing fails instead of passing.

Usage: check_layers.py SOURCE_DIR NM CXX text=OBJ;... sys=OBJ;... io=... guard=... engine=... app=...
"""

import pathlib
import re
import subprocess
import sys

# From the bottom up: each floor may include its own and those below it.
LAYERS = ("text", "sys", "io", "guard", "engine", "app")
FORBIDDEN_INCLUDES = {layer: LAYERS[i + 1:] for i, layer in enumerate(LAYERS)}
# C and POSIX headers that give constants, types and macros only: any call they declared would
# still show in the objects.
CONSTANT_HEADERS = {"fcntl.h", "sys/stat.h", "sys/types.h", "sys/sysmacros.h", "cerrno"}
# The count of a large file runs its parts on threads of its own (io/parallel_count, the
# read-ahead of io/read_ahead): std::thread is the only system the standard library reaches for
# them, and every call those threads make to the kernel goes through the SystemCalls seam, so a
# seam of its own for starting a thread would only forward the constructor.
THREADS = re.compile(r"std::(__\w+::)?(thread::|this_thread::)")
THREAD_LAYERS = {"io"}
THREAD_HEADERS = {"thread"}
# Top-level folders whose sources are no part of the program: tests, benchmarks, the build.
NOT_THE_PROGRAM = {"tests", "bench", "build", "contrib", "man", "cmake", "debian"}
# C++ headers whose business is the system: files, streams, signals, threads, processes.
SYSTEM_CXX_HEADERS = {"cstdio", "csignal", "iostream", "fstream", "filesystem",
                      "thread", "future", "syncstream", "cerrno"}
# The compiler's own headers of processor instructions, which reach no system.
INSTRUCTION_HEADERS = re.compile(r"(\w*intrin|arm_neon|arm_sve|cpuid)\.h$")
# libc functions that are no system call by name but stand for one.
LIBC_WRAPPERS = {
    "fopen", "fdopen", "freopen", "fclose", "fread", "fwrite", "fputs", "fputc", "fgets",
    "fgetc", "fflush", "puts", "putchar", "getchar", "printf", "fprintf", "vprintf",
    "vfprintf", "dprintf", "perror", "scanf", "fscanf", "popen", "pclose", "system",
    "opendir", "readdir", "closedir", "isatty", "ttyname", "signal", "raise", "sigemptyset",
    "sigfillset", "sigaddset", "sigdelset", "errno_location", "posix_spawn", "dlopen",
    "syscall", "exit", "quick_exit",
}
# Demangled names of standard library parts that reach the system.
SYSTEM_CXX_SYMBOLS = re.compile(
    r"std::(__\w+::)?(filesystem::|basic_filebuf|basic_[io]?fstream|cout|cerr|cin|clog|"
    r"thread::|this_thread::|random_device)")


def fail(problems):
    for problem in problems:
        print(problem)
    sys.exit(1)


def include_problems(source_dir):
    problems = []
    include = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
    seen = {layer: 0 for layer in LAYERS}
    for layer in LAYERS:
        for path in sorted((source_dir / layer).glob("*")):
            if path.suffix not in (".h", ".cc"):
                continue
            for number, line in enumerate(path.read_text().splitlines(), 1):
                match = include.match(line)
                if not match:
                    continue
                seen[layer] += 1
                kind, name = match.groups()
                where = f"{layer}/{path.name}:{number}"
                if kind == '"' and name.split("/")[0] in FORBIDDEN_INCLUDES[layer]:
                    problems.append(f"{where}: {layer}/ includes {name}")
                if kind == "<" and system_header_refused(layer, name):
                    problems.append(f"{where}: system header <{name}> outside sys/")
    problems += [f"no #include found in {layer}/" for layer in LAYERS if seen[layer] == 0]
    for folder in sorted(p for p in source_dir.iterdir() if p.is_dir()):
        if folder.name in LAYERS or folder.name in NOT_THE_PROGRAM or folder.name.startswith("."):
            continue
        if any(path.suffix in (".h", ".cc") for path in folder.rglob("*")):
            problems.append(f"{folder.name}/ holds sources but is no known layer")
    return problems


def system_header_refused(layer, name):
    if layer == "sys" or INSTRUCTION_HEADERS.match(name):
        return False
    if not (name.endswith(".h") or name in SYSTEM_CXX_HEADERS):
        return False
    if layer == "text":
        return True
    if layer in THREAD_LAYERS and name in THREAD_HEADERS:
        return False
    return name not in CONSTANT_HEADERS


def system_call_names(compiler):
    defines = subprocess.run([compiler, "-E", "-dM", "-x", "c++", "-"],
                             input="#include <sys/syscall.h>\n", capture_output=True, text=True,
                             check=True).stdout
    names = set(re.findall(r"^#define SYS_(\w+)", defines, re.MULTILINE))
    # rt_sigaction is reached as sigaction, and so on.
    names |= {name[3:] for name in names if name.startswith("rt_")}
    # pread64 is reached as pread, and so on.
    names = {base_name(name) for name in names}
    if len(names) < 100:
        fail([f"only {len(names)} system call names from {compiler} <sys/syscall.h>"])
    return names


def base_name(symbol):
    """open64, __open_2, __read_chk, __libc_write and __errno_location name the same call."""
    name = symbol.split("@")[0]
    name = re.sub(r"^(__libc_|__)", "", name)
    name = re.sub(r"(_chk|_2)$", "", name)
    return re.sub(r"64$", "", name)


def undefined_symbols(nm, objects):
    missing = [f for f in objects if not pathlib.Path(f).is_file()]
    if missing:
        fail([f"object file not built: {f}" for f in missing])
    output = subprocess.run([nm, "-u", "-C", *objects], capture_output=True, text=True,
                            check=True).stdout
    symbols = {}
    current = None
    for line in output.splitlines():
        if line.endswith(":") and not line.startswith(" "):
            current = pathlib.Path(line[:-1]).name
        elif line.strip():
            symbols.setdefault(line.split(None, 1)[1].strip(), set()).add(current)
    return symbols


def system_uses(symbols, calls):
    uses = {}
    for symbol, where in symbols.items():
        if SYSTEM_CXX_SYMBOLS.search(symbol) or (
                "::" not in symbol and "(" not in symbol and
                (base_name(symbol) in calls or base_name(symbol) in LIBC_WRAPPERS)):
            uses[symbol] = where
    return uses


def main():
    source_dir, nm, compiler = pathlib.Path(sys.argv[1]), sys.argv[2], sys.argv[3]
    objects = {}
    for argument in sys.argv[4:]:
        layer, _, files = argument.partition("=")
        objects[layer] = [f for f in files.split(";") if f]
    problems = include_problems(source_dir)
    calls = system_call_names(compiler) | LIBC_WRAPPERS
    for layer in LAYERS:
        if not objects.get(layer):
            fail([f"no object files given for {layer}/"])
        uses = system_uses(undefined_symbols(nm, objects[layer]), calls)
        if layer == "sys":
            if not uses:
                problems.append("no system call seen in the objects of sys/: the check is blind")
            continue
        if layer in THREAD_LAYERS:
            uses = {symbol: where for symbol, where in uses.items() if not THREADS.search(symbol)}
        for symbol, where in sorted(uses.items()):
            problems.append(f"{layer}/ calls the system: {symbol} in {', '.join(sorted(where))}")
    if problems:
        fail(problems)
    print("app -> engine -> guard -> io -> sys -> text holds; system calls only in sys/")


if __name__ == "__main__":
    main()
