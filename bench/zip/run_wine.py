#!/usr/bin/env python3
"""Times zipx.exe under wine against a bare loop of the Win32 calls a safe replacement needs.

The archive holds 1,200 small entries (200 to 2,000 bytes, deflated) in 37 folders, folder by
folder. Every run goes over a tree that already holds the archive's files (extracted there once,
untimed), so every file is replaced. bench_replace_loop.exe replaces as many files, of the
entries' mean size, in as many folders, with nothing but the calls a safe replacement needs per
file: create a temporary file, write, set the times, flush (zipx flushes every file), close,
MoveFileExW over the target. The two take turns run by run; each is timed from outside, wine's
start included for both. Prints the medians and their ratio.

--drive: zipx.exe is given the folder through wine's drive Z: ("Z:\\tmp\\..."), as the wizard
names the card, and holds that drive while it extracts.

Usage: run_wine.py BUILD_WINDOWS WORKDIR [--runs N] [--zipx ZIPX.EXE] [--drive]
"""
import os
import random
import statistics
import subprocess
import sys
import time
import zipfile

FOLDERS, FILES = 37, 1200


def make_archive(path):
    rng = random.Random(7)
    sizes = []
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for i in range(FILES):
            size = rng.randint(200, 2000)
            sizes.append(size)
            words = " ".join(rng.choice(["card", "title", "data", "save", "0x1f", "banner"])
                             for _ in range(size // 5))
            info = zipfile.ZipInfo("d%02d/f%04d.txt" % (i * FOLDERS // FILES, i),
                                   (2024, 5, 1, 12, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, words.encode()[:size])
    return sum(sizes) // len(sizes)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    build, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    args = sys.argv[3:]
    runs = int(args[args.index("--runs") + 1]) if "--runs" in args else 7
    zipx = os.path.abspath(args[args.index("--zipx") + 1]) if "--zipx" in args else \
        os.path.join(build, "bin", "zipx.exe")
    loop = os.path.join(build, "bin", "bench_replace_loop.exe")
    env = dict(os.environ, WINEPREFIX=os.path.join(build, "wine"), WINEARCH="win64",
               WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    env.pop("DISPLAY", None)
    os.makedirs(work, exist_ok=True)
    archive = os.path.join(work, "small.zip")
    mean = make_archive(archive)
    tree, loop_tree = os.path.join(work, "tree"), os.path.join(work, "loop")
    subprocess.run(["wineserver", "-p"], env=env)
    target = "Z:" + tree.replace("/", "\\") if "--drive" in args else tree
    commands = {
        "zipx.exe": ["wine", zipx, "extract", archive, target],
        "loop": ["wine", loop, loop_tree, str(FOLDERS), str(FILES), str(mean)],
    }
    for command in commands.values():  # the existing tree, and wine warmed up
        subprocess.run(command, env=env, stdout=subprocess.DEVNULL, check=True)
    times = {name: [] for name in commands}
    inner = []
    for _ in range(runs):
        for name, command in commands.items():
            start = time.perf_counter()
            done = subprocess.run(command, env=env, stdout=subprocess.PIPE, check=True)
            times[name].append(time.perf_counter() - start)
            if name == "loop":
                inner.append(float(done.stdout.decode().strip()))
    med = {name: statistics.median(values) for name, values in times.items()}
    print("| runs | zipx.exe s | loop s (its own loop) | zipx.exe/loop |")
    print("|---|---|---|---|")
    print("| %d | %.3f | %.3f (%.3f) | %.2f |" % (runs, med["zipx.exe"], med["loop"],
                                               statistics.median(inner),
                                               med["zipx.exe"] / med["loop"]))


if __name__ == "__main__":
    main()
