#!/usr/bin/env bash
# A run killed at any moment leaves a card that the next run makes exactly what an uninterrupted
# run makes. card-run (the engine's side of the wizard's run: version check, download,
# installation) is killed, through strace's fault injection, at each system call of a clean run
# that changes the card: every create, write, mode and time change, rename, folder made, removal
# (the older layout's included) and flush. The card is then run again, and compared with the
# card of a clean run: its tree, the files' contents, read-only attributes and times. Two cards
# of the older layout, one with a manifest and one without. Needs strace (and ptrace allowed) and
# python3, and says so and passes when they are missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="$(cd "${BUILD_DIR:-build}" && pwd)"
run="$build/bin/card-run"
server="$build/bin/pelmo-test-server"

for tool in strace python3; do
  command -v "$tool" >/dev/null || { echo "card_kill: skipped, $tool is missing"; exit 0; }
done
strace -qq -o /dev/null true 2>/dev/null || { echo "card_kill: skipped, strace cannot trace here"; exit 0; }
[ -x "$run" ] && [ -x "$server" ] || { echo "card_kill: card-run or pelmo-test-server is not built"; exit 1; }

work="$(mktemp -d /tmp/pelmo-card-kill-XXXXXX)"
cleanup() {
  [ -f "$work/ports" ] && "$server" --stop "$work/ports" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

python3 - "$work" <<'EOF'
import os, sys, zipfile
work = sys.argv[1]
def add(z, name, data, mode=0o644, when=(2025, 3, 1, 10, 0, 0)):
    info = zipfile.ZipInfo(name, when)
    info.external_attr = ((0o040000 if name.endswith('/') else 0o100000) | mode) << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    z.writestr(info, data)
# Small enough to arrive in one piece, so that the calls before the card's are the same in every
# run; the loader still takes several writes on the card.
with zipfile.ZipFile(os.path.join(work, 'zulp.zip'), 'w') as z:
    add(z, 'zulp.dol', (b'PELMO-LOADER-2.0 ' * 3000)[:40000])
    add(z, 'private/zulp/', b'', 0o755)
    add(z, 'private/zulp/readme.txt', b'The files of the new loader.\n')
    add(z, 'private/zulp/settings.ini', b'channel=zulp\n', 0o444, (2025, 3, 2, 11, 30, 0))
    add(z, 'private/zulp/saves/', b'', 0o755)
    add(z, 'zulp.xml', b'<?xml version="1.0"?>\r\n<ZULP>\r\n<VERSION>2.0</VERSION>\r\n</ZULP>\r\n')
def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data)
for card, manifest in (('with-manifest', True), ('without-manifest', False)):
    root = os.path.join(work, 'cards', card)
    write(os.path.join(root, 'korvane.dol'), b'loader of the older layout')
    write(os.path.join(root, 'private/wii/title/rupe/content.bin'), bytes(1024))
    write(os.path.join(root, 'private/notes.txt'), b'the user\'s own\n')
    if manifest:
        write(os.path.join(root, 'zulp.xml'), b'<VERSION>1.0</VERSION>')
        write(os.path.join(root, 'private/zulp/readme.txt'), b'The files of the old loader.\n')
EOF
"$server" --package "$work/zulp.zip" --version 2.0 --ports "$work/ports" --background --lifetime 600
host="127.0.0.1:$(awk '$1 == "good" { print $2 }' "$work/ports")"

python3 - "$work" "$run" "$host" "$(nproc)" <<'EOF'
import concurrent.futures, hashlib, os, re, shutil, stat, subprocess, sys, time
work, run, host, cores = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])

# The calls that can change a card, flushes included; openat only when it may create or write.
CHANGING = ['openat', 'open', 'creat', 'write', 'pwrite64', 'writev', 'pwritev', 'pwritev2',
            'ftruncate', 'truncate', 'fallocate', 'mkdir', 'mkdirat', 'rename', 'renameat',
            'renameat2', 'unlink', 'unlinkat', 'rmdir', 'link', 'linkat', 'symlink', 'symlinkat',
            'chmod', 'fchmod', 'fchmodat', 'utimensat', 'utimes', 'futimesat', 'fsync',
            'fdatasync', 'syncfs', 'sync_file_range', 'setxattr', 'fsetxattr', 'removexattr',
            'fremovexattr']
CALL = re.compile(r'^(\d+) +([a-z0-9_]+)\((.*)$')

def environment(scratch):
    env = dict(os.environ)
    env['TMPDIR'] = os.path.join(scratch, 'tmp')
    env['XDG_STATE_HOME'] = os.path.join(scratch, 'state')
    return env

def fresh(name, card):
    scratch = os.path.join(work, 'runs', name)
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(os.path.join(scratch, 'tmp'), mode=0o700)
    os.chmod(os.path.join(scratch, 'tmp'), 0o700)
    shutil.copytree(os.path.join(work, 'cards', card), os.path.join(scratch, 'card'),
                    symlinks=True)
    return scratch

