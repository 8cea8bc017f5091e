# The power cuts of tests/checks/power_cut.sh: for each card below WORK/cards, a clean run of
# card-run gives the card to compare with, and a recorded run (card_recorder.so preloaded) the
# calls that change the card, in order. From them the card states a power cut could leave are
# built on copies of the card as it was before the run; card-run is run again on each, and its
# card compared with the clean run's.
#
#   python3 power_cut.py WORK CARD_RUN HOST JOBS RECORDER_SO
#
# The model of a power cut after call c (every call up to c completed, nothing after it begun):
# - a syncfs makes every change before it durable; an fsync or fdatasync makes durable what was
#   done to that one file before it (its creation, data and size; with fsync its mode and times
#   too);
# - of the changes not yet durable, any may or may not have reached the card: any prefix of them
#   in order, and, since FAT keeps no order, any subset where they are few (8 or fewer), else
#   every one of them less one, at the end of each stretch between flushes;
# - the data of a write not yet durable may be there, or be zeros (its blocks allocated, never
#   written), or be missing (the file's length cut where the durable part ends).
import concurrent.futures
import itertools
import os
import shutil
import subprocess
import sys
import time

from card_tree import differences, snapshot

work, run, host, jobs, recorder = (sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]),
                                   sys.argv[5])
FLUSHES = ('fsync', 'fdatasync', 'syncfs')
# What an fsync or fdatasync of a file makes durable of the changes made to it.
FILE_CHANGES = {'fsync': ('open', 'write', 'truncate', 'chmod', 'times'),
                'fdatasync': ('open', 'write', 'truncate')}
FEW = 8
O_CREAT, O_TRUNC = os.O_CREAT, os.O_TRUNC
RENAME_NOREPLACE = 1


def fresh(name, card=None):
    """A run's own folder: its temporary and log folders, and a copy of the card when given."""
    scratch = os.path.join(work, 'runs', name)
    os.makedirs(os.path.join(scratch, 'tmp'))
    os.chmod(os.path.join(scratch, 'tmp'), 0o700)
    if card is not None:
        shutil.copytree(card, os.path.join(scratch, 'card'), symlinks=True)
    return scratch


def card_run(scratch, extra_env=None):
    env = dict(os.environ, TMPDIR=os.path.join(scratch, 'tmp'),
               XDG_STATE_HOME=os.path.join(scratch, 'state'), **(extra_env or {}))
    result = subprocess.run([run, os.path.join(scratch, 'card'), host], env=env,
                            capture_output=True, text=True, timeout=120)
    return result.returncode, result.stdout.strip()


class Call:
    """One recorded call: its kind, the path below the card it touched (and the second one of a
    rename), the file it concerns (an identity that follows renames), and its arguments."""

    def __init__(self, kind, path, args, to=None):
        self.kind, self.path, self.args, self.to = kind, path, args, to
        self.file = None


def record(card):
    """The card-changing calls of a clean run on a copy of `card`, and the card it left."""
    scratch = fresh('recorded-' + os.path.basename(card), card)
    root = os.path.realpath(os.path.join(scratch, 'card'))
    log = os.path.join(scratch, 'calls')
    status, word = card_run(scratch, {'LD_PRELOAD': recorder, 'PELMO_RECORD_LOG': log,
                                      'PELMO_RECORD_UNDER': root})
    if (status, word) != (0, 'upgraded'):
        sys.exit('power_cut: the recorded run gave %s (%d)' % (word, status))

    def below(hex_path):
        path = bytes.fromhex(hex_path).decode('utf-8', 'surrogateescape')
        if path != root and not path.startswith(root + '/'):
            sys.exit('power_cut: a call reaches out of the card: %s' % path)
        return os.path.relpath(path, root)

    calls = []
    with open(log) as lines:
        for line in lines:
            words = line.split()
            kind, path = words[0], below(words[1])
            if kind == 'rename':
                calls.append(Call(kind, path, [int(words[3])], below(words[2])))
            elif kind == 'write':
                data = b'' if words[3] == '-' else bytes.fromhex(words[3])
                calls.append(Call(kind, path, [int(words[2]), data]))
            else:
                calls.append(Call(kind, path, [int(word) for word in words[2:]]))
    # Which file each call concerns, through renames: a name first met is a file of its own.
    files, made = {}, itertools.count()
    for call in calls:
        if call.kind == 'rename':
            call.file = files.pop(call.path, None)
            if call.file is None:
                call.file = next(made)
            files[call.to] = call.file
        elif call.kind in ('unlink', 'rmdir'):
            call.file = files.pop(call.path, None)
        else:
            if call.path not in files:
                files[call.path] = next(made)
            call.file = files[call.path]
    left = snapshot(os.path.join(scratch, 'card'), True)
    shutil.rmtree(scratch)
    return calls, left


