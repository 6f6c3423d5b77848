#!/usr/bin/env python3
"""clang-tidy over every source file of src/, in batches.

    tools/tidy.py BUILD_DIR [JOBS [FILE...]]

Checking one source file at a time costs about as much for a ten-line file as
for a large one: nearly all of the time goes to walking the standard library's
declarations, which every file includes. So the files are checked in batches:
each batch is one translation unit that includes a dozen source files (built
with the compile command they share in BUILD_DIR/compile_commands.json), and
the library is walked once per batch instead of once per file. The static
analyzer analyses only the functions of the main file, so its checks run file
by file, beside the batches (a run of the analyzer costs little more than
parsing the file).

Batches are compiled first (syntax only): while one does not (two files
defining the same helper, say), the file where the compiler stopped leaves it
for a later batch. What the batches report is checked one file at a time, as
a plain run would: a batch that reports a finding is checked again file by
file, and only what those runs report is printed, so a batch never adds a
finding of its own.

Exit status 1 when anything was found (the findings on standard output), 0
otherwise. FILEs limit the run to those sources; ZELVAN_TIDY_BATCH sets the number
of files per batch (default 12); ZELVAN_TIDY_VERBOSE=1 lists on standard error
what each batch found.
"""

import json
import os
import re
import shlex
import subprocess
import sys
import threading
from concurrent.futures import ThreadPoolExecutor

FINDING = re.compile(r"^(/[^:]+):(\d+):(\d+): (warning|error): (.*) \[([\w.,-]+)\]$")
COMMON_ARGS = ["--quiet", "--extra-arg=-Wno-unknown-warning-option"]


def without_pch(args):
    """A compile command's arguments without the build's precompiled header:
    clang cannot read the compiler's, and each file is checked as it stands,
    including what it uses itself."""
    kept, i = [], 0
    while i < len(args):
        a = args[i]
        if a == "-Winvalid-pch":
            i += 1
        elif a == "-include" and i + 1 < len(args) and "cmake_pch" in args[i + 1]:
            i += 2
        elif (a == "-Xclang" and i + 3 < len(args) and args[i + 1] in ("-include", "-include-pch")
              and "cmake_pch" in args[i + 3]):
            i += 4
        else:
            kept.append(a)
            i += 1
    return kept


def run_tidy(build_dir, path, extra=()):
    """Runs clang-tidy on one file; returns (findings, failed, output).

    `failed`: the file did not compile, or clang-tidy ended badly without
    naming a finding (a crash).
    """
    cmd = ["clang-tidy", "-p", build_dir, *COMMON_ARGS, *extra, path]
    done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=False)
    out = done.stdout
    findings = []
    failed = False
    for line in out.splitlines():
        m = FINDING.match(line)
        if not m:
            continue
        checks = m.group(6)
        if "clang-diagnostic-error" in checks:
            failed = True
        findings.append((m.group(1), int(m.group(2)), int(m.group(3)), m.group(4), m.group(5), checks))
    if not findings and done.returncode != 0:
        failed = True
    return findings, failed, out


