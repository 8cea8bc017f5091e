#!/usr/bin/env python3
"""Times the installation onto a card against the plain tools, side by side in one run, on a FUSE
FAT card (fusefat on a loop device over a FAT32 image, as the card checks mount it) and on tmpfs,
for the card package and a big one, each in three states restored from a saved copy before every
timed command:

  same   the package's files are on the card, its manifest is older (a rerun after a run cut short)
  older  as "same", but a third of the package's files differ
  fresh  only the older layout is on the card

The tools: the installation (bench_card_install: the card held and InstallPackage on the package
file, with its comparisons and its read-back, as the wizard's run after the download), `unzip -o -q`,
`cp -r` of the extracted tree (into the fresh card only: fusefat cannot open an existing file with
O_TRUNC), and one read of the package's files (`cat`) from the "same" card (the floor of any check of
them). Every command is followed inside its time by the card's flush (`blockdev --flushbufs` of
the loop device; `sync -f` on tmpfs): on fusefat over a loop device the program's own fdatasync
does not reach the device, so only this makes the tools' work equal (a whole `sync` would wait
for the rest of a shared machine). After each FUSE FAT command the card is unmounted and the
sectors the loop device wrote are read from its statistics: what the card itself received. Peak memory is /usr/bin/time's.

Usage (root; it enters a private mount namespace of its own):

  python3 bench/card/run.py BUILD_DIR WORK_DIR [--rounds N] [--big-scale F] [--only card,big]
      [--media fat,tmpfs] [--install 'CMD {archive} {target}']   (another installing command)

The big package is bench/zip's "mixed" package at --big-scale (0.05 by default: 2,000 files,
20 MB). Prints one Markdown table.
"""
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "zip"))
import make_packages  # noqa: E402

OLD_MANIFEST = b"<VERSION>1</VERSION>\n"


def option(args, name, default):
    return args[args.index(name) + 1] if name in args else default


def run(command, **kw):
    return subprocess.run(command, check=True, **kw)


def timed(command, flush, stats, tolerated=(0,)):
    """Wall seconds of the command followed by the card's flush, and the command's peak memory
    in KiB."""
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", stats] + command,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    run(flush)
    elapsed = time.perf_counter() - start
    if done.returncode not in tolerated:
        shown = " ".join(command[:4]) + (" ..." if len(command) > 4 else "")
        sys.exit("failed: %s\n%s" % (shown, done.stderr.decode(errors="replace")[-2000:]))
    with open(stats) as f:
        return elapsed, int(f.read().split()[-1])


def package_files(tree):
    files = []
    for folder, _, names in os.walk(tree):
        for name in names:
            files.append(os.path.relpath(os.path.join(folder, name), tree))
    return sorted(files)


def lay_out(target, tree, state, times):
    """Puts one state onto the card folder `target`: the older layout, and for "same" and "older"
    the package's files (every third one changed for "older") with an older manifest, each with
    its entry's time (`times`, by name), as a run cut short would have left them."""
    os.makedirs(os.path.join(target, "private/wii/title/rupe"), exist_ok=True)
    with open(os.path.join(target, "korvane.dol"), "wb") as f:
        f.write(b"loader of the older layout" * 1000)
    with open(os.path.join(target, "private/wii/title/rupe/content.bin"), "wb") as f:
        f.write(bytes(64 * 1024))
    differing = 0
    if state == "fresh":
        return differing
    for i, name in enumerate(package_files(tree)):
        os.makedirs(os.path.dirname(os.path.join(target, name)) or target, exist_ok=True)
        with open(os.path.join(tree, name), "rb") as f:
            data = f.read()
        if name == "zulp.xml":
            data = OLD_MANIFEST
        elif state == "older" and i % 3 == 0:
            data = bytes(b ^ 0x5A for b in data)
            differing += len(data)
        with open(os.path.join(target, name), "wb") as f:
            f.write(data)
        os.utime(os.path.join(target, name), (times[name], times[name]))
    return differing