def replay(card, target, steps):
    """Builds `target` from a copy of `card` and the calls of `steps`, in order: (call, data)
    with data 'kept' or 'zeroed' for a write. A call that finds nothing to act on (a write to a
    file whose creation did not reach the card) leaves things as they are."""
    shutil.copytree(card, target, symlinks=True)
    for call, data in steps:
        path = os.path.join(target, call.path)
        exists = os.path.lexists(path)
        if call.kind == 'open':
            flags, mode = call.args
            if not exists and flags & O_CREAT and os.path.isdir(os.path.dirname(path)):
                os.close(os.open(path, os.O_WRONLY | os.O_CREAT, 0o600))
                os.chmod(path, mode)
            elif exists and flags & O_TRUNC and os.path.isfile(path):
                os.truncate(path, 0)
        elif call.kind == 'write' and exists and os.path.isfile(path):
            offset, bytes_ = call.args
            with open(path, 'r+b') as f:
                f.seek(offset)
                f.write(bytes_ if data == 'kept' else bytes(len(bytes_)))
        elif call.kind == 'truncate' and exists:
            os.truncate(path, call.args[0])
        elif call.kind == 'rename' and exists:
            to = os.path.join(target, call.to)
            if not (call.args[0] & RENAME_NOREPLACE and os.path.lexists(to)):
                try:
                    os.rename(path, to)
                except OSError:
                    pass
        elif call.kind == 'unlink' and exists and not os.path.isdir(path):
            os.unlink(path)
        elif call.kind == 'rmdir' and exists:
            try:
                os.rmdir(path)
            except OSError:
                pass
        elif call.kind == 'mkdir' and not exists and os.path.isdir(os.path.dirname(path)):
            os.mkdir(path)
            os.chmod(path, call.args[0])
        elif call.kind == 'chmod' and exists:
            os.chmod(path, call.args[0])
        elif call.kind == 'times' and exists:
            os.utime(path, ns=(call.args[0] * 10**9 + call.args[1],
                               call.args[2] * 10**9 + call.args[3]), follow_symlinks=False)


def durable_at(calls, cut):
    """The calls up to `cut` that a power cut right after it cannot undo."""
    synced = max([i for i in range(cut + 1) if calls[i].kind == 'syncfs'], default=-1)
    durable = set(range(synced + 1))
    for k in range(synced + 1, cut + 1):
        flush = calls[k]
        if flush.kind in FILE_CHANGES:
            durable.update(i for i in range(synced + 1, k)
                           if calls[i].file == flush.file and
                           calls[i].kind in FILE_CHANGES[flush.kind])
    return durable


def power_cut_states(calls):
    """Every state of the model as the set of (call index, data) it applies; flushes apply
    nothing and are left out."""
    states = set()
    ends = {i for i in range(len(calls))
            if i + 1 == len(calls) or calls[i + 1].kind == 'syncfs'}
    for cut in range(-1, len(calls)):
        durable = durable_at(calls, cut) if cut >= 0 else set()
        pending = [i for i in range(cut + 1) if i not in durable and calls[i].kind not in FLUSHES]
        if len(pending) <= FEW:
            chosen = [set(subset) for n in range(len(pending) + 1)
                      for subset in itertools.combinations(pending, n)]
        else:
            chosen = [set(pending[:n]) for n in range(len(pending) + 1)]
            if cut in ends:
                chosen += [set(pending) - {i} for i in pending]
        for applied in chosen:
            lost_writes = [i for i in applied if calls[i].kind == 'write']
            for data in ('kept', 'zeroed', 'lost'):
                state = set()
                for i in sorted(durable | applied):
                    if calls[i].kind in FLUSHES:
                        continue
                    if i in lost_writes and data == 'lost':
                        continue
                    state.add((i, 'zeroed' if i in lost_writes and data == 'zeroed' else 'kept'))
                states.add(frozenset(state))
    return states


