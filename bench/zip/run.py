#!/usr/bin/env python3
"""Times `zipx extract` against `unzip -o -q` and `bsdtar -xf` on the benchmark packages.

Every run extracts into a fresh empty folder on the same file system as the packages (with
--replace: into a folder that already holds the package's files, extracted there untimed
beforehand, so that every file is replaced); the tools take turns run by run so that drift in the machine's load hits them alike. Prints, per package,
the median wall time of each tool, the ratios zipx/unzip and zipx/bsdtar of the medians, the same
ratios of the median CPU time (user + system, less disturbed by other load on a shared machine),
and the peak resident memory, all as /usr/bin/time -v reports them.

--drive: zipx is given the folder through the drive letter of the volume it lies on ("C:\\..."
for the root volume), as the wizard names the card, and holds that drive while it extracts.

--both: every package first into empty folders, then over an existing tree, in the same run.

--against OTHER: a second zipx build (an earlier one) takes its turn beside the three tools;
another table gives each package's medians of both builds and their ratios to bsdtar.

Usage: run.py ZIPX WORKDIR [--runs N] [--scale F] [--only card,tiny,...] [--replace | --both]
              [--drive] [--against OTHER_ZIPX]
"""
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGES = ["card", "tiny", "big", "mixed"]
RUNS = {"card": 15, "tiny": 7, "big": 7, "mixed": 5}


def commands(zipx, archive, target, drive=False, against=None):
    folder = "C:" + target.replace("/", "\\") if drive else target
    return {
        "zipx": [zipx, "extract", archive, folder],
        **({"other": [against, "extract", archive, folder]} if against else {}),
        "unzip": ["unzip", "-o", "-q", archive, "-d", target],
        "bsdtar": ["bsdtar", "-xf", archive, "-C", target],
    }


def timed(command, target, stats, existing=None):
    shutil.rmtree(target, ignore_errors=True)
    os.makedirs(target)
    if existing:
        subprocess.run(["unzip", "-o", "-q", existing, "-d", target], check=True)
    subprocess.run(["sync"], check=True)
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-v", "-o", stats] + command,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(command), done.stderr.decode(errors="replace")))
    with open(stats) as f:
        report = f.read()
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", report).group(1))
    cpu = sum(float(re.search(r"%s time \(seconds\): ([0-9.]+)" % kind, report).group(1))
              for kind in ("User", "System"))
    return elapsed, cpu, rss


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    zipx, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    args = sys.argv[3:]
    runs_override = int(args[args.index("--runs") + 1]) if "--runs" in args else None
    scale = args[args.index("--scale") + 1] if "--scale" in args else "1"
    only = args[args.index("--only") + 1].split(",") if "--only" in args else PACKAGES
    # --both: each package into empty folders and then over an existing tree, in one run.
    modes = [False, True] if "--both" in args else ["--replace" in args]
    drive = "--drive" in args
    against = os.path.abspath(args[args.index("--against") + 1]) if "--against" in args else None
    others = []
    packages = os.path.join(work, "packages-scale-" + scale)
    subprocess.run([sys.executable, os.path.join(HERE, "make_packages.py"), packages, "--scale",
                    scale], check=True)
    stats = os.path.join(work, "time.txt")
    print("| package | target | archive | runs | zipx s | unzip s | bsdtar s | zipx/unzip | zipx/bsdtar |"
          " CPU zipx/unzip | CPU zipx/bsdtar | peak MiB zipx / unzip / bsdtar |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for name, replace in [(name, replace) for name in only for replace in modes]:
        archive = os.path.join(packages, name + ".zip")
        target = os.path.join(work, "out")
        tools = ("zipx", "unzip", "bsdtar") + (("other",) if against else ())
        times = {tool: [] for tool in tools}
        cpus = {tool: [] for tool in tools}
        peaks = {tool: 0 for tool in tools}
        runs = runs_override or RUNS[name]
        for _ in range(runs):
            for tool, command in commands(zipx, archive, target, drive, against).items():
                elapsed, cpu, rss = timed(command, target, stats, archive if replace else None)
                times[tool].append(elapsed)
                cpus[tool].append(cpu)
                peaks[tool] = max(peaks[tool], rss)
        med = {tool: statistics.median(times[tool]) for tool in tools}
        cpu = {tool: max(statistics.median(cpus[tool]), 0.005) for tool in tools}
        print("| %s | %s | %.1f MB | %d | %.3f | %.3f | %.3f | %.2f | %.2f | %.2f | %.2f |"
              " %.1f / %.1f / %.1f |" % (
                  name, "existing tree" if replace else "empty folder", os.path.getsize(archive) / 1e6, runs, med["zipx"], med["unzip"],
                  med["bsdtar"], med["zipx"] / med["unzip"], med["zipx"] / med["bsdtar"],
                  cpu["zipx"] / cpu["unzip"], cpu["zipx"] / cpu["bsdtar"], peaks["zipx"] / 1024,
                  peaks["unzip"] / 1024, peaks["bsdtar"] / 1024), flush=True)
        if against:
            others.append("| %s | %s | %.3f | %.3f | %.3f | %.2f | %.2f | %.2f | %.2f |" % (
                name, "existing tree" if replace else "empty folder", med["other"], med["zipx"],
                med["bsdtar"], med["other"] / med["bsdtar"], med["zipx"] / med["bsdtar"],
                cpu["other"] / cpu["bsdtar"], cpu["zipx"] / cpu["bsdtar"]))
    if others:
        print("\n| package | target | other s | zipx s | bsdtar s | other/bsdtar | zipx/bsdtar |"
              " CPU other/bsdtar | CPU zipx/bsdtar |")
        print("|---|---|---|---|---|---|---|---|---|")
        print("\n".join(others))
    shutil.rmtree(os.path.join(work, "out"), ignore_errors=True)


if __name__ == "__main__":
    main()
