# The kill points of tests/checks/card_kill.sh: for each card below WORK/cards, a clean run of
# card-run gives the card to compare with and, traced, the calls that change the card; the run is
# then killed at each of them in turn (strace's fault injection), run again, and its card compared.
#
#   python3 card_kill.py WORK CARD_RUN HOST JOBS [fusefat]
#
# With "fusefat" every card is also tried as a FAT32 image mounted through fusefat (root, inside
# a private mount namespace).
import concurrent.futures
import hashlib
import os
import re
import shutil
import stat
import subprocess
import sys
import time

work, run, host, jobs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
fat = len(sys.argv) > 5 and sys.argv[5] == 'fusefat'

# The calls that can change a card, flushes included; the opens only when they may create or
# write.
CHANGING = ['openat', 'openat2', 'open', 'creat', 'write', 'pwrite64', 'writev', 'pwritev', 'pwritev2',
            'ftruncate', 'truncate', 'fallocate', 'mkdir', 'mkdirat', 'rename', 'renameat',
            'renameat2', 'unlink', 'unlinkat', 'rmdir', 'link', 'linkat', 'symlink', 'symlinkat',
            'chmod', 'fchmod', 'fchmodat', 'utimensat', 'utimes', 'futimesat', 'fsync',
            'fdatasync', 'syncfs', 'sync_file_range', 'setxattr', 'fsetxattr', 'removexattr',
            'fremovexattr']
CALL = re.compile(r'^(\d+) +([a-z0-9_]+)\((.*)$')


class PlainFolder:
    """The card as a plain folder of the host."""
    name = 'plain folder'
    keeps_times = True

    def prepare(self, card):
        pass

    def insert(self, card, target):
        shutil.copytree(os.path.join(work, 'cards', card), target, symlinks=True)

    def eject(self, target):
        pass