def card_run(scratch, prefix=()):
    result = subprocess.run(list(prefix) + [run, os.path.join(scratch, 'card'), host],
                            env=environment(scratch), capture_output=True, text=True, timeout=120)
    return result.returncode, result.stdout.strip()

def snapshot(root):
    """Every entry below the card's root: kind, and for a file its bytes, whether it is
    read-only and its modification time (folders' own times change with every entry made)."""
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
                tree[relative] = ('file', digest, 'read-only' if st.st_mode & 0o222 == 0 else
                                  'writable', st.st_mtime_ns)
    return tree

def differences(expected, actual):
    lines = []
    for name in sorted(set(expected) | set(actual)):
        if expected.get(name) != actual.get(name):
            lines.append('  %s: clean run %s, rerun %s' % (name, expected.get(name, 'missing'),
                                                              actual.get(name, 'missing')))
    return '\n'.join(lines)

def normal(text, scratch):
    """A call's arguments with what differs from run to run (folders, process ids) taken out."""
    text = text.replace(os.path.join(scratch, 'card'), 'CARD').replace(scratch, 'RUN')
    return re.sub(r'\.pelmo-\d+-', '.pelmo-PID-', text)

def kill_points(card):
    """The card-changing calls of a clean run: (call, how many calls of that name the thread
    made up to it, the call as traced)."""
    scratch = fresh('count-' + card, card)
    trace = os.path.join(scratch, 'trace')
    status, word = card_run(scratch, ['strace', '-f', '-qq', '-y', '-o', trace,
                                      '-e', 'trace=' + ','.join(CHANGING)])
    if status != 0 or word != 'upgraded':
        sys.exit('card_kill: the clean run on %s gave %s (%d)' % (card, word, status))
    cardPath = os.path.join(scratch, 'card')
    counts, points, threads = {}, [], set()
    for line in open(trace):
        match = CALL.match(line)
        if not match or '<... ' in line:
            continue
        tid, name, rest = match.groups()
        counts[(tid, name)] = counts.get((tid, name), 0) + 1
        if cardPath not in rest:
            continue
        if name in ('openat', 'open') and not re.search(r'O_CREAT|O_WRONLY|O_RDWR|O_TRUNC', rest):
            continue
        threads.add(tid)
        points.append((name, counts[(tid, name)], normal(rest.split(') = ')[0], scratch)))
    if len(threads) > 1:
        sys.exit('card_kill: the card is changed from %d threads; the kill points count the calls '
                 'of one' % len(threads))
    return points

def try_point(card, index, point, expected):
    name, nth, call = point
    for attempt in range(5):
        scratch = fresh('%s-%d' % (card, index), card)
        trace = os.path.join(scratch, 'trace')
        status, _ = card_run(scratch, ['strace', '-f', '-qq', '-y', '-o', trace, '-e',
                                       'trace=' + name, '-e',
                                       'inject=%s:signal=KILL:when=%d' % (name, nth)])
        lines = [l for l in open(trace) if CALL.match(l)]
        # The calls before the card's (the download's writes) may differ from the counting run's
        # when the package arrives in other pieces: the kill must have hit the call it was for.
        killed = normal(CALL.match(lines[-1]).group(3).split(') = ')[0], scratch) if lines else ''
        if status == 0 or killed != call:
            continue
        status, word = card_run(scratch)
        actual = snapshot(os.path.join(scratch, 'card'))
        shutil.rmtree(scratch, ignore_errors=True)
        if status != 0 or word not in ('upgraded', 'latest'):
            return 'rerun gave %s (%d)' % (word, status)
        if actual != expected:
            return 'the card differs from a clean run\'s:\n' + differences(expected, actual)
        return None
    return 'the kill never landed on this call'

started = time.time()
failures, total = [], 0
for card in sorted(os.listdir(os.path.join(work, 'cards'))):
    clean = fresh('clean-' + card, card)
    if card_run(clean) != (0, 'upgraded'):
        sys.exit('card_kill: the clean run on %s failed' % card)
    expected = snapshot(os.path.join(clean, 'card'))
    if card_run(clean) != (0, 'latest') or snapshot(os.path.join(clean, 'card')) != expected:
        sys.exit('card_kill: a second run on the upgraded %s card changed it' % card)
    points = kill_points(card)
    total += len(points)
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, cores)) as pool:
        results = pool.map(lambda item: try_point(card, item[0], item[1], expected),
                           enumerate(points))
        for point, failure in zip(points, results):
            if failure:
                failures.append('%s, killed at %s #%d %s(%s): %s' %
                                (card, point[0], point[1], point[0], point[2][:100], failure))
if failures:
    print('card_kill: %d of %d kill points left a card unlike a clean run\'s:' %
          (len(failures), total))
    print('\n'.join(failures))
    sys.exit(1)
print('card_kill: killed at each of %d card-changing calls, every rerun made the clean card '
      '(%.0f s)' % (total, time.time() - started))
EOF