def frozen(tree):
    return tuple(sorted(tree.items()))


def try_state(card, index, state, calls, expected):
    """Builds the state, runs the card again and compares it: None when it matches."""
    scratch = fresh('state-%d' % index)
    steps = [(calls[i], data) for i, data in sorted(state)]
    replay(card, os.path.join(scratch, 'card'), steps)
    status, word = card_run(scratch)
    actual = snapshot(os.path.join(scratch, 'card'), True)
    shutil.rmtree(scratch, ignore_errors=True)
    if status != 0 or word not in ('upgraded', 'latest'):
        return 'the rerun gave %s (%d)' % (word, status)
    if actual != expected:
        return 'the card differs from a clean run\'s:\n' + differences(expected, actual)
    return None


def describe(calls, state):
    applied = dict(state)
    return ', '.join('%s %s%s' % (call.kind, call.path, {'zeroed': ' (zeros)'}.get(applied[i], ''))
                     if i in applied else '[%s %s lost]' % (call.kind, call.path)
                     for i, call in enumerate(calls) if call.kind not in FLUSHES)


def main():
    started = time.time()
    failures, built, distinct, total_calls = [], 0, 0, 0
    for name in sorted(os.listdir(os.path.join(work, 'cards'))):
        card = os.path.join(work, 'cards', name)
        clean = fresh('clean-' + name, card)
        if card_run(clean) != (0, 'upgraded'):
            sys.exit('power_cut: the clean run on %s failed' % name)
        expected = snapshot(os.path.join(clean, 'card'), True)
        shutil.rmtree(clean)
        calls, recorded = record(card)
        if recorded != expected:
            sys.exit('power_cut: the recorded run on %s left another card:\n%s' %
                     (name, differences(expected, recorded)))
        # The recorder must have seen every change: all of them replayed make the clean card.
        whole = os.path.join(work, 'runs', 'whole-' + name)
        replay(card, whole, [(call, 'kept') for call in calls])
        if snapshot(whole, True) != expected:
            sys.exit('power_cut: the recorded calls on %s do not make the clean card:\n%s' %
                     (name, differences(expected, snapshot(whole, True))))
        shutil.rmtree(whole)
        total_calls += len(calls)

        # Each state built once; states that come out as the same card are run once.
        states = sorted(power_cut_states(calls), key=lambda s: sorted(s))
        built += len(states)
        cards = {}
        for index, state in enumerate(states):
            target = os.path.join(work, 'runs', 'built-%d' % index)
            replay(card, target, [(calls[i], data) for i, data in sorted(state)])
            cards.setdefault(frozen(snapshot(target, True)), state)
            shutil.rmtree(target)
        distinct += len(cards)
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
            unique = list(cards.values())
            results = pool.map(lambda item: try_state(card, item[0], item[1], calls, expected),
                               enumerate(unique))
            for state, failure in zip(unique, results):
                if failure:
                    failures.append('%s, cut leaving: %s\n%s' % (name, describe(calls, state),
                                                                  failure))
    if failures:
        print('power_cut: %d of %d card states were not repaired by a rerun:' %
              (len(failures), distinct))
        print('\n'.join(failures[:10]))
        sys.exit(1)
    print('power_cut: %d card-changing calls recorded on %d cards; %d power-cut states built '
          '(%d distinct cards), each repaired by a rerun to a clean run\'s card (%.0f s)' %
          (total_calls, len(os.listdir(os.path.join(work, 'cards'))), built, distinct,
           time.time() - started))


main()