def main():
    build_dir = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release")
    jobs = int(sys.argv[2]) if len(sys.argv) > 2 else os.cpu_count() or 1
    batch_size = max(1, int(os.environ.get("ZELVAN_TIDY_BATCH", "12")))
    root = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))

    sources = subprocess.run(["git", "ls-files", "src/*.cpp"], cwd=root, stdout=subprocess.PIPE, text=True,
                             check=True).stdout.split()
    sources = [os.path.join(root, s) for s in sources]
    if len(sys.argv) > 3:
        wanted = {os.path.abspath(a) for a in sys.argv[3:]}
        sources = [s for s in sources if s in wanted]
    verbose = os.environ.get("ZELVAN_TIDY_VERBOSE") == "1"
    with open(os.path.join(build_dir, "compile_commands.json"), encoding="utf-8") as f:
        commands = {os.path.abspath(os.path.join(e["directory"], e["file"])): e for e in json.load(f)}
    for entry in commands.values():
        entry["arguments"] = without_pch(entry.get("arguments") or shlex.split(entry["command"]))
        entry.pop("command", None)
    # The commands file by file, for the runs on one source.
    files_dir = os.path.join(build_dir, "tidy", "files")
    os.makedirs(files_dir, exist_ok=True)
    with open(os.path.join(files_dir, "compile_commands.json"), "w", encoding="utf-8") as f:
        json.dump(list(commands.values()), f)

    # The files of one compile command, in path order (neighbours include the
    # same headers).
    groups = {}
    for src in sources:
        entry = commands.get(src)
        if entry is None:
            print(f"clang-tidy: {src} has no compile command in {build_dir}")
            return 1
        args = entry["arguments"]
        kept, skip = [], False
        for a in args:
            if skip:
                skip = False
                continue
            if a in ("-o", "-c"):
                skip = True
                continue
            if os.path.abspath(os.path.join(entry["directory"], a)) == src:
                continue
            kept.append(a)
        groups.setdefault(tuple(kept), []).append(src)

    # The checks the configuration enables, in two sets: the static analyzer
    # analyses only the functions of the main file, so it runs file by file
    # (it costs little more than parsing); the others walk everything a file
    # includes and run in batches.
    listed = subprocess.run(["clang-tidy", "--list-checks", "-p", files_dir, sources[0]], stdout=subprocess.PIPE,
                            text=True, check=True).stdout.split()
    enabled = [c for c in listed if "-" in c and c != "Enabled" and not c.startswith("checks")]
    analyzer = [c for c in enabled if c.startswith("clang-analyzer-")]
    matchers = [c for c in enabled if not c.startswith("clang-analyzer-")]
    batch_checks = "--checks=-*," + ",".join(matchers)
    file_checks = "--checks=-*,clang-diagnostic-*," + ",".join(analyzer)

    tidy_dir = os.path.join(build_dir, "tidy")
    os.makedirs(tidy_dir, exist_ok=True)
    database = []
    counter = [0]

    lock = threading.Lock()

    def make_batch(args, files):
        """Writes a batch's source and its compile command."""
        with lock:
            counter[0] += 1
            path = os.path.join(tidy_dir, f"batch{counter[0]}.cpp")
            with open(path, "w", encoding="utf-8") as f:
                f.writelines(f'#include "{s}"\n' for s in files)
            database.append({"directory": build_dir, "file": path, "arguments": [*args, "-c", path]})
            # Replaced whole: a run starting meanwhile reads the old or the new.
            temporary = os.path.join(tidy_dir, "compile_commands.json.new")
            with open(temporary, "w", encoding="utf-8") as f:
                json.dump(database, f)
            os.replace(temporary, os.path.join(tidy_dir, "compile_commands.json"))
        return path

    batches = []
    for args, files in sorted(groups.items(), key=lambda kv: kv[1][0]):
        for i in range(0, len(files), batch_size):
            part = files[i:i + batch_size]
            batches.append((args, part, make_batch(args, part)))

    findings = set()
    alone = set()  # files checked one at a time with every check, as a plain run does

    def record(found, out):
        with lock:
            for f in found:
                findings.add(f)
            if found:
                print(out, end="")

    def first_error_file(args, path):
        """The file of the first compile error of a batch, "" for one outside
        the sources, or None when the batch compiles."""
        cmd = ["clang++", *args[1:], "-w", "-ferror-limit=1", "-fno-diagnostics-color", "-fsyntax-only", path]
        done = subprocess.run(cmd, cwd=build_dir, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              check=False)
        if done.returncode == 0:
            return None
        for line in done.stdout.splitlines():
            m = re.match(r"^(/[^:]+):\d+:\d+: (fatal )?error:", line)
            if m:
                return m.group(1)
        return ""

    def check_batch(batch):
        """Checks a batch; returns the files it had to leave out."""
        args, files, path = batch
        files = list(files)
        left_out = []
        # Two files defining the same helper cannot share a batch: the later
        # one (where the compiler stops) leaves it, until the rest compiles.
        while len(files) > 1:
            error_in = first_error_file(args, path)
            if error_in is None:
                break
            leaving = error_in if error_in in files[1:] else files[-1]
            files.remove(leaving)
            left_out.append(leaving)
            path = make_batch(args, files)
        if len(files) == 1:
            with lock:
                alone.add(files[0])
            return (args, left_out)
        found, failed, _ = run_tidy(tidy_dir, path, [batch_checks])
        # What the batch says of its own file (the includes of .cpp files) is
        # about the batch, not the sources.
        found = [f for f in found if f[0] != path]
        if verbose:
            names = " ".join(os.path.relpath(s, root) for s in files)
            state = "does not compile" if failed else f"{len(found)} findings"
            print(f"batch of {len(files)} ({names}): {state}", file=sys.stderr)
            for f in found:
                print(f"  {os.path.relpath(f[0], root)}:{f[1]}: [{f[5]}]", file=sys.stderr)
        if failed or found:
            with lock:
                alone.update(files)
        return (args, left_out)

    def check_file(src, every_check):
        found, failed, out = run_tidy(files_dir, src, [] if every_check else [file_checks])
        if failed and not found:
            found = [(src, 0, 0, "error", "clang-tidy failed", "clang-tidy")]
        record(found, out)

    with ThreadPoolExecutor(max_workers=jobs) as pool:
        # The analyzer's runs share the pool with the batches from the start.
        per_file = [pool.submit(check_file, src, False) for src in sources]
        pending = batches
        while pending:
            left_out = {}
            for args, files in pool.map(check_batch, pending):
                left_out.setdefault(args, []).extend(files)
            pending = []
            for args, files in left_out.items():
                for i in range(0, len(files), batch_size):
                    part = files[i:i + batch_size]
                    pending.append((args, part, make_batch(args, part)))
        for future in per_file:
            future.result()
        for future in [pool.submit(check_file, src, True) for src in sorted(alone)]:
            future.result()

    if findings:
        print(f"clang-tidy: {len(findings)} findings")
        return 1
    print(f"clang-tidy: no findings in {len(sources)} files ({len(batches)} batches of {batch_size}, "
          f"{len(alone)} files checked alone)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