class FuseFat:
    """The card as a FAT32 image mounted through fusefat, each run on a copy of the card's image.
    fusefat keeps no modes, so no file is read-only there, and it drops the times set on a file
    that is renamed over another: a file that a killed run had already written gets the time of
    its replacement in the rerun. Times are not compared there."""
    name = 'FUSE FAT'
    keeps_times = False

    def image(self, card):
        return os.path.join(work, 'images', card + '.img')

    def mount(self, image, target):
        subprocess.run(['fusefat', '-o', 'rw+', image, target], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def prepare(self, card):
        os.makedirs(os.path.join(work, 'images'), exist_ok=True)
        subprocess.run(['truncate', '-s', '64M', self.image(card)], check=True)
        subprocess.run(['mkfs.vfat', '-F', '32', self.image(card)], check=True,
                       stdout=subprocess.DEVNULL)
        mount = os.path.join(work, 'images', card)
        os.makedirs(mount)
        self.mount(self.image(card), mount)
        source = os.path.join(work, 'cards', card)
        for folder, _, files in os.walk(source):
            inside = os.path.join(mount, os.path.relpath(folder, source))
            os.makedirs(inside, exist_ok=True)
            for name in files:
                shutil.copyfile(os.path.join(folder, name), os.path.join(inside, name))
        self.eject(mount)

    def insert(self, card, target):
        image = target + '.img'
        subprocess.run(['cp', '--sparse=always', self.image(card), image], check=True)
        os.makedirs(target)
        self.mount(image, target)

    def eject(self, target):
        # The files a run had open on the card are released after the run has ended.
        for _ in range(100):
            if subprocess.run(['umount', target], stderr=subprocess.DEVNULL).returncode == 0:
                return
            time.sleep(0.05)
        subprocess.run(['umount', target], check=True)


def fresh(medium, name, card):
    """A run's own folder: the card in it, and its own temporary and log folders."""
    scratch = os.path.join(work, 'runs', medium.__class__.__name__, name)
    os.makedirs(os.path.join(scratch, 'tmp'))
    os.chmod(os.path.join(scratch, 'tmp'), 0o700)
    medium.insert(card, os.path.join(scratch, 'card'))
    return scratch


def done(medium, scratch):
    medium.eject(os.path.join(scratch, 'card'))
    shutil.rmtree(scratch, ignore_errors=True)


def card_run(scratch, prefix=()):
    env = dict(os.environ, TMPDIR=os.path.join(scratch, 'tmp'),
               XDG_STATE_HOME=os.path.join(scratch, 'state'))
    result = subprocess.run(list(prefix) + [run, os.path.join(scratch, 'card'), host], env=env,
                            capture_output=True, text=True, timeout=120)
    return result.returncode, result.stdout.strip()


def snapshot(root, times):
    """Every entry below the card's root: its kind, and for a file its bytes, whether it is
    read-only and, with `times`, its modification time (a folder's own time changes with every
    entry made)."""
    tree = {}
    for folder, folders, files in os.walk(root):
        for name in folders + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            relative = os.path.relpath(path, root)
            if stat.S_ISLNK(st.st_mode):
                tree[relative] = ('link', os.readlink(path))
            elif stat.S_ISDIR(st.st_mode):
                tree[relative] = ('folder',)
            else:
                with open(path, 'rb') as f:
                    digest = hashlib.sha256(f.read()).hexdigest()[:16]
                readonly = 'read-only' if st.st_mode & 0o222 == 0 else 'writable'
                tree[relative] = ('file', digest, readonly) + ((st.st_mtime_ns,) if times else ())
    return tree


def differences(expected, actual):
    return '\n'.join('  %s: clean run %s, rerun %s' % (name, expected.get(name, 'missing'),
                                                        actual.get(name, 'missing'))
                     for name in sorted(set(expected) | set(actual))
                     if expected.get(name) != actual.get(name))


def normal(call, scratch):
    """A traced call's arguments without what differs from run to run (folders, process ids)."""
    call = call.split(') = ')[0]
    call = call.replace(os.path.join(scratch, 'card'), 'CARD').replace(scratch, 'RUN')
    return re.sub(r'\.pelmo-\d+-', '.pelmo-PID-', call)


def kill_points(medium, card):
    """The card-changing calls of a clean run, in order: (call, how many calls of that name its
    thread has made up to it, the call's arguments)."""
    scratch = fresh(medium, 'count-' + card, card)
    trace = os.path.join(scratch, 'trace')
    status, word = card_run(scratch, ['strace', '-f', '-qq', '-y', '-o', trace,
                                      '-e', 'trace=' + ','.join(CHANGING)])
    if (status, word) != (0, 'upgraded'):
        sys.exit('card_kill: the traced clean run gave %s (%d)' % (word, status))
    card_path = os.path.join(scratch, 'card')
    counts, points, threads = {}, [], set()
    with open(trace) as lines:
        for line in lines:
            match = CALL.match(line)
            if not match:
                continue
            tid, name, rest = match.groups()
            counts[(tid, name)] = counts.get((tid, name), 0) + 1
            if card_path not in rest:
                continue
            # Opens that may create or write, and the reads of the card past the system's cache
            # (O_DIRECT): the comparisons and the read-back.
            if name in ('openat', 'openat2', 'open') and not re.search(
                    r'O_CREAT|O_WRONLY|O_RDWR|O_TRUNC|O_DIRECT', rest):
                continue
            threads.add(tid)
            points.append((name, counts[(tid, name)], normal(rest, scratch)))
    done(medium, scratch)
    # strace counts each thread's calls on their own.
    if len(threads) > 1:
        sys.exit('card_kill: the card is changed from %d threads, the kill points count one\'s'
                 % len(threads))
    return points


retried = []


def try_point(medium, card, index, point, expected):
    """Kills a run at the point, runs the card again and compares it: None when it matches."""
    name, nth, call = point
    for attempt in range(5):
        if attempt > 0:
            retried.append(point)
        scratch = fresh(medium, '%s-%d-%d' % (card, index, attempt), card)
        trace = os.path.join(scratch, 'trace')
        status, _ = card_run(scratch, ['strace', '-f', '-qq', '-y', '-o', trace,
                                       '-e', 'trace=' + name,
                                       '-e', 'inject=%s:signal=KILL:when=%d' % (name, nth)])
        with open(trace) as lines:
            calls = [CALL.match(line) for line in lines if CALL.match(line)]
        # The calls before the card's (the download's writes) may differ from the counting run's
        # when the package arrives in other pieces: the kill must have hit the call it was for.
        if status == 0 or not calls or normal(calls[-1].group(3), scratch) != call:
            done(medium, scratch)
            continue
        status, word = card_run(scratch)
        actual = snapshot(os.path.join(scratch, 'card'), medium.keeps_times)
        done(medium, scratch)
        if status != 0 or word not in ('upgraded', 'latest'):
            return 'the rerun gave %s (%d)' % (word, status)
        if actual != expected:
            return 'the card differs from a clean run\'s:\n' + differences(expected, actual)
        return None
    return 'the kill never landed on this call'


def main():
    started = time.time()
    failures, counts = [], {}
    cards = sorted(os.listdir(os.path.join(work, 'cards')))
    for medium in [PlainFolder()] + ([FuseFat()] if fat else []):
        for card in cards:
            medium.prepare(card)
            clean = fresh(medium, 'clean-' + card, card)
            if card_run(clean) != (0, 'upgraded'):
                sys.exit('card_kill: the clean run on the %s %s failed' % (medium.name, card))
            expected = snapshot(os.path.join(clean, 'card'), medium.keeps_times)
            if (card_run(clean) != (0, 'latest') or
                    snapshot(os.path.join(clean, 'card'), medium.keeps_times) != expected):
                sys.exit('card_kill: a second run changed the upgraded %s %s' % (medium.name, card))
            done(medium, clean)
            points = kill_points(medium, card)
            for point in points:
                counts[point[0]] = counts.get(point[0], 0) + 1
            with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
                results = pool.map(lambda item: try_point(medium, card, item[0], item[1], expected),
                                   enumerate(points))
                for point, failure in zip(points, results):
                    if failure:
                        failures.append('%s %s, killed at %s #%d (%s): %s' %
                                        (medium.name, card, point[0], point[1], point[2][:90],
                                         failure))
    total = sum(counts.values())
    if failures:
        print('card_kill: %d of %d kill points left a card unlike a clean run\'s:' %
              (len(failures), total))
        print('\n'.join(failures))
        sys.exit(1)
    print('card_kill: killed at each of %d card-changing calls and reads past the cache (%s) on %s; every rerun left the '
          'card a clean run leaves (%.0f s, %d kills tried again)' %
          (total, ', '.join('%s %d' % item for item in sorted(counts.items())),
           ' and '.join(['plain folders'] + (['FUSE FAT'] if fat else [])), time.time() - started,
           len(retried)))


main()