class FatCard:
    """fusefat on a loop device over an image; each state saved as an image of its own."""
    name = "FUSE FAT"

    def __init__(self, work, size):
        self.work = work
        self.size = size
        self.image = os.path.join(work, "card.img")
        self.mount = os.path.join(work, "card")
        self.loop = None
        os.makedirs(self.mount, exist_ok=True)

    def attach(self):
        self.loop = run(["losetup", "-f", "--show", self.image], capture_output=True,
                        text=True).stdout.strip()
        run(["fusefat", "-o", "rw+,blkdev,fsname=" + self.loop, self.loop, self.mount], stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        if subprocess.run(["mountpoint", "-q", self.mount]).returncode != 0:
            sys.exit("fusefat did not mount %s" % self.loop)
        self.base = self.sectors_written()

    def sectors_written(self):
        # A loop device keeps its statistics from one backing file to the next.
        with open("/sys/block/%s/stat" % os.path.basename(self.loop)) as f:
            return int(f.read().split()[6])

    def flush(self):
        return ["blockdev", "--flushbufs", self.loop]

    def detach(self):
        """Unmounts the card; the bytes its device wrote since attach."""
        for _ in range(100):
            if subprocess.run(["umount", self.mount], stderr=subprocess.DEVNULL).returncode == 0:
                break
            time.sleep(0.05)
        run(self.flush())
        written = (self.sectors_written() - self.base) * 512
        run(["losetup", "-d", self.loop])
        return written

    def save(self, state, tree, times):
        saved = os.path.join(self.work, state + ".img")
        run(["truncate", "-s", str(self.size), saved])
        run(["mkfs.vfat", "-F", "32", "-n", "CARD", saved], stdout=subprocess.DEVNULL)
        shutil.copyfile(saved, self.image)
        self.attach()
        differing = lay_out(self.mount, tree, state, times)
        self.detach()
        run(["cp", "--sparse=always", self.image, saved])
        return differing

    def restore(self, state):
        run(["cp", "--sparse=always", os.path.join(self.work, state + ".img"), self.image])
        self.attach()
        return self.mount

    def done(self):
        return self.detach()

    def close(self):
        """Lets go of a card still attached when a command failed."""
        if self.loop and os.path.exists("/sys/block/%s/loop" % os.path.basename(self.loop)):
            subprocess.run(["umount", "-l", self.mount], stderr=subprocess.DEVNULL)
            subprocess.run(["losetup", "-d", self.loop], stderr=subprocess.DEVNULL)
        self.loop = None


class Tmpfs:
    """A tmpfs; each state saved as a tree on it."""
    name = "tmpfs"

    def __init__(self, work, size):
        self.work = os.path.join(work, "tmpfs")
        os.makedirs(self.work, exist_ok=True)
        run(["mount", "-t", "tmpfs", "-o", "size=%d" % (size * 4), "tmpfs", self.work])
        self.mount = os.path.join(self.work, "card")

    def save(self, state, tree, times):
        saved = os.path.join(self.work, "saved-" + state)
        os.makedirs(saved)
        return lay_out(saved, tree, state, times)

    def flush(self):
        return ["sync", "-f", self.mount]

    def restore(self, state):
        shutil.rmtree(self.mount, ignore_errors=True)
        run(["cp", "-a", os.path.join(self.work, "saved-" + state), self.mount])
        run(["sync"])
        return self.mount

    def done(self):
        return None

    def close(self):
        subprocess.run(["umount", "-l", self.work], stderr=subprocess.DEVNULL)


def main():
    args = sys.argv[1:]
    if len(args) < 2:
        sys.exit(__doc__)
    if os.environ.get("PELMO_BENCH_CARD_INSIDE") is None:
        os.environ["PELMO_BENCH_CARD_INSIDE"] = "1"
        os.execvp("unshare", ["unshare", "-m", "--propagation", "private", sys.executable,
                              os.path.abspath(__file__)] + args)
    build, work = os.path.abspath(args[0]), os.path.abspath(args[1])
    rounds = int(option(args, "--rounds", "3"))
    scale = float(option(args, "--big-scale", "0.05"))
    only = option(args, "--only", "card,big").split(",")
    media = option(args, "--media", "fat,tmpfs").split(",")
    install = option(args, "--install", build + "/bin/bench_card_install {target} {archive}")
    if "--install" not in args:
        run(["cmake", "--build", build, "--target", "bench_card_install"], stdout=subprocess.DEVNULL)
    os.makedirs(work, exist_ok=True)
    # The installation's log of causes goes into the work folder, not the user's own.
    os.environ["XDG_STATE_HOME"] = os.path.join(work, "state")
    stats = os.path.join(work, "time.txt")

    print("| medium | package | state | rounds | install s | unzip+sync s | cp -r+sync s | read s |"
          " install/unzip | install/cp | install/read | MiB at the card: install / unzip |"
          " differing MiB | peak MiB install |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for package in only:
        archive = os.path.join(work, package + ".zip")
        if not os.path.exists(archive):
            if package == "card":
                make_packages.make_card(archive)
            else:
                make_packages.make_mixed(archive, scale)
        tree = os.path.join(work, "tree-" + package)
        if not os.path.isdir(tree):
            run(["unzip", "-q", archive, "-d", tree])
        files = package_files(tree)
        total = sum(os.path.getsize(os.path.join(tree, f)) for f in files)
        size = max(256 << 20, total * 4)
        for medium_name in media:
            scratch = os.path.join(work, "%s-%s" % (medium_name, package))
            shutil.rmtree(scratch, ignore_errors=True)
            os.makedirs(scratch)
            medium = FatCard(scratch, size) if medium_name == "fat" else Tmpfs(scratch, size)
            try:
                bench_medium(medium, package, archive, tree, files, install, rounds, stats)
            finally:
                medium.close()


def entry_times(archive):
    """Each file entry's time (the archive's local time, as the installation reads it)."""
    with zipfile.ZipFile(archive) as z:
        return {info.filename: time.mktime(info.date_time + (0, 0, -1))
                for info in z.infolist() if not info.filename.endswith("/")}


def bench_medium(medium, package, archive, tree, files, install, rounds, stats):
    """The rounds of every tool on one medium, and the medium's lines of the table."""
    times_of = entry_times(archive)
    differing = {state: medium.save(state, tree, times_of) for state in ("same", "older", "fresh")}
    times = {}
    written = {}
    peak = 0

    def measure(state, tool, command_of):
        nonlocal peak
        target = medium.restore(state)
        # unzip warns (status 1) where fusefat cannot set a folder's mode.
        elapsed, rss = timed(command_of(target), medium.flush(), stats,
                             (0, 1) if tool == "unzip" else (0,))
        wrote = medium.done()
        times.setdefault((state, tool), []).append(elapsed)
        if wrote is not None:
            written.setdefault((state, tool), []).append(wrote)
        if tool == "install":
            peak = max(peak, rss)

    for _ in range(rounds):
        for state in ("same", "older", "fresh"):
            measure(state, "install", lambda t: shlex.split(
                install.format(archive=shlex.quote(archive), target=shlex.quote(t))))
            measure(state, "unzip", lambda t: ["unzip", "-o", "-q", archive, "-d", t])
            if state == "fresh":
                measure(state, "cp", lambda t: ["cp", "-r", tree + "/.", t])
        measure("same", "read", lambda t: ["cat"] + [os.path.join(t, f) for f in files])
    med = {key: statistics.median(value) for key, value in times.items()}
    for state in ("same", "older", "fresh"):
        cp = med.get((state, "cp"))
        mib = lambda key: ("%.2f" % (statistics.median(written[key]) / 2**20)
                           if key in written else "-")
        print("| %s | %s | %s | %d | %.3f | %.3f | %s | %.3f | %.2f | %s | %.2f | %s / %s |"
              " %.2f | %.1f |" % (
                  medium.name, package, state, rounds, med[(state, "install")],
                  med[(state, "unzip")], "%.3f" % cp if cp else "-", med[("same", "read")],
                  med[(state, "install")] / med[(state, "unzip")],
                  "%.2f" % (med[(state, "install")] / cp) if cp else "-",
                  med[(state, "install")] / med[("same", "read")],
                  mib((state, "install")), mib((state, "unzip")),
                  differing[state] / 2**20, peak / 1024), flush=True)


if __name__ == "__main__":
    main()
